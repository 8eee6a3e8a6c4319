#pragma once
// The per-user credential store of the desktop: here the Secret Service
// (gnome-keyring, KWallet...) through libsecret. One entry per connection id
// and field name holds one secret text. The calls block on D-Bus; keep them
// few and off the async workers.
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

// Creates the entry or replaces its secret.
CredentialResult<Unit> put_credential(std::string_view connection_id, std::string_view field, std::string_view secret);
// The secret, or nullopt when there is no such entry (not a failure).
CredentialResult<std::optional<std::string>> get_credential(std::string_view connection_id, std::string_view field);
// Deletes the entry; succeeds when there was none.
CredentialResult<Unit> remove_credential(std::string_view connection_id, std::string_view field);

struct CredentialName {
  std::string connection_id;
  std::string field;
  friend bool operator==(const CredentialName&, const CredentialName&) = default;
};
// Which entries of this program exist, in one search and without reading a
// secret: cheaper than a lookup per connection and field when most
// connections hold no secret.
CredentialResult<std::vector<CredentialName>> list_credentials();

}  // namespace velnorix::platform
