// The cost of appending one chunk to a session log on the window's thread:
// through OpenLogs (the file held open, as append_to_log does now) beside
// opening, checking and closing the file for each chunk (making sure of its
// folders first), in the same run, for chunk sizes from a line to a joined
// run of output. Rounds alternate which goes first, after a warm-up of each.
// Usage: session_log_bench [MiB per round, default 64] [rounds, default 5]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "logs/open_logs.h"
#include "platform/files.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Seconds to append `total` bytes in chunks of `chunk` bytes.
template <class Append>
double round_of(const fs::path& file, std::size_t total, const std::string& chunk, Append&& append) {
  std::error_code ec;
  fs::remove(file, ec);
  const auto start = Clock::now();
  for (std::size_t done = 0; done < total; done += chunk.size())
    if (!append(file, chunk)) {
      std::fprintf(stderr, "session_log_bench: an append failed\n");
      std::exit(1);
    }
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  if (fs::file_size(file, ec) < total) {
    std::fprintf(stderr, "session_log_bench: the log is short\n");
    std::exit(1);
  }
  return secs;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::size_t total = (argc > 1 ? static_cast<std::size_t>(std::atol(argv[1])) : 64) << 20;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  char pattern[] = "/tmp/velnorix-log-bench.XXXXXX";
  const fs::path dir = ::mkdtemp(pattern);
  // A log below a few folders, as a tab's log path usually is.
  const fs::path file = dir / "home" / "Velnorix" / "logs" / "tab.log";

  velnorix::logs::OpenLogs open_logs;
  auto held = [&](const fs::path& path, const std::string& chunk) { return bool(open_logs.append(path, chunk)); };
  auto reopened = [](const fs::path& path, const std::string& chunk) {
    if (!velnorix::platform::ensure_directory(path.parent_path())) return false;
    return bool(velnorix::platform::append_to_file(path, chunk));
  };

  std::printf("session log appends (%zu MiB per round, %d interleaved rounds after a warm-up, medians):\n",
              total >> 20, rounds);
  for (std::size_t size : {256u, 4096u, 65536u}) {
    const std::string chunk(size, 'x');
    round_of(file, total / 8, chunk, held);
    round_of(file, total / 8, chunk, reopened);
    std::vector<double> held_secs, reopened_secs, ratios;
    for (int r = 0; r < rounds; ++r) {
      double h, o;
      if (r % 2 == 0) {
        h = round_of(file, total, chunk, held);
        o = round_of(file, total, chunk, reopened);
      } else {
        o = round_of(file, total, chunk, reopened);
        h = round_of(file, total, chunk, held);
      }
      held_secs.push_back(h);
      reopened_secs.push_back(o);
      ratios.push_back(o / h);
    }
    const double chunks = static_cast<double>(total / size);
    std::printf("  %6zu-byte chunks: held open %7.2f us per chunk, reopened %7.2f us per chunk;"
                " time reopened / held min %.2f median %.2f max %.2f\n",
                size, median(held_secs) / chunks * 1e6, median(reopened_secs) / chunks * 1e6,
                *std::min_element(ratios.begin(), ratios.end()), median(ratios),
                *std::max_element(ratios.begin(), ratios.end()));
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
