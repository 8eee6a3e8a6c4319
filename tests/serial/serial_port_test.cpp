// The termios serial port against socat pseudo-terminal pairs, and the
// termios settings built for every line-setting combination (pseudo-terminals
// force 8 data bits and no parity, so those are checked on the structure).
#include "platform/serial_port.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "socat_pair.h"

namespace velnorix::platform {
namespace {

using namespace std::chrono_literals;
using testing::PtyEnd;
using testing::SocatPair;

// Reads until data comes (skipping time-outs) or `attempts` reads passed.
Result<ReadOutcome> read_until_not_timeout(SerialPort& port, char* buf, std::size_t size, int attempts = 50) {
  // Errors end the loop as well as data and disconnection do; only time-outs are retried. The
  // caller's buffer holds the bytes of the read that is returned.
  for (int i = 0; i < attempts; ++i) {
    auto r = port.read(buf, size);
    if (!r || r->status != ReadStatus::TimedOut) return r;
  }
  return ReadOutcome{ReadStatus::TimedOut, 0};
}

// Bytes may come in several pieces, so reads are joined until `count` is reached. After an error
// or 50 reads it returns what it has, and the caller's comparison then shows how much arrived.
std::string read_text(SerialPort& port, std::size_t count) {
  std::string out;
  char buf[4096];
  for (int i = 0; i < 50 && out.size() < count; ++i) {
    auto r = port.read(buf, sizeof buf);
    if (!r) break;
    if (r->status == ReadStatus::Data) out.append(buf, r->size);
  }
  return out;
}

// CREAD, CLOCAL and IXOFF are left out on purpose of the starting state, so a test that finds them
// set knows that they were added.
termios dirty_termios() {
  // Start from a cooked, echoing terminal with every option the raw mode
  // must clear, so the test shows they are cleared.
  termios t{};
  t.c_iflag = ICRNL | IXON | IXANY | ISTRIP | INLCR | IGNCR | BRKINT | PARMRK | INPCK | IGNPAR;
  t.c_oflag = OPOST | ONLCR;
  t.c_lflag = ECHO | ECHOE | ICANON | ISIG | IEXTEN;
  t.c_cflag = CS7 | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 5;
  cfsetispeed(&t, B38400);
  cfsetospeed(&t, B38400);
  return t;
}

// 4 sizes, 2 stop-bit counts, 3 parities and 3 flow modes give 72 combinations, each applied to a
// fresh dirty structure so that nothing carries over from the one before.
TEST(LineTermios, EveryCombinationOfSizeStopBitsParityAndFlow) {
  const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
  for (std::uint8_t bits = 5; bits <= 8; ++bits) {
    for (std::uint8_t stop : {1, 2}) {
      for (Parity parity : {Parity::None, Parity::Odd, Parity::Even}) {
        for (FlowControl flow : {FlowControl::None, FlowControl::Software, FlowControl::Hardware}) {
          SCOPED_TRACE(::testing::Message() << "bits " << int(bits) << " stop " << int(stop) << " parity "
                                          << int(parity) << " flow " << int(flow));
          termios t = dirty_termios();
          apply_line_settings(t, SerialSettings{115200, bits, stop, parity, flow, 100ms});
          // CSIZE is a mask of several bits, so the masked value is compared as a whole. 5 bits
          // map to index 0 and 8 bits to index 3.
          EXPECT_EQ(t.c_cflag & CSIZE, sizes[bits - 5]);
          EXPECT_EQ((t.c_cflag & CSTOPB) != 0, stop == 2);
          EXPECT_EQ((t.c_cflag & PARENB) != 0, parity != Parity::None);
          // PARODD starts out set, so both no parity and even parity have to clear it.
          EXPECT_EQ((t.c_cflag & PARODD) != 0, parity == Parity::Odd);
          EXPECT_EQ((t.c_iflag & INPCK) != 0, parity != Parity::None);
          EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, flow == FlowControl::Hardware);
          EXPECT_EQ((t.c_iflag & IXON) != 0, flow == FlowControl::Software);
          EXPECT_EQ((t.c_iflag & IXOFF) != 0, flow == FlowControl::Software);
          // Raw in both directions, whatever the line settings.
          EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXANY | BRKINT | PARMRK | IGNPAR), 0u);
          EXPECT_EQ(t.c_oflag & OPOST, 0u);
          EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
          EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), tcflag_t(CREAD | CLOCAL));
          // With VMIN and VTIME both 0, a read on the terminal returns at once. The 100 ms
          // time-out in the settings therefore cannot come from the termios structure.
          EXPECT_EQ(t.c_cc[VMIN], 0);
          EXPECT_EQ(t.c_cc[VTIME], 0);
          EXPECT_EQ(cfgetospeed(&t), speed_t(B115200));
        }
      }
    }
  }
}

