#pragma once
// The encrypted transfer of secrets between this program and the Secret
// Service, "dh-ietf1024-sha256-aes128-cbc-pkcs7": a Diffie-Hellman agreement
// on the 1024-bit MODP group (generator 2), HKDF-SHA256 of the shared
// secret (as 128 big-endian bytes, no salt, no info) for a 16-byte key, and
// every secret in AES-128-CBC with PKCS#7 padding under a fresh 16-byte IV.
// Other processes on the session bus can watch its messages; with this
// they see only ciphertext.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

typedef struct evp_pkey_st EVP_PKEY;

namespace velnorix::platform {

class SecretTransfer {
 public:
  static constexpr const char* kAlgorithm = "dh-ietf1024-sha256-aes128-cbc-pkcs7";

  // Our half of a new agreement, with a random private value; nullptr when
  // the crypto library fails.
  static std::unique_ptr<SecretTransfer> generate();
  // With a given private value (big-endian), for fixed test vectors.
  static std::unique_ptr<SecretTransfer> with_private_value(std::string_view private_value);

  SecretTransfer(const SecretTransfer&) = delete;
  SecretTransfer& operator=(const SecretTransfer&) = delete;
  ~SecretTransfer();

  // Our public value, big-endian, as OpenSession takes it.
  const std::string& public_value() const { return public_value_; }
  // Derives the session key from the service's public value; false when
  // that is no valid member of the group.
  bool agree(std::string_view peer_public_value);
  bool agreed() const { return agreed_; }

  struct Sealed {
    std::string iv;
    std::string ciphertext;
  };
  std::optional<Sealed> seal(std::string_view plaintext) const;
  // nullopt when the IV or the padding is wrong: not sealed with our key.
  std::optional<std::string> open(std::string_view iv, std::string_view ciphertext) const;

  const std::array<unsigned char, 16>& key() const { return key_; }

 private:
  explicit SecretTransfer(EVP_PKEY* own) : own_(own) {}
  EVP_PKEY* own_;
  std::string public_value_;
  std::array<unsigned char, 16> key_{};
  bool agreed_ = false;
};

}  // namespace velnorix::platform
