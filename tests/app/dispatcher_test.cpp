// The dispatcher as the page meets it, through the headless host: names,
// argument errors, sync and async answers, the start-up directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "headless_client.h"
#include "json/writer.h"

namespace velnorix {
namespace {

using testing::HeadlessClient;
namespace fs = std::filesystem;

// Spliced unparsed into the expected raw reply, so key order and the lack of spaces count as much
// as the values.
constexpr const char* kVersion = R"({"version":"0.2.3","build_time":"2026-03-19 22:24:41"})";

// Gives each test a scratch home directory, which env() hands to a host through HOME and
// XDG_CONFIG_HOME. Each host is a local of the test body, so it is destroyed before TearDown
// removes the directory.
class Dispatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs apart, and the test name keeps tests within one process
    // apart.
    home_ = fs::temp_directory_path() / ("velnorix-dispatch-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(home_);
  }
  void TearDown() override { fs::remove_all(home_); }
  std::vector<std::string> env() const {
    return {"HOME=" + home_.string(), "XDG_CONFIG_HOME=" + (home_ / "config").string()};
  }
  fs::path home_;
};

TEST_F(Dispatcher, VersionInfoIsTheFixedCompactObjectWhateverTheArguments) {
  HeadlessClient host(env());
  // An unknown key, an array and null must all be answered like the empty object: the arguments
  // are not checked for this command.
  for (const char* args : {"{}", R"({"x":1})", "[]", "null"}) {
    int id = host.send("get_version_info", args);
    auto r = host.reply(id);
    // The whole line is compared, so the id goes into the expected text: id 3 needs
    // {"reply":3,"ok":...} with nothing added.
    EXPECT_EQ(r.raw, "{\"reply\":" + std::to_string(id) + ",\"ok\":" + kVersion + "}");
  }
  EXPECT_EQ(host.finish(), 0);
}

TEST_F(Dispatcher, UnknownAndNearMissNamesAreNotFound) {
  HeadlessClient host(env());
  // Each near miss differs by case or by one trailing character, so the lookup may neither fold
  // case nor trim. The empty name leaves two spaces in "Command  not found".
  for (const char* name : {"nope", "Start_pty", "start_pty ", "get_version_info\n", ""}) {
    auto r = host.call(name, "{}");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error(), std::string("Command ") + name + " not found");
  }
}

TEST_F(Dispatcher, SyncArgumentErrorsNameTheFirstBadKeyAndRunNothing) {
  HeadlessClient host(env());
  EXPECT_EQ(host.call("start_pty", R"({"cols":80,"rows":24})").error(),
            "invalid args `id` for command `start_pty`: command start_pty missing required key id");
  // A key that is present but null is a type error, not a missing key as above.
  EXPECT_EQ(host.call("start_pty", R"({"cols":null,"rows":24,"id":"t"})").error(),
            "invalid args `cols` for command `start_pty`: invalid type: null, expected u16");
  // 70000 is an integer but exceeds 65535, the u16 maximum, so the text says "invalid value"
  // rather than "invalid type".
  EXPECT_EQ(host.call("start_pty", R"({"cols":70000,"rows":24,"id":"t"})").error(),
            "invalid args `cols` for command `start_pty`: invalid value: integer `70000`, expected u16");
  EXPECT_EQ(host.call("resize_pty", R"({"id":"t","cols":"80"})").error(),
            "invalid args `cols` for command `resize_pty`: invalid type: string \"80\", expected u16");
  EXPECT_EQ(host.call("touch_connection", R"({"id":"x","timestamp":-1})").error(),
            "invalid args `timestamp` for command `touch_connection`: invalid value: integer `-1`, expected u64");
  EXPECT_EQ(host.call("save_settings", "{}").error(),
            "invalid args `settings` for command `save_settings`: command save_settings missing required key "
            "settings");
  // Nothing was started by any of these.
  EXPECT_TRUE(host.events_named("pty-output").empty());
}

