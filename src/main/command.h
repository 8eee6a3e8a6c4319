#pragma once
// What a command body returns and how the host hands an invocation over.
#include <asio/awaitable.hpp>
#include <functional>
#include <string>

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
};

}  // namespace velnorix
