#include "ssh/putty_key.h"

#include <argon2.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/secret.h"
#include "ssh/openssh_key_writer.h"

namespace velnorix::ssh {
namespace {

constexpr std::string_view kHeader = "PuTTY-User-Key-File-";

struct PuttyFile {
  int version = 0;
  std::string algorithm;
  std::map<std::string, std::string, std::less<>> fields;
  std::string public_blob;
  std::string private_blob;
};

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

std::optional<std::string> base64_decode(std::string_view text) {
  std::string clean;
  for (char c : text)
    if (c != '\n' && c != '\r' && c != ' ') clean += c;
  if (clean.size() % 4 != 0) return std::nullopt;
  std::string out(clean.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
  if (n < 0) return std::nullopt;
  std::size_t size = static_cast<std::size_t>(n);
  for (std::size_t i = clean.size(); i > 0 && clean[i - 1] == '='; --i) --size;
  out.resize(size);
  return out;
}

std::optional<std::string> hex_decode(std::string_view hex) {
  if (hex.size() % 2) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    auto digit = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

Result<PuttyFile> parse_file(std::string_view text) {
  PuttyFile file;
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(trim(text.substr(start, end - start)));
    start = end + 1;
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto colon = lines[i].find(':');
    if (colon == std::string::npos) continue;
    const std::string key = lines[i].substr(0, colon);
    const std::string value = trim(std::string_view(lines[i]).substr(colon + 1));
    if (key.rfind(kHeader, 0) == 0) {
      file.version = key == "PuTTY-User-Key-File-2" ? 2 : key == "PuTTY-User-Key-File-3" ? 3 : -1;
      file.algorithm = value;
      continue;
    }
    if (key == "Public-Lines" || key == "Private-Lines") {
      const std::size_t count = static_cast<std::size_t>(std::strtoul(value.c_str(), nullptr, 10));
      if (count > lines.size() - i - 1) return error("PuTTY key file is truncated");
      std::string joined;
      for (std::size_t k = 1; k <= count; ++k) joined += lines[i + k];
      i += count;
      auto decoded = base64_decode(joined);
      if (!decoded) return error("PuTTY key file has invalid Base64 data");
      (key == "Public-Lines" ? file.public_blob : file.private_blob) = std::move(*decoded);
      continue;
    }
    file.fields[key] = value;
  }
  if (file.version != 2 && file.version != 3) return error("unsupported PuTTY key file version");
  if (file.public_blob.empty() || file.private_blob.empty() || !file.fields.count("Private-MAC"))
    return error("PuTTY key file is incomplete");
  return file;
}

std::string field(const PuttyFile& f, std::string_view key) {
  auto it = f.fields.find(key);
  return it == f.fields.end() ? std::string() : it->second;
}

std::string sha1(std::string_view data) {
  unsigned char out[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out);
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

// Argon2 costs accepted from a key file. puttygen writes 8 MiB, one lane
// and as many passes as take about 100 ms here (its "memory", "time" or
// "passes" and "parallelism" settings change that); the bounds leave a
// generous margin above its defaults and keep a file from asking for
// gigabytes of memory or minutes of work.
constexpr std::uint64_t kArgon2MaxMemoryKiB = 256 * 1024;  // 256 MiB
constexpr std::uint64_t kArgon2MaxPasses = 1000;
constexpr std::uint64_t kArgon2MaxWorkKiB = 8ull * 1024 * 1024;  // memory times passes: 8 GiB
constexpr std::uint64_t kArgon2MaxLanes = 64;

// A whole decimal number (of at most 18 digits, so it fits), or nothing.
std::optional<std::uint64_t> decimal(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

struct Secrets {
  std::string cipher_key;  // 32 bytes, empty when unencrypted
  std::string iv;          // 16 bytes
  std::string mac_key;
};

Result<Secrets> derive_secrets(const PuttyFile& f, const std::string& passphrase, bool encrypted) {
  Secrets s;
  if (f.version == 2) {
    if (encrypted) {
      std::string seq0("\0\0\0\0", 4), seq1("\0\0\0\1", 4);
      s.cipher_key = (sha1(seq0 + passphrase) + sha1(seq1 + passphrase)).substr(0, 32);
      s.iv = std::string(16, '\0');
    }
    s.mac_key = sha1("putty-private-key-file-mac-key" + passphrase);
    return s;
  }
  if (!encrypted) return s;  // v3 unencrypted: empty MAC key
  const std::string kdf = field(f, "Key-Derivation");
  argon2_type type;
  if (kdf == "Argon2id") type = Argon2_id;
  else if (kdf == "Argon2i") type = Argon2_i;
  else if (kdf == "Argon2d") type = Argon2_d;
  else return error("unsupported PuTTY key derivation " + kdf);
  const auto salt = hex_decode(field(f, "Argon2-Salt"));
  const auto memory = decimal(field(f, "Argon2-Memory"));
  const auto passes = decimal(field(f, "Argon2-Passes"));
  const auto lanes = decimal(field(f, "Argon2-Parallelism"));
  if (!salt || salt->empty() || !memory || !passes || !lanes || *memory == 0 || *passes == 0 || *lanes == 0 ||
      *lanes > kArgon2MaxLanes || *memory < 8 * *lanes)
    return error("PuTTY key file has invalid Argon2 parameters");
  // A key file may ask for any amount of memory and time; a hostile or
  // damaged one must not take the machine with it.
  if (*memory > kArgon2MaxMemoryKiB)
    return error("PuTTY key file asks Argon2 for " + std::to_string(*memory) + " KiB of memory; at most " +
                 std::to_string(kArgon2MaxMemoryKiB) + " KiB are accepted");
  if (*passes > kArgon2MaxPasses || *passes * *memory > kArgon2MaxWorkKiB)
    return error("PuTTY key file asks Argon2 for " + std::to_string(*passes) + " passes over " +
                 std::to_string(*memory) + " KiB; at most " + std::to_string(kArgon2MaxPasses) + " passes and " +
                 std::to_string(kArgon2MaxWorkKiB) + " KiB in all (memory times passes) are accepted");
  std::string out(80, '\0');
  const int rc = argon2_hash(static_cast<std::uint32_t>(*passes), static_cast<std::uint32_t>(*memory),
                             static_cast<std::uint32_t>(*lanes), passphrase.data(), passphrase.size(), salt->data(),
                             salt->size(), out.data(), out.size(), nullptr, 0, type, ARGON2_VERSION_13);
  const Secret derived{std::move(out)};
  if (rc != ARGON2_OK) return error(std::string("Argon2 failed: ") + argon2_error_message(rc));
  s.cipher_key = derived.text()->substr(0, 32);
  s.iv = derived.text()->substr(32, 16);
  s.mac_key = derived.text()->substr(48, 32);
  return s;
}

Result<std::string> decrypt(const std::string& blob, const Secrets& s) {
  if (blob.size() % 16 != 0) return error("PuTTY key file has a private part of invalid length");
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string out(blob.size() + 16, '\0');
  int n1 = 0, n2 = 0;
  const bool ok = ctx &&
                  EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr,
                                     reinterpret_cast<const unsigned char*>(s.cipher_key.data()),
                                     reinterpret_cast<const unsigned char*>(s.iv.data())) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                  EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n1,
                                    reinterpret_cast<const unsigned char*>(blob.data()), static_cast<int>(blob.size())) == 1 &&
                  EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n1, &n2) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return error("could not decrypt the PuTTY key");
  out.resize(static_cast<std::size_t>(n1 + n2));
  return out;
}

bool mac_matches(const PuttyFile& f, const std::string& private_blob, const Secrets& s) {
  WireWriter data;
  data.string(f.algorithm);
  data.string(field(f, "Encryption"));
  data.string(field(f, "Comment"));
  data.string(f.public_blob);
  data.string(private_blob);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_len = 0;
  const EVP_MD* md = f.version == 2 ? EVP_sha1() : EVP_sha256();
  HMAC(md, s.mac_key.data(), static_cast<int>(s.mac_key.size()),
       reinterpret_cast<const unsigned char*>(data.bytes().data()), data.bytes().size(), mac, &mac_len);
  const auto expected = hex_decode(field(f, "Private-MAC"));
  return expected && expected->size() == mac_len && CRYPTO_memcmp(expected->data(), mac, mac_len) == 0;
}

// Reads SSH wire fields.
class WireReader {
 public:
  explicit WireReader(std::string_view bytes) : rest_(bytes) {}
  std::optional<std::string_view> string() {
    if (rest_.size() < 4) return std::nullopt;
    const std::uint32_t n = (std::uint32_t(std::uint8_t(rest_[0])) << 24) | (std::uint32_t(std::uint8_t(rest_[1])) << 16) |
                            (std::uint32_t(std::uint8_t(rest_[2])) << 8) | std::uint32_t(std::uint8_t(rest_[3]));
    if (rest_.size() - 4 < n) return std::nullopt;
    auto value = rest_.substr(4, n);
    rest_.remove_prefix(4 + n);
    return value;
  }

