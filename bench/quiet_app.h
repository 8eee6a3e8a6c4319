#pragma once
// The application handle the transfer benchmarks run their commands on: a
// runtime of its own, and events dropped, since progress events are not what
// is measured.
#include <string>
#include <string_view>
#include <thread>

#include "fake_app.h"
#include "core/runtime.h"

namespace bench {

class QuietApp : public velnorix::testing::FakeApp {
 public:
  explicit QuietApp(unsigned threads = std::thread::hardware_concurrency()) : runtime_(threads) {}
  velnorix::Runtime& runtime() override { return runtime_; }

 protected:
  velnorix::Status deliver(std::string_view, std::string) override { return velnorix::ok_status(); }

 private:
  velnorix::Runtime runtime_;
};

}  // namespace bench
