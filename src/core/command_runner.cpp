#include "core/command_runner.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <exception>
#include <memory>

#include "base/input_limit.h"
#include "core/runtime.h"
#include "core/session_order.h"

namespace velnorix {
namespace {

// An exception out of a body is a fault of ours; the invocation still gets
// exactly one answer.
std::string fault_text(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return std::string("internal error: ") + ex.what();
  } catch (...) {
    return "internal error";
  }
}

void run_sync(AppHandle& app, const CommandRow& row, const Invocation& invocation) {
  Answer outcome = error("");
  try {
    // Sync and credential rows already run in the order of the calls.
    outcome = row.sync_call(app, row, invocation.args, InvocationStamp{});
  } catch (...) {
    outcome = error(fault_text(std::current_exception()));
  }
  send_answer(invocation.reply, std::move(outcome));
}

asio::awaitable<void> run_async(AppHandle& app, const CommandRow& row, Invocation invocation, InvocationStamp stamp) {
  Answer outcome = error("");
  try {
    // Arguments are read inside the task, so their errors are answered from it.
    outcome = co_await row.async_call(app, row, invocation.args, stamp);
  } catch (...) {
    outcome = error(fault_text(std::current_exception()));
  }
  // A start that ended before it reached its table (a bad argument) is no
  // longer on its way.
  stamp.arrived();
  send_answer(invocation.reply, std::move(outcome));
}

}  // namespace

void run_command(AppHandle& app, const CommandRow& row, Invocation invocation) {
  switch (row.run) {
    case Run::Sync:
      run_sync(app, row, invocation);
      return;
    case Run::CredentialWorker: {
      // Handed over in the order of the calls; the strand keeps that order.
      auto shared = std::make_shared<Invocation>(std::move(invocation));
      asio::post(app.runtime().credential_worker(), [&app, &row, shared] { run_sync(app, row, *shared); });
      return;
    }
    case Run::FileWorker: {
      // The place is taken here, before the hand-over, so the order of the
      // calls is the order of the queue.
      Runtime& runtime = app.runtime();
      runtime.file_room().acquire();
      auto shared = std::make_shared<Invocation>(std::move(invocation));
      asio::post(runtime.file_worker(), [&app, &row, &runtime, shared] {
        run_sync(app, row, *shared);
        runtime.file_room().release();
      });
      return;
    }
    case Run::Async: break;
  }
  // Stamped here, where invocations arrive one after another, because the
  // tasks below may run in any order.
  const InvocationStamp stamp = app.runtime().invocation_order().stamp(!row.close_command.empty());

  if (row.order == Order::PerSession) {
    // Route by the id as sent; a missing or bad id is reported by the
    // argument reading inside the task like any other argument error.
    const json::Value* id = invocation.args.find("id");
    if (id && id->is_string()) {
      // Each lane of a session has a queue of its own.
      const std::string queue = SessionOrder::queue_name(row.order_lane, id->as_string());
      // The id was found, so the arguments are an object.
      auto& fields = invocation.args.as_object();
      const auto data_field = fields.find("data");
      json::Value* data = data_field == fields.end() ? nullptr : &data_field->second;
      if (data && data->is_string()) {
        // Input the lane's home writes at once needs no task: nothing of the
        // session waits before it (core/session_order.h).
        const std::size_t taken = app.runtime().session_order().write_direct(queue, data->as_string());
        if (taken == data->as_string().size() && taken > 0) {
          stamp.arrived();
          send_answer(invocation.reply, json::json_null());
          return;
        }
        if (taken > 0) data->as_string().erase(0, taken);
      }
      // The input it carries counts against the session's limit while it waits.
      const std::size_t input_bytes = data && data->is_string() ? data->as_string().size() : 0;
      auto shared = std::make_shared<Invocation>(std::move(invocation));
      const bool queued = app.runtime().session_order().submit(
          queue,
          [&app, &row, shared, stamp]() -> asio::awaitable<void> {
            co_await run_async(app, row, std::move(*shared), stamp);
          },
          input_bytes);
      if (!queued) {
        stamp.arrived();
        send_answer(shared->reply, error(input_full_text()));
      }
      return;
    }
  }
  asio::co_spawn(app.runtime().io(), run_async(app, row, std::move(invocation), stamp), asio::detached);
}

}  // namespace velnorix
