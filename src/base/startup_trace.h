#pragma once
// Marks on the road from the program's start to its first prompt, for
// finding where start-up time goes. Off unless the environment variable
// VELNORIX_TRACE_STARTUP is set (the window benchmark sets it); then the
// first time each mark is passed, one line goes to standard error:
//   velnorix-startup <mark> <seconds on CLOCK_MONOTONIC>
// so a tool that started the program can set the marks against its own
// clock. Any thread.
#include <string_view>

namespace velnorix {

void startup_mark(std::string_view mark);
// The mark "<mark> <detail>", joined only while tracing.
void startup_mark(std::string_view mark, std::string_view detail);

}  // namespace velnorix
