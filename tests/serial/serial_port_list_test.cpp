// The port list read from a fixture sysfs tree laid out as the kernel lays
// it out (class links into /sys/devices, "device" and "subsystem" links),
// mapped to the entries list_serial_ports answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/serial_port_list.h"
#include "serial/port_list.h"

namespace velnorix::serial {
namespace {

namespace fs = std::filesystem;
using platform::SerialPortKind;

// Each test gets a sysfs tree of its own in a temporary folder. device() makes the hardware nodes,
// tty() hangs a port below one of them, and the lister is pointed at the tree through `roots_`, so
// the machine's real ports play no part.
class SysfsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the unique name over the X's in place, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/velnorix-sysfs.XXXXXX";
    ASSERT_TRUE(::mkdtemp(tmpl));
    root_ = tmpl;
    roots_.sys = root_ / "sys";
    roots_.udev_data = root_ / "udev";
    // Used to form the port names in the answers. The ports are expected even though the test
    // machine need not have such device nodes.
    roots_.dev = "/dev";
    // The "subsystem" links made by device() end at these folders; the last part of the link's
    // target is the bus name.
    for (const char* bus : {"usb", "usb-serial", "pci", "platform", "bluetooth", "pnp"})
      fs::create_directories(roots_.sys / "bus" / bus);
    fs::create_directories(roots_.sys / "class" / "tty");
    fs::create_directories(roots_.udev_data);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path devices(const std::string& rel) { return roots_.sys / "devices" / rel; }

  void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }
  // A relative symlink, as sysfs has them.
  void link(const fs::path& at, const fs::path& target) {
    fs::create_directories(at.parent_path());
    // The target is worked out from the folder that holds the link, so the one for class/tty/ttyS0
    // begins with "../../devices/". The tree thus holds no absolute path in its links.
    fs::create_directory_symlink(fs::relative(target, at.parent_path()), at);
  }
  // A device directory on a bus.
  fs::path device(const std::string& rel, const std::string& bus) {
    auto dir = devices(rel);
    fs::create_directories(dir);
    link(dir / "subsystem", roots_.sys / "bus" / bus);
    return dir;
  }
  // A tty class entry below `parent` (or a virtual one without parent).
  fs::path tty(const std::string& name, const fs::path& parent, const std::string& dev_number) {
    // With a parent the entry lies in a "tty" folder below the device, as in
    // .../ttyUSB0/tty/ttyUSB0. Without one it goes under virtual/tty and gets no "device" link.
    const fs::path dir = parent.empty() ? devices("virtual/tty/" + name) : parent / "tty" / name;
    fs::create_directories(dir);
    if (!parent.empty()) link(dir / "device", parent);
    write(dir / "dev", dev_number + "\n");
    // Splits the number at its colon, so "4:68" becomes MAJOR=4 and MINOR=68.
    write(dir / "uevent", "MAJOR=" + dev_number.substr(0, dev_number.find(':')) + "\nMINOR=" +
                              dev_number.substr(dev_number.find(':') + 1) + "\nDEVNAME=" + name + "\n");
    link(roots_.sys / "class" / "tty" / name, dir);
    return dir;
  }
  // Both ids are hexadecimal text without a prefix and end in a line feed, which the reader has to
  // strip.
  void usb_ids(const fs::path& usb_device, const std::string& vid, const std::string& pid) {
    write(usb_device / "idVendor", vid + "\n");
    write(usb_device / "idProduct", pid + "\n");
  }

  fs::path root_;
  platform::SerialPortListRoots roots_;
};

