/*
 * Keeps passwords and private keys matched to the exact record they were saved with, by tagging
 * each credential entry with a digest and a generation. Loading takes one snapshot of the entries;
 * `saved_with` picks an id's values from it and remembers the choice in `read_`. `stage` compares
 * a record with that memory, stores a new generation if needed and notes in `kept_` which one
 * survives. `drop_other_generations` then deletes the rest of the snapshot for the staged ids. The
 * file must be replaced between those last two steps, and `saved_with` must precede `stage` for
 * unchanged secrets to be recognised.
 */
#include "store/connection_secrets.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "json/writer.h"

namespace velnorix::store {
namespace {

using platform::CredentialEntry;
using platform::CredentialTags;

// The order is part of the stored tags: swapping the two would make "password,privateKey" entries
// fail the list comparison in `complete_generations`.
const std::string kFields[] = {kPasswordField, kPrivateKeyField};

// Any name other than the password field lands on the private key, so names coming from the store
// are checked against `kFields` first.
std::optional<std::string>& value_of(SecretValues& v, const std::string& field) {
  return field == kPasswordField ? v.password : v.private_key;
}
const std::optional<std::string>& value_of(const SecretValues& v, const std::string& field) {
  return field == kPasswordField ? v.password : v.private_key;
}

SecretValues values_of(const SavedConnection& record) { return SecretValues{record.password, record.private_key}; }

// The present fields, comma-separated, in a fixed order.
std::string field_list(const SecretValues& values) {
  // Both secrets give "password,privateKey", a lone key gives "privateKey", none gives an empty
  // text.
  std::string out;
  for (const auto& field : kFields) {
    if (!value_of(values, field)) continue;
    if (!out.empty()) out += ',';
    out += field;
  }
  return out;
}

// Names one save. Only told apart from the other saves of the same record,
// so it needs to be unique, not secret.
std::string fresh_generation() {
  static std::random_device seed;
  static std::mt19937_64 random(((std::uint64_t)seed() << 32) ^ seed());
  // Sixteen hex digits and the terminating zero.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(random()));
  return text;
}

// The generations of `id` stored for `digest` whose every listed field is
// there, by generation; a save cut short leaves one that is not.
std::map<std::string, SecretValues> complete_generations(const std::vector<CredentialEntry>& entries,
                                                         const std::string& id, const std::string& digest) {
  // The groups point into `entries`, which must stay unchanged while they are in use.
  std::map<std::string, std::vector<const CredentialEntry*>> groups;
  for (const auto& e : entries)
    if (e.connection_id == id && !e.tags.generation.empty() && e.tags.record == digest)
      groups[e.tags.generation].push_back(&e);
  std::map<std::string, SecretValues> complete;
  for (const auto& [generation, members] : groups) {
    SecretValues values;
    bool whole = true;
    const std::string listed = members.front()->tags.fields;
    for (const auto* e : members) {
      auto known = std::find(std::begin(kFields), std::end(kFields), e->field) != std::end(kFields);
      // An unknown field, a differing list or a second entry for the same field disqualifies the
      // entire generation.
      if (!known || e->tags.fields != listed || value_of(values, e->field)) whole = false;
      else value_of(values, e->field) = e->secret;
    }
    // If the tags list "password,privateKey" but only the password was found, `field_list` gives
    // "password" and the generation is skipped.
    if (whole && field_list(values) == listed) complete.emplace(generation, std::move(values));
  }
  return complete;
}

}  // namespace

std::string record_digest(const SavedConnection& record) {
  // Every non-secret field counts, `lastUsed` included: touching a bookmark changes its digest, so
  // its secrets are stored again under the new one.
  std::string text;
  json::Writer writer(text, json::Style::compact);
  saved_connection_to_json(record, writer, Secrets::Omit);
  gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(text.data()),
                                           text.size());
  std::string digest(hex);
  g_free(hex);
  return digest;
}

Result<ConnectionSecrets> ConnectionSecrets::load() {
  ConnectionSecrets secrets;
  if (auto loaded = secrets.ensure_loaded(); !loaded) return std::move(loaded).err();
  return secrets;
}

Status ConnectionSecrets::ensure_loaded() {
  if (loaded_) return ok_status();
  auto entries = platform::load_credentials();
  if (!entries) return error(entries.err().text);
  entries_ = std::move(entries).value();
  // Set only after a successful search, so a failed one can be tried again.
  loaded_ = true;
  return ok_status();
}

