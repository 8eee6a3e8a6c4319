/*
 * Lists, creates and removes remote entries over SFTP. Each command first checks its texts, so
 * that bad input is refused before a channel is opened, then opens a channel and runs its second
 * half on that channel's executor. That half starts the SFTP session, does the work, closes the
 * session and builds the answer. A failure at any step but resolving a path or looking at a link
 * ends the command with an error.
 */
#include "remote_files/directory_commands.h"

#include <utility>
#include <vector>

#include "base/run_on.h"
#include "remote_files/remote_entry.h"
#include "remote_files/remote_path.h"
#include "remote_files/text.h"

namespace velnorix::remote_files {
namespace {

// Links are followed with STATs sent all at once: the target's size, and
// whether the link leads to a folder.
asio::awaitable<void> follow_links(SftpSession& session, std::string_view listing_path,
                                   const std::vector<sftp::NameEntry>& names, std::vector<RemoteEntry>& entries) {
  // `links` and `targets` grow together: position k holds an entry's index and the path to ask
  // about. With a file at 0 and links at 1 and 2, `links` is {1, 2}, and the answer at k = 0
  // belongs to entry 1.
  std::vector<std::size_t> links;
  std::vector<std::string> targets;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].kind != "symlink") continue;
    links.push_back(i);
    targets.push_back(join_remote_path(listing_path, names[i].filename));
  }
  if (links.empty()) co_return;
  auto stats = co_await session.stat_all(std::move(targets));
  for (std::size_t k = 0; k < links.size(); ++k) {
    // A dangling link stays as listed.
    if (!stats[k]) continue;
    auto& entry = entries[links[k]];
    // A server may leave the size out of its answer, in which case the size from the listing
    // stays.
    entry.size = stats[k]->size.value_or(entry.size);
    // `kind` stays "symlink", so a link to a folder is told from a real folder by `kind` and not
    // by `is_dir`.
    entry.is_dir = entry_kind(stats[k]->permissions) == "directory";
  }
}

asio::awaitable<Answer> list_on_channel(std::unique_ptr<SessionChannel> channel, SftpOptions options,
                                        std::string requested) {
  auto session = co_await open_sftp_session(std::move(channel), options);
  if (!session) co_return std::move(session).err();
  // An unresolvable path is listed as given; the read decides.
  auto resolved = co_await session->realpath(requested);
  // The resolved path becomes the base of the entry paths and of the parent. A request for "." can
  // thus yield absolute paths that later commands can use as they are.
  const std::string listing_path = resolved ? std::move(*resolved) : std::move(requested);
  auto names = co_await session->read_dir(listing_path);
  if (!names) co_return error("Failed to read remote directory: " + names.err().text);

  std::vector<RemoteEntry> entries;
  entries.reserve(names->size());
  // One entry per name in the same order; follow_links pairs the two vectors by index.
  for (const auto& n : *names) entries.push_back(make_remote_entry(listing_path, n));
  // This has to come before the sort: sorting breaks the match between `names` and `entries`, and
  // it also needs the final `is_dir` to put links to folders among the folders.
  co_await follow_links(*session, listing_path, *names, entries);
  sort_remote_entries(entries);
  (void)session->close();

  RemoteDirListing listing;
  listing.path = listing_path;
  listing.parent = remote_parent_path(listing.path);
  listing.entries = std::move(entries);
  co_return remote_dir_listing_json(listing);
}

asio::awaitable<Answer> create_on_channel(std::unique_ptr<SessionChannel> channel, SftpOptions options,
                                          std::string path) {
  auto session = co_await open_sftp_session(std::move(channel), options);
  if (!session) co_return std::move(session).err();
  auto made = co_await session->mkdir(path);
  if (!made) co_return error("Failed to create remote directory: " + made.err().text);
  (void)session->close();
  // The answer is the path as it was joined here, not one resolved by the server.
  co_return json::json_byte_string(path);
}

asio::awaitable<Answer> remove_on_channel(std::unique_ptr<SessionChannel> channel, SftpOptions options,
                                          std::string path, bool is_dir) {
  auto session = co_await open_sftp_session(std::move(channel), options);
  if (!session) co_return std::move(session).err();
  if (is_dir) {
    // The listing shows a link to a folder as a folder; removing it removes
    // the link, which RMDIR would refuse.
    auto own = co_await session->lstat(path);
    // When LSTAT fails this is false and RMDIR is tried, so the error reported is that of the
    // removal itself.
    const bool is_link = own && entry_kind(own->permissions) == "symlink";
    Status removed = ok_status();
    if (is_link) removed = co_await session->remove(path);
    else removed = co_await session->rmdir(path);
    if (!removed) co_return error("Failed to remove remote directory: " + removed.err().text);
  } else {
    // No LSTAT is needed here, since REMOVE deletes a link itself and leaves its target alone.
    auto removed = co_await session->remove(path);
    if (!removed) co_return error("Failed to remove remote file: " + removed.err().text);
  }
  (void)session->close();
  co_return json::json_null();
}

}  // namespace

AsyncAnswer ssh_list_remote_dir(RemoteFiles rf, std::string id, std::optional<std::string> path) {
  std::string requested = path ? std::move(*path) : std::string(".");
  // The server would list the path up to the NUL, another folder.
  if (has_nul(requested)) co_return error("Invalid remote path: " + requested);
  auto channel = co_await open_session_channel(rf.connections, std::move(id));
  if (!channel) co_return std::move(channel).err();
  // Taken before the channel is moved into the coroutine below; inside one call the move might
  // come first and leave a null pointer to dereference.
  auto executor = (*channel)->get_executor();
  co_return co_await run_on(executor, list_on_channel(std::move(*channel), rf.sftp, std::move(requested)));
}

AsyncAnswer ssh_create_remote_dir(RemoteFiles rf, std::string id, std::string parent_path, std::string name) {
  // A view into `name`, which lives in this coroutine's frame and so outlasts every use of the
  // view.
  const auto trimmed = trim_white_space(name);
  if (trimmed.empty()) co_return error("Folder name cannot be empty");
  // The backslash is refused as well as "/", although join_remote_path treats only "/" as a
  // separator.
  if (trimmed.find_first_of("/\\") != std::string_view::npos)
    co_return error("Folder name cannot contain path separators");
  if (has_nul(trimmed)) co_return error("Invalid file name");
  if (has_nul(parent_path)) co_return error("Invalid remote path: " + parent_path);
  // For example, parent "/srv/data/" and name " logs " give "/srv/data/logs".
  std::string path = join_remote_path(parent_path, trimmed);
  auto channel = co_await open_session_channel(rf.connections, std::move(id));
  if (!channel) co_return std::move(channel).err();
  auto executor = (*channel)->get_executor();
  co_return co_await run_on(executor, create_on_channel(std::move(*channel), rf.sftp, std::move(path)));
}

AsyncAnswer ssh_remove_remote_entry(RemoteFiles rf, std::string id, std::string path, bool is_dir) {
  // Cut at a NUL, the path could name another entry: removing it would be
  // the worst of mistakes.
  if (has_nul(path)) co_return error("Invalid remote path: " + path);
  auto channel = co_await open_session_channel(rf.connections, std::move(id));
  if (!channel) co_return std::move(channel).err();
  auto executor = (*channel)->get_executor();
  co_return co_await run_on(executor, remove_on_channel(std::move(*channel), rf.sftp, std::move(path), is_dir));
}

}  // namespace velnorix::remote_files
