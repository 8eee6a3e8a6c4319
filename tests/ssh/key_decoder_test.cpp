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

// A file that cannot be opened gives an empty string and no error, so callers check the tool's
// exit status before they trust the text.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each test gets a fixture of its own, so keys of one test do not meet those of another.
class KeyDecoder : public ::testing::Test {
 protected:
  // A PuTTY key made by puttygen, and the same key as puttygen exports it
  // in OpenSSH form.
  struct Pair {
    std::string putty;
    std::string openssh;
  };
  // The file name is type, version and passphrase length: ed25519, 3 and "secret" give ed2551936,
  // and an empty passphrase gives ed2551930. Two passphrases of equal length for the same type and
  // version would share their files.
  Pair make(const std::string& type, const std::string& version, const std::string& passphrase) {
    const auto base = dir_.path() / (type + version + std::to_string(passphrase.size()));
    const std::string k = shell_quoted(base.string()), pw = shell_quoted(base.string() + ".pw");
    // The stream is a temporary that closes at the end of the statement, so the passphrase is on
    // disk before puttygen reads it.
    std::ofstream(base.string() + ".pw") << passphrase;
    int status = 0;
    run_shell("puttygen -q -t " + type + " --ppk-param version=" + version + " --new-passphrase " + pw + " -o " + k,
              &status);
    // EXPECT and not ASSERT: ASSERT returns without a value, which does not compile in a function
    // that returns a Pair. After a failure the function goes on and returns what it can read.
    EXPECT_EQ(status, 0);
    std::ofstream(base.string() + ".none") << "";
    // The suffixes follow an already quoted path, and the shell joins both to one word. The empty
    // new passphrase leaves the export unencrypted, which is why the tests can decode it with no
    // passphrase.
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
  // Both file versions appear with and without encryption, spread over the three key types.
  for (auto c : {Case{"ed25519", "3", "secret"}, Case{"ed25519", "2", ""}, Case{"rsa", "3", ""},
                 Case{"rsa", "2", "secret"}, Case{"ecdsa", "3", "secret"}}) {
    SCOPED_TRACE(std::string(c.type) + " v" + c.version + (*c.passphrase ? " encrypted" : ""));
    auto pair = make(c.type, c.version, c.passphrase);
    ASSERT_TRUE(ssh::is_putty_key(pair.putty));
    EXPECT_EQ(ssh::is_encrypted_putty_key(pair.putty), *c.passphrase != '\0');
    // An empty passphrase becomes no passphrase at all, so unencrypted keys are decoded without
    // one being supplied.
    const auto pass = *c.passphrase ? std::optional<std::string>(c.passphrase) : std::nullopt;
    auto ours = ssh::decode_private_key(pair.putty, pass);
    ASSERT_TRUE(ours) << ours.err().text;
    auto theirs = ssh::decode_private_key(pair.openssh, std::nullopt);
    ASSERT_TRUE(theirs) << theirs.err().text;
    // ssh_key_cmp returns 0 for equal keys. Private and public parts are compared one by one, so a
    // mistake in either shows by itself.
    EXPECT_EQ(ssh_key_cmp(ours->get(), theirs->get(), SSH_KEY_CMP_PRIVATE), 0);
    EXPECT_EQ(ssh_key_cmp(ours->get(), theirs->get(), SSH_KEY_CMP_PUBLIC), 0);
  }
}

TEST_F(KeyDecoder, EncryptedPuttyKeyWithoutOrWithAWrongPassphraseOrDamagedFails) {
  auto pair = make("ed25519", "3", "secret");
  auto missing = ssh::decode_private_key(pair.putty, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.err().text.find("no passphrase"), std::string::npos) << missing.err().text;
  // Only the case of the first letter differs from the right passphrase.
  auto wrong = ssh::decode_private_key(pair.putty, std::string("Secret"));
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.err().text.find("wrong passphrase"), std::string::npos) << wrong.err().text;

  // A flipped character in the public part fails the MAC check.
  auto plain = make("ed25519", "3", "");
  std::string damaged = plain.putty;
  // The searched text is 16 characters long, so 20 lands on the fifth character of the first
  // base64 line.
  const auto at = damaged.find("Public-Lines: 2\n") + 20;
  // The replacement is a different letter but still base64, so the text keeps its length and form
  // and only the decoded bytes change.
  damaged[at] = damaged[at] == 'A' ? 'B' : 'A';
  auto refused = ssh::decode_private_key(damaged, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.err().text.find("damaged"), std::string::npos) << refused.err().text;
}

