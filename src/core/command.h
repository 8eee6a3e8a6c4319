#pragma once
// What a command body returns, how the host hands an invocation over, and
// how an outcome becomes the answer the page or the headless host receives.
#include <asio/awaitable.hpp>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/json_text.h"
#include "json/value.h"

namespace velnorix {

// A body's outcome: its result as compact JSON, or its error text.
using Answer = Result<json::JsonText>;
using AsyncAnswer = asio::awaitable<Answer>;

// Answers one invocation exactly once, from any thread. `json` is the result
// as compact JSON when `ok`, else the error text as a JSON string.
using Reply = std::function<void(bool ok, std::string json)>;

struct Invocation {
  std::string name;
  json::Value args;  // normally an object; anything else holds no keys
  Reply reply;
  // The label of the window whose page invoked it; empty from a host
  // without windows.
  std::string window;
};

// Passes an outcome to `reply`: the result as it is, an error as its text in
// a JSON string.
void send_answer(const Reply& reply, Answer outcome);

// A reply that passes on only its first answer. When its last copy goes
// away unanswered (a body that never answered, a task torn down), it answers
// the error "Command " + cmd + " ended without an answer", so no caller is
// left waiting.
Reply answer_once(std::string cmd, Reply send);

// "Command " + name + " not found": the answer to a name nobody knows.
std::string not_found_text(std::string_view name);

}  // namespace velnorix
