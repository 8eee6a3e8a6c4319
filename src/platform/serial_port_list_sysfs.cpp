/*
 * Walks the tty class in sysfs, sorts the entries by name and turns each one that is a real serial
 * port into a SerialPortInfo. For each entry describe() follows the device link into the device
 * tree and climbs towards the root until it meets a bus it knows. On a USB device
 * fill_usb_details() reads the descriptors from sysfs and asks the udev database only for what is
 * still absent. Failing to read the class directory fails the whole call, while a missing
 * attribute merely leaves its field empty. The roots are parameters throughout, so a fixture tree
 * can replace the real one.
 */
#include "platform/serial_port_list.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

namespace velnorix::platform {
namespace fs = std::filesystem;
namespace {

// Builds the error form that the serial port code uses too, for example "Permission denied (os
// error 13)".
std::string error_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

// A sysfs attribute without its trailing line break, or nothing when the
// file is absent or unreadable.
std::optional<std::string> read_attribute(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  // All trailing white space goes, not just one line break. A file that opens but holds nothing
  // gives an empty string, which non_empty() turns into an absent value where that matters.
  std::string value = text.str();
  while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
  return value;
}

// Takes one to four hex digits without a prefix, so the value always fits 16 bits. "0403" runs
// through 0, 4, 64 and ends at 1027. Anything else counts as not reported.
std::optional<std::uint16_t> parse_hex16(const std::optional<std::string>& text) {
  if (!text || text->empty() || text->size() > 4) return std::nullopt;
  unsigned value = 0;
  for (char c : *text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                                    ? c - '0'
                                                    : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
  }
  return static_cast<std::uint16_t>(value);
}

// Name of the subsystem a sysfs device belongs to ("usb", "pci", ...).
std::string subsystem_of(const fs::path& device_dir) {
  std::error_code ec;
  // The link's last path component is the name: a target ending in "bus/usb" gives "usb". Without
  // a link the result is empty, which matches no known bus, so the climb in describe() goes on.
  const auto target = fs::read_symlink(device_dir / "subsystem", ec);
  return ec ? std::string() : target.filename().string();
}

std::optional<std::string> uevent_value(const fs::path& dir, std::string_view key) {
  std::ifstream in(dir / "uevent");
  std::string line;
  while (std::getline(in, line)) {
    // Requires the '=' right behind the key, so that a longer key with the same beginning does not
    // match.
    if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == '=')
      return line.substr(key.size() + 1);
  }
  return std::nullopt;
}

// udev writes values with unsafe characters as \xNN (the *_ENC keys).
std::string decode_udev_escapes(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // All four characters must be present and both digits valid; otherwise the backslash is copied
    // as it stands. "USB\x20Serial" becomes "USB Serial".
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 3]))) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16)));
      // Skips three characters; the loop's own increment takes the fourth.
      i += 3;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The properties udev recorded for a character device ("E:KEY=value"
// lines), empty when udev has no record of it.
std::map<std::string, std::string> udev_properties(const fs::path& udev_data, const fs::path& tty_dir) {
  std::map<std::string, std::string> properties;
  // The "dev" attribute holds major:minor, and udev names its record after it: "188:0" leads to
  // the file "c188:0".
  const auto number = read_attribute(tty_dir / "dev");
  if (!number) return properties;
  std::ifstream in(udev_data / ("c" + *number));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("E:", 0) != 0) continue;
    // The first '=' splits the line, so a value may contain more of them. In "E:ID_MODEL=x" it is
    // at 10, and the 8 characters from position 2 are the key. The "E:" prefix ensures that the
    // position is at least 2.
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    properties[line.substr(2, eq - 2)] = line.substr(eq + 1);
  }
  return properties;
}

std::optional<std::string> non_empty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

// usb_device is the directory that holds idVendor, not the tty's own; tty_dir serves only to find
// the udev record.
void fill_usb_details(SerialPortInfo& info, const fs::path& usb_device, const fs::path& tty_dir,
                      const fs::path& udev_data) {
  info.vid = parse_hex16(read_attribute(usb_device / "idVendor"));
  info.pid = parse_hex16(read_attribute(usb_device / "idProduct"));
  info.manufacturer = non_empty(read_attribute(usb_device / "manufacturer"));
  info.serial_number = non_empty(read_attribute(usb_device / "serial"));
  info.product = non_empty(read_attribute(usb_device / "product"));
  // Skips the udev lookup when sysfs has told everything.
  if (info.vid && info.pid && info.manufacturer && info.serial_number && info.product) return;

  const auto props = udev_properties(udev_data, tty_dir);
  auto prop = [&](const char* key) -> std::optional<std::string> {
    auto it = props.find(key);
    if (it == props.end() || it->second.empty()) return std::nullopt;
    return it->second;
  };
  // The encoded form is preferred because udev replaces characters such as spaces in the plain
  // one, which decoding cannot bring back.
  auto encoded = [&](const char* enc_key, const char* plain_key) -> std::optional<std::string> {
    if (auto v = prop(enc_key)) return decode_udev_escapes(*v);
    return prop(plain_key);
  };
  // Only gaps are filled: a value from sysfs is never overwritten by udev's.
  if (!info.vid) info.vid = parse_hex16(prop("ID_VENDOR_ID"));
  if (!info.pid) info.pid = parse_hex16(prop("ID_MODEL_ID"));
  if (!info.manufacturer) info.manufacturer = encoded("ID_VENDOR_ENC", "ID_VENDOR");
  if (!info.serial_number) info.serial_number = prop("ID_SERIAL_SHORT");
  if (!info.product) info.product = encoded("ID_MODEL_ENC", "ID_MODEL");
}

