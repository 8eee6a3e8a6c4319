/*
 * Prints each distinct start-up mark once, with its time; the two-argument overload joins its
 * texts and hands them to the other, which remembers what was printed.
 */
#include "base/startup_trace.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

namespace velnorix {
namespace {

bool tracing() {
  static const bool on = std::getenv("VELNORIX_TRACE_STARTUP") != nullptr;
  return on;
}

}  // namespace

void startup_mark(std::string_view mark, std::string_view detail) {
  if (!tracing()) return;
  std::string joined(mark);
  joined += ' ';
  joined += detail;
  startup_mark(joined);
}

void startup_mark(std::string_view mark) {
  if (!tracing()) return;
  // Read before taking the lock, so waiting for another thread's print does not delay the recorded
  // time.
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  static std::mutex mutex;
  static std::set<std::string, std::less<>> passed;
  std::lock_guard lock(mutex);
  if (passed.contains(mark)) return;
  passed.emplace(mark);
  // Nanoseconds become six zero-padded digits: 42000 ns prints as .000042.
  std::fprintf(stderr, "velnorix-startup %.*s %lld.%06ld\n", static_cast<int>(mark.size()), mark.data(),
               static_cast<long long>(now.tv_sec), now.tv_nsec / 1000);
  std::fflush(stderr);
}

}  // namespace velnorix
