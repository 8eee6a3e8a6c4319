#include "serial/session.h"

#include <cerrno>
#include <string_view>
#include <vector>

#include "base/os_error.h"
#include "base/run_on.h"

namespace velnorix::serial {

Result<platform::Parity> parse_parity(const std::string& text) {
  if (text == "none") return platform::Parity::None;
  if (text == "odd") return platform::Parity::Odd;
  if (text == "even") return platform::Parity::Even;
  return error("Unsupported parity: " + text);
}

Result<platform::FlowControl> parse_flow_control(const std::string& text) {
  if (text == "none") return platform::FlowControl::None;
  if (text == "software") return platform::FlowControl::Software;
  if (text == "hardware") return platform::FlowControl::Hardware;
  return error("Unsupported flow control: " + text);
}

Result<platform::SerialSettings> line_settings(std::uint32_t baud_rate, std::uint8_t data_bits,
                                               std::uint8_t stop_bits, const std::string& parity,
                                               const std::string& flow_control) {
  if (data_bits < 5 || data_bits > 8) return error("Unsupported data bits: " + std::to_string(data_bits));
  if (stop_bits != 1 && stop_bits != 2) return error("Unsupported stop bits: " + std::to_string(stop_bits));
  auto parsed_parity = parse_parity(parity);
  if (!parsed_parity) return std::move(parsed_parity).err();
  auto parsed_flow = parse_flow_control(flow_control);
  if (!parsed_flow) return std::move(parsed_flow).err();
  platform::SerialSettings settings;
  settings.baud_rate = baud_rate;
  settings.data_bits = data_bits;
  settings.stop_bits = stop_bits;
  settings.parity = *parsed_parity;
  settings.flow_control = *parsed_flow;
  settings.read_timeout = kReadTimeout;
  return settings;
}

void serial_reader_thread(std::unique_ptr<platform::SerialPort> port, std::shared_ptr<SessionOutput> output) {
  std::vector<char> buffer(kReadBufferSize, 0);
  for (;;) {
    if (!output->live()) return;
    // Output the page cannot take yet stays in the line.
    output->wait_for_room();
    auto outcome = port->read(buffer.data(), buffer.size());
    if (!outcome) {
      // Told only while the session is open; a character cut off by the
      // end of the line is shown as U+FFFD.
      output->end("Serial read error: " + outcome.err().text);
      return;
    }
    switch (outcome->status) {
      case platform::ReadStatus::Data:
        // Emits unless the session was closed meanwhile: a closed session's
        // view is gone, and a new session may already use the same id.
        if (!output->bytes(std::string_view(buffer.data(), outcome->size))) return;
        break;
      case platform::ReadStatus::TimedOut:
        break;
      case platform::ReadStatus::Disconnected:
        // A hung-up line answers every read at once with nothing and every
        // write with EIO: that is the error the read ends with.
        output->end("Serial read error: " + os_error_text(EIO));
        return;
    }
  }
}

Status SerialSession::write(std::string data) {
  if (auto written = port_->write_all(data); !written) return written;
  return port_->flush();
}

asio::awaitable<Status> SerialSession::send(std::string data) {
  co_return co_await run_blocking(blocking_, [this, &data]() -> Status { return write(std::move(data)); });
}

void SerialSession::close() {
  // The reader sees the retired output as its stop; its read in progress
  // returns at once and takes nothing more from the line, so the port can
  // be opened again at once, by this program or another, and lose nothing
  // to this session's reader.
  output_->retire();
  port_->cancel_reads();
  port_->release_claim();
  port_->cancel_writes();
}

}  // namespace velnorix::serial