SecretValues ConnectionSecrets::saved_with(const SavedConnection& record) {
  if (auto it = read_.find(record.id); it != read_.end()) return it->second.values;
  Read read{record_digest(record), std::nullopt, {}};
  auto complete = complete_generations(entries_, record.id, read.digest);
  if (!complete.empty()) {
    // Two whole generations of one record exist only while a save of
    // identical fields is cut short; either is that record's.
    read.generation = complete.begin()->first;
    read.values = complete.begin()->second;
  } else {
    for (const auto& e : entries_) {
      if (e.connection_id != record.id || !e.tags.generation.empty()) continue;
      auto known = std::find(std::begin(kFields), std::end(kFields), e.field) != std::end(kFields);
      if (!known || value_of(read.values, e.field)) continue;
      value_of(read.values, e.field) = e.secret;
      // Set only once a value is taken: "" means untagged entries were used, while nullopt means
      // nothing was found. `retag_untagged` copies values only for "".
      read.generation = "";
    }
  }
  return read_.emplace(record.id, std::move(read)).first->second.values;
}

Status ConnectionSecrets::retag_untagged(const std::string& id, const Read* read) {
  // Copies rather than pointers, because the `push_back` below may move the elements of
  // `entries_`.
  std::vector<CredentialEntry> untagged;
  for (const auto& e : entries_)
    if (e.connection_id == id && e.tags.generation.empty()) untagged.push_back(e);
  if (untagged.empty()) return ok_status();
  // Copied under the record of the file they were read with, so that until
  // the file changes that record still finds them, and afterwards none can.
  if (read && read->generation == "") {
    const CredentialTags tags{read->digest, fresh_generation(), field_list(read->values)};
    for (const auto& field : kFields) {
      const auto& value = value_of(read->values, field);
      if (!value) continue;
      auto put = platform::put_tagged_credential(id, field, tags, *value);
      if (!put) return error(put.err().text);
      // Added to the snapshot so that `drop_other_generations` removes this copy too, once the
      // file holds the new record.
      entries_.push_back(CredentialEntry{id, field, tags, *value, ""});
    }
  }
  // The originals go only after every copy is stored; a failed copy returns earlier and leaves
  // them in place.
  for (const auto& e : untagged) {
    auto removed = platform::remove_credential_entry(e);
    if (!removed) return error(removed.err().text);
  }
  std::erase_if(entries_, [&](const CredentialEntry& e) { return e.connection_id == id && e.tags.generation.empty(); });
  return ok_status();
}

Status ConnectionSecrets::stage(const SavedConnection& record) {
  const std::string digest = record_digest(record);
  const SecretValues values = values_of(record);
  const auto read = read_.find(record.id);
  const Read* before = read == read_.end() ? nullptr : &read->second;
  // Same record and same secrets need no store write. The kept generation may be "", which spares
  // the untagged entries, since their tag is empty too.
  if (before && before->digest == digest && before->values == values) {
    kept_[record.id] = before->generation;
    return ok_status();
  }
  // Must come before the file changes. If the new record has no secrets, nothing is stored for it,
  // and untagged entries still present after an interrupted save would be read as its own.
  if (auto s = retag_untagged(record.id, before); !s) return s;
  if (!values.password && !values.private_key) {
    // With nullopt no generation matches, so the cleanup removes all of this id's entries in the
    // snapshot.
    kept_[record.id] = std::nullopt;
    return ok_status();
  }
  const CredentialTags tags{digest, fresh_generation(), field_list(values)};
  for (const auto& field : kFields) {
    const auto& value = value_of(values, field);
    if (!value) continue;
    auto put = platform::put_tagged_credential(record.id, field, tags, *value);
    if (!put) return error(put.err().text);
  }
  // The new entries are not added to `entries_`, so the cleanup never visits them.
  kept_[record.id] = tags.generation;
  return ok_status();
}

Status ConnectionSecrets::drop_other_generations() {
  Status result = ok_status();
  for (const auto& e : entries_) {
    auto kept = kept_.find(e.connection_id);
    // Ids that were not staged are left alone. With "a1" kept for an id, its entries tagged "a1"
    // stay and those tagged "b2" go.
    if (kept == kept_.end() || (kept->second && *kept->second == e.tags.generation)) continue;
    auto removed = platform::remove_credential_entry(e);
    // The first failure is the one reported, but the loop goes on to remove what it can.
    if (!removed && result) result = error(removed.err().text);
  }
  return result;
}

}  // namespace velnorix::store
