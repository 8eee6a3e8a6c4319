// Settings and saved connections as the page meets them: through
// velnorix-headless, with real files in a temporary XDG_CONFIG_HOME and the
// run's real Secret Service.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/file.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "headless_client.h"
#include "piped_child.h"
#include "json/reader.h"
#include "json/writer.h"
#include "platform/credential_store.h"

namespace velnorix {
namespace {

using testing::HeadlessClient;
using testing::HostReply;
namespace fs = std::filesystem;

const char* const kDefaultCompact =
    R"({"fontSize":15,"fontFamily":"Consolas, \"Courier New\", monospace","scrollback":10000,"shellPath":null,)"
    R"("windowBounds":null,"logSavePath":"~/Velnorix/logs","logFileNameTemplate":"{timestamp}_{session}",)"
    R"("theme":{"background":"#000000","foreground":"#dcdcdc","cursor":"#ffffff","selectionBackground":"#264f78",)"
    R"("black":"#1f252d","red":"#c35b65","green":"#7fb069","yellow":"#d0b26f","blue":"#6ca0d8",)"
    R"("magenta":"#a889d8","cyan":"#5fb3b3","white":"#dcdcdc","brightBlack":"#5c6370","brightRed":"#e06c75",)"
    R"("brightGreen":"#98c379","brightYellow":"#e5c07b","brightBlue":"#61afef","brightMagenta":"#c678dd",)"
    R"("brightCyan":"#56b6c2","brightWhite":"#ffffff"},"uiThemeMode":"follow-terminal","ctrlCCopy":true,)"
    R"("ctrlVPaste":true,"middleClickPaste":true,"showInputBar":true,"quickButtons":[],"lastSerialConfig":null,)"
    R"("recentSerialConfigs":[],"inputHistory":[],"restoreTabsOnStartup":false,"paneLayout":null,)"
    R"("workspaceState":null,"windowMaximized":false})";

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// The answer's value exactly as the host wrote it (key order kept).
std::string ok_text(const HostReply& r) {
  const std::size_t at = r.raw.find(",\"ok\":");
  return at == std::string::npos ? "" : r.raw.substr(at + 6, r.raw.size() - at - 7);
}

bool secret_service_here() {
  auto probe = platform::load_credentials();
  return probe.ok() || !probe.err().service_missing;
}

// In the test body: GTEST_SKIP only leaves the function it stands in. Under
// scripts/test.sh (VELNORIX_TEST_SESSION) a missing service is a failure.
#define REQUIRE_SECRET_SERVICE()                                     \
  if (!secret_service_here() && !std::getenv("VELNORIX_TEST_SESSION")) \
  GTEST_SKIP() << "no Secret Service here; scripts/test.sh starts one"

class StoreHost : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    root_ = fs::temp_directory_path() / ("velnorix-store-" + std::to_string(::getpid()) + "-" + name_);
    fs::remove_all(root_);
    fs::create_directories(root_ / "home");
  }
  void TearDown() override {
    fs::remove_all(root_);
    for (const auto& id : ids_used_)
      for (const char* f : {"password", "privateKey"}) (void)platform::remove_credential(id, f);
  }

  std::vector<std::string> env() const {
    return {"HOME=" + (root_ / "home").string(), "XDG_CONFIG_HOME=" + (root_ / "config").string()};
  }
  fs::path data_dir() const { return root_ / "config" / "com.brindlex.velnorix"; }
  fs::path settings_file() const { return data_dir() / "settings.json"; }
  fs::path connections_file() const { return data_dir() / "connections.json"; }

  HeadlessClient& host() {
    if (!host_) host_ = std::make_unique<HeadlessClient>(env());
    return *host_;
  }
  // The host's writes fail beyond `bytes` as on a full disk (EFBIG here,
  // since SIGXFSZ is ignored and the child inherits both).
  void start_host_with_file_size_limit(rlim_t bytes) {
    rlimit old_limit{};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit small = old_limit;
    small.rlim_cur = bytes;
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    ::setrlimit(RLIMIT_FSIZE, &small);
    host();
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::signal(SIGXFSZ, old_handler);
  }
  HostReply call(const std::string& cmd, const std::string& args = "{}") { return host().call(cmd, args); }

  // Connection ids of this test alone, so tests sharing the keyring never meet.
  std::string id(const std::string& suffix) {
    std::string full = name_ + "-" + std::to_string(::getpid()) + "-" + suffix;
    ids_used_.push_back(full);
    return full;
  }
  std::string connection(const std::string& id, const std::string& extra = "", std::uint64_t created = 1) {
    return R"({"id":)" + testing::quote(id) + R"(,"name":"n","createdAt":)" + std::to_string(created) +
           (extra.empty() ? "" : "," + extra) + "}";
  }
  // The ids, in reply order, of a get_connections answer.
  std::vector<std::string> listed_ids() {
    auto r = call("get_connections");
    EXPECT_TRUE(r.ok) << r.error();
    std::vector<std::string> out;
    if (r.ok)
      for (const auto& c : r.value.as_array()) out.push_back(c.find("id")->as_string());
    return out;
  }
  const json::Value* listed(const std::string& wanted) {
    last_list_ = call("get_connections");
    EXPECT_TRUE(last_list_.ok) << last_list_.error();
    if (!last_list_.ok) return nullptr;
    for (const auto& c : last_list_.value.as_array())
      if (c.find("id")->as_string() == wanted) return &c;
    return nullptr;
  }

  std::string name_;
  fs::path root_;
  std::unique_ptr<HeadlessClient> host_;
  std::vector<std::string> ids_used_;
  HostReply last_list_;
};

