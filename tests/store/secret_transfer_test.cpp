// The encrypted transfer's key agreement and sealing on fixed vectors
// (computed independently from the group and HKDF definitions).
#include "platform/secret_transfer.h"

#include <gtest/gtest.h>

#include <string>

namespace velnorix::platform {
namespace {

// Checks a Diffie-Hellman key agreement and the sealing built on it, with hex helpers to move
// between text and bytes. A transfer is made from a fixed private value or by generate(), and must
// then agree on a peer's public value before it has a key to seal or open with. Fixed inputs pin
// the derived key, bad peers must be refused, and two generated sides must reach the same key and
// read each other's secrets.
std::string from_hex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

std::string hex(const std::array<unsigned char, 16>& key) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The bytes are unsigned, so the shift gives an index from 0 to 15.
  for (unsigned char c : key) out += {digits[c >> 4], digits[c & 15]};
  return out;
}

// Fixed so that the derived keys can be compared with literals; generate() gives a different value
// each time.
constexpr const char* kPrivate =
    "be73a5e18a76f50698e001fc4300b7fe26caa0540ec5adb9f32517d7d3c8cac8"
    "be73a5e18a76f50698e001fc4300b7fe26caa0540ec5adb9f32517d7d3c8cac8";
constexpr const char* kPrime =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DDEF9519B3CD"
    "3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7EDEE386BFB5A899FA5AE9F"
    "24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF";

TEST(SecretTransfer, DerivesTheSessionKeyOfTheStandardTransfer) {
  struct Case {
    const char* peer;
    const char* key;
  } cases[] = {
      // 2^12345 mod p.
      {"2a98ddf13e8d7ebbddbc42273039d9e8272b53638b4b8d3c7180e568c439933e6002efed7ae2facd33be2a228409b2af8973ec03870"
       "c84e7144e29803929f0995992f7de44499e08e98a850f02b710796fbc83fedd4fbca424424ebbfcdedadb1eeebcec0c1dbbbd651c61"
       "65de2bec2f38391d4af1747360b5e20eb97360d543",
       "1d107b8126778ec4e12ac172e144e79b"},
      // 2^139: the shared secret begins with a zero byte, kept as padding.
      {"080000000000000000000000000000000000", "1815b400b34621d68c667c0c47c5062f"},
  };
  for (const auto& c : cases) {
    auto transfer = SecretTransfer::with_private_value(from_hex(kPrivate));
    ASSERT_TRUE(transfer);
    EXPECT_EQ(transfer->public_value().size(), 128u);
    // The second peer is much shorter than 128 bytes and is accepted without leading zeros.
    ASSERT_TRUE(transfer->agree(from_hex(c.peer))) << c.peer;
    EXPECT_EQ(hex(transfer->key()), c.key) << c.peer;
  }
}

TEST(SecretTransfer, RefusesPublicValuesOutsideTheGroup) {
  std::string p_minus_1 = from_hex(kPrime);
  // The prime ends in the byte FF, so replacing that byte with FE gives p - 1.
  p_minus_1.back() = '\xfe';
  for (const std::string& peer : {std::string(), from_hex("00"), from_hex("01"), p_minus_1, from_hex(kPrime),
                                  std::string(129, '\xff')}) {
    // A new transfer for each peer, so that no earlier state takes part in the check.
    auto transfer = SecretTransfer::generate();
    ASSERT_TRUE(transfer);
    EXPECT_FALSE(transfer->agree(peer)) << peer.size();
    // A refused peer leaves no key behind, so sealing must fail as well.
    EXPECT_FALSE(transfer->seal("secret"));
  }
}

TEST(SecretTransfer, BothSidesAgreeAndSecretsRoundTripWithPadding) {
  auto ours = SecretTransfer::generate();
  auto theirs = SecretTransfer::generate();
  ASSERT_TRUE(ours && theirs);
  EXPECT_NE(ours->public_value(), theirs->public_value());
  ASSERT_TRUE(ours->agree(theirs->public_value()));
  ASSERT_TRUE(theirs->agree(ours->public_value()));
  EXPECT_EQ(ours->key(), theirs->key());
  // Lengths around the 16-byte block: 15 bytes seal to 16, but 16 bytes seal to 32, and an empty
  // secret still gives 16.
  for (size_t length : {0u, 1u, 15u, 16u, 17u, 4000u}) {
    const std::string secret(length, 'x');
    auto sealed = ours->seal(secret);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->iv.size(), 16u);
    EXPECT_EQ(sealed->ciphertext.size(), (length / 16 + 1) * 16);  // always a padding block's worth
    EXPECT_EQ(theirs->open(sealed->iv, sealed->ciphertext), secret);
    // Sealing the same secret again must use a new IV.
    EXPECT_NE(ours->seal(secret)->iv, sealed->iv);
    // An IV of 15 bytes is refused, and so is a ciphertext that is not a whole number of blocks.
    EXPECT_FALSE(theirs->open(sealed->iv.substr(1), sealed->ciphertext));
    EXPECT_FALSE(theirs->open(sealed->iv, sealed->ciphertext.substr(1)));
  }
}

}  // namespace
}  // namespace velnorix::platform