 private:
  std::string_view rest_;
};

// The OpenSSH private fields of the key, type name first.
Result<std::string> openssh_private_fields(const std::string& algorithm, std::string_view public_blob,
                                           std::string_view private_blob) {
  WireReader pub(public_blob), priv(private_blob);
  WireWriter out;
  const auto type = pub.string();
  if (!type || *type != algorithm) return error("PuTTY key file's public key does not match its algorithm");
  out.string(*type);
  if (algorithm == "ssh-ed25519") {
    const auto pk = pub.string();
    const auto seed = priv.string();
    if (!pk || !seed || pk->size() != 32 || seed->size() != 32) return error("PuTTY Ed25519 key is malformed");
    out.string(*pk);
    out.string(std::string(*seed) + std::string(*pk));
    return out.bytes();
  }
  if (algorithm == "ssh-rsa") {
    const auto e = pub.string(), n = pub.string();
    const auto d = priv.string(), p = priv.string(), q = priv.string(), iqmp = priv.string();
    if (!e || !n || !d || !p || !q || !iqmp) return error("PuTTY RSA key is malformed");
    for (auto part : {*n, *e, *d, *iqmp, *p, *q}) out.mpint(part);
    return out.bytes();
  }
  if (algorithm.rfind("ecdsa-sha2-", 0) == 0) {
    const auto curve = pub.string(), point = pub.string();
    const auto d = priv.string();
    if (!curve || !point || !d) return error("PuTTY ECDSA key is malformed");
    out.string(*curve);
    out.string(*point);
    out.mpint(*d);
    return out.bytes();
  }
  return error("unsupported PuTTY key algorithm " + algorithm);
}

}  // namespace

bool is_putty_key(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\n' || text.front() == '\r' || text.front() == '\t'))
    text.remove_prefix(1);
  return text.rfind(kHeader, 0) == 0;
}

bool is_encrypted_putty_key(std::string_view text) {
  auto f = parse_file(text);
  return f && field(*f, "Encryption") != "none";
}

Result<std::string> putty_key_to_openssh(std::string_view text, const std::optional<std::string>& passphrase) {
  auto parsed = parse_file(text);
  if (!parsed) return parsed.err();
  const PuttyFile& f = *parsed;
  const std::string encryption = field(f, "Encryption");
  const bool encrypted = encryption != "none";
  if (encrypted && encryption != "aes256-cbc") return error("unsupported PuTTY key encryption " + encryption);
  if (encrypted && !passphrase) return error("the PuTTY key is encrypted and no passphrase was given");
  const Secret pass{encrypted ? *passphrase : std::string()};
  auto secrets = derive_secrets(f, *pass.text(), encrypted);
  if (!secrets) return secrets.err();
  Secret private_blob{f.private_blob};
  if (encrypted) {
    auto plain = decrypt(*private_blob.text(), *secrets);
    if (!plain) return plain.err();
    private_blob = Secret(std::move(*plain));
  }
  if (!mac_matches(f, *private_blob.text(), *secrets))
    return error(encrypted ? "wrong passphrase for the PuTTY key (MAC check failed)"
                           : "PuTTY key file is damaged (MAC check failed)");
  auto fields = openssh_private_fields(f.algorithm, f.public_blob, *private_blob.text());
  private_blob = Secret();
  if (!fields) return fields.err();
  const Secret held_fields{std::move(*fields)};
  return openssh_private_key_text(f.public_blob, *held_fields.text(), field(f, "Comment"));
}

}  // namespace velnorix::ssh