// ---- settings.json ----

TEST_F(StoreHost, WithoutAFileGetSettingsAnswersTheDefaultsAndCreatesNothing) {
  const int n = host().send("get_settings", R"({"ignored":1})");
  EXPECT_EQ(host().reply(n).raw, "{\"reply\":" + std::to_string(n) + ",\"ok\":" + kDefaultCompact + "}");
  EXPECT_FALSE(fs::exists(root_ / "config"));
}

TEST_F(StoreHost, PartialAndOlderFilesAreMergedOverTheDefaults) {
  const std::string text =
      "{\"fontSize\": 20, \"theme\": {\"background\": \"#101010\", \"extra\": 1}, \"fontWeight\": \"bold\",\n"
      " \"quickButtons\": [], \"shellPath\": null, \"fontSize\": 21}";
  write_file(settings_file(), text);
  auto r = call("get_settings");
  ASSERT_TRUE(r.ok) << r.error();
  std::string expected = kDefaultCompact;
  expected.replace(expected.find("\"fontSize\":15"), 13, "\"fontSize\":21");
  expected.replace(expected.find("\"background\":\"#000000\""), 22, "\"background\":\"#101010\"");
  EXPECT_EQ(ok_text(r), expected);
  EXPECT_EQ(read_file(settings_file()), text);  // reading never rewrites

  // Saving what was read drops the unknown keys and writes the pretty form.
  ASSERT_TRUE(call("save_settings", "{\"settings\":" + ok_text(r) + "}").ok);
  const std::string saved = read_file(settings_file());
  EXPECT_EQ(saved.find("fontWeight"), std::string::npos);
  EXPECT_EQ(saved.find("extra"), std::string::npos);
  EXPECT_EQ(saved.rfind("{\n  \"fontSize\": 21,\n  \"fontFamily\": ", 0), 0u);
  EXPECT_EQ(saved.back(), '}');
  EXPECT_EQ(ok_text(call("get_settings")), expected);
}

struct FileCase {
  std::string content;
  std::string error;
};

TEST_F(StoreHost, BadSettingsFilesAreAnsweredWithTheirErrorAndLeftAlone) {
  const std::vector<FileCase> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
      {"{\n  \"fontSize\": 1,\n}", "trailing comma at line 3 column 1"},
      {"{\r\n\"fontSize\": 1 x}", "expected `,` or `}` at line 2 column 15"},
      {"{} []", "trailing characters at line 1 column 4"},
      {"{\"x\":" + std::string(127, '[') + std::string(127, ']') + "}", "recursion limit exceeded at line 1 column 132"},
      {"{\"fontSize\":\"\xff\"}", "stream did not contain valid UTF-8"},
      {R"({"logSavePath": null})", "invalid type: null, expected a string"},
      {R"({"windowBounds": {"x": 1, "y": 2, "width": 3}})", "missing field `height`"},
      {R"({"theme": null, "fontSize": null})", "invalid type: null, expected u8"},
      {R"({"uiThemeMode": "Dark"})", "unknown variant `Dark`, expected one of `follow-terminal`, `light`, `dark`"},
      {"[]", "invalid length 0, expected struct Settings with 20 elements"},
      {"null", "invalid type: null, expected struct Settings"},
  };
  for (const auto& c : cases) {
    write_file(settings_file(), c.content);
    EXPECT_EQ(call("get_settings").error(), c.error) << c.content;
    EXPECT_EQ(read_file(settings_file()), c.content);
  }
  // 127 levels, the outer object counted, still load.
  write_file(settings_file(), "{\"x\":" + std::string(126, '[') + std::string(126, ']') + "}");
  EXPECT_TRUE(call("get_settings").ok);
}

