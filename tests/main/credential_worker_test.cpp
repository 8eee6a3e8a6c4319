// Commands that reach the credential store run on one serial worker: in the
// order they were invoked, and never on the thread that delivers
// invocations, which stays free for the window while a keyring call waits.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "fake_app.h"
#include "json/json_text.h"
#include "json/reader.h"
#include "main/command_runner.h"
#include "app/dispatcher.h"

namespace velnorix {
namespace {

namespace fs = std::filesystem;

// Stands in for the keyring: saves wait until the test opens the gate.
struct Keyring {
  std::shared_future<void> gate;
  std::mutex mutex;
  std::vector<std::string> saved;
};

Answer save_secret(Keyring& keyring, std::string name) {
  keyring.gate.wait();
  std::lock_guard lock(keyring.mutex);
  keyring.saved.push_back(name);
  return json::json_null();
}

Answer list_secrets(Keyring& keyring) {
  std::lock_guard lock(keyring.mutex);
  std::string list;
  for (const auto& s : keyring.saved) list += (list.empty() ? "" : ",") + s;
  return json::json_string(list);
}

Answer ping() { return json::json_string("pong"); }

struct Answer1 {
  std::string name;
  std::string json;
  std::thread::id thread;
};

class CredentialWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    keyring_->gate = open_.get_future().share();
    app_.states().manage(keyring_);
  }
  void TearDown() override {
    open_gate();
    wait_for(expected_);
  }
  void run(const CommandRow& row, const std::string& args = "{}") {
    ++expected_;
    const std::string name(row.name);
    Reply reply = [this, name](bool, std::string json) {
      std::lock_guard lock(mutex_);
      answers_.push_back({name, std::move(json), std::this_thread::get_id()});
      changed_.notify_all();
    };
    run_command(app_, row, Invocation{name, json::parse(args).value(), std::move(reply)});
  }
  std::vector<Answer1> answers() {
    std::lock_guard lock(mutex_);
    return answers_;
  }
  std::vector<Answer1> wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return answers_.size() >= n; });
    return answers_;
  }
  void open_gate() {
    if (!opened_) open_.set_value();
    opened_ = true;
  }

  testing::FakeApp app_;
  std::shared_ptr<Keyring> keyring_ = std::make_shared<Keyring>();
  std::promise<void> open_;
  bool opened_ = false;
  std::size_t expected_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Answer1> answers_;
};

TEST_F(CredentialWorker, AHeldUpKeyringLeavesTheDeliveringThreadFree) {
  const CommandRow save = credential_command<&save_secret>("save_secret", {"name"});
  const CommandRow sync_ping = sync_command<&ping>("ping");
  run(save, R"({"name":"a"})");
  // The save waits on the gate; the ping is still answered at once, here.
  run(sync_ping);
  auto got = answers();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].name, "ping");
  EXPECT_EQ(got[0].thread, std::this_thread::get_id());
  open_gate();
  got = wait_for(2);
  EXPECT_EQ(got[1].name, "save_secret");
  EXPECT_NE(got[1].thread, std::this_thread::get_id());
}

TEST_F(CredentialWorker, RunsInInvocationOrderOnOneThread) {
  const CommandRow save = credential_command<&save_secret>("save_secret", {"name"});
  const CommandRow list = credential_command<&list_secrets>("list_secrets");
  // All handed over while the first save is held up: none may overtake it.
  for (const char* name : {"a", "b", "c"}) run(save, std::string(R"({"name":")") + name + "\"}");
  run(list);
  run(save, R"({"name":"d"})");
  run(list);
  open_gate();
  auto got = wait_for(6);
  EXPECT_EQ(got[3].json, R"("a,b,c")");
  EXPECT_EQ(got[5].json, R"("a,b,c,d")");
  for (const auto& a : got) {
    EXPECT_EQ(a.thread, got[0].thread);
    EXPECT_NE(a.thread, std::this_thread::get_id());
  }
}

// The program's own bookmark commands are rows of that kind: they answer
// from the worker, not from the thread that delivered them.
TEST_F(CredentialWorker, BookmarkCommandsNeverRunOnTheDeliveringThread) {
  app_.data_dir = fs::temp_directory_path() / ("velnorix-credential-worker-" + std::to_string(::getpid()));
  fs::remove_all(app_.data_dir);
  const std::pair<const char*, const char*> calls[] = {
      {"get_connections", "{}"},
      {"touch_connection", R"({"id":"none","timestamp":1})"},
      {"delete_connection", R"({"id":"none"})"},
      {"save_connection", R"({"connection":{"id":"x","name":"x","createdAt":1}})"},
  };
  for (const auto& [name, args] : calls) {
    const CommandRow* row = find_command(name);
    ASSERT_NE(row, nullptr) << name;
    run(*row, args);
  }
  for (const auto& a : wait_for(std::size(calls))) EXPECT_NE(a.thread, std::this_thread::get_id()) << a.name;
  fs::remove_all(app_.data_dir);
}

}  // namespace
}  // namespace velnorix