// A key file asking Argon2 for more than is accepted fails at once with a
// text that says what it asked for, before any hashing.
TEST_F(KeyDecoder, PuttyKeyAskingArgon2ForTooMuchMemoryOrTooManyPassesIsRefused) {
  auto pair = make("ed25519", "3", "secret");
  // Replaces one header's value up to the line end in a fresh copy; pair.putty stays as it was, so
  // changes from two calls do not add up.
  const auto with = [&](const std::string& name, const std::string& value) {
    std::string text = pair.putty;
    const auto at = text.find(name + ": ");
    EXPECT_NE(at, std::string::npos) << name;
    const auto end = text.find('\n', at);
    text.replace(at, end - at, name + ": " + value);
    return text;
  };
  struct Case {
    std::string text;
    std::string error;
  };
  // 262145 is one above the memory limit, and 4294967295 is the largest unsigned 32-bit number.
  // The 8192 KiB in the last text is the memory value the file already had, since that case
  // changes only the passes.
  for (const auto& c : {
           Case{with("Argon2-Memory", "4194304"),
                "PuTTY key file asks Argon2 for 4194304 KiB of memory; at most 262144 KiB are accepted"},
           Case{with("Argon2-Memory", "262145"),
                "PuTTY key file asks Argon2 for 262145 KiB of memory; at most 262144 KiB are accepted"},
           Case{with("Argon2-Passes", "4294967295"),
                "PuTTY key file asks Argon2 for 4294967295 passes over 8192 KiB; at most 1000 passes and 8388608 KiB "
                "in all (memory times passes) are accepted"},
       }) {
    auto refused = ssh::decode_private_key(c.text, std::string("secret"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.err().text, c.error);
  }
  // Many passes over much memory is too much work in all.
  std::string heavy = with("Argon2-Memory", "262144");
  {
    const auto at = heavy.find("Argon2-Passes: ");
    // Edited in place, because with() would start from the original key and lose the raised
    // memory. Each value alone is within its limit, but 33 times 262144 is 8650752 KiB, above
    // 8388608; 32 passes would meet that limit exactly.
    heavy.replace(at, heavy.find('\n', at) - at, "Argon2-Passes: 33");
  }
  auto refused = ssh::decode_private_key(heavy, std::string("secret"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.err().text,
            "PuTTY key file asks Argon2 for 33 passes over 262144 KiB; at most 1000 passes and 8388608 KiB in all "
            "(memory times passes) are accepted");
  // One field is wrong in each round and the rest stay as puttygen wrote them. Zero, negative and
  // empty values share one error text.
  for (const auto& [name, value] : {std::pair{"Argon2-Passes", "0"}, std::pair{"Argon2-Memory", "-1"},
                                    std::pair{"Argon2-Parallelism", "0"}, std::pair{"Argon2-Salt", ""}}) {
    auto invalid = ssh::decode_private_key(with(name, value), std::string("secret"));
    ASSERT_FALSE(invalid) << name;
    EXPECT_EQ(invalid.err().text, "PuTTY key file has invalid Argon2 parameters") << name;
  }
}

// Key types puttygen writes that the SSH client cannot sign with are
// named in the error, which never reads as a refused login.
TEST_F(KeyDecoder, PuttyKeyTypesThatCannotSignSayWhich) {
  struct Case {
    const char* type;  // puttygen's -t and -b
    // Serves as the file name, since the type may hold spaces and options.
    const char* name;
    const char* algorithm;
  };
  for (const auto& c : {Case{"ed448", "ed448", "ssh-ed448"}, Case{"dsa -b 1024", "dsa", "ssh-dss"}}) {
    SCOPED_TRACE(c.name);
    const auto base = dir_.path() / c.name;
    std::ofstream(base.string() + ".pw") << "";
    int status = 0;
    // The type goes in unquoted so that the shell splits "dsa -b 1024" into separate arguments.
    // The empty passphrase file leaves the key unencrypted.
    run_shell("puttygen -q -t " + std::string(c.type) + " --new-passphrase " + shell_quoted(base.string() + ".pw") +
                  " -o " + shell_quoted(base.string()),
              &status);
    ASSERT_EQ(status, 0);
    auto refused = ssh::decode_private_key(read_text(base), std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.err().text, std::string("unsupported PuTTY key algorithm ") + c.algorithm);
  }
}

TEST_F(KeyDecoder, EncryptedPemAndOpensshKeysWithoutPassphraseFailWithoutAsking) {
  const auto base = dir_.path() / "k";
  const std::string k = shell_quoted(base.string());
  // Three encrypted containers: OpenSSH's own format, traditional PEM and PKCS#8. The loop
  // variable hides the fixture's make().
  for (const std::string make : {"ssh-keygen -q -t ed25519 -N pw -f " + k,
                                 "openssl genrsa -traditional -aes128 -passout pass:pw -out " + k + " 2048",
                                 "openssl genpkey -algorithm ed25519 -aes-256-cbc -pass pass:pw -out " + k}) {
    SCOPED_TRACE(make);
    // All rounds write the same path, so an earlier key must not pass for the output of a later
    // tool. In the first round there is no file, and remove then returns false without throwing.
    std::filesystem::remove(base);
    int status = 0;
    run_shell(make + " 2>/dev/null </dev/null", &status);
    ASSERT_EQ(status, 0);
    auto refused = ssh::decode_private_key(read_text(base), std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.err().text, "the key is encrypted and no passphrase was given");
    auto wrong = ssh::decode_private_key(read_text(base), std::string("wrong"));
    ASSERT_FALSE(wrong);
    // The right passphrase opens the same file, so the two failures above come from the passphrase
    // and not from a bad key.
    EXPECT_TRUE(ssh::decode_private_key(read_text(base), std::string("pw")));
  }
  EXPECT_FALSE(ssh::decode_private_key("not a key", std::nullopt));
}

}  // namespace
}  // namespace velnorix::testing
