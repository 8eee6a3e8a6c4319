#pragma once
// The least a program can do in the host's place: the host's shape and
// line protocol for one shell, with nothing else. Its main thread reads
// command lines and writes the typed bytes into the terminal; one reader
// thread writes each chunk it reads back as a pty-output line. No JSON
// reader, no command table, no decoder, no sessions map.
//
// Beside the bare pseudo-terminal it shows what the two pipes between a
// benchmark and any host cost; beside the host it shows what the host adds
// of its own.
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace bench {

namespace relay_detail {

inline std::mutex out_mutex;

inline void write_out(const std::string& line) {
  std::lock_guard lock(out_mutex);
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// The string after `"name":"` in `text`, unescaped (the benchmark escapes
// quotes, backslashes and line feeds only).
inline std::string string_field(std::string_view text, std::string_view name) {
  // Built in steps: GCC 12 warns wrongly about "literal" + std::string.
  std::string key = "\"";
  key += name;
  key += "\":\"";
  const std::size_t at = text.find(key);
  std::string value;
  if (at == std::string_view::npos) return value;
  for (std::size_t i = at + key.size(); i < text.size() && text[i] != '"'; ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      ++i;
      value += text[i] == 'n' ? '\n' : text[i];
    } else {
      value += text[i];
    }
  }
  return value;
}

// The escapes the host's writer uses, so the benchmark reads both alike.
inline void append_escaped(std::string& out, const char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
}

}  // namespace relay_detail

// Runs the relay on standard input and output until the input ends.
inline int run_line_relay() {
  using namespace relay_detail;
  int master = -1;
  pid_t shell = -1;
  std::string buffer;
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = buffer.find('\n')) != std::string::npos; buffer.erase(0, nl + 1)) {
      const std::string_view line(buffer.data(), nl);
      const std::size_t id_at = line.find("\"id\":");
      const long request = id_at == std::string_view::npos ? 0 : std::atol(line.data() + id_at + 5);
      const std::string_view args = line.substr(std::min(line.size(), line.find("\"args\":")));
      if (line.find("\"start_pty\"") != std::string_view::npos && master < 0) {
        shell = ::forkpty(&master, nullptr, nullptr, nullptr);
        if (shell < 0) return 1;
        if (shell == 0) {
          ::execl("/bin/sh", "/bin/sh", static_cast<char*>(nullptr));
          ::_exit(127);
        }
        std::string head = "{\"event\":\"pty-output\",\"payload\":{\"id\":\"";
        head += string_field(args, "id");
        head += "\",\"data\":\"";
        std::thread([master, head] {
          char out[4096];
          for (;;) {
            const ssize_t got = ::read(master, out, sizeof out);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return;
            std::string event = head;
            append_escaped(event, out, static_cast<std::size_t>(got));
            event += "\"}}\n";
            write_out(event);
          }
        }).detach();
      } else if (line.find("\"write_pty_input\"") != std::string_view::npos && master >= 0) {
        const std::string data = string_field(args, "data");
        for (std::size_t done = 0; done < data.size();) {
          const ssize_t w = ::write(master, data.data() + done, data.size() - done);
          if (w < 0 && errno == EINTR) continue;
          if (w <= 0) break;
          done += static_cast<std::size_t>(w);
        }
      }
      std::string reply = "{\"reply\":";
      reply += std::to_string(request);
      reply += ",\"ok\":null}\n";
      write_out(reply);
    }
  }
  if (shell > 0) ::kill(shell, SIGKILL);
  ::_exit(0);
}

}  // namespace bench
