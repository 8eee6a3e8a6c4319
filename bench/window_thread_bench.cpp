// What holds the thread that delivers the page's invocations (the window's
// thread; here velnorix-headless's main loop, which reads them one after
// another), each figure beside a peer measured in the same run:
//   (a) how long each command holds the thread: the answer of a trivial
//       command (get_version_info) sent right behind it, beside the same
//       trivial command sent alone;
//   (b) a keystroke into one open tab, to its echo, while 30 other tabs
//       start, beside the same keystroke with nothing else going on;
//   (c) with 300 bookmarks, each with a password and a key in the
//       credential store: the time to read them all (get_connections) and
//       to open one (touch_connection), beside the same commands on the
//       same 300 bookmarks without secrets, where the file alone is read.
// Runs beside a Secret Service of its own (scripts/bench.sh starts it in a
// D-Bus session through tests/peers/with-keyring.sh).
// Usage: window_thread_bench [rounds, default 5]
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

namespace fs = std::filesystem;
using namespace bench;

class Driver {
 public:
  explicit Driver(const fs::path& home)
      : host_({"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(), "SHELL=/bin/sh", "ENV="}) {}

  int send(const std::string& cmd, const std::string& args) {
    host_.send(cmd, args);
    return ++sent_;
  }
  // Waits for the answer to `id`, which may have come already.
  void wait_reply(int id) {
    while (!answered_.count(id)) next();
  }
  // Waits until session `id` prints `needle` (in one output line).
  void wait_output(const std::string& id, std::string_view needle) {
    for (;;) {
      std::string_view line = next();
      std::string_view data;
      std::size_t n;
      if (output_of(line, id, data, n) && data.find(needle) != std::string_view::npos) return;
    }
  }
  double call_ms(const std::string& cmd, const std::string& args) {
    const auto start = Clock::now();
    wait_reply(send(cmd, args));
    return seconds_since(start) * 1e3;
  }
  // The answer time of a trivial command sent right behind `cmd`.
  double held_ms(const std::string& cmd, const std::string& args) {
    const int first = send(cmd, args);
    const auto start = Clock::now();
    const int marker = send("get_version_info", "{}");
    // The marker's answer may come first: that is the point.
    wait_reply(marker);
    const double ms = seconds_since(start) * 1e3;
    wait_reply(first);
    return ms;
  }

 private:
  // The next line of the host; answers are noted as they pass.
  std::string_view next() {
    std::string_view line = host_.next_line();
    static constexpr std::string_view kReply = "{\"reply\":";
    if (line.starts_with(kReply)) {
      if (line.find(",\"err\":") != std::string_view::npos) die("command failed: " + std::string(line));
      answered_.insert(std::atoi(std::string(line.substr(kReply.size(), 12)).c_str()));
    }
    return line;
  }

  Host host_;
  int sent_ = 0;
  std::set<int> answered_;
};

std::string q(const std::string& s) { return "\"" + s + "\""; }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
double maximum(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

void print(const char* what, const std::vector<double>& ours, const std::vector<double>& peer) {
  std::printf("  %-44s median %7.2f ms  max %7.2f ms | peer median %7.2f ms  max %7.2f ms | ratio %.2f\n", what,
              median(ours), maximum(ours), median(peer), maximum(peer), median(ours) / std::max(median(peer), 1e-3));
}

std::string bookmark(int i, bool secrets) {
  std::string r = "{\"id\":\"bm-" + std::to_string(i) + "\",\"name\":\"bookmark " + std::to_string(i) +
                  "\",\"protocol\":\"ssh\",\"host\":\"h" + std::to_string(i) + "\",\"port\":22,\"user\":\"u\",\"createdAt\":1";
  if (secrets) r += ",\"password\":\"pw-" + std::to_string(i) + "\",\"privateKey\":\"key-" + std::to_string(i) + "\"";
  return r + "}";
}

}  // namespace

int main(int argc, char** argv) {
  // Each part's figures as they come, so a slow part shows where it is.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  char pattern[] = "/tmp/velnorix-window-thread-bench.XXXXXX";
  const fs::path home = ::mkdtemp(pattern);
  std::printf("window_thread_bench: %d rounds\n", rounds);

  {
    Driver d(home / "tabs");
    d.call_ms("start_pty", R"({"cols":80,"rows":24,"id":"typing"})");
    // (a) the start of a shell
    std::vector<double> start_held, alone;
    for (int r = 0; r < rounds; ++r) {
      alone.push_back(d.held_ms("get_version_info", "{}"));
      start_held.push_back(d.held_ms("start_pty", "{\"cols\":80,\"rows\":24,\"id\":\"one-" + std::to_string(r) + "\"}"));
      d.call_ms("close_pty", "{\"id\":\"one-" + std::to_string(r) + "\"}");
    }
    std::printf("(a) the delivering thread held by a command, beside a trivial command alone\n");
    print("start_pty", start_held, alone);

    // (b) a keystroke while 30 other tabs start
    std::vector<double> during, quiet;
    int mark = 0;
    auto keystroke = [&]() {
      const std::string tag = "k" + std::to_string(++mark) + "z";
      const auto start = Clock::now();
      d.send("write_pty_input", "{\"id\":\"typing\",\"data\":" + q(tag) + "}");
      d.wait_output("typing", tag);
      return seconds_since(start) * 1e3;
    };
    for (int r = 0; r < rounds; ++r) {
      quiet.push_back(keystroke());
      std::vector<int> starts;
      for (int i = 0; i < 30; ++i)
        starts.push_back(d.send("start_pty", "{\"cols\":80,\"rows\":24,\"id\":\"many-" + std::to_string(i) + "\"}"));
      during.push_back(keystroke());
      for (int id : starts) d.wait_reply(id);
      for (int i = 0; i < 30; ++i) d.call_ms("close_pty", "{\"id\":\"many-" + std::to_string(i) + "\"}");
    }
    std::printf("(b) a keystroke to its echo while 30 other tabs start, beside the keystroke alone\n");
    print("keystroke during 30 starts", during, quiet);
  }

  // (c) 300 bookmarks, with and without their secrets
  std::printf("(c) 300 bookmarks with a password and a key each, beside the same bookmarks without secrets\n");
  std::vector<double> read_ours, read_peer, touch_ours, touch_peer, touch_held, save_held, delete_held, alone;
  for (bool secrets : {false, true}) {
    Driver d(home / (secrets ? "with-secrets" : "without"));
    std::vector<int> saves;
    for (int i = 0; i < 300; ++i)
      saves.push_back(d.send("save_connection", "{\"connection\":" + bookmark(i, secrets) + "}"));
    for (int id : saves) d.wait_reply(id);
    for (int r = 0; r < rounds; ++r) {
      (secrets ? read_ours : read_peer).push_back(d.call_ms("get_connections", "{}"));
      (secrets ? touch_ours : touch_peer)
          .push_back(d.call_ms("touch_connection", "{\"id\":\"bm-7\",\"timestamp\":" + std::to_string(100 + r) + "}"));
      if (!secrets) continue;
      alone.push_back(d.held_ms("get_version_info", "{}"));
      touch_held.push_back(d.held_ms("touch_connection", "{\"id\":\"bm-8\",\"timestamp\":" + std::to_string(200 + r) + "}"));
      save_held.push_back(d.held_ms("save_connection", "{\"connection\":" + bookmark(400 + r, true) + "}"));
      delete_held.push_back(d.held_ms("delete_connection", "{\"id\":\"bm-" + std::to_string(400 + r) + "\"}"));
    }
  }
  print("get_connections, answered", read_ours, read_peer);
  print("touch_connection, answered", touch_ours, touch_peer);
  std::printf("(a) the delivering thread held by a bookmark command (300 bookmarks), beside a trivial command alone\n");
  print("touch_connection", touch_held, alone);
  print("save_connection", save_held, alone);
  print("delete_connection", delete_held, alone);
  std::error_code ec;
  fs::remove_all(home, ec);
  return 0;
}
