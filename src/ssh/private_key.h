#pragma once
// The key decoder: a private key from the whole text of a key file and an
// optional passphrase. Accepted: OpenSSH keys (plain and encrypted), PKCS#8
// (plain and encrypted), PKCS#1 RSA and SEC1 EC in PEM (also with the legacy
// PEM encryption) and PuTTY key files v2 and v3. PKCS#8 Ed25519 and PuTTY
// keys are converted in memory to OpenSSH form first, since libssh imports
// the former but cannot sign with it and does not read the latter.
//
// Never asks on a terminal: an encrypted key without a passphrase fails
// with the decoder's error.
#include <libssh/libssh.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velnorix::ssh {

struct KeyFree {
  void operator()(ssh_key key) const { ssh_key_free(key); }
};
using PrivateKey = std::unique_ptr<ssh_key_struct, KeyFree>;

Result<PrivateKey> decode_private_key(std::string_view text, const std::optional<std::string>& passphrase);

}  // namespace velnorix::ssh
