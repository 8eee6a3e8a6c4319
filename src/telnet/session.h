#pragma once
// One Telnet session: a plain TCP byte stream. No option negotiation: the
// byte 255 means nothing special in either direction. The socket is shared
// by a reader task (socket to "pty-output") and a writer task (input queue to
// socket), both on the session's executor (one thread, see Runtime); it
// closes when both have ended.
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

#include "main/app_handle.h"
#include "telnet/input_queue.h"
#include "telnet/state.h"

namespace velnorix::telnet {

inline constexpr std::chrono::seconds kWriteTimeout{10};
// One read takes what a busy connection has queued in one go: a loopback or
// LAN flood delivers 64 KiB at a time, and every read costs a system call,
// a decoder pass and an event of its own.
inline constexpr std::size_t kReadBufferSize = 64 * 1024;

// The text of an I/O error as the user sees it: the system's message and
// number for operating-system errors, the plain message otherwise.
std::string error_text(const std::error_code& ec);

// A start that is still resolving or connecting. Everything in it lives on
// its executor; cancel() may be called from anywhere.
class PendingConnect : public std::enable_shared_from_this<PendingConnect> {
 public:
  explicit PendingConnect(SessionExecutor executor);

  // Resolves `host` (unless it is an IP address) and tries each address in
  // turn. On success `socket()` is connected and "" is returned; otherwise
  // the error text.
  asio::awaitable<std::string> connect(std::string host, std::uint16_t port);
  // Abandons the attempt: a wait in progress ends at once and the socket is
  // closed, whether or not it had connected.
  void cancel();

  const SessionExecutor& executor() const { return executor_; }
  const std::shared_ptr<asio::ip::tcp::socket>& socket() const { return socket_; }

 private:
  asio::awaitable<std::string> connect_here(std::string host, std::uint16_t port);

  SessionExecutor executor_;
  asio::ip::tcp::resolver resolver_;
  std::shared_ptr<asio::ip::tcp::socket> socket_;
  bool cancelled_ = false;
};

// Both tasks emit only through `events`.
asio::awaitable<void> telnet_reader_task(AppHandle& app, std::string id,
                                         std::shared_ptr<asio::ip::tcp::socket> socket,
                                         std::shared_ptr<EmitGate> events);
asio::awaitable<void> telnet_writer_task(AppHandle& app, std::string id,
                                         std::shared_ptr<asio::ip::tcp::socket> socket,
                                         std::shared_ptr<InputQueue> input_rx, std::shared_ptr<EmitGate> events);

// Spawns both tasks of a connected socket on its executor and returns the
// session record that controls them.
TelnetSession spawn_session(AppHandle& app, const std::string& id, const SessionExecutor& executor,
                            std::shared_ptr<asio::ip::tcp::socket> socket);

// Stops both tasks; once it returns neither emits anything.
void stop_session(TelnetSession& session);

}  // namespace velnorix::telnet