TEST_F(StoreHost, ReadFailuresOtherThanAMissingFileAreErrorsAndNothingIsOverwritten) {
  fs::create_directories(settings_file());  // a folder where the file should be
  EXPECT_EQ(call("get_settings").error(), "Is a directory (os error 21)");
  auto saved = call("save_settings", std::string("{\"settings\":") + kDefaultCompact + "}");
  EXPECT_EQ(saved.error(), "Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(settings_file()));

  fs::create_directories(connections_file());
  for (const auto& [cmd, args] : std::vector<std::pair<std::string, std::string>>{
           {"get_connections", "{}"},
           {"save_connection", "{\"connection\":" + connection("x") + "}"},
           {"touch_connection", R"({"id":"x","timestamp":5})"},
           {"delete_connection", R"({"id":"x"})"}})
    EXPECT_EQ(call(cmd, args).error(), "Is a directory (os error 21)") << cmd;
  EXPECT_TRUE(fs::is_directory(connections_file()));
  host().finish();
  host_.reset();

  // The data folder is a file: a parent that exists but is no folder.
  fs::remove_all(data_dir());
  write_file(data_dir(), "not a folder");
  EXPECT_EQ(call("get_settings").error(), "Not a directory (os error 20)");
  EXPECT_EQ(call("get_connections").error(), "Not a directory (os error 20)");
  EXPECT_EQ(read_file(data_dir()), "not a folder");
}

TEST_F(StoreHost, SaveCreatesPrivateFilesAndLeavesNothingBeside) {
  std::string settings = kDefaultCompact;
  settings.replace(settings.find("\"inputHistory\":[]"), 17, R"("inputHistory":["ls -la","é\u001b"])");
  ASSERT_TRUE(call("save_settings", "{\"settings\":" + settings + "}").ok);
  ASSERT_TRUE(call("save_connection", "{\"connection\":" + connection("c") + "}").ok);
  EXPECT_EQ(mode_of(data_dir()), 0700u);
  EXPECT_EQ(mode_of(settings_file()), 0600u);
  EXPECT_EQ(mode_of(connections_file()), 0600u);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(data_dir())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"connections.json", "settings.json"}));
  EXPECT_EQ(ok_text(call("get_settings")), settings);
}

TEST_F(StoreHost, ThePageSaveKeepsTheBoundsTheFileHolds) {
  std::string page = kDefaultCompact;
  page.replace(page.find("\"windowBounds\":null"), 19, R"("windowBounds":{"x":1,"y":2,"width":300,"height":400})");
  page.replace(page.find("\"fontSize\":15"), 13, "\"fontSize\":18");
  // No bounds in the file yet: the page's are written.
  ASSERT_TRUE(call("save_settings", "{\"settings\":" + page + "}").ok);
  EXPECT_NE(read_file(settings_file()).find("\"x\": 1,"), std::string::npos);

  // The window code has since stored newer bounds: a page save keeps them.
  std::string stored = read_file(settings_file());
  stored.replace(stored.find("\"x\": 1,"), 7, "\"x\": -1920,");
  write_file(settings_file(), stored);
  page.replace(page.find("\"fontSize\":18"), 13, "\"fontSize\":19");
  ASSERT_TRUE(call("save_settings", "{\"settings\":" + page + "}").ok);
  auto r = call("get_settings");
  EXPECT_EQ(r.value.find("fontSize")->as_uint(), 19u);
  EXPECT_EQ(json::to_compact(*r.value.find("windowBounds")), R"({"height":400,"width":300,"x":-1920,"y":2})");

  // So does the maximised state the window code stored: the page sends back
  // what it loaded at start.
  stored = read_file(settings_file());
  stored.replace(stored.find("\"windowMaximized\": false"), 24, "\"windowMaximized\": true");
  write_file(settings_file(), stored);
  ASSERT_TRUE(call("save_settings", "{\"settings\":" + page + "}").ok);
  EXPECT_TRUE(call("get_settings").value.find("windowMaximized")->as_bool());
}

// A minus sign and 0 is negative zero in free values as in typed fields:
// the pretty file and the answer keep its sign.
TEST_F(StoreHost, NegativeZeroInsideFreeValuesIsKept) {
  std::string page = kDefaultCompact;
  page.replace(page.find("\"paneLayout\":null"), 17, R"("paneLayout": {"b": [-0]})");
  page.replace(page.find("\"workspaceState\":null"), 21, R"("workspaceState":-0)");
  ASSERT_TRUE(call("save_settings", "{\"settings\":" + page + "}").ok);
  const std::string file = read_file(settings_file());
  EXPECT_NE(file.find("  \"paneLayout\": {\n    \"b\": [\n      -0.0\n    ]\n  },\n"), std::string::npos) << file;
  EXPECT_NE(file.find("  \"workspaceState\": -0.0,\n"), std::string::npos) << file;
  auto r = call("get_settings");
  ASSERT_TRUE(r.ok) << r.raw;
  EXPECT_NE(r.raw.find(R"("paneLayout":{"b":[-0.0]})"), std::string::npos) << r.raw;
  EXPECT_NE(r.raw.find(R"("workspaceState":-0.0,)"), std::string::npos) << r.raw;
}

