#pragma once
// A loopback TCP relay that holds every byte for a fixed time in each
// direction: a link with a round trip of twice that delay and no bandwidth
// limit of its own, for benchmarks that want a distant server without
// touching the machine's network setup. Each accepted connection is joined
// to a new connection to the target port; per direction one thread reads
// and stamps what arrived, another writes it out once its time has come.
// Nothing is dropped or reordered, and how much waits is bounded by what
// the sender can put on the wire within one delay.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace bench {

class DelayRelay {
 public:
  DelayRelay(std::uint16_t target_port, std::chrono::microseconds one_way)
      : target_port_(target_port), delay_(one_way) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = loopback(0);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 16) != 0)
      throw std::runtime_error("relay: cannot listen");
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~DelayRelay() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    std::lock_guard lock(links_mutex_);
    for (auto& link : links_) link->stop();
    links_.clear();
  }
  DelayRelay(const DelayRelay&) = delete;
  DelayRelay& operator=(const DelayRelay&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  using Clock = std::chrono::steady_clock;

  static sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
  }

  // One direction of one connection: from `in` to `out`, each byte `delay`
  // late. The end of the input reaches the output just as late.
  class Direction {
   public:
    Direction(int in, int out, std::chrono::microseconds delay) : in_(in), out_(out), delay_(delay) {
      reader_ = std::thread([this] { read_loop(); });
      writer_ = std::thread([this] { write_loop(); });
    }
    void join() {
      reader_.join();
      writer_.join();
    }
    void stop() {
      {
        std::lock_guard lock(mutex_);
        stopped_ = true;
      }
      ready_.notify_all();
      ::shutdown(in_, SHUT_RDWR);
      ::shutdown(out_, SHUT_RDWR);
    }

   private:
    struct Chunk {
      Clock::time_point due;
      std::string bytes;  // empty: the input ended
    };
    void read_loop() {
      std::vector<char> buffer(256 * 1024);
      for (;;) {
        const ssize_t n = ::read(in_, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        Chunk chunk{Clock::now() + delay_, n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : ""};
        {
          std::lock_guard lock(mutex_);
          queue_.push_back(std::move(chunk));
        }
        ready_.notify_one();
        if (n <= 0) return;
      }
    }
    void write_loop() {
      for (;;) {
        Chunk chunk;
        {
          std::unique_lock lock(mutex_);
          ready_.wait(lock, [&] { return stopped_ || !queue_.empty(); });
          if (stopped_) return;
          // The relay's purpose is to hold bytes back: it waits for their time.
          const auto due = queue_.front().due;
          if (Clock::now() < due) {
            ready_.wait_until(lock, due, [&] { return stopped_; });
            if (stopped_) return;
          }
          chunk = std::move(queue_.front());
          queue_.pop_front();
        }
        if (chunk.bytes.empty()) {
          ::shutdown(out_, SHUT_WR);
          return;
        }
        const char* p = chunk.bytes.data();
        std::size_t left = chunk.bytes.size();
        while (left > 0) {
          const ssize_t n = ::write(out_, p, left);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) return;
          p += n;
          left -= static_cast<std::size_t>(n);
        }
      }
    }
    int in_, out_;
    std::chrono::microseconds delay_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Chunk> queue_;
    bool stopped_ = false;
    std::thread reader_, writer_;
  };

  struct Link {
    Link(int client, int server, std::chrono::microseconds delay)
        : client_fd(client), server_fd(server), up(client, server, delay), down(server, client, delay) {}
    ~Link() {
      up.join();
      down.join();
      ::close(client_fd);
      ::close(server_fd);
    }
    void stop() {
      up.stop();
      down.stop();
    }
    int client_fd, server_fd;
    Direction up, down;
  };

  void accept_loop() {
    for (;;) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (stopping_) return;
        if (errno == EINTR) continue;
        return;
      }
      const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr = loopback(target_port_);
      if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(client);
        if (server >= 0) ::close(server);
        continue;
      }
      // Small writes (keystrokes, requests) leave at once, as over a real link.
      const int one = 1;
      ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard lock(links_mutex_);
      links_.push_back(std::make_unique<Link>(client, server, delay_));
    }
  }

  std::uint16_t target_port_;
  std::chrono::microseconds delay_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex links_mutex_;
  std::vector<std::unique_ptr<Link>> links_;
};

}  // namespace bench
