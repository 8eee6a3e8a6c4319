#pragma once
// Telnet commands, all async.
#include <cstdint>
#include <string>
#include <vector>

#include "core/app_handle.h"
#include "core/command.h"
#include "core/command_row.h"
#include "telnet/state.h"

namespace velnorix::telnet {

// The stamps order a start and a close of one id as they were handed in,
// whichever of their tasks reaches the table first.
AsyncAnswer start_telnet_session(AppHandle& app, TelnetState& state, InvocationStamp stamp, std::string id,
                                 std::string host, std::uint16_t port);
AsyncAnswer close_telnet_session(TelnetState& state, InvocationStamp stamp, std::string id);
AsyncAnswer write_telnet_input(TelnetState& state, std::string id, std::string data);

// This subsystem's rows of the command table.
std::vector<CommandRow> command_rows();

}  // namespace velnorix::telnet
