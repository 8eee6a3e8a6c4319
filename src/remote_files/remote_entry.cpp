#include "remote_files/remote_entry.h"

#include <algorithm>

#include "json/writer.h"
#include "remote_files/remote_path.h"
#include "remote_files/text.h"

namespace velnorix::remote_files {

std::string_view entry_kind(std::optional<std::uint32_t> mode) {
  if (!mode) return "other";
  // The mask keeps the file-type bits and drops the access bits: 0120777 becomes 0120000, a
  // symlink.
  switch (*mode & 0170000) {
    case 0040000: return "directory";
    case 0120000: return "symlink";
    case 0100000: return "file";
    default: return "other";
  }
}

std::string permissions_text(std::optional<std::uint32_t> mode) {
  std::string out(9, '-');
  if (!mode) return out;
  static constexpr char kLetters[] = "rwxrwxrwx";
  for (int i = 0; i < 9; ++i) {
    // The letter at i stands for bit 8 - i, so 0755 gives "rwxr-xr-x". Bits above the lowest nine,
    // such as set-user-ID, are not shown.
    if (*mode & (1u << (8 - i))) out[i] = kLetters[i];
  }
  return out;
}

RemoteEntry make_remote_entry(std::string_view listing_path, const sftp::NameEntry& name) {
  RemoteEntry e;
  // A name that is not UTF-8 is kept as its bytes: the JSON carries them
  // (as byte texts), so a later command reaches the very entry listed.
  e.name = name.filename;
  e.path = join_remote_path(listing_path, name.filename);
  e.kind = entry_kind(name.attrs.permissions);
  e.is_dir = e.kind == "directory";
  e.size = name.attrs.size.value_or(0);
  // Left unset without a time, which the JSON shows as null rather than as time 0.
  if (name.attrs.mtime) e.modified_at = *name.attrs.mtime;
  e.permissions = permissions_text(name.attrs.permissions);
  return e;
}

// sort_remote_entries applies this same order to its ready-made keys, so a change here must be
// made there too.
bool compare_remote_entries(const RemoteEntry& a, const RemoteEntry& b) {
  if (a.is_dir != b.is_dir) return a.is_dir;
  // std::string compares as unsigned bytes through char_traits<char>.
  return full_lower_case(a.name) < full_lower_case(b.name);
}

void sort_remote_entries(std::vector<RemoteEntry>& entries) {
  // The lower-case forms are made once per entry, not once per comparison.
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) keys.emplace_back(full_lower_case(entries[i].name), i);
  // The comparison reads `entries` through the stored index, so the entries must stay in place
  // until the sort is over. Being stable, it leaves names that differ only in case, such as "A"
  // and "a", in the server's order.
  std::stable_sort(keys.begin(), keys.end(), [&](const auto& x, const auto& y) {
    const auto& a = entries[x.second];
    const auto& b = entries[y.second];
    if (a.is_dir != b.is_dir) return a.is_dir;
    return x.first < y.first;
  });
  std::vector<RemoteEntry> sorted;
  sorted.reserve(entries.size());
  // Each index occurs once, so each entry is moved from exactly once.
  for (auto& [key, index] : keys) sorted.push_back(std::move(entries[index]));
  entries = std::move(sorted);
}

json::JsonText remote_dir_listing_json(const RemoteDirListing& listing) {
  json::JsonText t;
  json::Writer w(t.text);
  w.begin_object();
  w.key("path");
  w.byte_text(listing.path);
  w.key("parent");
  // The key is written even without a parent, as null, so the object has the same keys for each
  // listing.
  if (listing.parent) w.byte_text(*listing.parent);
  else w.null();
  w.key("entries");
  w.begin_array();
  for (const auto& e : listing.entries) {
    w.begin_object();
    w.key("name");
    w.byte_text(e.name);
    w.key("path");
    w.byte_text(e.path);
    w.key("kind");
    w.string(e.kind);
    w.key("isDir");
    w.boolean(e.is_dir);
    w.key("size");
    w.uint(e.size);
    w.key("modifiedAt");
    if (e.modified_at) w.uint(*e.modified_at);
    else w.null();
    w.key("permissions");
    w.string(e.permissions);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return t;
}

}  // namespace velnorix::remote_files
