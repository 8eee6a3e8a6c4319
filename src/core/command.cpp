#include "core/command.h"

#include <atomic>
#include <memory>

namespace velnorix {
namespace {

struct OnceState {
  std::string cmd;
  Reply send;
  std::atomic<bool> answered{false};

  OnceState(std::string c, Reply s) : cmd(std::move(c)), send(std::move(s)) {}
  OnceState(const OnceState&) = delete;
  OnceState& operator=(const OnceState&) = delete;

  void answer(bool ok, std::string json) {
    if (answered.exchange(true)) return;
    send(ok, std::move(json));
  }
  ~OnceState() { answer(false, json::json_string("Command " + cmd + " ended without an answer").text); }
};

}  // namespace

void send_answer(const Reply& reply, Answer outcome) {
  if (outcome) reply(true, std::move(outcome).value().text);
  // An error may quote an argument, which may hold bytes that are not
  // UTF-8 (a remote file name): they stay valid JSON.
  else reply(false, json::json_byte_string(outcome.err().text).text);
}

Reply answer_once(std::string cmd, Reply send) {
  auto state = std::make_shared<OnceState>(std::move(cmd), std::move(send));
  return [state](bool ok, std::string json) { state->answer(ok, std::move(json)); };
}

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

}  // namespace velnorix
