#pragma once
// For tests of the rows that run on a worker of their own: a stand-in store
// whose additions wait until the test opens its gate, and a fixture that
// runs rows against it and keeps each answer with the thread it came on.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatcher.h"
#include "fake_app.h"
#include "json/json_text.h"
#include "json/reader.h"
#include "core/command_runner.h"

namespace velnorix::testing {

struct GatedStore {
  std::shared_future<void> gate;
  std::mutex mutex;
  std::vector<std::string> items;
};

// Waits for the gate, then keeps `item`.
inline Answer add_item(GatedStore& store, std::string item) {
  store.gate.wait();
  std::lock_guard lock(store.mutex);
  store.items.push_back(item);
  return json::json_null();
}

// The items kept so far, joined by commas.
inline Answer list_items(GatedStore& store) {
  std::lock_guard lock(store.mutex);
  std::string list;
  for (const auto& s : store.items) list += (list.empty() ? "" : ",") + s;
  return json::json_string(list);
}

struct Answered {
  std::string name;
  bool ok;
  std::string json;
  std::thread::id thread;
};

class GatedWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_->gate = open_.get_future().share();
    app_.states().manage(store_);
  }
  void TearDown() override {
    open_gate();
    wait_for(expected_);
  }
  // Safe to call from several threads at once.
  void run(const CommandRow& row, const std::string& args = "{}") {
    ++expected_;
    const std::string name(row.name);
    Reply reply = [this, name](bool ok, std::string json) {
      std::lock_guard lock(mutex_);
      answers_.push_back({name, ok, std::move(json), std::this_thread::get_id()});
      changed_.notify_all();
    };
    run_command(app_, row, Invocation{name, json::parse(args).value(), std::move(reply)});
  }
  std::vector<Answered> answers() {
    std::lock_guard lock(mutex_);
    return answers_;
  }
  std::vector<Answered> wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return answers_.size() >= n; });
    return answers_;
  }
  void open_gate() {
    if (!opened_) open_.set_value();
    opened_ = true;
  }

  FakeApp app_;
  std::shared_ptr<GatedStore> store_ = std::make_shared<GatedStore>();
  std::promise<void> open_;
  bool opened_ = false;
  std::atomic<std::size_t> expected_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Answered> answers_;
};

}  // namespace velnorix::testing
