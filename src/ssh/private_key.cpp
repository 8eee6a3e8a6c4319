#include "ssh/private_key.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "base/secret.h"
#include "ssh/openssh_key_writer.h"
#include "ssh/putty_key.h"

namespace velnorix::ssh {
namespace {

constexpr const char* kNeedsPassphrase = "the key is encrypted and no passphrase was given";

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool is_pkcs8(std::string_view text) {
  return contains(text, "-----BEGIN PRIVATE KEY-----") || contains(text, "-----BEGIN ENCRYPTED PRIVATE KEY-----");
}

// Whether the text says it is encrypted, for a clear message when no
// passphrase is given.
bool looks_encrypted(std::string_view text) {
  if (contains(text, "-----BEGIN ENCRYPTED PRIVATE KEY-----") || contains(text, "Proc-Type: 4,ENCRYPTED")) return true;
  if (contains(text, "-----BEGIN OPENSSH PRIVATE KEY-----")) {
    // The cipher name follows the magic; "none" means plain.
    const auto begin = text.find("-----BEGIN OPENSSH PRIVATE KEY-----") + 35;
    const auto end = text.find("-----END", begin);
    std::string b64;
    for (char c : text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin))
      if (!std::isspace(static_cast<unsigned char>(c))) b64 += c;
    std::string head(b64.size() / 4 * 3 + 3, '\0');
    const std::string prefix = b64.substr(0, std::min<std::size_t>(b64.size() / 4 * 4, 64));
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(head.data()),
                                  reinterpret_cast<const unsigned char*>(prefix.data()), static_cast<int>(prefix.size()));
    if (n >= 15 + 8) return std::string_view(head.data() + 15 + 4, 4) != "none";
  }
  return false;
}

// libssh calls this when a PEM key is encrypted and no passphrase was given:
// refusing keeps OpenSSL from prompting on the terminal.
int refuse_passphrase(const char*, char*, size_t, int, int, void*) { return -1; }

// OpenSSL's own callback for the same case.
int refuse_pem_passphrase(char*, int, int, void*) { return -1; }

Result<PrivateKey> import_with_libssh(const std::string& text, const std::optional<std::string>& passphrase) {
  ssh_key key = nullptr;
  const int rc = ssh_pki_import_privkey_base64(text.c_str(), passphrase ? passphrase->c_str() : nullptr,
                                               refuse_passphrase, nullptr, &key);
  if (rc == SSH_OK && key) return PrivateKey(key);
  if (!passphrase && looks_encrypted(text)) return error(kNeedsPassphrase);
  if (passphrase && looks_encrypted(text)) return error("the key could not be decrypted (wrong passphrase?)");
  return error("the key text is not a supported private key or is damaged");
}

// A PKCS#8 Ed25519 key rewritten as an OpenSSH key; nullopt when the PKCS#8
// key is of another type (libssh handles those itself).
Result<std::optional<std::string>> pkcs8_ed25519_as_openssh(const std::string& text,
                                                            const std::optional<std::string>& passphrase) {
  BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  if (!bio) return error("out of memory");
  EVP_PKEY* pkey = passphrase ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, const_cast<char*>(passphrase->c_str()))
                              : PEM_read_bio_PrivateKey(bio, nullptr, refuse_pem_passphrase, nullptr);
  BIO_free(bio);
  if (!pkey) {
    if (!passphrase && looks_encrypted(text)) return error(kNeedsPassphrase);
    if (looks_encrypted(text)) return error("the key could not be decrypted (wrong passphrase?)");
    return error("the PKCS#8 key could not be read");
  }
  std::optional<std::string> converted;
  if (EVP_PKEY_id(pkey) == EVP_PKEY_ED25519) {
    unsigned char seed[32], pk[32];
    size_t seed_len = sizeof seed, pk_len = sizeof pk;
    if (EVP_PKEY_get_raw_private_key(pkey, seed, &seed_len) == 1 &&
        EVP_PKEY_get_raw_public_key(pkey, pk, &pk_len) == 1 && seed_len == 32 && pk_len == 32) {
      const std::string_view pub(reinterpret_cast<char*>(pk), 32);
      WireWriter blob;
      blob.string("ssh-ed25519");
      blob.string(pub);
      WireWriter fields;
      fields.string("ssh-ed25519");
      fields.string(pub);
      std::string secret = std::string(reinterpret_cast<char*>(seed), 32) + std::string(pub);
      fields.string(secret);
      converted = openssh_private_key_text(blob.bytes(), fields.bytes(), "");
      OPENSSL_cleanse(secret.data(), secret.size());
    }
    OPENSSL_cleanse(seed, sizeof seed);
  }
  EVP_PKEY_free(pkey);
  return converted;
}

}  // namespace

Result<PrivateKey> decode_private_key(std::string_view text, const std::optional<std::string>& passphrase) {
  const Secret held{std::string(text)};
  const std::string& key_text = *held.text();
  if (is_putty_key(key_text)) {
    auto converted = putty_key_to_openssh(key_text, passphrase);
    if (!converted) return converted.err();
    const Secret openssh{std::move(*converted)};
    return import_with_libssh(*openssh.text(), std::nullopt);
  }
  if (is_pkcs8(key_text)) {
    auto converted = pkcs8_ed25519_as_openssh(key_text, passphrase);
    if (!converted) return converted.err();
    if (*converted) {
      const Secret openssh{std::move(**converted)};
      return import_with_libssh(*openssh.text(), std::nullopt);
    }
  }
  return import_with_libssh(key_text, passphrase);
}

}  // namespace velnorix::ssh
