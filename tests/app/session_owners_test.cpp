// Which page owns which session, over the program's own command rows: what
// a page that goes away leaves to be closed.
#include "app/session_owners.h"

#include <gtest/gtest.h>

#include "json/reader.h"
#include "app/dispatcher.h"

namespace velnorix {
namespace {

using Close = SessionOwners::Close;

class Owners : public ::testing::Test {
 protected:
  void call(std::string_view window, std::string_view cmd, const char* args) {
    const CommandRow* row = find_command(cmd);
    ASSERT_NE(row, nullptr) << cmd;
    owners_.note(window, *row, json::parse(args).value());
  }
  SessionOwners owners_;
};

TEST_F(Owners, EachKindOfStartIsClosedByItsOwnCloseCommand) {
  call("main", "start_pty", R"({"id":"tab-0","cols":80,"rows":24})");
  call("main", "start_ssh_pty", R"({"id":"tab-1","host":"h"})");
  call("main", "start_telnet_session", R"({"id":"tab-2","host":"h","port":23})");
  call("main", "start_serial_session", R"({"id":"tab-3","portName":"/dev/ttyS0"})");
  call("main", "write_pty_input", R"({"id":"tab-0","data":"x"})");
  EXPECT_EQ(owners_.release("main"), (std::vector<Close>{{"close_pty", "tab-0"},
                                                         {"close_serial_session", "tab-3"},
                                                         {"close_ssh_pty", "tab-1"},
                                                         {"close_telnet_session", "tab-2"}}));
  // Released once: a second page-gone closes nothing more.
  EXPECT_TRUE(owners_.release("main").empty());
}

TEST_F(Owners, ClosedSessionsAreNotClosedAgain) {
  call("main", "start_pty", R"({"id":"tab-0"})");
  call("main", "start_pty", R"({"id":"tab-1"})");
  call("main", "close_pty", R"({"id":"tab-0"})");
  // A close of another kind with the same id ends nothing.
  call("main", "close_telnet_session", R"({"id":"tab-1"})");
  EXPECT_EQ(owners_.release("main"), (std::vector<Close>{{"close_pty", "tab-1"}}));
}

TEST_F(Owners, ASessionBelongsToTheWindowThatStartedItLast) {
  // Both windows number their tabs from tab-0; the session table keeps the
  // latest start, and so does its owner.
  call("main", "start_pty", R"({"id":"tab-0"})");
  call("main", "start_pty", R"({"id":"tab-5"})");
  call("window-1", "start_pty", R"({"id":"tab-0"})");
  call("window-1", "start_pty", R"({"id":"tab-1"})");
  // The main window's close of tab-0 is not the child's session's end.
  call("main", "close_pty", R"({"id":"tab-0"})");
  EXPECT_EQ(owners_.release("main"), (std::vector<Close>{{"close_pty", "tab-5"}}));
  EXPECT_EQ(owners_.release("window-1"), (std::vector<Close>{{"close_pty", "tab-0"}, {"close_pty", "tab-1"}}));
}

TEST_F(Owners, InvocationsWithoutAWindowOrASessionIdAreNotTracked) {
  call("", "start_pty", R"({"id":"tab-0"})");
  call("main", "start_pty", R"({"id":7})");
  call("main", "start_pty", R"({})");
  call("main", "get_settings", R"({"id":"tab-0"})");
  EXPECT_TRUE(owners_.release("").empty());
  EXPECT_TRUE(owners_.release("main").empty());
}

}  // namespace
}  // namespace velnorix