// As an ordinary user: root writes any file whatever its mode.
TEST_F(StoreHost, ASettingsFileTheUserMadeReadOnlyIsNotReplaced) {
  const std::string text = "{\"fontSize\": 20}";
  write_file(settings_file(), text);
  for (const fs::path& p : {root_ / "config", data_dir(), settings_file()})
    ASSERT_EQ(::chown(p.c_str(), testing::kUnprivilegedUid, testing::kUnprivilegedUid), 0);
  ASSERT_EQ(::chmod(settings_file().c_str(), 0444), 0);
  HeadlessClient user(env(), {}, testing::unprivileged_runner());
  EXPECT_EQ(user.call("save_settings", std::string("{\"settings\":") + kDefaultCompact + "}").error(),
            "Permission denied (os error 13)");
  EXPECT_EQ(read_file(settings_file()), text);
  EXPECT_EQ(mode_of(settings_file()), 0444u);
  auto read = user.call("get_settings");
  ASSERT_TRUE(read.ok) << read.error();
  EXPECT_EQ(read.value.find("fontSize")->as_uint(), 20u);
}

TEST_F(StoreHost, AnInvalidSettingsArgumentWritesNothing) {
  write_file(settings_file(), "{}");
  EXPECT_EQ(call("save_settings", R"({"settings":{}})").error(),
            "invalid args `settings` for command `save_settings`: missing field `fontSize`");
  EXPECT_EQ(call("save_settings", "{}").error(),
            "invalid args `settings` for command `save_settings`: command save_settings missing required key settings");
  EXPECT_EQ(read_file(settings_file()), "{}");
}

// Saves that cannot complete (here: the file-size limit, as a full disk would
// be) leave the old content whole and no temporary file behind.
TEST_F(StoreHost, AFailedWriteKeepsTheOldFileWhole) {
  write_file(settings_file(), R"({"fontSize": 20})");
  write_file(connections_file(), "[" + connection("old") + "]");
  start_host_with_file_size_limit(512);

  EXPECT_EQ(call("save_settings", std::string("{\"settings\":") + kDefaultCompact + "}").error(),
            "File too large (os error 27)");
  const std::string big = "\"group\":" + testing::quote(std::string(1000, 'g'));
  EXPECT_EQ(call("save_connection", "{\"connection\":" + connection("new", big) + "}").error(),
            "File too large (os error 27)");
  EXPECT_EQ(read_file(settings_file()), R"({"fontSize": 20})");
  EXPECT_EQ(read_file(connections_file()), "[" + connection("old") + "]");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(data_dir())) ++entries;
  EXPECT_EQ(entries, 2u);
  // Small writes still go through.
  EXPECT_TRUE(call("touch_connection", R"({"id":"old","timestamp":7})").ok);
  EXPECT_NE(read_file(connections_file()).find("\"lastUsed\": 7"), std::string::npos);
}

// A FIFO in a store's place would hold the read (and every later command)
// until some other program opened it for writing.
TEST_F(StoreHost, AStoreThatIsNoPlainFileIsRefusedWithoutWaiting) {
  fs::create_directories(data_dir());
  ASSERT_EQ(::mkfifo(settings_file().c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(connections_file().c_str(), 0600), 0);
  const std::string fifo = "Not a regular file (it is a FIFO)";
  EXPECT_EQ(call("get_settings").error(), fifo);
  EXPECT_EQ(call("save_settings", std::string("{\"settings\":") + kDefaultCompact + "}").error(), fifo);
  EXPECT_EQ(call("get_connections").error(), fifo);
  EXPECT_EQ(call("save_connection", "{\"connection\":" + connection("x") + "}").error(), fifo);
  EXPECT_TRUE(call("get_version_info").ok);
  EXPECT_TRUE(fs::is_fifo(settings_file()));
  EXPECT_TRUE(fs::is_fifo(connections_file()));
}

// What a save cut short by a crash left goes at the next save of the same
// store; a temporary file that a save in progress holds stays.
TEST_F(StoreHost, TemporariesLeftByACrashGoAtTheNextSaveOfTheirStore) {
  fs::create_directories(data_dir());
  for (const char* name : {".settings.json.tmp-AbC123", ".settings.json.tmp-zz9zz9", ".connections.json.tmp-Q1w2E3",
                           ".settings.json.tmp-longer1", "notes.txt"})
    write_file(data_dir() / name, "partial");
  const fs::path in_progress = data_dir() / ".settings.json.tmp-HeLd42";
  write_file(in_progress, "partial");
  const int held = ::open(in_progress.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  ASSERT_TRUE(call("save_settings", std::string("{\"settings\":") + kDefaultCompact + "}").ok);
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(data_dir())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{".connections.json.tmp-Q1w2E3", ".settings.json.tmp-HeLd42",
                                               ".settings.json.tmp-longer1", "notes.txt", "settings.json"}));
  ASSERT_TRUE(call("save_connection", "{\"connection\":" + connection("c") + "}").ok);
  EXPECT_EQ(names(), (std::vector<std::string>{".settings.json.tmp-HeLd42", ".settings.json.tmp-longer1",
                                               "connections.json", "notes.txt", "settings.json"}));
  ::close(held);
}

