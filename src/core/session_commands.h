#pragma once
// The bodies of the commands every session kind has, written once over the
// kind's SessionTable: a kind's write, resize and close commands keep their
// own names, arguments and texts and hand them to these. What differs
// between the kinds is behind SessionLink: how input is sent (at once, or
// waiting for the line or for room) and whether a size means anything.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/command.h"
#include "core/invocation_order.h"
#include "core/session_table.h"
#include "json/json_text.h"

namespace velnorix {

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
