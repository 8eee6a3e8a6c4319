// The key decoder's conversions: PuTTY files against puttygen's own OpenSSH
// export, and the errors for missing or wrong passphrases and damage.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ssh/private_key.h"
#include "ssh/putty_key.h"
#include "sshd_peer.h"
#include "temp_dir.h"

namespace velnorix::testing {
namespace {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class KeyDecoder : public ::testing::Test {
 protected:
  // A PuTTY key made by puttygen, and the same key as puttygen exports it
  // in OpenSSH form.
  struct Pair {
    std::string putty;
    std::string openssh;
  };
  Pair make(const std::string& type, const std::string& version, const std::string& passphrase) {
    const auto base = dir_.path() / (type + version + std::to_string(passphrase.size()));
    const std::string k = shell_quoted(base.string()), pw = shell_quoted(base.string() + ".pw");
    std::ofstream(base.string() + ".pw") << passphrase;
    int status = 0;
    run_shell("puttygen -q -t " + type + " --ppk-param version=" + version + " --new-passphrase " + pw + " -o " + k,
              &status);
    EXPECT_EQ(status, 0);
    std::ofstream(base.string() + ".none") << "";
    run_shell("puttygen " + k + " --old-passphrase " + pw + " --new-passphrase " + k + ".none" +
                  " -O private-openssh-new -o " + k + ".ossh",
              &status);
    EXPECT_EQ(status, 0);
    return {read_text(base), read_text(base.string() + ".ossh")};
  }
  TempDir dir_;
};

TEST_F(KeyDecoder, PuttyKeysConvertToTheKeyPuttygenExports) {
  struct Case {
    const char* type;
    const char* version;
    const char* passphrase;
  };
  for (auto c : {Case{"ed25519", "3", "secret"}, Case{"ed25519", "2", ""}, Case{"rsa", "3", ""},
                 Case{"rsa", "2", "secret"}, Case{"ecdsa", "3", "secret"}}) {
    SCOPED_TRACE(std::string(c.type) + " v" + c.version + (*c.passphrase ? " encrypted" : ""));
    auto pair = make(c.type, c.version, c.passphrase);
    ASSERT_TRUE(ssh::is_putty_key(pair.putty));
    EXPECT_EQ(ssh::is_encrypted_putty_key(pair.putty), *c.passphrase != '\0');
    const auto pass = *c.passphrase ? std::optional<std::string>(c.passphrase) : std::nullopt;
    auto ours = ssh::decode_private_key(pair.putty, pass);
    ASSERT_TRUE(ours) << ours.err().text;
    auto theirs = ssh::decode_private_key(pair.openssh, std::nullopt);
    ASSERT_TRUE(theirs) << theirs.err().text;
    EXPECT_EQ(ssh_key_cmp(ours->get(), theirs->get(), SSH_KEY_CMP_PRIVATE), 0);
    EXPECT_EQ(ssh_key_cmp(ours->get(), theirs->get(), SSH_KEY_CMP_PUBLIC), 0);
  }
}

TEST_F(KeyDecoder, EncryptedPuttyKeyWithoutOrWithAWrongPassphraseOrDamagedFails) {
  auto pair = make("ed25519", "3", "secret");
  auto missing = ssh::decode_private_key(pair.putty, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.err().text.find("no passphrase"), std::string::npos) << missing.err().text;
  auto wrong = ssh::decode_private_key(pair.putty, std::string("Secret"));
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.err().text.find("wrong passphrase"), std::string::npos) << wrong.err().text;

  // A flipped character in the public part fails the MAC check.
  auto plain = make("ed25519", "3", "");
  std::string damaged = plain.putty;
  const auto at = damaged.find("Public-Lines: 2\n") + 20;
  damaged[at] = damaged[at] == 'A' ? 'B' : 'A';
  auto refused = ssh::decode_private_key(damaged, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.err().text.find("damaged"), std::string::npos) << refused.err().text;
}

TEST_F(KeyDecoder, EncryptedPemAndOpensshKeysWithoutPassphraseFailWithoutAsking) {
  const auto base = dir_.path() / "k";
  const std::string k = shell_quoted(base.string());
  for (const std::string make : {"ssh-keygen -q -t ed25519 -N pw -f " + k,
                                 "openssl genrsa -traditional -aes128 -passout pass:pw -out " + k + " 2048",
                                 "openssl genpkey -algorithm ed25519 -aes-256-cbc -pass pass:pw -out " + k}) {
    SCOPED_TRACE(make);
    std::filesystem::remove(base);
    int status = 0;
    run_shell(make + " 2>/dev/null </dev/null", &status);
    ASSERT_EQ(status, 0);
    auto refused = ssh::decode_private_key(read_text(base), std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.err().text, "the key is encrypted and no passphrase was given");
    auto wrong = ssh::decode_private_key(read_text(base), std::string("wrong"));
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(ssh::decode_private_key(read_text(base), std::string("pw")));
  }
  EXPECT_FALSE(ssh::decode_private_key("not a key", std::nullopt));
}

}  // namespace
}  // namespace velnorix::testing
