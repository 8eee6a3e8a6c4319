// The credential store against a real Secret Service (gnome-keyring in the
// test run's D-Bus session, started by scripts/test.sh).
#include "platform/credential_store.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace velnorix::platform {
namespace {

class CredentialStore : public ::testing::Test {
 protected:
  void SetUp() override {
    auto probe = load_credentials();
    if (!probe && probe.err().service_missing && !std::getenv("VELNORIX_TEST_SESSION"))
      GTEST_SKIP() << "no Secret Service here; scripts/test.sh starts one";
    ASSERT_TRUE(probe.ok()) << probe.err().text;
    // Ids of their own, so parallel tests sharing the keyring never meet.
    id_ = "cred-" + std::to_string(::getpid()) + "-" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  void TearDown() override {
    if (id_.empty()) return;
    (void)remove_credential(id_, "password");
    (void)remove_credential(id_, "privateKey");
  }
  std::string id_;
};

TEST_F(CredentialStore, StoreReadReplaceAndDelete) {
  auto missing = get_credential(id_, "password");
  ASSERT_TRUE(missing.ok()) << missing.err().text;
  EXPECT_FALSE(*missing);  // "not found" is an answer, not a failure

  ASSERT_TRUE(put_credential(id_, "password", "first").ok());
  ASSERT_TRUE(put_credential(id_, "password", "second").ok());
  ASSERT_TRUE(put_credential(id_, "privateKey", "key").ok());
  EXPECT_EQ(get_credential(id_, "password").value(), "second");
  EXPECT_EQ(get_credential(id_, "privateKey").value(), "key");

  int found = 0;
  auto listed = load_credentials();
  ASSERT_TRUE(listed.ok()) << listed.err().text;
  for (const auto& e : *listed) found += e.connection_id == id_;
  EXPECT_EQ(found, 2);  // replaced, not added

  ASSERT_TRUE(remove_credential(id_, "password").ok());
  EXPECT_FALSE(get_credential(id_, "password").value());
  EXPECT_EQ(get_credential(id_, "privateKey").value(), "key");  // the other field stays
  EXPECT_TRUE(remove_credential(id_, "password").ok());         // nothing there: still fine
}

TEST_F(CredentialStore, SecretsComeBackByteForByte) {
  std::string key = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  for (int i = 0; i < 200; ++i) key += "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW\n";
  key += "-----END OPENSSH PRIVATE KEY-----\n";
  const std::string odd = std::string("a\0b", 3) + "é\t\"\\";
  ASSERT_TRUE(put_credential(id_, "privateKey", key).ok());
  ASSERT_TRUE(put_credential(id_, "password", odd).ok());
  EXPECT_EQ(get_credential(id_, "privateKey").value(), key);
  EXPECT_EQ(get_credential(id_, "password").value(), odd);
}

TEST_F(CredentialStore, IdsAndFieldsAreMatchedExactly) {
  ASSERT_TRUE(put_credential(id_, "password", "p").ok());
  EXPECT_FALSE(get_credential(id_ + "x", "password").value());
  EXPECT_FALSE(get_credential(id_, "Password").value());
  EXPECT_TRUE(remove_credential(id_.substr(0, id_.size() - 1), "password").ok());
  EXPECT_EQ(get_credential(id_, "password").value(), "p");
}

// The service decrypts what we send and encrypts what we take with the key
// it agreed on; libsecret, with its own session, must see the same secrets.
TEST_F(CredentialStore, SecretsPassBetweenUsAndLibsecretEitherWay) {
  static const SecretSchema schema = {"com.brindlex.velnorix.Connection",
                                      SECRET_SCHEMA_NONE,
                                      {{"connection-id", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"field", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
  for (size_t length : {1u, 15u, 16u, 17u, 300u}) {
    std::string secret;
    for (size_t i = 0; i < length; ++i) secret += static_cast<char>('a' + (i * 7 + length) % 26);
    SCOPED_TRACE(length);

    ASSERT_TRUE(put_credential(id_, "password", secret).ok());
    GError* err = nullptr;
    gchar* theirs = secret_password_lookup_sync(&schema, nullptr, &err, "connection-id", id_.c_str(), "field",
                                                "password", nullptr);
    ASSERT_TRUE(theirs) << (err ? err->message : "not found");
    EXPECT_EQ(std::string(theirs), secret);
    secret_password_free(theirs);

    const std::string reversed(secret.rbegin(), secret.rend());
    ASSERT_TRUE(secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, "test", reversed.c_str(), nullptr, &err,
                                           "connection-id", id_.c_str(), "field", "privateKey", nullptr))
        << err->message;
    EXPECT_EQ(get_credential(id_, "privateKey").value(), reversed);
  }
}

}  // namespace
}  // namespace velnorix::platform
