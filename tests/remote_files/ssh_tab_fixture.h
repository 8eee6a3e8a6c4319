#pragma once
// The remote-file tests against real servers: one authenticated connection
// registered under kTab, as an SSH tab has it, and the command bodies run
// against it on the application's runtime.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <random>
#include <span>
#include <string>

#include "remote_fixture.h"
#include "ssh/authenticate.h"
#include "ssh/channel.h"

namespace velnorix::testing {

inline constexpr const char* kTab = "tab-1";

inline std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

template <class App = RuntimeApp>
class SshTabTest : public ::testing::Test {
 protected:
  explicit SshTabTest(const std::string& data_prefix = "velnorix-test") : data_(data_prefix) {}

  void connect(const std::string& address, const std::string& user, const std::string& password) {
    app_.data_dir = data_.path();
    ssh::MfaReceiver no_answers;
    auto handle =
        run(ssh::connect_and_authenticate(app_, kTab, address, user, password, std::nullopt, no_answers));
    ASSERT_TRUE(handle) << handle.err().text;
    handle_ = *handle;
    ssh::attach_connection(state_, app_, kTab, handle_);
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    return run_task(app_.runtime().io(), std::move(task));
  }
  void run(asio::awaitable<void> task) {
    asio::co_spawn(app_.runtime().io(), std::move(task), asio::use_future).get();
  }
  template <class T>
  std::future<std::optional<T>> start(asio::awaitable<T> task) {
    return asio::co_spawn(app_.runtime().io(), as_optional(std::move(task)), asio::use_future);
  }

  // `line` typed into a shell channel of the connection: true once `marker`
  // comes back, false when the channel ends first.
  bool shell_answers(const std::shared_ptr<ssh::SshChannel>& shell, std::string line, std::string marker) {
    return run([](std::shared_ptr<ssh::SshChannel> c, std::string l, std::string m) -> asio::awaitable<bool> {
      if (!co_await c->write_all(std::as_bytes(std::span(l.data(), l.size())))) co_return false;
      std::string out;
      while (out.find(m) == std::string::npos) {
        auto msg = co_await c->next_message();
        if (msg.kind == ssh::ChannelMessage::Kind::Data || msg.kind == ssh::ChannelMessage::Kind::ExtendedData)
          out += msg.data;
        else if (msg.kind != ssh::ChannelMessage::Kind::Eof)
          co_return false;
      }
      co_return true;
    }(shell, std::move(line), std::move(marker)));
  }

  TempDir data_;
  App app_;
  ssh::SshState state_;
  ssh::SshClientHandle handle_;
};

}  // namespace velnorix::testing
