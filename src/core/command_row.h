#pragma once
// One command the page can invoke, as one row in the subsystem that owns its
// body: its name, where it runs, its JSON keys in reading order, and the body.
// The argument types are the body's own parameter types, so a row and its
// body cannot disagree at run time.
//
// A subsystem adds a command with one row in its commands.cpp:
//
//   Answer resize_pty(local::LocalState& state, const std::string& id, std::uint16_t cols, std::uint16_t rows);
//
//   std::vector<CommandRow> command_rows() {
//     return {
//         sync_command<&resize_pty>("resize_pty", {"id", "cols", "rows"}),
//         async_command<&write_telnet_input>("write_telnet_input", {"id", "data"}).in_session_order(),
//         sync_command<&start_pty>("start_pty", {"cols", "rows", "id", "cwd"}).closed_by("close_pty"),
//         credential_command<&get_connections_command>("get_connections"),
//     };
//   }
//
// Parameters, in this order:
// - injected ones first: `AppHandle&` gets the application, an
//   `InvocationStamp` the invocation's place in the order of all
//   invocations (core/invocation_order.h), any other non-const lvalue
//   reference `T&` the managed state of type T;
// - then one JSON key per parameter, read as its type by ArgReader<type>
//   (core/arg_reader.h; records and enumerations have their reader beside
//   their type). `std::optional<T>` keys may be absent or null.
// These fail to compile: a key count that differs from the JSON parameters,
// an injected parameter after a JSON one, a parameter type without a reader,
// a sync body that does not return Answer, an async one that does not return
// AsyncAnswer. The names of the keys are not checked against the parameters:
// keep them in the parameters' order.
//
// Where a row runs (Run):
// - Sync: on the thread that delivered the invocation (the window's).
// - Async: as a task on the runtime; `in_session_order()` queues it behind
//   the earlier ordered commands of the same session id (input), and
//   `in_session_order(lane)` behind those of that lane alone (resizes, which
//   must not wait behind input that waits for room).
// - CredentialWorker: on the one serial worker of the runtime, in invocation
//   order. Every command that may reach the credential store runs there, so
//   a locked keyring never holds up the window.
// - FileWorker: on the one file-writing worker of the runtime, in
//   invocation order, answered once the body has returned. The delivering
//   thread waits while Runtime::kFileBacklog invocations are already
//   queued there, so a flood of appends holds a bounded amount of memory.
#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/app_handle.h"
#include "core/arg_reader.h"
#include "core/command.h"
#include "core/invocation_order.h"

namespace velnorix {

enum class Run { Sync, Async, CredentialWorker, FileWorker };

// Input and resize commands of one session must take effect in the order
// they were invoked; these are queued per session id.
enum class Order { Free, PerSession };

struct CommandRow {
  using SyncCall = Answer (*)(AppHandle&, const CommandRow&, const json::Value& args, InvocationStamp stamp);
  using AsyncCall = AsyncAnswer (*)(AppHandle&, const CommandRow&, const json::Value& args, InvocationStamp stamp);

  std::string_view name;
  Run run = Run::Sync;
  std::vector<std::string_view> keys;  // JSON keys, in reading order
  // Reads the arguments and runs the body: sync_call for Sync,
  // CredentialWorker and FileWorker rows, async_call for Async ones.
  SyncCall sync_call = nullptr;
  AsyncCall async_call = nullptr;
  Order order = Order::Free;
  // The session's queue a PerSession row goes through; "" is the input's.
  std::string_view order_lane;
  // On a start command: the command, taking the same `id`, that ends what
  // it started. Hosts use it to close every session at their end.
  std::string_view close_command;

  CommandRow in_session_order(std::string_view lane = {}) && {
    order = Order::PerSession;
    order_lane = lane;
    return std::move(*this);
  }
  CommandRow closed_by(std::string_view close) && {
    close_command = close;
    return std::move(*this);
  }
};

namespace row_detail {

template <class F>
struct Signature;
template <class R, class... P>
struct Signature<R (*)(P...)> {
  using Return = R;
  using Params = std::tuple<P...>;
  static constexpr bool kInjected[] = {(std::is_same_v<P, InvocationStamp> ||
                                        (std::is_lvalue_reference_v<P> &&
                                         !std::is_const_v<std::remove_reference_t<P>>))...,
                                       false};
};
template <class R, class... P>
struct Signature<R (*)(P...) noexcept> : Signature<R (*)(P...)> {};

template <class Sig>
constexpr std::size_t leading_injected() {
  std::size_t n = 0;
  while (Sig::kInjected[n]) ++n;
  return n;
}

template <class Sig>
constexpr bool injected_only_first() {
  constexpr std::size_t total = std::tuple_size_v<typename Sig::Params>;
  for (std::size_t i = leading_injected<Sig>(); i < total; ++i)
    if (Sig::kInjected[i]) return false;
  return true;
}

template <class P>
P inject(AppHandle& app, InvocationStamp stamp) {
  using T = std::remove_reference_t<P>;
  if constexpr (std::is_same_v<P, InvocationStamp>) return stamp;
  else if constexpr (std::is_same_v<T, AppHandle>) return app;
  else return app.state<T>();
}

// A body bound to its parameter types: reads its keys, then calls it with
// the injected parameters and the values read.
template <auto Body>
struct Bound {
  using Sig = Signature<decltype(Body)>;
  using Return = typename Sig::Return;
  using Params = typename Sig::Params;
  static_assert(injected_only_first<Sig>(),
                "injected parameters (AppHandle&, a state&) come before the JSON arguments");
  static constexpr std::size_t kInjected = leading_injected<Sig>();
  static constexpr std::size_t kKeys = std::tuple_size_v<Params> - kInjected;

