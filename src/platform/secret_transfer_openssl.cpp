/*
 * Turns a private exponent and a peer's public value into an AES key through OpenSSL, then
 * encrypts and decrypts with that key. Both factories end in with_private_value(), which computes
 * the public value and builds the key pair that agree() later combines with the peer's value.
 * agree() fills key_ and sets agreed_; seal() and open() return nothing until it has succeeded.
 * OpenSSL failures come back as nullptr, false or nullopt, with no detail of the cause. Local
 * OpenSSL objects sit in owning pointers, so the many early returns release them.
 */
#include "platform/secret_transfer.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/dh.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

namespace velnorix::platform {
namespace {

constexpr int kGroupBytes = 128;  // 1024 bits
// The AES block size, which in CBC mode is also the length of the IV.
constexpr int kBlock = 16;

// Makes a stateless unique_ptr deleter out of an OpenSSL free function. The function is a template
// argument, so the pointer needs no room for it.
template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};
using Bignum = std::unique_ptr<BIGNUM, Deleter<BN_clear_free>>;
using BnContext = std::unique_ptr<BN_CTX, Deleter<BN_CTX_free>>;
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;
using ParamBuilder = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM_free>>;
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX_free>>;
using Kdf = std::unique_ptr<EVP_KDF, Deleter<EVP_KDF_free>>;
using KdfContext = std::unique_ptr<EVP_KDF_CTX, Deleter<EVP_KDF_CTX_free>>;

// Empty input gives the number zero, not a null pointer; null means that the allocation failed.
// The caller has to check the range.
Bignum bignum(std::string_view big_endian) {
  return Bignum(BN_bin2bn(reinterpret_cast<const unsigned char*>(big_endian.data()),
                          static_cast<int>(big_endian.size()), nullptr));
}

// The Second Oakley Group: 1024-bit prime, generator 2.
Bignum group_prime() { return Bignum(BN_get_rfc2409_prime_1024(nullptr)); }

// A DH key of the group from its public value and, for our own, its private one.
Key group_key(const BIGNUM* pub, const BIGNUM* priv) {
  // The builder keeps references to the numbers pushed into it and copies them only in
  // OSSL_PARAM_BLD_to_param(), so p, g, pub and priv must all outlive that call.
  Bignum p = group_prime();
  Bignum g(BN_new());
  ParamBuilder build(OSSL_PARAM_BLD_new());
  if (!p || !g || !build || !BN_set_word(g.get(), 2)) return nullptr;
  if (!OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_FFC_P, p.get()) ||
      !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_FFC_G, g.get()) ||
      !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PUB_KEY, pub) ||
      (priv && !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv)))
    return nullptr;
  Params params(OSSL_PARAM_BLD_to_param(build.get()));
  KeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr));
  EVP_PKEY* key = nullptr;
  // The selection has to match what was pushed: a peer's key has no private part and is imported
  // as a public key only.
  if (!params || !context || EVP_PKEY_fromdata_init(context.get()) <= 0 ||
      EVP_PKEY_fromdata(context.get(), &key, priv ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) <= 0)
    return nullptr;
  return Key(key);
}

}  // namespace

std::unique_ptr<SecretTransfer> SecretTransfer::generate() {
  // Uniform in [2, p-2].
  Bignum p = group_prime();
  // The random call yields 0 up to but not including its bound. With the bound (p-1)-2 = p-3 the
  // draw is at most p-4, and adding 2 moves it to 2 through p-2.
  Bignum range(BN_new());
  Bignum priv(BN_secure_new());
  if (!p || !range || !priv || !BN_sub(range.get(), p.get(), BN_value_one()) ||
      !BN_sub_word(range.get(), 2) || !BN_priv_rand_range(priv.get(), range.get()) || !BN_add_word(priv.get(), 2))
    return nullptr;
  // The value is written at full group width, with leading zeros for a small one, so the byte
  // count is the same for every draw.
  unsigned char bytes[kGroupBytes];
  if (BN_bn2binpad(priv.get(), bytes, sizeof bytes) != kGroupBytes) return nullptr;
  auto out = with_private_value(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
  // with_private_value() has made its own copy by now. OPENSSL_cleanse() is used because a plain
  // memset() of a buffer that is not read again may be optimised away.
  OPENSSL_cleanse(bytes, sizeof bytes);
  return out;
}

// Computes 2^private mod p and keeps it twice: inside the EVP_PKEY for the derivation, and as
// bytes for the caller to send.
std::unique_ptr<SecretTransfer> SecretTransfer::with_private_value(std::string_view private_value) {
  Bignum priv = bignum(private_value);
  Bignum p = group_prime();
  Bignum g(BN_new());
  Bignum pub(BN_new());
  BnContext context(BN_CTX_secure_new());
  if (!priv || !p || !g || !pub || !context || !BN_set_word(g.get(), 2)) return nullptr;
  // Has to be set before the exponentiation: it makes BN_mod_exp() take the constant-time path, so
  // that the running time does not depend on the bits of the private value.
  BN_set_flags(priv.get(), BN_FLG_CONSTTIME);
  if (!BN_mod_exp(pub.get(), g.get(), priv.get(), p.get(), context.get())) return nullptr;
  Key own = group_key(pub.get(), priv.get());
  if (!own) return nullptr;
  // The constructor is private, so std::make_unique cannot reach it. release() hands the key to
  // the new object, whose destructor frees it.
  std::unique_ptr<SecretTransfer> out(new SecretTransfer(own.release()));
  // Fixed at 128 bytes: a public value that needs only 127 gets one leading zero byte.
  out->public_value_.resize(kGroupBytes);
  BN_bn2binpad(pub.get(), reinterpret_cast<unsigned char*>(out->public_value_.data()), kGroupBytes);
  return out;
}

SecretTransfer::~SecretTransfer() {
  EVP_PKEY_free(own_);
  OPENSSL_cleanse(key_.data(), key_.size());
}

// May be called only on an object that holds its own key pair, which both factories ensure. The
// result is stored in key_ and agreed_, not returned.
bool SecretTransfer::agree(std::string_view peer_public_value) {
  // Only 1 < y < p-1: anything else forces a known shared secret.
  Bignum pub = bignum(peer_public_value);
  // Becomes p-1 in the check below and serves as the exclusive upper bound. The values shut out
  // are 0, 1, p-1 and anything larger; 1, for example, gives the shared secret 1 whatever our
  // private value is.
  Bignum p = group_prime();
  if (!pub || !p || !BN_sub_word(p.get(), 1) || BN_cmp(pub.get(), BN_value_one()) <= 0 ||
      BN_cmp(pub.get(), p.get()) >= 0)
    return false;
  Key peer = group_key(pub.get(), nullptr);
  KeyContext derive(EVP_PKEY_CTX_new_from_pkey(nullptr, own_, nullptr));
  if (!peer || !derive || EVP_PKEY_derive_init(derive.get()) <= 0 ||
      EVP_PKEY_CTX_set_dh_pad(derive.get(), 1) <= 0 || EVP_PKEY_derive_set_peer(derive.get(), peer.get()) <= 0)
    return false;
  // Padded to the group's size, as the service derives its key from it.
  unsigned char shared[kGroupBytes];
  // Goes in as the room in the buffer and comes back as the bytes written. With padding on, a
  // secret with leading zero bytes still fills all 128; without it the HKDF input would be shorter
  // and the two sides would get different keys.
  size_t length = sizeof shared;
  bool ok = EVP_PKEY_derive(derive.get(), shared, &length) > 0 && length == sizeof shared;
  if (ok) {
    Kdf kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    KdfContext hkdf(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
    // A writable array because the parameter constructor takes a non-const char pointer. The
    // length 0 passed with it tells OpenSSL to measure the string itself.
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, shared, sizeof shared),
                           OSSL_PARAM_construct_end()};
    ok = hkdf && EVP_KDF_derive(hkdf.get(), key_.data(), key_.size(), params) > 0;
  }
  // Wiped on success and failure alike, since the session key follows directly from the shared
  // secret.
  OPENSSL_cleanse(shared, sizeof shared);
  // A failed derivation may have left part of a key behind.
  if (!ok) OPENSSL_cleanse(key_.data(), key_.size());
  agreed_ = ok;
  return ok;
}