// A rate without a speed constant leaves the speed as it was, here the B38400 of dirty_termios().
// Such a rate has to be set by another step when the port is opened.
TEST(LineTermios, StandardRatesBecomeSpeedConstantsOthersDoNot) {
  struct Case {
    std::uint32_t rate;
    bool standard;
    speed_t speed;  // expected output speed after applying
  };
  const Case cases[] = {
      {9600, true, B9600}, {115200, true, B115200}, {4000000, true, B4000000},
      {300, true, B300},   {250000, false, B38400}, {12345, false, B38400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    EXPECT_EQ(is_standard_baud_rate(c.rate), c.standard);
    termios t = dirty_termios();
    apply_line_settings(t, SerialSettings{c.rate, 8, 1, Parity::None, FlowControl::None, 100ms});
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(cfgetispeed(&t), c.speed);
  }
}

TEST(SerialPort, BytesPassBothWaysUnchanged) {
  SocatPair pair;
  auto port = SerialPort::open(pair.a(), SerialSettings{});
  ASSERT_TRUE(port) << port.err().text;
  PtyEnd far(pair.b());

  // The NUL, 0xff, carriage return and line feed are bytes that a cooked terminal or a C string
  // would change or cut. The length is given because the literal would otherwise end at its NUL.
  const std::string out("A\x00\xff\r\n\x1b[0m\x7f", 9);
  ASSERT_TRUE((*port)->write_all(out));
  ASSERT_TRUE((*port)->flush());
  EXPECT_EQ(far.read_bytes(out.size()), out);

  // The literal is split because "e" is a hexadecimal digit: written in one piece, \xff would
  // swallow it. The parts make 7 bytes.
  const std::string in("\r\x00\xfe\xff" "end", 7);
  far.write_all(in);
  EXPECT_EQ(read_text(**port, in.size()), in);
}

TEST(SerialPort, ReadTimesOutWhenNothingComes) {
  SocatPair pair;
  auto port = SerialPort::open(pair.a(), SerialSettings{});
  ASSERT_TRUE(port) << port.err().text;
  PtyEnd far(pair.b());
  char buf[16];
  // A time-out is a successful result with its own status, not an error, so callers can simply
  // read again.
  auto r = (*port)->read(buf, sizeof buf);
  ASSERT_TRUE(r) << r.err().text;
  EXPECT_EQ(r->status, ReadStatus::TimedOut);
}

TEST(SerialPort, SettingsReachTheDevice) {
  SocatPair pair;
  // 8 bits and no parity are what a pseudo-terminal keeps; the stop bits, the flow control and the
  // speed are the settings that can be checked here.
  SerialSettings settings{19200, 8, 2, Parity::None, FlowControl::Hardware, 100ms};
  auto port = SerialPort::open(pair.a(), settings);
  ASSERT_TRUE(port) << port.err().text;
  // A second descriptor of the same terminal sees its settings.
  int fd = ::open(pair.a().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  termios t{};
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  ::close(fd);
  EXPECT_NE(t.c_cflag & CSTOPB, 0u);
  EXPECT_NE(t.c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(cfgetospeed(&t), speed_t(B19200));
}

TEST(SerialPort, SoftwareFlowControlOpensWithXonXoff) {
  SocatPair pair;
  auto port = SerialPort::open(pair.a(), SerialSettings{9600, 8, 1, Parity::None, FlowControl::Software, 100ms});
  ASSERT_TRUE(port) << port.err().text;
  int fd = ::open(pair.a().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  termios t{};
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  ::close(fd);
  // Both directions are needed: IXON obeys the peer's XOFF, and IXOFF sends one when the input
  // fills up.
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF), tcflag_t(IXON | IXOFF));
  EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
}

TEST(SerialPort, RateWithoutSpeedConstantIsSetExactly) {
  SocatPair pair;
  auto port = SerialPort::open(pair.a(), SerialSettings{250000, 8, 1, Parity::None, FlowControl::None, 100ms});
  ASSERT_TRUE(port) << port.err().text;
  // Mirrors the kernel's termios2, which holds speeds as plain numbers. It is spelled out because
  // the kernel header that defines it clashes with <termios.h>.
  struct {
    unsigned int c_iflag, c_oflag, c_cflag, c_lflag;
    unsigned char c_line, c_cc[19];
    unsigned int c_ispeed, c_ospeed;
  } t2{};
  int fd = ::open(pair.a().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  // This is the TCGETS2 request. Its number includes the size of the structure, 44 bytes here, so
  // a change to the layout above would make a different request.
  ASSERT_EQ(::ioctl(fd, _IOR('T', 0x2A, decltype(t2)), &t2), 0);
  ::close(fd);
  EXPECT_EQ(t2.c_ospeed, 250000u);
  EXPECT_EQ(t2.c_ispeed, 250000u);
}

// Covers two stages: a path that cannot be opened at all, and a regular file that opens but is no
// terminal.
TEST(SerialPort, OpenFailuresGiveTheSystemsText) {
  auto missing = SerialPort::open("/dev/velnorix-no-such-port", SerialSettings{});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.err().text, "No such file or directory (os error 2)");

  char path[] = "/tmp/velnorix-not-a-tty.XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  auto plain = SerialPort::open(path, SerialSettings{});
  ::unlink(path);
  // The file is already closed and removed at this point, so a failing assertion leaves nothing
  // behind in /tmp.
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.err().text, "Inappropriate ioctl for device (os error 25)");
}

TEST(SerialPort, CloneReadsTheSameLineAfterTheOriginalCloses) {
  SocatPair pair;
  auto port = SerialPort::open(pair.a(), SerialSettings{});
  ASSERT_TRUE(port) << port.err().text;
  auto clone = (*port)->try_clone();
  ASSERT_TRUE(clone) << clone.err().text;
  // Destroys the port held in the result, not the result itself. The clone must keep the line open
  // on its own.
  port->reset();
  PtyEnd far(pair.b());
  far.write_all("still here");
  EXPECT_EQ(read_text(**clone, 10), "still here");
}

TEST(SerialPort, PeerGoingAwayIsReportedAsDisconnectedOnEveryRead) {
  SocatPair pair;
  auto port = SerialPort::open(pair.a(), SerialSettings{});
  ASSERT_TRUE(port) << port.err().text;
  // The other side closing hangs the terminal up: from then on each read
  // returns at once with nothing, and each must say why.
  pair.stop();
  char buf[64];
  // The hang-up may take a moment to arrive, so time-outs before it are skipped. After that, no
  // read may fall back to a time-out.
  auto first = read_until_not_timeout(**port, buf, sizeof buf);
  ASSERT_TRUE(first) << first.err().text;
  EXPECT_EQ(first->status, ReadStatus::Disconnected);
  for (int i = 0; i < 3; ++i) {
    auto again = (*port)->read(buf, sizeof buf);
    ASSERT_TRUE(again) << again.err().text;
    EXPECT_EQ(again->status, ReadStatus::Disconnected);
  }
  // Writing differs from reading here: a read gives the Disconnected status in a successful
  // result, while a write fails with the system's error.
  auto write = (*port)->write_all("x");
  ASSERT_FALSE(write);
  EXPECT_EQ(write.err().text, "Input/output error (os error 5)");
}

TEST(SerialPort, CancelEndsAWriteStalledByAPeerThatStoppedReading) {
  SocatPair pair;
  auto port = SerialPort::open(pair.a(), SerialSettings{});
  ASSERT_TRUE(port) << port.err().text;
  PtyEnd far(pair.b());
  // With socat paused nobody drains the terminal. Its buffer is far smaller than the 1 MiB written
  // below, so the write must block.
  pair.pause();
  // Shared with the writing thread, so the port stays alive for as long as its write runs.
  std::shared_ptr<SerialPort> shared(std::move(*port));
  auto writing = std::async(std::launch::async, [shared] { return shared->write_all(std::string(1 << 20, 'x')); });
  ASSERT_EQ(writing.wait_for(500ms), std::future_status::timeout) << "the write did not stall";
  // Called from this thread while the other one is inside write_all(), which then has to return an
  // error within 2 s instead of waiting for the peer.
  shared->cancel_writes();
  ASSERT_EQ(writing.wait_for(2s), std::future_status::ready);
  auto status = writing.get();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.err().text, "Operation canceled (os error 125)");
  // Lets socat run again before the pair is taken down.
  pair.resume();
}

}  // namespace
}  // namespace velnorix::platform
