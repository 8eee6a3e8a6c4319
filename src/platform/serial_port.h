#pragma once
// A serial line opened by name: line settings, reads that wait at most the
// read time-out, whole writes, flush. Error texts are the system's message
// followed by " (os error N)".
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

struct termios;

namespace velnorix::platform {

enum class Parity { None, Odd, Even };
enum class FlowControl { None, Software, Hardware };

struct SerialSettings {
  std::uint32_t baud_rate = 9600;
  std::uint8_t data_bits = 8;  // 5 to 8
  std::uint8_t stop_bits = 1;  // 1 or 2
  Parity parity = Parity::None;
  FlowControl flow_control = FlowControl::None;
  std::chrono::milliseconds read_timeout{100};
};

enum class ReadStatus {
  Data,          // `size` bytes were read
  TimedOut,      // nothing arrived within the read time-out
  Disconnected,  // the line was hung up: nothing more will ever come
};

struct ReadOutcome {
  ReadStatus status = ReadStatus::TimedOut;
  std::size_t size = 0;
};

class SerialPort {
 public:
  // Opens the port (a path such as "/dev/ttyUSB0") in raw mode with the
  // settings. The state of DTR and RTS is the driver's default.
  static Result<std::unique_ptr<SerialPort>> open(const std::string& name, const SerialSettings& settings);

  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // A second handle of the same open port, for a reader on another thread.
  Result<std::unique_ptr<SerialPort>> try_clone() const;

  // Waits up to the read time-out for input and reads what is there, up to
  // `size` bytes.
  Result<ReadOutcome> read(char* buffer, std::size_t size);
  // Writes every byte; waits for room as long as the line needs.
  Status write_all(std::string_view bytes);
  // Waits until everything written has left the port.
  Status flush();
  // From now on a write or flush on this handle that has to wait for the
  // line gives up with ECANCELED instead. For closing a line whose peer
  // stopped taking data; bytes that can go out without waiting still do.
  void cancel_writes();

 private:
  SerialPort(int fd, std::chrono::milliseconds read_timeout) : fd_(fd), read_timeout_(read_timeout) {}

  int fd_;
  std::chrono::milliseconds read_timeout_;
  std::atomic<bool> writes_cancelled_{false};
};

// True when the rate has its own speed constant in termios.
bool is_standard_baud_rate(std::uint32_t baud_rate);
// Puts `tio` into raw mode with the settings. A standard rate is set as the
// speed; any other rate is left to the port's own call for custom rates.
void apply_line_settings(::termios& tio, const SerialSettings& settings);

}  // namespace velnorix::platform