// ---- connections.json ----

TEST_F(StoreHost, WithoutAFileTheListIsEmptyAndOnlyWritesCreateIt) {
  auto empty = call("get_connections");
  EXPECT_EQ(empty.raw.substr(empty.raw.find("\"ok\"")), "\"ok\":[]}");
  EXPECT_TRUE(call("touch_connection", R"({"id":"x","timestamp":1})").ok);
  EXPECT_FALSE(fs::exists(root_ / "config"));
  EXPECT_TRUE(call("delete_connection", R"({"id":"x"})").ok);
  EXPECT_EQ(read_file(connections_file()), "[]");
}

TEST_F(StoreHost, MostRecentlyUsedFirstWithStableTies) {
  write_file(connections_file(), "[" + connection("a", "", 100) + "," + connection("b", R"("lastUsed":300)", 50) +
                                     "," + connection("c", "", 300) + "," + connection("d", R"("lastUsed":10)", 500) +
                                     "," + connection("e", R"("lastUsed":null)", 100) + "]");
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"b", "c", "a", "e", "d"}));
  // Saving a new record appends it to the file; the reply orders it by createdAt.
  ASSERT_TRUE(call("save_connection", "{\"connection\":" + connection("f", "", 200) + "}").ok);
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"b", "c", "f", "a", "e", "d"}));
  const std::string file = read_file(connections_file());
  EXPECT_LT(file.find("\"id\": \"e\""), file.find("\"id\": \"f\""));
  EXPECT_EQ(file.rfind("[\n  {\n    \"id\": \"a\",\n", 0), 0u);
}

TEST_F(StoreHost, SaveReplacesTheFirstRecordOfAnIdInPlace) {
  write_file(connections_file(), "[" + connection("a") + "," + connection("dup", R"("host":"one")") + "," +
                                     connection("dup", R"("host":"two")") + "]");
  auto r = call("save_connection", "{\"connection\":" + connection("dup", R"("host":"new","color":"red")", 9) + "}");
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.raw.substr(r.raw.find("\"ok\"")), "\"ok\":\"dup\"}");
  const std::string file = read_file(connections_file());
  EXPECT_LT(file.find("\"host\": \"new\""), file.find("\"host\": \"two\""));
  EXPECT_EQ(file.find("\"host\": \"one\""), std::string::npos);
  EXPECT_EQ(file.find("color"), std::string::npos);
  auto empty = call("save_connection", "{\"connection\":" + connection("") + "}");
  EXPECT_EQ(empty.raw.substr(empty.raw.find("\"ok\"")), "\"ok\":\"\"}");
}

TEST_F(StoreHost, TouchAndDeleteRules) {
  write_file(connections_file(), "[" + connection("a", R"("lastUsed":500)") + "," + connection("b") + "," +
                                     R"({"id":"a","name":"second a","createdAt":1})" + "]");
  // An unknown id: null, and the file is not touched.
  const std::string before = read_file(connections_file());
  EXPECT_TRUE(call("touch_connection", R"({"id":"zz","timestamp":9})").ok);
  EXPECT_EQ(read_file(connections_file()), before);
  // The first record of the id takes the timestamp, even an older one.
  EXPECT_TRUE(call("touch_connection", R"({"id":"a","timestamp":7})").ok);
  auto list = call("get_connections");
  ASSERT_TRUE(list.ok);
  EXPECT_EQ(ok_text(list),
            R"([{"id":"a","name":"n","protocol":"ssh","host":"","port":0,"user":"","authType":"password",)"
            R"("createdAt":1,"lastUsed":7},)"
            R"({"id":"b","name":"n","protocol":"ssh","host":"","port":0,"user":"","authType":"password",)"
            R"("createdAt":1,"lastUsed":null},)"
            R"({"id":"a","name":"second a","protocol":"ssh","host":"","port":0,"user":"","authType":"password",)"
            R"("createdAt":1,"lastUsed":null}])");
  EXPECT_EQ(call("touch_connection", R"({"id":"a","timestamp":-1})").error(),
            "invalid args `timestamp` for command `touch_connection`: invalid value: integer `-1`, expected u64");
  // Delete removes every record of the id; an unknown id still rewrites the file.
  EXPECT_TRUE(call("delete_connection", R"({"id":"a"})").ok);
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"b"}));
  write_file(connections_file(), "[  " + connection("b") + "  ]");
  EXPECT_TRUE(call("delete_connection", R"({"id":"nothing"})").ok);
  EXPECT_EQ(read_file(connections_file()).rfind("[\n  {\n", 0), 0u);
}

