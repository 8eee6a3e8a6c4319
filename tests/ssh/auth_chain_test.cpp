// The pure pieces of a connection attempt: which method the chain takes,
// how the address splits, the prompt event's form, the reconnect names.
#include <gtest/gtest.h>

#include "ssh/authenticate.h"
#include "ssh/state.h"

namespace velnorix::testing {
namespace {

using ssh::AuthMethod;

TEST(AuthChain, KeyWhenNotBlankElsePasswordWhenNotEmptyElseKeyboardInteractive) {
  using O = std::optional<std::string>;
  struct Case {
    O password;
    O key;
    AuthMethod expected;
  };
  const Case cases[] = {
      {O("pw"), O("-----BEGIN OPENSSH PRIVATE KEY-----"), AuthMethod::PrivateKey},
      {std::nullopt, O("key"), AuthMethod::PrivateKey},
      {O("pw"), O(" \t\r\n "), AuthMethod::Password},
      {O("pw"), std::nullopt, AuthMethod::Password},
      {O(""), O("  "), AuthMethod::KeyboardInteractive},
      {O(""), std::nullopt, AuthMethod::KeyboardInteractive},
      {std::nullopt, std::nullopt, AuthMethod::KeyboardInteractive},
  };
  for (const auto& c : cases) EXPECT_EQ(ssh::choose_auth_method(c.password, c.key), c.expected);
}

TEST(AuthChain, AddressSplitsAtItsLastColon) {
  auto plain = ssh::split_address("example.org:2222");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->host, "example.org");
  EXPECT_EQ(plain->port, 2222);
  auto v6 = ssh::split_address("[::1]:22");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host, "::1");
  EXPECT_EQ(v6->port, 22);
  for (const char* bad : {"example.org", "example.org:", "h:65536", "h:2x"}) EXPECT_FALSE(ssh::split_address(bad)) << bad;
}

TEST(AuthChain, PromptEventKeepsItsKeyOrderAndEscapes) {
  EXPECT_EQ(ssh::mfa_prompt_event("tab-3", "", "Say \"hi\"\n", {{"Code: ", true}, {"PIN: ", false}}),
            R"({"id":"tab-3","name":"","instruction":"Say \"hi\"\n","prompts":[{"text":"Code: ","echo":true},{"text":"PIN: ","echo":false}]})");
  EXPECT_EQ(ssh::mfa_prompt_event("t", "n", "", {}), R"({"id":"t","name":"n","instruction":"","prompts":[]})");
}

TEST(ReconnectType, NamesMatchExactly) {
  EXPECT_EQ(ssh::reconnect_type_from_text("tmux"), ssh::ReconnectType::Tmux);
  EXPECT_EQ(ssh::reconnect_type_from_text("manual"), ssh::ReconnectType::Manual);
  for (const char* bad : {"Tmux", "TMUX", "", "tmux "}) EXPECT_FALSE(ssh::reconnect_type_from_text(bad)) << bad;
  EXPECT_EQ(ssh::multiplexer_tool(ssh::ReconnectType::Screen), "screen");
  EXPECT_FALSE(ssh::multiplexer_tool(ssh::ReconnectType::Simple));
  EXPECT_FALSE(ssh::is_supervised(ssh::ReconnectType::Manual));
}

}  // namespace
}  // namespace velnorix::testing