TEST_F(Dispatcher, AsyncArgumentErrorsAreAnsweredFromTheTask) {
  HeadlessClient host(env());
  EXPECT_EQ(host.call("start_telnet_session", R"({"id":"t","host":"127.0.0.1","port":"23"})").error(),
            "invalid args `port` for command `start_telnet_session`: invalid type: string \"23\", expected u16");
  EXPECT_EQ(host.call("write_serial_input", R"({"data":"x"})").error(),
            "invalid args `id` for command `write_serial_input`: command write_serial_input missing required key id");
  // 8.0 is refused although it is a whole number: the way it is written makes it floating point.
  EXPECT_EQ(host.call("start_serial_session",
                      R"({"id":"s","portName":"/dev/null","baudRate":9600,"dataBits":8.0})")
                .error(),
            "invalid args `dataBits` for command `start_serial_session`: invalid type: floating point `8.0`, "
            "expected u8");
}

TEST_F(Dispatcher, BodiesOfUnknownSessionsAnswerTheirTexts) {
  HeadlessClient host(env());
  // The arguments are valid here, so the error comes from the command itself finding no such id.
  EXPECT_EQ(host.call("write_pty_input", R"({"id":"none","data":"x"})").error(), "PTY session not found");
  EXPECT_EQ(host.call("write_telnet_input", R"({"id":"none","data":"x"})").error(), "Telnet session not found");
  EXPECT_EQ(host.call("write_serial_input", R"({"id":"none","data":"x"})").error(), "Serial session not found");
  for (const char* close : {"close_pty", "close_telnet_session", "close_serial_session"}) {
    // Closing an unknown id succeeds with null, so a repeated close does no harm; the extra key is
    // ignored.
    auto r = host.call(close, R"({"id":"none","extra":[1,2]})");
    EXPECT_TRUE(r.ok) << close << ": " << r.raw;
    EXPECT_TRUE(r.value.is_null());
  }
}

TEST_F(Dispatcher, MalformedRequestLinesGetAnErrorAndTheHostGoesOn) {
  HeadlessClient host(env());
  // This line carries no readable id to match a reply to, so the test does not wait for one.
  host.send_line("{not json");
  // The command name is missing but the id is readable, so the error can be matched to request 7.
  host.send_line(R"({"id":7,"args":{}})");
  auto r = host.reply(7);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(host.call("get_version_info").raw.find(kVersion) != std::string::npos, true);
}

// The start-up directory comes from the first argument only.
TEST_F(Dispatcher, StartupDirectoryCases) {
  fs::create_directories(home_ / "dir");
  fs::create_directories(home_ / "-dash");
  std::ofstream(home_ / "file") << "x";
  const std::string dir = (home_ / "dir").string();
  // A directory is answered exactly as given, trailing slash included. A file or a missing path
  // gives null even when a valid directory follows it.
  struct Case {
    std::vector<std::string> args;
    std::string expected;  // compact JSON answer
  } cases[] = {
      {{}, "null"},
      {{dir}, testing::quote(dir)},
      {{dir + "/"}, testing::quote(dir + "/")},
      {{"."}, "\".\""},
      {{"-dash"}, "null"},
      {{""}, "null"},
      {{(home_ / "file").string(), dir}, "null"},
      {{(home_ / "missing").string(), dir}, "null"},
      {{dir, "--help", "--display", ":9"}, testing::quote(dir)},
  };
  const fs::path old = fs::current_path();
  fs::current_path(home_);  // "-dash" exists here and must still be refused
  for (const auto& c : cases) {
    // The arguments are fixed when a host is made, so each case needs its own.
    HeadlessClient host(env(), c.args);
    auto r = host.call("get_startup_dir");
    ASSERT_TRUE(r.ok) << r.raw;
    // The first case has no arguments, so args[0] may be read only after the empty check.
    EXPECT_EQ(json::to_compact(r.value), c.expected) << (c.args.empty() ? "(none)" : c.args[0]);
  }
  // The working directory belongs to the whole process, so it is put back before TearDown removes
  // home_ and later tests run.
  fs::current_path(old);
}

}  // namespace
}  // namespace velnorix