TEST_F(StoreHost, BadConnectionFilesFailEveryCommandAndStayAsTheyAre) {
  const std::string good = connection("g");
  const std::vector<FileCase> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"null", "invalid type: null, expected a sequence at line 1 column 4"},
      {"{}", "invalid type: map, expected a sequence at line 1 column 0"},
      {"[" + good + ",\n" + good + ",\n{\"id\":\"x\",\"name\":\"y\"}]", "missing field `createdAt` at line 3 column 21"},
      {"[{\"id\":\"a\",\"id\":\"a\"}]", "duplicate field `id` at line 1 column 15"},
      {"[\"\xc3\"]", "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    write_file(connections_file(), c.content);
    for (const auto& [cmd, args] : std::vector<std::pair<std::string, std::string>>{
             {"get_connections", "{}"},
             {"save_connection", "{\"connection\":" + connection("g") + "}"},
             {"touch_connection", R"({"id":"g","timestamp":5})"},
             {"delete_connection", R"({"id":"g"})"}})
      EXPECT_EQ(call(cmd, args).error(), c.error) << cmd << " on " << c.content;
    EXPECT_EQ(read_file(connections_file()), c.content);
  }
}

// ---- secrets ----

TEST_F(StoreHost, SecretsLiveOnlyInTheCredentialStore) {
  REQUIRE_SECRET_SERVICE();
  const std::string a = id("a");
  const std::string key = "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n";
  ASSERT_TRUE(call("save_connection", "{\"connection\":" +
                                          connection(a, R"("password":"pw-1","privateKey":)" + testing::quote(key)) + "}")
                  .ok);
  EXPECT_EQ(read_file(connections_file()).find("pw-1"), std::string::npos);
  EXPECT_EQ(read_file(connections_file()).find("BEGIN"), std::string::npos);
  const json::Value* c = listed(a);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->find("password")->as_string(), "pw-1");
  EXPECT_EQ(c->find("privateKey")->as_string(), key);
  EXPECT_EQ(platform::get_credential(a, "password").value(), "pw-1");

  // Saved again without the password: its entry goes, the key stays.
  ASSERT_TRUE(call("save_connection", "{\"connection\":" + connection(a, R"("privateKey":)" + testing::quote(key)) + "}").ok);
  c = listed(a);
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->find("password"));
  EXPECT_FALSE(platform::get_credential(a, "password").value());

  // Touch keeps the secrets; delete removes them with the record.
  ASSERT_TRUE(call("touch_connection", "{\"id\":" + testing::quote(a) + ",\"timestamp\":3}").ok);
  c = listed(a);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->find("privateKey")->as_string(), key);
  ASSERT_TRUE(call("delete_connection", "{\"id\":" + testing::quote(a) + "}").ok);
  EXPECT_FALSE(listed(a));
  EXPECT_FALSE(platform::get_credential(a, "privateKey").value());
}

// The page does not wait for one bookmark command before it sends the next:
// each one sees the effect of those invoked before it.
TEST_F(StoreHost, BookmarkCommandsSentBackToBackTakeEffectInOrder) {
  REQUIRE_SECRET_SERVICE();
  const std::string a = id("a");
  const std::string b = id("b");
  const std::string quoted_a = testing::quote(a);
  std::vector<int> sent = {
      host().send("save_connection", "{\"connection\":" + connection(a, R"("password":"pw-a")") + "}"),
      host().send("get_connections"),
      host().send("save_connection", "{\"connection\":" + connection(b, "", 5) + "}"),
      host().send("touch_connection", "{\"id\":" + quoted_a + ",\"timestamp\":9}"),
      host().send("get_connections"),
      host().send("delete_connection", "{\"id\":" + quoted_a + "}"),
      host().send("get_connections"),
  };
  std::vector<HostReply> r;
  for (int n : sent) r.push_back(host().reply(n));
  for (const auto& reply : r) ASSERT_TRUE(reply.ok) << reply.raw;
  auto ids = [](const HostReply& list) {
    std::vector<std::string> out;
    for (const auto& c : list.value.as_array()) out.push_back(c.find("id")->as_string());
    return out;
  };
  EXPECT_EQ(ids(r[1]), std::vector<std::string>{a});
  EXPECT_EQ(r[1].value.as_array()[0].find("password")->as_string(), "pw-a");
  EXPECT_EQ(ids(r[4]), (std::vector<std::string>{a, b}));  // touched: used last, listed first
  EXPECT_EQ(ids(r[6]), std::vector<std::string>{b});
}

