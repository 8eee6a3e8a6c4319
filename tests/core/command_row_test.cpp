// Command rows bound to their bodies: keys read in order as the body's
// parameter types, states injected by type, and each run kind answering
// from where it should.
#include "core/command_row.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "fake_app.h"
#include "json/json_text.h"
#include "json/reader.h"
#include "core/command_runner.h"

namespace velnorix {
namespace {

json::Value parse(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(v).value() : json::Value();
}

// A managed state the test bodies receive by type.
struct Calls {
  std::mutex mutex;
  std::vector<std::string> made;
};

Answer resize(Calls& calls, const std::string& id, std::uint16_t cols, std::uint16_t rows) {
  std::lock_guard lock(calls.mutex);
  calls.made.push_back(id + ":" + std::to_string(cols) + "x" + std::to_string(rows));
  return json::json_null();
}

AsyncAnswer echo(AppHandle&, std::string data, std::optional<bool> loud) {
  co_return json::json_string(loud.value_or(false) ? data + "!" : data);
}

// The types come from the bodies' parameters: states first, then one key each.
static_assert(row_detail::Bound<&resize>::kInjected == 1 && row_detail::Bound<&resize>::kKeys == 3);
static_assert(row_detail::Bound<&echo>::kInjected == 1 && row_detail::Bound<&echo>::kKeys == 2);
static_assert(std::is_same_v<row_detail::Bound<&resize>::KeyType<1>, std::uint16_t>);

// Every answer of a run, with the thread that gave it.
struct Answers {
  struct One {
    bool ok;
    std::string json;
    std::thread::id thread;
  };
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<One> got;

  Reply reply() {
    return [this](bool ok, std::string json) {
      std::lock_guard lock(mutex);
      got.push_back({ok, std::move(json), std::this_thread::get_id()});
      changed.notify_all();
    };
  }
  std::vector<One> wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return got.size() >= n; });
    return got;
  }
};

class CommandRows : public ::testing::Test {
 protected:
  void SetUp() override { app_.states().manage(calls_); }
  void run(const CommandRow& row, const std::string& args) {
    run_command(app_, row, Invocation{std::string(row.name), parse(args), answers_.reply()});
  }
  testing::FakeApp app_;
  std::shared_ptr<Calls> calls_ = std::make_shared<Calls>();
  Answers answers_;
};

TEST_F(CommandRows, FirstBadKeyInReadingOrderIsReportedAndTheBodyDoesNotRun) {
  const CommandRow row = sync_command<&resize>("resize_pty", {"id", "cols", "rows"});
  // `cols` is bad and `rows` missing: only `cols` is reported.
  run(row, R"({"id":"tab-1","cols":"80"})");
  run(row, R"({"id":"tab-1","cols":80})");
  run(row, R"({"id":"tab-1","cols":80,"rows":24,"extra":true})");
  auto got = answers_.wait_for(3);
  EXPECT_EQ(got[0].json, R"("invalid args `cols` for command `resize_pty`: invalid type: string \"80\", expected u16")");
  EXPECT_EQ(got[1].json,
            R"("invalid args `rows` for command `resize_pty`: command resize_pty missing required key rows")");
  EXPECT_TRUE(got[2].ok);
  EXPECT_EQ(calls_->made, std::vector<std::string>{"tab-1:80x24"});
  // Sync rows answer on the delivering thread.
  for (const auto& a : got) EXPECT_EQ(a.thread, std::this_thread::get_id());
}

TEST_F(CommandRows, AsyncRowsReadTheirKeysInTheTask) {
  const CommandRow row = async_command<&echo>("echo", {"data", "loud"});
  run(row, R"({"data":"hi","loud":true})");
  auto got = answers_.wait_for(1);
  EXPECT_EQ(got[0].json, R"("hi!")");
  run(row, R"({"loud":null})");
  got = answers_.wait_for(2);
  EXPECT_EQ(got[1].json, R"("invalid args `data` for command `echo`: command echo missing required key data")");
  EXPECT_NE(got[1].thread, std::this_thread::get_id());
}

}  // namespace
}  // namespace velnorix
