// The fixed payloads of the session events and the version answer.
#include <string>

#include <gtest/gtest.h>

#include "json/reader.h"
#include "core/events.h"

namespace velnorix {
namespace {

TEST(Events, PayloadsAreCompactObjectsInFixedKeyOrder) {
  EXPECT_EQ(pty_output_event("tab-1", "ls\r\n\x1b[0m\xC3\xA9").text,
            "{\"id\":\"tab-1\",\"data\":\"ls\\r\\n\\u001b[0m\xC3\xA9\"}");
  // The ready signal of an SSH session: data empty, never left out.
  EXPECT_EQ(pty_output_event("s", "").text, "{\"id\":\"s\",\"data\":\"\"}");
  EXPECT_EQ(pty_exit_event("s", "PTY closed").text, "{\"id\":\"s\",\"message\":\"PTY closed\"}");
  EXPECT_EQ(session_connected_event("serial-1").text, "{\"id\":\"serial-1\"}");
  // Both values are pinned, so changing either one means changing this line too.
  EXPECT_EQ(version_info().text, "{\"version\":\"0.2.3\",\"build_time\":\"2026-03-19 22:24:41\"}");
}

TEST(Events, TextsComeBackUnchangedWhenTheReceiverParsesThem) {
  const std::string id = "a\"b\\c";
  std::string data = "\x1b]0;title\x07\r\n\t/";
  // Adds every control character, including the zero byte, which would cut short a string built
  // from a plain C literal.
  for (int c = 0; c < 0x20; ++c) data.push_back(static_cast<char>(c));
  // Long plain text followed by a four-byte UTF-8 character.
  data += std::string(70000, 'x') + "\xF0\x9F\x98\x80";

  auto out = json::parse(pty_output_event(id, data).text);
  ASSERT_TRUE(out.ok()) << out.err().text();
  EXPECT_EQ(out->find("id")->as_string(), id);
  EXPECT_EQ(out->find("data")->as_string(), data);

  auto exit = json::parse(pty_exit_event(id, "line\nbreak").text);
  ASSERT_TRUE(exit.ok());
  EXPECT_EQ(exit->find("message")->as_string(), "line\nbreak");
  // The parsed temporary lives until the end of the full expression, so the pointer from find
  // stays valid for the comparison.
  EXPECT_EQ(json::parse(session_connected_event(id).text)->find("id")->as_string(), id);
}

}  // namespace
}  // namespace velnorix
