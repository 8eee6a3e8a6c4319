#include "ssh/state.h"

namespace velnorix::ssh {

std::string_view reconnect_type_text(ReconnectType type) {
  return kReconnectTypeNames[static_cast<std::size_t>(type)];
}

std::optional<ReconnectType> reconnect_type_from_text(std::string_view text) {
  for (std::size_t i = 0; i < std::size(kReconnectTypeNames); ++i)
    if (kReconnectTypeNames[i] == text) return static_cast<ReconnectType>(i);
  return std::nullopt;
}

std::optional<std::string_view> multiplexer_tool(ReconnectType type) {
  if (type == ReconnectType::Screen || type == ReconnectType::Tmux) return reconnect_type_text(type);
  return std::nullopt;
}

SshSessionRecord new_session_record(std::string_view id, std::string host, std::string user,
                                    std::optional<std::string> password, std::optional<std::string> private_key,
                                    std::uint32_t cols, std::uint32_t rows, std::uint16_t port, ReconnectType type) {
  SshSessionRecord record;
  record.host = std::move(host);
  record.user = std::move(user);
  record.multiplexer_session_name = "vn-" + std::string(id);
  record.password = std::move(password);
  record.private_key = std::move(private_key);
  record.cols = cols;
  record.rows = rows;
  record.port = port;
  record.reconnect_type = type;
  return record;
}

asio::awaitable<Result<SshClientHandle>> get_session_handle(const SshState& state, std::string id) {
  auto handle = co_await find_entry(state.client_handles, id);
  if (!handle) co_return error(kNotReadyText);
  co_return std::move(*handle);
}

asio::awaitable<void> remove_session_channels(const SshState& state, std::string id) {
  co_await remove_entry(state.input_senders, id);
  co_await remove_entry(state.resize_senders, id);
  co_await remove_entry(state.mfa_senders, id);
  co_await remove_entry(state.client_handles, id);
  co_await remove_entry(state.reconnect_choice_senders, id);
}

asio::awaitable<void> teardown_ssh_session(const SshState& state, std::string id) {
  co_await remove_session_channels(state, id);
  co_await remove_entry(state.sessions, id);
}

asio::awaitable<void> update_session_record(const SshState& state, std::string id,
                                            std::optional<std::string> new_name, std::optional<bool> selected) {
  auto lock = co_await state.sessions->mutex.lock();
  auto it = state.sessions->entries.find(id);
  if (it == state.sessions->entries.end()) co_return;
  if (new_name) it->second.multiplexer_session_name = std::move(*new_name);
  if (selected) it->second.session_selected = *selected;
}

}  // namespace velnorix::ssh
