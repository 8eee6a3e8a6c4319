#pragma once
// Serial commands: the port list is sync, the session commands async.
#include <cstdint>
#include <string>
#include <vector>

#include "core/app_handle.h"
#include "core/command.h"
#include "core/command_row.h"
#include "serial/state.h"

namespace velnorix::serial {

Answer list_serial_ports();
// The stamps order a start and a close of one id as they were handed in,
// whichever of their tasks reaches the table first.
AsyncAnswer start_serial_session(AppHandle& app, SerialState& state, InvocationStamp stamp, std::string id,
                                 std::string port_name, std::uint32_t baud_rate, std::uint8_t data_bits,
                                 std::uint8_t stop_bits, std::string parity, std::string flow_control);
AsyncAnswer close_serial_session(SerialState& state, InvocationStamp stamp, std::string id);
AsyncAnswer write_serial_input(SerialState& state, std::string id, std::string data);

// This subsystem's rows of the command table.
std::vector<CommandRow> command_rows();

}  // namespace velnorix::serial
