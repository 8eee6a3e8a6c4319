// Commands that reach the credential store run on one serial worker: in the
// order they were invoked, and never on the thread that delivers
// invocations, which stays free for the window while a keyring call waits.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "gated_worker.h"

namespace velnorix {
namespace {

namespace fs = std::filesystem;
using testing::add_item;
using testing::list_items;

Answer ping() { return json::json_string("pong"); }

// The gated store stands in for the keyring: saves wait for its gate.
class CredentialWorker : public testing::GatedWorkerTest {};

TEST_F(CredentialWorker, AHeldUpKeyringLeavesTheDeliveringThreadFree) {
  const CommandRow save = credential_command<&add_item>("save_secret", {"name"});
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
  const CommandRow save = credential_command<&add_item>("save_secret", {"name"});
  const CommandRow list = credential_command<&list_items>("list_secrets");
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
