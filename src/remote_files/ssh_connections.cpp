#include "remote_files/ssh_connections.h"

#include <asio/strand.hpp>
#include <optional>

#include "ssh/channel.h"
#include "ssh/client_handle.h"

namespace velnorix::remote_files {
namespace {

// A libssh session channel as one command's SessionChannel. The SSH side
// waits for the server's answer to a request and fails on a refusal; the
// commands expect a refusal to show as the stream ending (so a server
// without the subsystem fails the protocol start, not the request), so a
// refusal on a live connection is turned into exactly that here.
class LibsshSessionChannel final : public SessionChannel {
 public:
  LibsshSessionChannel(std::shared_ptr<ssh::SshChannel> channel, std::shared_ptr<ssh::SshConnection> connection)
      : channel_(std::move(channel)),
        connection_(std::move(connection)),
        // A strand of its own on the connection's thread: the channel's
        // protocol work takes turns with the pump and the other channels
        // handler by handler, and its hops to the connection wake no other
        // thread.
        executor_(asio::make_strand(connection_->strand().get_inner_executor())) {}
  asio::any_io_executor get_executor() override { return executor_; }

  asio::awaitable<Status> request_subsystem(std::string name) override {
    co_return answered(co_await channel_->request_subsystem(std::move(name)));
  }
  asio::awaitable<Status> request_exec(std::string command_line) override {
    co_return answered(co_await channel_->request_exec(std::move(command_line)));
  }

  asio::awaitable<Result<std::size_t>> read_some(std::span<std::byte> into) override {
    if (refusal_) co_return std::size_t{0};
    co_return co_await channel_->read_some(into);
  }
  asio::awaitable<Status> write_all(std::span<const std::byte> bytes) override {
    if (refusal_) co_return error(*refusal_);
    co_return co_await channel_->write_all(bytes);
  }
  asio::awaitable<Status> write_joined(std::span<const std::byte> head, std::span<const std::byte> body) override {
    if (refusal_) co_return error(*refusal_);
    co_return co_await channel_->write_joined(head, body);
  }
  std::uint64_t bytes_written() const override { return channel_->bytes_written(); }
  std::string error_output() override { return channel_->dropped_error_output(); }
  asio::awaitable<Status> send_eof() override {
    if (refusal_) co_return error(*refusal_);
    co_return co_await channel_->send_eof();
  }
  void close() override { channel_->close(); }

 private:
  // A failed request on a connection that still lives was refused by the
  // server: the channel is of no further use, its stream ends.
  Status answered(Status sent) {
    if (sent || connection_->has_ended()) return sent;
    refusal_ = sent.err().text;
    channel_->close();
    return ok_status();
  }

  std::shared_ptr<ssh::SshChannel> channel_;
  std::shared_ptr<ssh::SshConnection> connection_;
  asio::any_io_executor executor_;
  std::optional<std::string> refusal_;  // the server's refusal, as libssh tells it
};

class HandleConnection final : public SshConnection {
 public:
  explicit HandleConnection(ssh::SshClientHandle handle) : handle_(std::move(handle)) {}

  asio::awaitable<Result<std::unique_ptr<SessionChannel>>> open_session_channel() override {
    auto channel = co_await handle_->open_channel();
    if (!channel) co_return error(channel.err().text);
    std::unique_ptr<SessionChannel> session = std::make_unique<LibsshSessionChannel>(
        std::move(*channel), handle_->connection().shared_from_this());
    co_return session;
  }

 private:
  ssh::SshClientHandle handle_;
};

}  // namespace

asio::awaitable<std::shared_ptr<SshConnection>> SshStateConnections::find(std::string session_id) {
  auto handle = co_await ssh::get_session_handle(state_, std::move(session_id));
  if (!handle) co_return nullptr;
  co_return std::make_shared<HandleConnection>(std::move(*handle));
}

}  // namespace velnorix::remote_files
