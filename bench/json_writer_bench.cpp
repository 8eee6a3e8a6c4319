// Writing one "pty-output" payload: our event writer against nlohmann-json's
// dump() of the same {"id","data"} object (ordered_json, so the keys keep
// the payload's order), in the same run, over 4 KiB and 64 KiB of the kind
// of text a terminal session produces, in alternating rounds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/events.h"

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
// 4 KiB is the size of one read, so of most real output events; 64 KiB shows
// the writer's speed on long runs.
constexpr std::size_t kSizes[] = {4 * 1024, 64 * 1024};
constexpr int kRounds = 7;

const std::string& data(std::size_t size) {
  static std::map<std::size_t, std::string> cache;
  auto it = cache.find(size);
  if (it == cache.end()) it = cache.emplace(size, terminal_output(size)).first;
  return it->second;
}

void velnorix_pty_output_event(benchmark::State& state, std::size_t size) {
  const std::string& d = data(size);
  for (auto _ : state) {
    auto payload = velnorix::pty_output_event(kId, d);
    benchmark::DoNotOptimize(payload.text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(d.size()));
}

void nlohmann_dump(benchmark::State& state, std::size_t size) {
  const nlohmann::ordered_json object = {{"id", kId}, {"data", data(size)}};
  for (auto _ : state) {
    std::string payload = object.dump();
    benchmark::DoNotOptimize(payload.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(data(size).size()));
}

// One measurement: which side, which payload size, which round (0 is the
// warm-up, not counted).
struct Slot {
  bool ours;
  std::size_t size;
  int round;
};

// Keeps the console output and remembers each run's bytes per second, so the
// paired ratios can be printed once every round has run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(const std::map<std::string, Slot>& slots) : slots_(slots) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto rate = run.counters.find("bytes_per_second");
      auto slot = slots_.find(run.run_name.function_name);
      if (rate == run.counters.end() || slot == slots_.end() || slot->second.round == 0) continue;
      auto& pair = rates_[{slot->second.size, slot->second.round}];
      (slot->second.ours ? pair.first : pair.second) = rate->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Paired ratios ours / peer of one size, and the two sides' rates.
  void summary(std::size_t size, std::vector<double>& ratios, std::vector<double>& ours,
               std::vector<double>& peer) const {
    for (const auto& [key, pair] : rates_) {
      if (key.first != size || pair.first <= 0 || pair.second <= 0) continue;
      ratios.push_back(pair.first / pair.second);
      ours.push_back(pair.first);
      peer.push_back(pair.second);
    }
  }

 private:
  const std::map<std::string, Slot>& slots_;
  std::map<std::pair<std::size_t, int>, std::pair<double, double>> rates_;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // The two payloads must agree byte for byte, or the comparison is void.
  for (std::size_t size : kSizes) {
    const std::string ours = velnorix::pty_output_event(kId, data(size)).text;
    const std::string peer = nlohmann::ordered_json({{"id", kId}, {"data", data(size)}}).dump();
    if (ours != peer) {
      std::fprintf(stderr, "json_writer_bench: payloads differ (%zu vs %zu bytes)\n", ours.size(), peer.size());
      return 1;
    }
  }

  // Registered in the order they run: round by round, each size's two sides
  // one right after the other, so a change in the machine's load hits both
  // halves of a pair alike.
  std::map<std::string, Slot> slots;
  for (int round = 0; round <= kRounds; ++round) {
    for (std::size_t size : kSizes) {
      for (bool ours : {true, false}) {
        const std::string name = std::string(ours ? "velnorix_pty_output_event" : "nlohmann_dump") + "/" +
                                 std::to_string(size) + (round == 0 ? "/warm-up" : "/round:" + std::to_string(round));
        slots.emplace(name, Slot{ours, size, round});
        auto* b = ours ? benchmark::RegisterBenchmark(name.c_str(), velnorix_pty_output_event, size)
                       : benchmark::RegisterBenchmark(name.c_str(), nlohmann_dump, size);
        b->MinTime(0.2);
      }
    }
  }

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter(slots);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("pty-output payload, velnorix against nlohmann-json dump (%d interleaved rounds after a warm-up):\n",
              kRounds);
  for (std::size_t size : kSizes) {
    std::vector<double> ratios, ours, peer;
    reporter.summary(size, ratios, ours, peer);
    if (ratios.empty()) continue;
    std::printf("  %6zu bytes: velnorix %6.0f MiB/s, nlohmann %6.0f MiB/s (medians); ratio min %.2fx  median %.2fx  "
                "max %.2fx\n",
                size, median(ours) / (1024 * 1024), median(peer) / (1024 * 1024),
                *std::min_element(ratios.begin(), ratios.end()), median(ratios),
                *std::max_element(ratios.begin(), ratios.end()));
  }
  return 0;
}
