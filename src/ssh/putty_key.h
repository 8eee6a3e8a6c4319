#pragma once
// PuTTY private key files (PuTTY-User-Key-File-2 and -3, plain or encrypted
// with AES-256-CBC) read in memory and turned into OpenSSH key text, which
// libssh then imports. Version 3 derives its key with Argon2, version 2 with
// SHA-1; both check the file's MAC, so a wrong passphrase is told apart from
// a damaged file only as far as PuTTY itself can.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velnorix::ssh {

bool is_putty_key(std::string_view text);
bool is_encrypted_putty_key(std::string_view text);

// Ed25519, RSA and ECDSA (NIST curves) keys; the error describes what is
// wrong with the file.
Result<std::string> putty_key_to_openssh(std::string_view text, const std::optional<std::string>& passphrase);

}  // namespace velnorix::ssh