  template <std::size_t I>
  using Param = std::tuple_element_t<I, Params>;
  template <std::size_t K>
  using KeyType = std::remove_cvref_t<Param<kInjected + K>>;

  template <std::size_t... K>
  static auto values_of(std::index_sequence<K...>) -> std::tuple<std::optional<KeyType<K>>...>;
  using Values = decltype(values_of(std::make_index_sequence<kKeys>()));

  // Reads every key in order; the first failure ends the reading.
  static std::optional<Error> read(const CommandRow& row, const json::Value& args, Values& values) {
    return read_keys(row, args, values, std::make_index_sequence<kKeys>());
  }

  static Return call(AppHandle& app, InvocationStamp stamp, Values& values) {
    return call_with(app, stamp, values, std::make_index_sequence<kInjected>(), std::make_index_sequence<kKeys>());
  }

 private:
  template <std::size_t... K>
  static std::optional<Error> read_keys([[maybe_unused]] const CommandRow& row, [[maybe_unused]] const json::Value& args,
                                        [[maybe_unused]] Values& values, std::index_sequence<K...>) {
    std::optional<Error> failure;
    static_cast<void>((read_key<K>(row, args, values, failure) && ...));
    return failure;
  }
  template <std::size_t K>
  static bool read_key(const CommandRow& row, const json::Value& args, Values& values, std::optional<Error>& failure) {
    auto value = read_argument<KeyType<K>>(row.name, row.keys[K], args);
    if (!value) {
      failure = std::move(value).err();
      return false;
    }
    std::get<K>(values).emplace(std::move(value).value());
    return true;
  }
  template <std::size_t... I, std::size_t... K>
  static Return call_with(AppHandle& app, [[maybe_unused]] InvocationStamp stamp, [[maybe_unused]] Values& values,
                          std::index_sequence<I...>, std::index_sequence<K...>) {
    return Body(inject<Param<I>>(app, stamp)..., std::move(*std::get<K>(values))...);
  }
};

template <auto Body>
Answer call_sync(AppHandle& app, const CommandRow& row, const json::Value& args, InvocationStamp stamp) {
  typename Bound<Body>::Values values;
  if (auto failure = Bound<Body>::read(row, args, values)) return std::move(*failure);
  return Bound<Body>::call(app, stamp, values);
}

// `row` and `args` must outlive the task (rows live in a static table; the
// dispatcher's task owns the invocation).
template <auto Body>
AsyncAnswer call_async(AppHandle& app, const CommandRow& row, const json::Value& args, InvocationStamp stamp) {
  typename Bound<Body>::Values values;
  if (auto failure = Bound<Body>::read(row, args, values)) co_return std::move(*failure);
  AsyncAnswer body = Bound<Body>::call(app, stamp, values);
  co_return co_await std::move(body);
}

template <Run run, auto Body, std::size_t N>
CommandRow make_row(std::string_view name, const std::string_view* keys) {
  using B = Bound<Body>;
  static_assert(N == B::kKeys, "a command row names one JSON key per non-injected parameter of its body");
  CommandRow row;
  row.name = name;
  row.run = run;
  row.keys.assign(keys, keys + N);
  if constexpr (run == Run::Async) {
    static_assert(std::is_same_v<typename B::Return, AsyncAnswer>, "an async command's body returns AsyncAnswer");
    row.async_call = &call_async<Body>;
  } else {
    static_assert(std::is_same_v<typename B::Return, Answer>, "a sync command's body returns Answer");
    row.sync_call = &call_sync<Body>;
  }
  return row;
}

}  // namespace row_detail

template <auto Body>
CommandRow sync_command(std::string_view name) {
  return row_detail::make_row<Run::Sync, Body, 0>(name, nullptr);
}
template <auto Body, std::size_t N>
CommandRow sync_command(std::string_view name, const std::string_view (&keys)[N]) {
  return row_detail::make_row<Run::Sync, Body, N>(name, keys);
}

template <auto Body>
CommandRow async_command(std::string_view name) {
  return row_detail::make_row<Run::Async, Body, 0>(name, nullptr);
}
template <auto Body, std::size_t N>
CommandRow async_command(std::string_view name, const std::string_view (&keys)[N]) {
  return row_detail::make_row<Run::Async, Body, N>(name, keys);
}

template <auto Body>
CommandRow credential_command(std::string_view name) {
  return row_detail::make_row<Run::CredentialWorker, Body, 0>(name, nullptr);
}
template <auto Body, std::size_t N>
CommandRow credential_command(std::string_view name, const std::string_view (&keys)[N]) {
  return row_detail::make_row<Run::CredentialWorker, Body, N>(name, keys);
}

template <auto Body>
CommandRow file_command(std::string_view name) {
  return row_detail::make_row<Run::FileWorker, Body, 0>(name, nullptr);
}
template <auto Body, std::size_t N>
CommandRow file_command(std::string_view name, const std::string_view (&keys)[N]) {
  return row_detail::make_row<Run::FileWorker, Body, N>(name, keys);
}

}  // namespace velnorix
