#pragma once
// The serial ports of this machine with what their bus tells about them,
// read from sysfs (/sys/class/tty), with the udev database filling in USB
// details that sysfs lacks. Virtual terminals, pseudo-terminals and legacy
// UART slots with no chip behind them are not serial ports and are left out.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace velnorix::platform {

enum class SerialPortKind { Usb, Pci, Bluetooth, Unknown };

struct SerialPortInfo {
  std::string name;  // the device path, such as "/dev/ttyUSB0"
  SerialPortKind kind = SerialPortKind::Unknown;
  // USB ports only; each absent when not reported.
  std::optional<std::uint16_t> vid;
  std::optional<std::uint16_t> pid;
  std::optional<std::string> serial_number;
  std::optional<std::string> manufacturer;
  std::optional<std::string> product;
};

// Where the lists are read from; tests point these at a fixture tree.
struct SerialPortListRoots {
  std::filesystem::path sys = "/sys";
  std::filesystem::path udev_data = "/run/udev/data";
  std::filesystem::path dev = "/dev";
};

// The ports in name order (ttyS2 before ttyS10).
Result<std::vector<SerialPortInfo>> list_serial_ports(const SerialPortListRoots& roots = {});

}  // namespace velnorix::platform