TEST_F(SysfsFixture, MapsUsbPciBluetoothAndUnknownPortsInNameOrder) {
  // An FTDI adapter: usb-serial port below the interface below the device,
  // all below a PCI host controller.
  auto controller = device("pci0000:00/0000:00:14.0", "pci");
  auto ftdi = device("pci0000:00/0000:00:14.0/usb1/1-2", "usb");
  // The answer gives ids as decimal numbers: 0403 is 1027 and 6001 is 24577. The PCI controller
  // higher up the path must not turn this port into a PCI one.
  usb_ids(ftdi, "0403", "6001");
  write(ftdi / "manufacturer", "FTDI\n");
  write(ftdi / "serial", "A600abcd\n");
  write(ftdi / "product", "FT232R USB UART\n");
  auto ftdi_if = device("pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0", "usb");
  auto ftdi_port = device("pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0", "usb-serial");
  tty("ttyUSB0", ftdi_port, "188:0");

  // A CDC-ACM board whose firmware gives no strings: udev has them.
  auto acm = device("pci0000:00/0000:00:14.0/usb1/1-3", "usb");
  usb_ids(acm, "2341", "0043");
  auto acm_if = device("pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0", "usb");
  tty("ttyACM0", acm_if, "166:0");
  // The file name is "c" for a character device plus its number, which ties it to ttyACM0. The
  // vendor is expected as "Arduino LLC", so the encoded form with \x20 wins over the one with an
  // underscore. The id ffff must not replace the 2341 found in sysfs, which is 9025 in decimal.
  write(roots_.udev_data / "c166:0",
        "S:serial/by-id/usb-Arduino\nE:ID_VENDOR=Arduino_LLC\nE:ID_VENDOR_ENC=Arduino\\x20LLC\n"
        "E:ID_SERIAL_SHORT=85736323\nE:ID_VENDOR_ID=ffff\n");

  // A UART on a PCI card, and legacy platform UART slots, one of them empty.
  auto card = device("pci0000:00/0000:00:16.3", "pci");
  // tty() returns the port's folder, so the UART type can be written into it at once.
  write(tty("ttyS4", card, "4:68") / "type", "4\n");
  auto legacy = device("platform/serial8250", "platform");
  write(tty("ttyS0", legacy, "4:64") / "type", "4\n");
  // Type 0 means that the driver found no UART at this slot, so ttyS1 must be missing from the
  // list.
  write(tty("ttyS1", legacy, "4:65") / "type", "0\n");
  write(tty("ttyS10", legacy, "4:74") / "type", "4\n");

  // Bluetooth: an RFCOMM link (no parent device) and a UART below an HCI.
  tty("rfcomm0", {}, "216:0");
  auto hci = device("virtual/bluetooth/hci0", "bluetooth");
  tty("ttyBT0", hci, "240:0");

  // Virtual terminals are no ports.
  tty("tty0", {}, "4:0");
  // rfcomm0 has no parent device either and is still a port, so a missing "device" link cannot be
  // the only ground for leaving these out.
  tty("console", {}, "5:1");
  tty("ptmx", {}, "5:2");
  (void)controller;
  (void)ftdi_if;

  auto ports = platform::list_serial_ports(roots_);
  ASSERT_TRUE(ports) << ports.err().text;
  std::vector<std::string> names;
  for (const auto& p : *ports) names.push_back(p.name);
  // Numbers inside names are compared by value: ttyS10 comes after ttyS4, where a plain text
  // comparison would put it right after ttyS0.
  EXPECT_EQ(names, (std::vector<std::string>{"/dev/rfcomm0", "/dev/ttyACM0", "/dev/ttyBT0", "/dev/ttyS0",
                                             "/dev/ttyS4", "/dev/ttyS10", "/dev/ttyUSB0"}));

  // Comparing the whole text also fixes the order of the fields and the use of null for what is
  // not known. ttyS0 and ttyS10 sit on the platform bus, which maps to "unknown".
  EXPECT_EQ(serial_port_entries_json(map_serial_ports(*ports)).text,
            "["
            R"({"portName":"/dev/rfcomm0","portType":"bluetooth","manufacturer":null,"serialNumber":null,"vid":null,"pid":null},)"
            R"({"portName":"/dev/ttyACM0","portType":"usb","manufacturer":"Arduino LLC","serialNumber":"85736323","vid":9025,"pid":67},)"
            R"({"portName":"/dev/ttyBT0","portType":"bluetooth","manufacturer":null,"serialNumber":null,"vid":null,"pid":null},)"
            R"({"portName":"/dev/ttyS0","portType":"unknown","manufacturer":null,"serialNumber":null,"vid":null,"pid":null},)"
            R"({"portName":"/dev/ttyS4","portType":"pci","manufacturer":null,"serialNumber":null,"vid":null,"pid":null},)"
            R"({"portName":"/dev/ttyS10","portType":"unknown","manufacturer":null,"serialNumber":null,"vid":null,"pid":null},)"
            R"({"portName":"/dev/ttyUSB0","portType":"usb","manufacturer":"FTDI","serialNumber":"A600abcd","vid":1027,"pid":24577})"
            "]");
}

// The port is still known to be USB from its place in the tree. An id that is blank or missing
// must become null, not 0.
TEST_F(SysfsFixture, UsbPortWithNothingReportedHasNullDetails) {
  auto bare = device("pci0000:00/0000:00:14.0/usb1/1-4", "usb");
  write(bare / "idVendor", "\n");  // present but empty
  // Only the last folder gets a "subsystem" link; the interface folder 1-4:1.0 in between has
  // none, and the port must still be placed.
  auto port = device("pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.0/ttyUSB1", "usb-serial");
  tty("ttyUSB1", port, "188:1");
  auto ports = platform::list_serial_ports(roots_);
  ASSERT_TRUE(ports) << ports.err().text;
  EXPECT_EQ(serial_port_entries_json(map_serial_ports(*ports)).text,
            R"([{"portName":"/dev/ttyUSB1","portType":"usb","manufacturer":null,"serialNumber":null,"vid":null,"pid":null}])");
}

TEST_F(SysfsFixture, DeviceTextThatIsNotUtf8IsAnsweredAsValidText) {
  auto dev = device("pci0000:00/0000:00:14.0/usb1/1-5", "usb");
  usb_ids(dev, "1a86", "7523");
  // The byte 0xFF cannot occur in valid UTF-8, and JSON text has to be valid.
  write(dev / "manufacturer", "Qin\xff" "Heng\n");
  auto port = device("pci0000:00/0000:00:14.0/usb1/1-5/1-5:1.0/ttyUSB2", "usb-serial");
  tty("ttyUSB2", port, "188:2");
  auto ports = platform::list_serial_ports(roots_);
  ASSERT_TRUE(ports) << ports.err().text;
  auto entries = map_serial_ports(*ports);
  ASSERT_EQ(entries.size(), 1u);
  // The one bad byte becomes U+FFFD, which is EF BF BD in UTF-8; the text on both sides of it is
  // kept.
  EXPECT_EQ(entries[0].manufacturer, std::optional<std::string>("Qin\xEF\xBF\xBDHeng"));
}

// An empty class folder is a success with no entries, and the JSON is an empty array, not null.
TEST_F(SysfsFixture, NoPortsGiveAnEmptyList) {
  auto ports = platform::list_serial_ports(roots_);
  ASSERT_TRUE(ports) << ports.err().text;
  EXPECT_TRUE(ports->empty());
  EXPECT_EQ(serial_port_entries_json(map_serial_ports(*ports)).text, "[]");

  // A system without sysfs counts as one without ports, so this too is a success and not an error.
  roots_.sys = root_ / "no-sysfs-here";
  auto none = platform::list_serial_ports(roots_);
  ASSERT_TRUE(none) << none.err().text;
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace velnorix::serial