bool starts_with(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

// Compares whole path components, so "/sys/devices2" is not under "/sys/devices". A path counts as
// being under itself, which is why the loop in describe() tests for the root separately.
bool is_under(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p)
    if (p == path.end() || *p != *r) return false;
  return true;
}

// Returns nothing for a tty that is not a serial port; the caller then leaves it out without an
// error.
std::optional<SerialPortInfo> describe(const SerialPortListRoots& roots, const fs::path& devices_root,
                                       const fs::path& tty_dir, const std::string& name) {
  SerialPortInfo info;
  // DEVNAME is relative to the device directory: "ttyUSB0" becomes "/dev/ttyUSB0". The class
  // entry's name stands in when the uevent file does not give one.
  info.name = (roots.dev / uevent_value(tty_dir, "DEVNAME").value_or(name)).string();

  std::error_code ec;
  // Resolves every symlink, so that parent_path() climbs the physical device tree and not the
  // class directory.
  const auto device = fs::canonical(tty_dir / "device", ec);
  if (ec) {
    // Without a parent device a tty is virtual (consoles, ptmx), except
    // RFCOMM links, which the Bluetooth stack registers without one.
    if (!starts_with(name, "rfcomm")) return std::nullopt;
    info.kind = SerialPortKind::Bluetooth;
    return info;
  }
  // The serial core lists every legacy UART slot; type 0 means no chip
  // answered there.
  if (read_attribute(tty_dir / "type") == "0") return std::nullopt;

  // The nearest ancestor on a bus we know tells what the port is; a USB
  // adapter also sits below a PCI host controller, and is met first.
  for (fs::path dir = device; is_under(dir, devices_root) && dir != devices_root; dir = dir.parent_path()) {
    const auto subsystem = subsystem_of(dir);
    // The interfaces of a USB device belong to the "usb" subsystem as well but have no idVendor.
    // Passing over them leads to the device directory, where the descriptors are.
    if (subsystem == "usb" && fs::exists(dir / "idVendor")) {
      info.kind = SerialPortKind::Usb;
      fill_usb_details(info, dir, tty_dir, roots.udev_data);
      return info;
    }
    if (subsystem == "pci") {
      info.kind = SerialPortKind::Pci;
      return info;
    }
    if (subsystem == "bluetooth") {
      info.kind = SerialPortKind::Bluetooth;
      return info;
    }
  }
  // No known bus on the way up, as with a UART built into the board: still a port, so it is
  // listed.
  info.kind = SerialPortKind::Unknown;
  return info;
}

// Orders names as people count: digits compare as numbers.
bool natural_less(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const bool da = std::isdigit(static_cast<unsigned char>(a[i])), db = std::isdigit(static_cast<unsigned char>(b[j]));
    if (da && db) {
      std::size_t ei = i, ej = j;
      while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
      while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
      std::string_view na(a.data() + i, ei - i), nb(b.data() + j, ej - j);
      while (na.size() > 1 && na.front() == '0') na.remove_prefix(1);
      while (nb.size() > 1 && nb.front() == '0') nb.remove_prefix(1);
      // Without leading zeros the longer run of digits is the larger number, and runs of equal
      // length compare as text. ttyS2 comes before ttyS10 because 1 digit is fewer than 2. Nothing
      // is converted, so long runs cannot overflow.
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
      i = ei;
      j = ej;
      continue;
    }
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  // One name ran out first: "ttyS" comes before "ttyS0".
  if ((a.size() - i) != (b.size() - j)) return (a.size() - i) < (b.size() - j);
  // Reached with nothing left in either name, when they differ at most in leading zeros. Plain
  // comparison puts "tty01" before "tty1" and returns false for equal names, as std::sort
  // requires.
  return a < b;
}

}  // namespace

Result<std::vector<SerialPortInfo>> list_serial_ports(const SerialPortListRoots& roots) {
  std::vector<SerialPortInfo> ports;
  std::error_code ec;
  fs::directory_iterator it(roots.sys / "class" / "tty", ec);
  // A system without the tty class has no serial ports.
  if (ec == std::errc::no_such_file_or_directory) return ports;
  if (ec) return error(error_text(ec));
  std::error_code canon_ec;
  // Must be resolved like the device paths in describe(): were the root reached through a symlink,
  // is_under() would match none of them and each port would end up as Unknown.
  fs::path devices_root = fs::canonical(roots.sys / "devices", canon_ec);
  if (canon_ec) devices_root = roots.sys / "devices";

  // Collected first because a directory is read in no particular order. The sort uses the class
  // entry's name, not the device path.
  std::vector<std::pair<std::string, fs::path>> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return error(error_text(ec));
    entries.emplace_back(it->path().filename().string(), it->path());
  }
  // A failed increment turns the iterator into the end iterator, so the loop just stops; this
  // check keeps a partial list from passing as complete.
  if (ec) return error(error_text(ec));
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return natural_less(a.first, b.first); });
  for (const auto& [name, path] : entries)
    if (auto info = describe(roots, devices_root, path, name)) ports.push_back(std::move(*info));
  return ports;
}

}  // namespace velnorix::platform
