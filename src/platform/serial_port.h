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
  // settings. The state of DTR and RTS is the driver's default. The port is
  // claimed for this open alone: a port another program holds (by flock on
  // the device, as serial programs lock it) is refused as busy, and once
  // open the terminal is made exclusive, so any later open by a program
  // without privileges fails as busy, lock or no lock.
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
  // Gives up the claim of open() for every handle of this open port, so
  // that a new open of the same device succeeds while this one still runs.
  void release_claim();
  // From now on every read on any handle of this open port returns at once,
  // timed out, without taking a byte from the line: what arrives is left to
  // the next program that opens the port. Safe from any thread.
  void cancel_reads();

 private:
  // What every handle of one open port shares.
  struct Shared {
    explicit Shared(int cancel_fd) : read_cancel_fd(cancel_fd) {}
    ~Shared();
    // An eventfd, readable once the reads are cancelled.
    int read_cancel_fd;
    // The claim is given up once: the exclusive mode belongs to the
    // terminal, and a later open may have set it anew.
    std::atomic<bool> claim_released{false};
  };
  SerialPort(int fd, std::chrono::milliseconds read_timeout, std::shared_ptr<Shared> shared)
      : fd_(fd), read_timeout_(read_timeout), shared_(std::move(shared)) {}

  int fd_;
  std::chrono::milliseconds read_timeout_;
  std::atomic<bool> writes_cancelled_{false};
  std::shared_ptr<Shared> shared_;
};

// True when the rate has its own speed constant in termios.
bool is_standard_baud_rate(std::uint32_t baud_rate);
// Puts `tio` into raw mode with the settings. A standard rate is set as the
// speed; any other rate is left to the port's own call for custom rates.
void apply_line_settings(::termios& tio, const SerialSettings& settings);

}  // namespace velnorix::platform
