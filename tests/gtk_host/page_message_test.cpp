/*
 * Checks both directions of the page bridge's text format. parse_page_message turns incoming text
 * into a ready signal or a command invocation, or into an error that may carry the invocation's
 * id, and split_plugin_command takes a plugin command name apart. event_entry and reply_entry
 * build the outgoing JSON, which is parsed again here so that the checks look at values and not at
 * spacing.
 */
#include "gtk_host/page_message.h"

#include <gtest/gtest.h>

#include "json/reader.h"

namespace velnorix::gtk_host {
namespace {

TEST(PageMessage, Ready) {
  auto m = parse_page_message(R"({"ready":true})");
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->kind, PageMessage::Kind::Ready);
}

TEST(PageMessage, InvocationWithArguments) {
  auto m = parse_page_message(R"({"id":42,"cmd":"start_pty","args":{"cols":80,"id":"tab-0"}})");
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->kind, PageMessage::Kind::Invoke);
  EXPECT_EQ(m->id, 42u);
  EXPECT_EQ(m->cmd, "start_pty");
  ASSERT_NE(m->args.find("cols"), nullptr);
  EXPECT_EQ(m->args.find("cols")->as_uint(), 80u);
}

TEST(PageMessage, ArgumentsAsSentOrAnEmptyObject) {
  auto none = parse_page_message(R"({"id":1,"cmd":"get_settings"})");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->args.is_object());
  // Not an object: passed on, the dispatcher treats it as holding no keys.
  auto list = parse_page_message(R"({"id":1,"cmd":"x","args":[1]})");
  ASSERT_TRUE(list.ok());
  EXPECT_TRUE(list->args.is_array());
}

TEST(PageMessage, BadMessagesSayWhetherTheyCanBeAnswered) {
  // id is what an error reply could be addressed to. It is set only when the message holds a
  // non-negative whole number: -1, 1.5 and "7" give none, while a valid 7 with a missing or null
  // cmd still gives 7.
  struct Case {
    const char* text;
    std::optional<std::uint64_t> id;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"not json", std::nullopt},
      {"[1,2]", std::nullopt},
      {R"({"ready":false})", std::nullopt},
      {R"({"cmd":"x"})", std::nullopt},
      {R"({"id":-1,"cmd":"x"})", std::nullopt},
      {R"({"id":1.5,"cmd":"x"})", std::nullopt},
      {R"({"id":"7","cmd":"x"})", std::nullopt},
      {R"({"id":7})", 7u},
      {R"({"id":7,"cmd":null})", 7u},
  };
  for (const auto& c : cases) {
    auto m = parse_page_message(c.text);
    ASSERT_FALSE(m.ok()) << c.text;
    EXPECT_EQ(m.err().id, c.id) << c.text;
    EXPECT_FALSE(m.err().text.empty());
  }
}

TEST(PluginCommand, SplitsNameAndOperation) {
  auto p = split_plugin_command("plugin:window|start_dragging");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->plugin, "window");
  EXPECT_EQ(p->op, "start_dragging");
  // In order: no bar, empty plugin name, empty operation, no "plugin:" prefix, a prefix in the
  // wrong case, and empty text.
  for (const char* bad : {"plugin:window", "plugin:|op", "plugin:window|", "window|op", "Plugin:os|os_type", ""})
    EXPECT_FALSE(split_plugin_command(bad)) << bad;
}

TEST(Entries, AreJsonWithTheNameEscaped) {
  // The name is plain text and gets escaped, but the payload is JSON already and goes in as it is,
  // so its data field can be read back as a member.
  auto event = json::parse(event_entry("a\"b", R"({"id":"tab-0","data":"x"})"));
  ASSERT_TRUE(event.ok());
  EXPECT_EQ(event->find("event")->as_string(), "a\"b");
  EXPECT_EQ(event->find("payload")->find("data")->as_string(), "x");

  // An empty payload has to become null, or the entry would not be valid JSON.
  auto empty = json::parse(event_entry("show-about", ""));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->find("payload")->is_null());

  // The largest 64-bit id must survive exactly; passing through a double would round it up to
  // 2^64.
  auto ok = json::parse(reply_entry(18446744073709551615u, true, "[1,2]"));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->find("reply")->as_uint(), 18446744073709551615u);
  EXPECT_TRUE(ok->find("ok")->is_array());

  auto err = json::parse(reply_entry(3, false, R"("Command nope not found")"));
  ASSERT_TRUE(err.ok());
  EXPECT_EQ(err->find("err")->as_string(), "Command nope not found");
  // The outcome is told by which key is present, so a failed reply must not carry "ok" as well.
  EXPECT_EQ(err->find("ok"), nullptr);
}

}  // namespace
}  // namespace velnorix::gtk_host
