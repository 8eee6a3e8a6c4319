#pragma once
// Runs one invocation of a command row where the row says (core/command_row.h)
// and answers it exactly once: with the first argument error, the body's
// outcome, or "internal error" for an exception out of the body.
#include "core/app_handle.h"
#include "core/command.h"
#include "core/command_row.h"

namespace velnorix {

// Call on the thread that delivers invocations (the main thread): sync rows
// run before this returns, every other row only is handed over (a FileWorker
// row once the worker has room for it). `row` must outlive the run.
void run_command(AppHandle& app, const CommandRow& row, Invocation invocation);

}  // namespace velnorix
