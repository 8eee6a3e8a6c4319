#pragma once
// The bodies of the commands every session kind has, written once over the
// kind's SessionTable: a kind's start, write, resize and close commands keep
// their own names, arguments and texts and hand them to these. What differs
// between the kinds is behind SessionLink: how input is sent (at once, or
// waiting for the line or for room) and whether a size means anything.
#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "core/command.h"
#include "core/invocation_order.h"
#include "core/session_table.h"
#include "json/json_text.h"

namespace velnorix {

// The part of a start every kind shares: the start of `id` is registered
// in the table (`cancel` runs should a close or a newer start reach it
// first), `open_peer(start)` makes the kind's session (its peer opened, its
// input the start's queue) or answers why it could not, and the session then
// takes the id's place, the one it replaces closed first. A session already
// under the id runs on until then, so a start that fails leaves the tab its
// old session and the id as it found it; a start closed or superseded while
// it opened has its new session closed and answers `cancelled_text`.
//
// Everything is taken by reference, to the caller's named values: GCC 12
// destroys a temporary with a destructor of its own (a capturing lambda, a
// text) in a co_await expression twice.
template <class Session, class OpenPeer>
asio::awaitable<Result<std::shared_ptr<Session>>> start_session(SessionTable<Session>& table, const std::string& id,
                                                                InvocationStamp stamp,
                                                                const std::function<void()>& cancel,
                                                                const std::string& cancelled_text,
                                                                OpenPeer& open_peer) {
  auto start = table.begin(id, cancel, stamp);
  Result<std::shared_ptr<Session>> session = co_await open_peer(start);
  if (!session) {
    table.abandon(start);
    co_return std::move(session).err();
  }
  if (!table.open(start, session.value())) co_return error(cancelled_text);
  co_return session;
}

// Hands `data` to the id's open session; `not_found` answers an id without
// one.
template <class Session>
AsyncAnswer write_session_input(const SessionTable<Session>& table, const std::string& id, std::string data,
                                std::string_view not_found) {
  // Only the look-up touches the table: a session that waits for its peer
  // must not hold up the other sessions' commands, or its own close.
  std::shared_ptr<Session> session = table.find(id);
  if (!session) co_return error(std::string(not_found));
  if (Status sent = co_await session->send(std::move(data)); !sent) co_return std::move(sent).err();
  co_return json::json_null();
}

// Gives the id's open session a new size. An id without a session answers
// `not_found`, or nothing at all where that is none (a size that comes
// after its tab's session ended is of no matter).
template <class Session>
AsyncAnswer resize_session(const SessionTable<Session>& table, const std::string& id, std::uint32_t cols,
                           std::uint32_t rows, std::optional<std::string_view> not_found) {
  std::shared_ptr<Session> session = table.find(id);
  if (!session) {
    if (not_found) co_return error(std::string(*not_found));
    co_return json::json_null();
  }
  if (Status resized = co_await session->resize(cols, rows); !resized) co_return std::move(resized).err();
  co_return json::json_null();
}

// Ends whatever the id has that was started before this close was handed
// in; it never fails.
template <class Session>
AsyncAnswer close_session(SessionTable<Session>& table, InvocationStamp stamp, const std::string& id) {
  table.close(id, stamp);
  co_return json::json_null();
}

}  // namespace velnorix
