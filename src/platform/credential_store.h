#pragma once
// The per-user credential store of the desktop: here the Secret Service
// (gnome-keyring, KWallet...) through its D-Bus interface. One entry per connection id
// and field name holds one secret text; an entry may carry tags that say
// which save of its connection it belongs to. The calls block on D-Bus; keep
// them few and off the async workers.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velnorix::platform {

struct CredentialError {
  // Names the action and the cause; never holds the secret itself.
  std::string text;
  // No Secret Service can be reached at all (no session bus, or nobody owns
  // or can be started for the service name): no entry can exist or be read,
  // as opposed to a service that is there and failed.
  bool service_missing = false;
};

template <class T>
using CredentialResult = Result<T, CredentialError>;

// Which save of a connection an entry belongs to. All empty on entries
// stored without tags (by older versions, or by put_credential below).
struct CredentialTags {
  std::string record;      // digest of the connection record saved with it
  std::string generation;  // one save of that record
  std::string fields;      // every field that save stored, comma-separated
  friend bool operator==(const CredentialTags&, const CredentialTags&) = default;
};

// One entry of this program, as a search found it.
struct CredentialEntry {
  std::string connection_id;
  std::string field;
  CredentialTags tags;
  std::string secret;
  // Names this very entry for remove_credential_entry.
  std::string handle;
};

// Every entry of this program with its secret, in one search. The calls
// below share one connection to the service, so repeated calls keep the
// process's memory flat.
CredentialResult<std::vector<CredentialEntry>> load_credentials();
// The entries of one connection id only, the same way: for a command that
// changes one bookmark and leaves the others' entries as they are.
CredentialResult<std::vector<CredentialEntry>> load_credentials_of(std::string_view connection_id);
// Creates the entry of (id, field, tags), or replaces the secret of the one
// that has exactly those.
CredentialResult<Unit> put_tagged_credential(std::string_view connection_id, std::string_view field,
                                             const CredentialTags& tags, std::string_view secret);
// Deletes the one entry a search returned (or, without a handle, the one
// its tags name); succeeds when it has gone already.
CredentialResult<Unit> remove_credential_entry(const CredentialEntry& entry);

// Creates the untagged entry or replaces its secret.
CredentialResult<Unit> put_credential(std::string_view connection_id, std::string_view field, std::string_view secret);
// The secret of an entry of that id and field, tagged or not, or nullopt
// when there is none (not a failure).
CredentialResult<std::optional<std::string>> get_credential(std::string_view connection_id, std::string_view field);
// Deletes every entry of that id and field, tagged or not; succeeds when
// there was none.
CredentialResult<Unit> remove_credential(std::string_view connection_id, std::string_view field);

}  // namespace velnorix::platform
