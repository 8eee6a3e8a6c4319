#include "ssh/remote_command.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <optional>

#include "base/as_tuple.h"
#include "base/utf8_decoder.h"
#include "ssh/shell_quote.h"

namespace velnorix::ssh {
namespace {

using namespace asio::experimental::awaitable_operators;

// Each message is decoded on its own: a sequence split across two messages
// becomes replacement characters rather than waiting for a tail.
void append_decoded(std::string& out, std::string_view bytes) {
  const std::size_t incomplete = append_valid_utf8(out, bytes);
  if (incomplete) out += "\xEF\xBF\xBD";
}

asio::awaitable<Result<std::string>> exec_and_collect(std::shared_ptr<SshChannel> channel, std::string command) {
  if (auto started = co_await channel->request_exec(std::move(command)); !started)
    co_return error("Remote command failed: " + started.err().text);
  std::string output;
  for (;;) {
    ChannelMessage message = co_await channel->next_message();
    using Kind = ChannelMessage::Kind;
    if (message.kind == Kind::Data || message.kind == Kind::ExtendedData) append_decoded(output, message.data);
    else break;  // end of file, close, or the connection gone
  }
  co_return output;
}

// Closes the channel once the limit has passed (or the command ended first
// and this wait was cancelled): either way the channel is done with.
asio::awaitable<void> close_after(std::shared_ptr<SshChannel> channel, std::chrono::steady_clock::duration limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  (void)co_await timer.async_wait(kAsTuple);
  channel->close();
}

asio::awaitable<Result<std::string>> run_on_channel(std::shared_ptr<SshChannel> channel, std::string command,
                                                    std::chrono::steady_clock::duration limit) {
  auto outcome = co_await (exec_and_collect(channel, std::move(command)) || close_after(channel, limit));
  if (outcome.index() == 1) co_return error(kRemoteCommandTimedOut);
  co_return std::move(std::get<0>(outcome));
}

}  // namespace

std::string posix_shell_command(std::string_view script) { return "sh -c " + shell_quote(script); }

asio::awaitable<Result<std::string>> run_remote_command(const SshClientHandle& handle, std::string command,
                                                        std::chrono::steady_clock::duration limit) {
  auto opened = co_await handle->open_channel();
  if (!opened) co_return error(kRemoteChannelOpenFailed);
  co_return co_await run_on_channel(std::move(opened).value(), std::move(command), limit);
}

asio::awaitable<bool> remote_command_exists(const SshClientHandle& handle, std::string_view tool) {
  const std::string script = "command -v " + std::string(tool) + " >/dev/null 2>&1 && echo __EXISTS__";
  auto output = co_await run_remote_command(handle, posix_shell_command(script));
  co_return output && output.value().find("__EXISTS__") != std::string::npos;
}

}  // namespace velnorix::ssh