TEST_F(StoreHost, ClearTextSecretsOfAnOlderFileMoveToTheCredentialStoreOnFirstRead) {
  REQUIRE_SECRET_SERVICE();
  const std::string a = id("a");
  write_file(connections_file(), "[" + connection(a, R"("password":"old-plain","privateKey":"k")") + "]");
  const json::Value* c = listed(a);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->find("password")->as_string(), "old-plain");
  const std::string file = read_file(connections_file());
  EXPECT_EQ(file.find("old-plain"), std::string::npos);
  EXPECT_EQ(file.find("privateKey"), std::string::npos);
  EXPECT_EQ(platform::get_credential(a, "password").value(), "old-plain");
  c = listed(a);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->find("privateKey")->as_string(), "k");
}

TEST_F(StoreHost, DeleteRemovesTheSecretsBeforeTheFileSoNoneIsLeftBehind) {
  REQUIRE_SECRET_SERVICE();
  const std::string gone = id("gone");
  const std::string big = "\"group\":" + testing::quote(std::string(1000, 'g'));
  ASSERT_TRUE(platform::put_credential(gone, "password", "pw").ok());
  const std::string text = "[" + connection(gone) + "," + connection(id("stays"), big) + "]";
  write_file(connections_file(), text);
  start_host_with_file_size_limit(512);
  EXPECT_EQ(call("delete_connection", "{\"id\":" + testing::quote(gone) + "}").error(), "File too large (os error 27)");
  // The bookmark is still there without its secret; no orphaned secret stays.
  EXPECT_EQ(read_file(connections_file()), text);
  EXPECT_FALSE(platform::get_credential(gone, "password").value());
}

TEST_F(StoreHost, DuplicateIdsNeverBringBackAnOlderSecret) {
  REQUIRE_SECRET_SERVICE();
  const std::string d = id("d");
  ASSERT_TRUE(platform::put_credential(d, "password", "current").ok());
  // A hand-made file: the second record of the id still holds an old password.
  write_file(connections_file(), "[" + connection(d) + "," + connection(d, R"("password":"stale")") + "]");
  ASSERT_TRUE(call("save_connection", "{\"connection\":" + connection(id("other")) + "}").ok);
  EXPECT_EQ(platform::get_credential(d, "password").value(), "current");
  EXPECT_EQ(read_file(connections_file()).find("stale"), std::string::npos);
  const json::Value* c = listed(d);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->find("password")->as_string(), "current");
}

// A session bus of its own on which no Secret Service runs, nor can be
// started: no service folders are configured. Stopped by PID.
class BusWithoutSecretService {
 public:
  explicit BusWithoutSecretService(const fs::path& dir) {
    const fs::path config = dir / "bus.conf";
    write_file(config,
               "<busconfig><type>session</type><listen>unix:path=" + (dir / "bus").string() +
                   "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
                   "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>");
    char* no_env[] = {nullptr};
    child_ = testing::spawn_piped({"/usr/bin/dbus-daemon", "--config-file=" + config.string(), "--nofork",
                                   "--print-address=1"},
                                  no_env, /*with_stdin=*/false);
    // The address is printed once the bus listens.
    char c = 0;
    while (child_.stdout_fd >= 0 && ::read(child_.stdout_fd, &c, 1) == 1 && c != '\n') address_ += c;
  }
  ~BusWithoutSecretService() {
    if (child_.pid > 0) {
      ::kill(child_.pid, SIGTERM);
      ::waitpid(child_.pid, nullptr, 0);
    }
    if (child_.stdout_fd >= 0) ::close(child_.stdout_fd);
  }
  const std::string& address() const { return address_; }

 private:
  testing::PipedChild child_;
  std::string address_;
};

std::size_t entries_of(const std::string& id) {
  auto all = platform::load_credentials();
  EXPECT_TRUE(all.ok()) << all.err().text;
  std::size_t n = 0;
  if (all)
    for (const auto& e : *all) n += e.connection_id == id;
  return n;
}

