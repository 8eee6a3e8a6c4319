#pragma once
// Builds an unencrypted private key in OpenSSH's own format
// ("openssh-key-v1"), the form libssh imports and signs with for every key
// type. Keys read from other formats (PuTTY files, PKCS#8 Ed25519) are
// converted to it in memory; the text never leaves the process.
#include <cstdint>
#include <string>
#include <string_view>

namespace velnorix::ssh {

// SSH wire encoding (RFC 4251) of the pieces a key is made of.
class WireWriter {
 public:
  void u32(std::uint32_t v);
  void string(std::string_view bytes);
  // `magnitude` is big-endian, unsigned; leading zeros are dropped and a
  // zero byte is added when the top bit is set.
  void mpint(std::string_view magnitude);
  void raw(std::string_view bytes) { out_ += bytes; }
  const std::string& bytes() const { return out_; }

 private:
  std::string out_;
};

// `public_blob`: the public key in wire form; `private_fields`: the key
// type's private fields in wire form, the type name first (as OpenSSH
// lays them out).
std::string openssh_private_key_text(std::string_view public_blob, std::string_view private_fields,
                                     std::string_view comment);

std::string base64_encode(std::string_view bytes);

}  // namespace velnorix::ssh
