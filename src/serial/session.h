#pragma once
// One serial session: the line settings as the commands take them, and the
// reader thread that turns the port's input into "pty-output" through the
// session's SessionOutput.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"
#include "core/session_output.h"
#include "platform/serial_port.h"
#include "serial/state.h"

namespace velnorix::serial {

inline constexpr std::size_t kReadBufferSize = 4096;
inline constexpr std::chrono::milliseconds kReadTimeout{100};

// Exact, case-sensitive words: "none", "odd", "even".
Result<platform::Parity> parse_parity(const std::string& text);
// Exact, case-sensitive words: "none", "software" (XON/XOFF), "hardware" (RTS/CTS).
Result<platform::FlowControl> parse_flow_control(const std::string& text);
// The settings of a start, or the text of the first one that is refused;
// data bits are checked first, then stop bits, parity, flow control.
Result<platform::SerialSettings> line_settings(std::uint32_t baud_rate, std::uint8_t data_bits,
                                               std::uint8_t stop_bits, const std::string& parity,
                                               const std::string& flow_control);

// Runs until the session is closed (its output retired: that is its stop),
// the line hangs up or a read fails; the last two end the session's output
// with "pty-exit". Every event passes `output`, which also holds the reader
// back before each read while the page is behind. Never touches
// SerialState.
void serial_reader_thread(std::unique_ptr<platform::SerialPort> port, std::shared_ptr<SessionOutput> output);

}  // namespace velnorix::serial
