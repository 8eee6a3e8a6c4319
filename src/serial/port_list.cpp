/*
 * Turns the platform's list of serial ports into one JSON array, in two passes: each port is first
 * copied into an entry whose text is made valid UTF-8, then the entries are written out in the
 * same order. The writer quotes strings as it finds them, so the entries need to come from the
 * mapping pass. An empty list gives [].
 */
#include "serial/port_list.h"

#include "base/utf8_decoder.h"

namespace velnorix::serial {
namespace {

// Device strings come from firmware and the udev database; whatever bytes
// they hold, the answer must be valid UTF-8.
std::optional<std::string> valid_text(const std::optional<std::string>& text) {
  // Absent text stays absent, so it ends as null and not as an empty string.
  if (!text) return std::nullopt;
  Utf8StreamDecoder decoder;
  return decoder.decode(*text) + decoder.finish();
}

const char* port_type_name(platform::SerialPortKind kind) {
  switch (kind) {
    case platform::SerialPortKind::Usb: return "usb";
    case platform::SerialPortKind::Pci: return "pci";
    case platform::SerialPortKind::Bluetooth: return "bluetooth";
    case platform::SerialPortKind::Unknown: break;
  }
  return "unknown";
}

void append_text_or_null(std::string& out, const std::optional<std::string>& text) {
  out += text ? json::json_string(*text).text : "null";
}

// Written in decimal: 0x0403 comes out as 1027.
void append_number_or_null(std::string& out, const std::optional<std::uint16_t>& number) {
  out += number ? std::to_string(*number) : "null";
}

}  // namespace

std::vector<SerialPortEntry> map_serial_ports(const std::vector<platform::SerialPortInfo>& ports) {
  std::vector<SerialPortEntry> entries;
  entries.reserve(ports.size());
  for (const auto& port : ports) {
    SerialPortEntry entry;
    entry.port_name = *valid_text(port.name);
    entry.port_type = port_type_name(port.kind);
    // For other kinds the four fields stay empty, even where the platform filled them in.
    if (port.kind == platform::SerialPortKind::Usb) {
      entry.manufacturer = valid_text(port.manufacturer);
      entry.serial_number = valid_text(port.serial_number);
      entry.vid = port.vid;
      entry.pid = port.pid;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

json::JsonText serial_port_entries_json(const std::vector<SerialPortEntry>& entries) {
  std::string out = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    if (i) out += ',';
    // Keys are written even without a value, so a PCI entry ends with "vid":null,"pid":null.
    out += "{\"portName\":" + json::json_string(e.port_name).text;
    out += ",\"portType\":" + json::json_string(e.port_type).text;
    out += ",\"manufacturer\":";
    append_text_or_null(out, e.manufacturer);
    out += ",\"serialNumber\":";
    append_text_or_null(out, e.serial_number);
    out += ",\"vid\":";
    append_number_or_null(out, e.vid);
    out += ",\"pid\":";
    append_number_or_null(out, e.pid);
    out += '}';
  }
  out += ']';
  return json::JsonText{std::move(out)};
}

}  // namespace velnorix::serial