TEST_F(StoreHost, WithoutASecretServiceNoCommandLosesOrStrandsASecret) {
  REQUIRE_SECRET_SERVICE();
  BusWithoutSecretService bus(root_);
  ASSERT_FALSE(bus.address().empty());
  const std::vector<std::string> no_service = {"DBUS_SESSION_BUS_ADDRESS=" + bus.address(),
                                               "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (root_ / "no-bus").string()};
  auto without = [&](const std::string& bus_address) {
    auto e = env();
    e.push_back(bus_address);
    e.push_back("DISPLAY=");
    return std::make_unique<HeadlessClient>(e);
  };
  // An empty list needs no secret.
  {
    auto host = without(no_service[0]);
    EXPECT_EQ(ok_text(host->call("get_connections")), "[]");
    EXPECT_FALSE(fs::exists(connections_file()));
  }

  const std::string a = id("a"), b = id("b"), c = id("c");
  ASSERT_TRUE(call("save_connection", "{\"connection\":" + connection(a, R"("password":"pw","privateKey":"key")") + "}").ok);
  ASSERT_TRUE(call("save_connection", "{\"connection\":" + connection(b) + "}").ok);
  const std::string file = read_file(connections_file());
  ASSERT_EQ(entries_of(a), 2u);

  const std::vector<std::pair<std::string, std::string>> commands = {
      {"get_connections", "{}"},
      {"touch_connection", "{\"id\":" + testing::quote(a) + ",\"timestamp\":9}"},
      {"touch_connection", "{\"id\":" + testing::quote(b) + ",\"timestamp\":9}"},
      {"save_connection", "{\"connection\":" + connection(b, R"("host":"h")") + "}"},
      {"save_connection", "{\"connection\":" + connection(c, R"("password":"new")") + "}"},
      {"delete_connection", "{\"id\":" + testing::quote(a) + "}"},
      {"delete_connection", "{\"id\":" + testing::quote(c) + "}"},
  };
  for (const auto& bus_address : no_service) {
    auto host = without(bus_address);
    for (const auto& [cmd, args] : commands) {
      SCOPED_TRACE(bus_address + " " + cmd + " " + args);
      auto r = host->call(cmd, args);
      EXPECT_FALSE(r.ok) << r.raw;
      EXPECT_EQ(r.error().rfind("Failed to ", 0), 0u) << r.raw;
      EXPECT_NE(r.error().find(" the credential store: no Secret Service is running ("), std::string::npos) << r.raw;
      EXPECT_EQ(read_file(connections_file()), file);
    }
  }

  // With the service back, every secret is still with its record and none
  // is left over.
  const json::Value* back = listed(a);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->find("password")->as_string(), "pw");
  EXPECT_EQ(back->find("privateKey")->as_string(), "key");
  EXPECT_EQ(entries_of(a), 2u);
  EXPECT_EQ(entries_of(b), 0u);
  EXPECT_EQ(entries_of(c), 0u);
  ASSERT_TRUE(call("delete_connection", "{\"id\":" + testing::quote(a) + "}").ok);
  EXPECT_EQ(entries_of(a), 0u);
}

// Every file the program wrote, and everything it printed, is searched for
// a known secret.
TEST_F(StoreHost, AKnownSecretAppearsInNoFileAndNoOutput) {
  REQUIRE_SECRET_SERVICE();
  const std::string secret = "Zq8-known-secret-7Hw";
  const fs::path err_file = root_ / "stderr.txt";
  const int saved_err = ::dup(STDERR_FILENO);
  const int err_fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(err_fd, STDERR_FILENO);
  host();  // inherits the redirected standard error
  ::dup2(saved_err, STDERR_FILENO);
  ::close(saved_err);
  ::close(err_fd);

  const std::string a = id("a"), b = id("b");
  std::vector<HostReply> replies;
  write_file(connections_file(), "[" + connection(b, "\"password\":" + testing::quote(secret)) + "]");
  replies.push_back(call("touch_connection", "{\"id\":" + testing::quote(b) + ",\"timestamp\":4}"));  // migrates
  replies.push_back(call("save_connection", "{\"connection\":" +
                                                connection(a, "\"password\":" + testing::quote(secret) +
                                                                  ",\"privateKey\":" + testing::quote(secret)) +
                                                "}"));
  replies.push_back(call("save_connection", "{\"connection\":" + connection(a, "\"password\":5") + "}"));
  replies.push_back(call("save_settings", std::string("{\"settings\":") + kDefaultCompact + "}"));
  replies.push_back(call("delete_connection", "{\"id\":" + testing::quote(b) + "}"));
  replies.push_back(call("touch_connection", "{\"id\":" + testing::quote(a) + ",\"timestamp\":5}"));
  EXPECT_EQ(host().finish(), 0);
  host_.reset();

  for (const auto& r : replies) EXPECT_EQ(r.raw.find(secret), std::string::npos) << r.raw;
  EXPECT_EQ(read_file(err_file).find(secret), std::string::npos);
  int files = 0;
  for (const auto& e : fs::recursive_directory_iterator(root_)) {
    if (!e.is_regular_file()) continue;
    ++files;
    EXPECT_EQ(read_file(e.path()).find(secret), std::string::npos) << e.path();
  }
  EXPECT_GE(files, 3);  // settings.json, connections.json, the captured standard error
  EXPECT_EQ(platform::get_credential(a, "privateKey").value(), secret);
}

}  // namespace
}  // namespace velnorix
