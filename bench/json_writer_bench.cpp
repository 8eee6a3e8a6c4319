// Writing one "pty-output" payload: our event writer against nlohmann-json's
// dump() of the same {"id","data"} object (ordered_json, so the keys keep
// the payload's order), in the same run, over 64 KiB of
// the kind of text a terminal session produces.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "main/events.h"

namespace {

// Prompt lines, coloured ls-style listings, progress bars redrawn with CR,
// box drawing and accented names: mostly clean ASCII runs broken by ESC,
// CR/LF and tabs, with some multi-byte UTF-8.
std::string terminal_output(std::size_t size) {
  static const char* const kPieces[] = {
      "\x1b[1;32muser@host\x1b[0m:\x1b[1;34m~/src/project\x1b[0m$ ",
      "ls -la\r\n",
      "drwxr-xr-x  5 user user  4096 Mar 19 22:24 \x1b[1;34mbuild\x1b[0m\r\n",
      "-rw-r--r--  1 user user 12873 Mar 19 22:20 main.cpp\r\n",
      "\tcompiling translation unit\t[ 42%]\r",
      "\x1b[2K\x1b[1G",
      "r\xc3\xa9sum\xc3\xa9_na\xc3\xafve.txt  ",
      "\xe2\x94\x82 \xe2\x9c\x93 passed \xe2\x94\x82\r\n",
      "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e ",
      "warning: unused variable 'count' [-Wunused-variable]\r\n",
      "\x1b[33m[ reconnecting in 5 s ]\x1b[0m\r\n",
      "    return std::string(buffer, length);\r\n",
  };
  std::string out;
  out.reserve(size + 128);
  unsigned state = 12345;
  while (out.size() < size) {
    state = state * 1103515245u + 12345u;
    out += kPieces[(state >> 16) % std::size(kPieces)];
  }
  // Cut back to a whole piece boundary that is still valid UTF-8: drop the
  // tail bytes of a partial sequence.
  out.resize(size);
  while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
  if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) out.pop_back();
  return out;
}

const std::string kId = "tab-17";
const std::string& data() {
  static const std::string d = terminal_output(64 * 1024);
  return d;
}

void BM_velnorix_pty_output_event(benchmark::State& state) {
  for (auto _ : state) {
    auto payload = velnorix::pty_output_event(kId, data());
    benchmark::DoNotOptimize(payload.text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data().size()));
}
BENCHMARK(BM_velnorix_pty_output_event);

void BM_nlohmann_dump(benchmark::State& state) {
  const nlohmann::ordered_json object = {{"id", kId}, {"data", data()}};
  for (auto _ : state) {
    std::string payload = object.dump();
    benchmark::DoNotOptimize(payload.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data().size()));
}
BENCHMARK(BM_nlohmann_dump);

// Keeps the console output and remembers each run's bytes per second, so the
// ratio can be printed once both have run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) rates_[run.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double rate(const std::string& name) const {
    auto it = rates_.find(name);
    return it == rates_.end() ? 0.0 : it->second;
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  // The two payloads must agree byte for byte, or the comparison is void.
  const std::string ours = velnorix::pty_output_event(kId, data()).text;
  const std::string peer = nlohmann::ordered_json({{"id", kId}, {"data", data()}}).dump();
  if (ours != peer) {
    std::fprintf(stderr, "json_writer_bench: payloads differ (%zu vs %zu bytes)\n", ours.size(), peer.size());
    return 1;
  }

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const double ours_rate = reporter.rate("BM_velnorix_pty_output_event");
  const double peer_rate = reporter.rate("BM_nlohmann_dump");
  if (ours_rate > 0 && peer_rate > 0) {
    std::printf("pty-output payload of %zu bytes: velnorix %.0f MiB/s, nlohmann-json dump %.0f MiB/s, ratio %.2fx\n",
                data().size(), ours_rate / (1024 * 1024), peer_rate / (1024 * 1024), ours_rate / peer_rate);
  }
  return 0;
}
