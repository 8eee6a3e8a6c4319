#pragma once
// The common ground of the remote-file tests: an application handle with a
// runtime of several workers, a "remote" folder served by local server
// programs, and a way to run a command body to its end.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <fstream>
#include <optional>
#include <string>

#include "fake_app.h"
#include "json/reader.h"
#include "local_channels.h"
#include "remote_files/channels.h"
#include "temp_dir.h"

namespace velnorix::testing {

// A command's answer parsed, or its error text as a test failure.
inline json::Value ok_json(const Answer& answer) {
  EXPECT_TRUE(answer.ok()) << (answer.ok() ? "" : answer.err().text);
  if (!answer.ok()) return json::Value();
  auto v = json::parse(answer->text);
  EXPECT_TRUE(v.ok());
  return v.ok() ? std::move(*v) : json::Value();
}

class RuntimeApp : public FakeApp {
 public:
  Runtime& runtime() override { return runtime_; }

 private:
  Runtime runtime_{4};
};

template <class T>
asio::awaitable<std::optional<T>> as_optional(asio::awaitable<T> task) {
  co_return co_await std::move(task);
}

// Runs `task` on the runtime and waits for it.
template <class T>
T run_task(asio::io_context& io, asio::awaitable<T> task) {
  return std::move(*asio::co_spawn(io, as_optional(std::move(task)), asio::use_future).get());
}

inline void write_file(const std::filesystem::path& p, const std::string& content) {
  std::ofstream(p, std::ios::binary) << content;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class RemoteFixture : public ::testing::Test {
 protected:
  RemoteFixture() {
    remote_ = tmp_.path() / "remote";
    std::filesystem::create_directory(remote_);
  }

  // Built on first use so a test can set peer_ options before.
  LocalConnections& connections() {
    if (!connections_) {
      peer_.folder = remote_;
      connections_.emplace(app_.runtime().io(), peer_);
    }
    return *connections_;
  }
  remote_files::RemoteFiles files() { return remote_files::RemoteFiles{app_, connections(), options_}; }

  template <class T>
  T run(asio::awaitable<T> task) {
    return run_task(app_.runtime().io(), std::move(task));
  }


  RuntimeApp app_;
  TempDir tmp_{"velnorix-remote"};
  std::filesystem::path remote_;
  LocalPeerOptions peer_;
  remote_files::SftpOptions options_{std::chrono::milliseconds(2000)};
  std::optional<LocalConnections> connections_;
  static constexpr const char* kLive = LocalConnections::kLiveId;
};

}  // namespace velnorix::testing