std::optional<SecretTransfer::Sealed> SecretTransfer::seal(std::string_view plaintext) const {
  if (!agreed_) return std::nullopt;
  Sealed out;
  // A new random IV for each call, so that sealing the same secret twice gives different
  // ciphertexts. It travels beside the ciphertext because open() needs it.
  out.iv.resize(kBlock);
  auto* iv = reinterpret_cast<unsigned char*>(out.iv.data());
  if (RAND_bytes(iv, kBlock) != 1) return std::nullopt;
  CipherContext cipher(EVP_CIPHER_CTX_new());
  // PKCS#7 adds 1 to 16 bytes, so one extra block is always enough. 20 bytes of text get a 36-byte
  // buffer, of which 32 are used; 16 bytes of text need all 32, the second block being nothing but
  // padding.
  out.ciphertext.resize(plaintext.size() + kBlock);
  auto* data = reinterpret_cast<unsigned char*>(out.ciphertext.data());
  int written = 0, last = 0;
  if (!cipher || EVP_EncryptInit_ex(cipher.get(), EVP_aes_128_cbc(), nullptr, key_.data(), iv) != 1 ||
      EVP_EncryptUpdate(cipher.get(), data, &written, reinterpret_cast<const unsigned char*>(plaintext.data()),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(cipher.get(), data + written, &last) != 1)
    return std::nullopt;
  // Cuts the buffer to the bytes produced: the whole blocks from the update plus the padded last
  // block.
  out.ciphertext.resize(written + last);
  return out;
}

std::optional<std::string> SecretTransfer::open(std::string_view iv, std::string_view ciphertext) const {
  // Padding makes even an empty secret one full block long, so empty or uneven ciphertext cannot
  // have come from seal().
  if (!agreed_ || iv.size() != kBlock || ciphertext.empty() || ciphertext.size() % kBlock != 0) return std::nullopt;
  CipherContext cipher(EVP_CIPHER_CTX_new());
  std::string plain(ciphertext.size(), '\0');
  auto* data = reinterpret_cast<unsigned char*>(plain.data());
  // The update holds back the last block until the final call has checked its padding. For 32
  // bytes that seal a 20-byte secret, written becomes 16 and last 4, and the 12 bytes after them
  // are wiped.
  int written = 0, last = 0;
  if (!cipher ||
      EVP_DecryptInit_ex(cipher.get(), EVP_aes_128_cbc(), nullptr, key_.data(),
                         reinterpret_cast<const unsigned char*>(iv.data())) != 1 ||
      EVP_DecryptUpdate(cipher.get(), data, &written, reinterpret_cast<const unsigned char*>(ciphertext.data()),
                        static_cast<int>(ciphertext.size())) != 1 ||
      EVP_DecryptFinal_ex(cipher.get(), data + written, &last) != 1) {
    // By the time the padding check fails, earlier blocks may already lie decrypted in the buffer.
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::nullopt;
  }
  // Shrinking keeps the buffer: wipe the padding's tail before it is dropped.
  OPENSSL_cleanse(data + written + last, plain.size() - written - last);
  plain.resize(written + last);
  return plain;
}

}  // namespace velnorix::platform
