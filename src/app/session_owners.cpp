/*
 * Remembers which window started each session, keyed by the command that closes it and the session
 * id, so a vanished window's sessions can be closed through the dispatcher.
 */
#include "app/session_owners.h"

#include "app/dispatcher.h"

namespace velnorix {
namespace {

const std::string* session_id(const json::Value& args) {
  const json::Value* id = args.find("id");
  return id && id->is_string() ? &id->as_string() : nullptr;
}

}  // namespace

void SessionOwners::note(std::string_view window, const CommandRow& row, const json::Value& args) {
  if (window.empty()) return;
  const std::string* id = session_id(args);
  if (!id) return;
  if (!row.close_command.empty()) {
    owners_[{std::string(row.close_command), *id}] = std::string(window);
    return;
  }
  // This row may itself be a close command, so its own name is tried as the key. If A starts id 7
  // and then B does, A's close leaves B's entry.
  auto it = owners_.find(std::pair<std::string, std::string>{std::string(row.name), *id});
  if (it != owners_.end() && it->second == window) owners_.erase(it);
}

std::vector<SessionOwners::Close> SessionOwners::release(std::string_view window) {
  std::vector<Close> out;
  for (auto it = owners_.begin(); it != owners_.end();) {
    if (it->second == window) {
      // Copied before erase destroys the key; map order sorts the result by command, then id.
      out.push_back(Close{it->first.first, it->first.second});
      it = owners_.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

void close_sessions(AppHandle& app, const std::vector<SessionOwners::Close>& closes) {
  for (const auto& close : closes) {
    json::Object args;
    args.emplace("id", json::Value(close.id));
    (void)dispatch_command(app, Invocation{close.command, json::Value(std::move(args)), [](bool, std::string) {}});
  }
}

}  // namespace velnorix
