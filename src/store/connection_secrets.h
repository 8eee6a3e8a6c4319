#pragma once
// The secrets of the saved connections, tied to the record each was saved
// with, so that a crash at any moment of a save leaves every bookmark with
// the secrets of the same save: both old or both new.
//
// connections.json and the credential store cannot be replaced in one step,
// and the file's format has no room for a link. So the link is derived from
// the record itself: every entry is tagged with a digest of its record as
// the file holds it (every field but the secrets), with a generation naming
// the one save that stored it, and with the list of fields that save stored.
// A save first stores its secrets as a new generation, then replaces the
// file, and only then removes the entries of every other generation. A
// reader takes the generation whose digest matches the record in the file
// and whose every listed field is there; the generation of the other record
// (or a save cut short) never matches. Entries without tags, stored by
// earlier versions, are read when no generation matches; a save that changes
// their record first copies them under their record's digest, so they can
// never be taken for a newer record.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/credential_store.h"
#include "store/saved_connection.h"

namespace velnorix::store {

inline constexpr const char* kPasswordField = "password";
inline constexpr const char* kPrivateKeyField = "privateKey";

struct SecretValues {
  std::optional<std::string> password;
  std::optional<std::string> private_key;
  friend bool operator==(const SecretValues&, const SecretValues&) = default;
};

// The digest a record's entries are tagged with: SHA-256 of the record's
// compact JSON without its secrets, as hex.
std::string record_digest(const SavedConnection& record);

// The entries as one command found them (one search, secrets included).
class ConnectionSecrets {
 public:
  // Fails with the store's text when it cannot be searched, a store that
  // cannot be reached at all included: no record can then be told whether
  // it has secrets, and a write on such a reading would drop them.
  static Result<ConnectionSecrets> load();
  // Loads the entries unless this already holds them (a read of an empty
  // list asks the store nothing).
  Status ensure_loaded();

  // The secrets saved with `record`, the first record of its id in the file;
  // later calls for the same id answer the same.
  SecretValues saved_with(const SavedConnection& record);

  // Before the file is replaced: stores the secrets `record` (the first of
  // its id in the new list) holds as a new generation, unless the one it was
  // read with holds them already for the very same record.
  Status stage(const SavedConnection& record);

  // Once the file is in place: removes every entry of a staged id that is
  // not the generation kept for it.
  Status drop_other_generations();

 private:
  // What an id's entries were read as, or what a save keeps of them:
  // a generation, "" for the untagged entries, nullopt for none.
  using Generation = std::optional<std::string>;
  struct Read {
    std::string digest;
    Generation generation;
    SecretValues values;
  };
  Status retag_untagged(const std::string& id, const Read* read);

  bool loaded_ = false;
  std::vector<platform::CredentialEntry> entries_;
  std::map<std::string, Read> read_;
  std::map<std::string, Generation> kept_;
};

}  // namespace velnorix::store
