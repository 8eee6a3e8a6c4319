#pragma once
// The answer of list_serial_ports: one entry per port, USB details only for
// USB ports.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json_text.h"
#include "platform/serial_port_list.h"

namespace velnorix::serial {

struct SerialPortEntry {
  std::string port_name;
  std::string port_type;  // "usb", "pci", "bluetooth" or "unknown"
  std::optional<std::string> manufacturer;
  std::optional<std::string> serial_number;
  std::optional<std::uint16_t> vid;
  std::optional<std::uint16_t> pid;
};

// The product text that USB reports is not passed on.
std::vector<SerialPortEntry> map_serial_ports(const std::vector<platform::SerialPortInfo>& ports);

// [{"portName":…,"portType":…,"manufacturer":…,"serialNumber":…,"vid":…,"pid":…}, …]
json::JsonText serial_port_entries_json(const std::vector<SerialPortEntry>& entries);

}  // namespace velnorix::serial
