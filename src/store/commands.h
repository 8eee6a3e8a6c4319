#pragma once
// Settings and saved-connection commands. The settings commands run on the
// main thread; the saved-connection ones, which reach the credential store,
// on the runtime's credential worker (core/command_row.h).
#include <cstdint>
#include <string>
#include <vector>

#include "core/app_handle.h"
#include "core/command.h"
#include "core/command_row.h"
#include "store/saved_connection.h"
#include "store/settings.h"

namespace velnorix::store {

Answer get_settings_command(AppHandle& app);
Answer save_settings_command(AppHandle& app, Settings settings);
Answer get_connections_command(AppHandle& app);
Answer save_connection_command(AppHandle& app, SavedConnection connection);
Answer delete_connection_command(AppHandle& app, const std::string& id);
Answer touch_connection_command(AppHandle& app, const std::string& id, std::uint64_t timestamp);

// This subsystem's rows of the command table.
std::vector<CommandRow> command_rows();

}  // namespace velnorix::store
