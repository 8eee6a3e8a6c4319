// Serial sessions driven through velnorix-headless on socat pseudo-terminal
// pairs: the session opens one end, the test plays the device on the other.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "headless_client.h"
#include "input_flood.h"
#include "socat_pair.h"

namespace velnorix::testing {
namespace {

std::string start_args(const std::string& id, const std::string& port, int data_bits = 8, int stop_bits = 1,
                       const std::string& parity = "none", const std::string& flow = "none",
                       std::uint32_t baud = 115200) {
  return "{\"id\":" + quote(id) + ",\"portName\":" + quote(port) + ",\"baudRate\":" + std::to_string(baud) +
         ",\"dataBits\":" + std::to_string(data_bits) + ",\"stopBits\":" + std::to_string(stop_bits) +
         ",\"parity\":" + quote(parity) + ",\"flowControl\":" + quote(flow) + "}";
}

class SerialSessions : public ::testing::Test {
 protected:
  HostReply start(const std::string& id, const std::string& port, int data_bits = 8, int stop_bits = 1,
                  const std::string& parity = "none", const std::string& flow = "none") {
    return host_.call("start_serial_session", start_args(id, port, data_bits, stop_bits, parity, flow));
  }
  HostReply write(const std::string& id, const std::string& data) {
    return host_.call("write_serial_input", "{\"id\":" + quote(id) + ",\"data\":" + quote(data) + "}");
  }
  HostReply close(const std::string& id) { return host_.call("close_serial_session", "{\"id\":" + quote(id) + "}"); }

  std::optional<HostEvent> event_of(const std::string& name, const std::string& id,
                                    std::chrono::milliseconds timeout = 5s) {
    return host_.wait_event([&](const HostEvent& e) { return e.name == name && field(e, "id") == id; }, timeout);
  }
  std::vector<HostEvent> events_of(const std::string& id) { return host_.events_of(id); }

  HeadlessClient host_;
};

TEST_F(SerialSessions, OpensAndPassesBytesBothWays) {
  SocatPair pair;
  PtyEnd device(pair.b());
  auto started = start("tab-1", pair.a());
  ASSERT_TRUE(started.ok) << started.error();
  EXPECT_TRUE(started.value.is_null());
  auto connected = event_of("serial-connected", "tab-1");
  ASSERT_TRUE(connected);
  EXPECT_EQ(connected->raw, R"({"event":"serial-connected","payload":{"id":"tab-1"}})");

  ASSERT_TRUE(write("tab-1", std::string("AT\r\0\xC3\xBF", 6)).ok);
  EXPECT_EQ(device.read_bytes(6), std::string("AT\r\0\xC3\xBF", 6));

  // Output: NUL kept, a stray 0xFF replaced, a character split across two
  // reads joined.
  device.write_all(std::string("OK\r\n\0\xFF", 6));
  ASSERT_TRUE(host_.wait_output("tab-1", "\xEF\xBF\xBD"));
  // The rest leaves only once the client has shown the "A" read with the
  // first part, so it reads the character in two pieces.
  device.write_all("A\xE2\x82");
  ASSERT_TRUE(host_.wait_output("tab-1", "\xEF\xBF\xBD" "A"));
  device.write_all("\xAC!");
  auto out = host_.wait_output("tab-1", "!");
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, std::string("OK\r\n\0\xEF\xBF\xBD" "A\xE2\x82\xAC!", 13));

  // serial-connected comes before any output of the session.
  auto events = events_of("tab-1");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().name, "serial-connected");
}

TEST_F(SerialSessions, LineSettingErrorsAreAnsweredAndStoreNothing) {
  SocatPair pair;
  char not_a_tty[] = "/tmp/velnorix-plain-file.XXXXXX";
  const int fd = ::mkstemp(not_a_tty);
  ASSERT_GE(fd, 0);
  ::close(fd);
  struct Case {
    int data_bits, stop_bits;
    std::string parity, flow, port, error;
  };
  const Case cases[] = {
      {9, 1, "none", "none", pair.a(), "Unsupported data bits: 9"},
      {4, 1, "none", "none", pair.a(), "Unsupported data bits: 4"},
      {8, 0, "none", "none", pair.a(), "Unsupported stop bits: 0"},
      {8, 3, "none", "none", pair.a(), "Unsupported stop bits: 3"},
      {8, 1, "Odd", "none", pair.a(), "Unsupported parity: Odd"},
      {8, 1, "mark", "none", pair.a(), "Unsupported parity: mark"},
      {8, 1, "none", "Hardware", pair.a(), "Unsupported flow control: Hardware"},
      {8, 1, "none", "xon", pair.a(), "Unsupported flow control: xon"},
      // The first failing check wins.
      {9, 0, "Odd", "bad", pair.a(), "Unsupported data bits: 9"},
      {8, 0, "Odd", "bad", pair.a(), "Unsupported stop bits: 0"},
      {8, 1, "Odd", "bad", pair.a(), "Unsupported parity: Odd"},
      {8, 1, "none", "none", "/dev/velnorix-no-such-port", "No such file or directory (os error 2)"},
      {8, 1, "none", "none", not_a_tty, "Inappropriate ioctl for device (os error 25)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto r = start("tab-1", c.port, c.data_bits, c.stop_bits, c.parity, c.flow);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(write("tab-1", "x").error(), "Serial session not found");
  }
  // Out-of-range numbers are refused before the body runs.
  auto wide = host_.call("start_serial_session", start_args("tab-1", pair.a(), 256));
  EXPECT_FALSE(wide.ok);
  EXPECT_TRUE(host_.events_named("serial-connected").empty());
  ::unlink(not_a_tty);
}

TEST_F(SerialSessions, RefusedSettingsLeaveARunningSessionAlone) {
  SocatPair pair;
  PtyEnd device(pair.b());
  ASSERT_TRUE(start("tab-1", pair.a()).ok);
  EXPECT_EQ(start("tab-1", pair.a(), 9).error(), "Unsupported data bits: 9");
  ASSERT_TRUE(write("tab-1", "still open").ok);
  EXPECT_EQ(device.read_bytes(10), "still open");
}

TEST_F(SerialSessions, AcceptsFiveToEightDataBitsAndOneOrTwoStopBits) {
  SocatPair pair;
  for (int bits = 5; bits <= 8; ++bits) {
    for (int stop : {1, 2}) {
      SCOPED_TRACE(std::to_string(bits) + " data bits, " + std::to_string(stop) + " stop bits");
      const std::string id = "tab-" + std::to_string(bits) + "-" + std::to_string(stop);
      auto r = start(id, pair.a(), bits, stop, "even", "software");
      EXPECT_TRUE(r.ok) << r.error();
      EXPECT_TRUE(close(id).ok);
    }
  }
}

TEST_F(SerialSessions, PeerVanishingEndsTheOutputOnce) {
  SocatPair pair;
  PtyEnd device(pair.b());
  ASSERT_TRUE(start("tab-1", pair.a()).ok);
  device.write_all("last words");
  ASSERT_TRUE(host_.wait_output("tab-1", "last words"));
  pair.stop();
  auto exit = event_of("pty-exit", "tab-1");
  ASSERT_TRUE(exit);
  EXPECT_EQ(field(*exit, "message"), "Serial read error: Input/output error (os error 5)");
  // The entry stays until closed: writes still reach the port and fail there.
  EXPECT_EQ(write("tab-1", "x").error(), "Input/output error (os error 5)");
  EXPECT_TRUE(close("tab-1").ok);
  EXPECT_EQ(write("tab-1", "x").error(), "Serial session not found");
  // Once the host has ended, everything it would ever say has been said.
  EXPECT_EQ(host_.finish(), 0);
  auto events = events_of("tab-1");
  EXPECT_EQ(events.back().name, "pty-exit");
  EXPECT_EQ(host_.events_named("pty-exit").size(), 1u);
}

TEST_F(SerialSessions, CloseStopsTheSessionWithoutAnExitEvent) {
  SocatPair pair;
  PtyEnd device(pair.b());
  ASSERT_TRUE(start("tab-1", pair.a()).ok);
  auto closed = close("tab-1");
  EXPECT_TRUE(closed.ok);
  EXPECT_TRUE(closed.value.is_null());
  EXPECT_EQ(write("tab-1", "x").error(), "Serial session not found");
  EXPECT_TRUE(close("tab-404").ok);
  // Whatever the device sends now goes nowhere; once the host has ended,
  // everything it would ever say has been said.
  device.write_all("late");
  EXPECT_EQ(host_.finish(), 0);
  EXPECT_EQ(host_.output_of("tab-1"), "");
  EXPECT_TRUE(host_.events_named("pty-exit").empty());
}

TEST_F(SerialSessions, StartingAnIdAgainStopsTheOldSessionFirst) {
  SocatPair first, second;
  PtyEnd old_device(first.b());
  PtyEnd new_device(second.b());
  ASSERT_TRUE(start("tab-1", first.a()).ok);
  ASSERT_TRUE(start("tab-1", second.a()).ok);
  std::this_thread::sleep_for(250ms);  // the old reader's last time-out
  old_device.write_all("old");
  new_device.write_all("new");
  ASSERT_TRUE(host_.wait_output("tab-1", "new"));
  ASSERT_TRUE(write("tab-1", "to new").ok);
  EXPECT_EQ(new_device.read_bytes(6), "to new");
  EXPECT_EQ(old_device.read_bytes(1, 200ms), "");
  // Once the host has ended, everything it would ever say has been said.
  EXPECT_EQ(host_.finish(), 0);
  EXPECT_EQ(host_.output_of("tab-1"), "new");
}

// The errno of an open of `path` by another program, as the unprivileged
// user; 0 when it opened.
int open_as_unprivileged(const std::string& path) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(kUnprivilegedUid) != 0 || ::setuid(kUnprivilegedUid) != 0) ::_exit(255);
    ::_exit(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK) < 0 ? errno : 0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// As a user without privileges, whose opens the terminal's exclusive mode
// refuses (root's it lets through).
TEST(SerialPortClaim, OneSessionPerPortKeepsEveryByteUntilItCloses) {
  SocatPair pair(kUnprivilegedUid);
  PtyEnd device(pair.b());
  HeadlessClient host({}, {}, unprivileged_runner());
  auto start = [&](const std::string& id) { return host.call("start_serial_session", start_args(id, pair.a())); };
  auto first = start("tab-1");
  ASSERT_TRUE(first.ok) << first.error();
  // A second tab, and a program that honours no lock at all, are both
  // refused while the first holds the port.
  EXPECT_EQ(start("tab-2").error(), "Device or resource busy (os error 16)");
  EXPECT_EQ(open_as_unprivileged(pair.a()), EBUSY);
  std::string lines;
  for (int i = 0; i < 20; ++i) lines += "line " + std::to_string(i) + "\n";
  device.write_all(lines);
  ASSERT_TRUE(host.wait_output("tab-1", "line 19\n"));
  EXPECT_EQ(host.output_of("tab-1"), lines);

  // Closed, the port opens again at once, and what comes next is the new
  // tab's alone.
  ASSERT_TRUE(host.call("close_serial_session", R"({"id":"tab-1"})").ok);
  auto again = start("tab-3");
  ASSERT_TRUE(again.ok) << again.error();
  device.write_all("after");
  ASSERT_TRUE(host.wait_output("tab-3", "after"));
  EXPECT_EQ(host.finish(), 0);
  EXPECT_EQ(host.output_of("tab-3"), "after");
  EXPECT_EQ(host.output_of("tab-1"), lines);
  EXPECT_EQ(host.output_of("tab-2"), "");
}

// A tab started again on its own port (a reconnect) is not refused by the
// session it replaces.
TEST(SerialPortClaim, ARestartOfTheSameTabOpensItsOwnPort) {
  SocatPair pair(kUnprivilegedUid);
  PtyEnd device(pair.b());
  HeadlessClient host({}, {}, unprivileged_runner());
  ASSERT_TRUE(host.call("start_serial_session", start_args("tab-1", pair.a())).ok);
  auto again = host.call("start_serial_session", start_args("tab-1", pair.a()));
  ASSERT_TRUE(again.ok) << again.error();
  EXPECT_EQ(open_as_unprivileged(pair.a()), EBUSY);
  device.write_all("still mine");
  EXPECT_TRUE(host.wait_output("tab-1", "still mine"));
}

TEST_F(SerialSessions, AFailedRestartKeepsTheRunningSession) {
  SocatPair pair;
  PtyEnd device(pair.b());
  ASSERT_TRUE(start("tab-1", pair.a()).ok);
  EXPECT_EQ(start("tab-1", "/dev/velnorix-no-such-port").error(), "No such file or directory (os error 2)");
  ASSERT_TRUE(write("tab-1", "still").ok);
  EXPECT_EQ(device.read_bytes(5), "still");
  device.write_all("alive");
  EXPECT_TRUE(host_.wait_output("tab-1", "alive"));
}

TEST_F(SerialSessions, APortNameWithANulByteIsRefusedBeforeAnythingOpens) {
  SocatPair pair;
  PtyEnd device(pair.b());
  // Cut at the NUL, the name would open the pair's end.
  EXPECT_EQ(start("tab-1", pair.a() + std::string("\0garbage", 8)).error(), "The port name contains a NUL byte");
  EXPECT_FALSE(event_of("serial-connected", "tab-1", 200ms));
  EXPECT_EQ(write("tab-1", "x").error(), "Serial session not found");
}

TEST_F(SerialSessions, AStalledPortHoldsUpNeitherOtherPortsNorItsOwnClose) {
  SocatPair stalled, healthy;
  PtyEnd stalled_device(stalled.b());
  PtyEnd healthy_device(healthy.b());
  ASSERT_TRUE(start("tab-stalled", stalled.a()).ok);
  ASSERT_TRUE(start("tab-ok", healthy.a()).ok);

  // Far more than the line holds while nobody reads the device. Once its
  // first byte has arrived the write is under way; then socat stops
  // relaying, so the line stays full and the write waits.
  const int big = host_.send("write_serial_input",
                             "{\"id\":\"tab-stalled\",\"data\":" + quote(std::string(1 << 20, 'x')) + "}");
  ASSERT_EQ(stalled_device.read_bytes(1), "x");
  stalled.pause();

  auto other = host_.call("write_serial_input", "{\"id\":\"tab-ok\",\"data\":\"ping\"}");
  EXPECT_TRUE(other.ok) << other.error();
  EXPECT_EQ(healthy_device.read_bytes(4), "ping");

  auto closed = host_.call("close_serial_session", "{\"id\":\"tab-stalled\"}");
  EXPECT_TRUE(closed.ok);
  auto written = host_.reply(big);
  EXPECT_FALSE(written.ok);
  EXPECT_EQ(written.error(), "Operation canceled (os error 125)");
  stalled.resume();
}

TEST_F(SerialSessions, InputPastTheLimitIsRefusedAndNothingAcceptedIsLostOrReordered) {
  SocatPair pair;
  PtyEnd device(pair.b());
  ASSERT_TRUE(start("tab-1", pair.a()).ok);
  // The line stops taking data: the first write waits on it, the next ones
  // wait behind it, in order, until they hold as much as a session may.
  pair.pause();
  constexpr std::size_t kChunk = 256 * 1024;
  constexpr int kAccepted = 16;  // the limit, 4 MiB, in whole chunks
  std::vector<int> requests;
  std::string accepted;
  for (int i = 0; i < kAccepted + 4; ++i) {
    const std::string chunk = numbered_chunk(i, kChunk);
    if (i < kAccepted) accepted += chunk;
    requests.push_back(host_.send("write_serial_input", "{\"id\":\"tab-1\",\"data\":" + quote(chunk) + "}"));
  }
  // Those past the limit are answered at once, while the others still wait.
  for (int i = kAccepted; i < kAccepted + 4; ++i) EXPECT_EQ(host_.reply(requests[i]).error(), kInputFullText);

  pair.resume();
  const std::string got = device.read_bytes(accepted.size(), 60s);
  EXPECT_EQ(got.size(), accepted.size());
  EXPECT_TRUE(got == accepted) << "the device got something else than the accepted input";
  for (int i = 0; i < kAccepted; ++i) EXPECT_TRUE(host_.reply(requests[i], 30s).ok) << i;
  // Drained, the session takes input again.
  ASSERT_TRUE(write("tab-1", "after").ok);
  EXPECT_EQ(device.read_bytes(5), "after");
}

TEST_F(SerialSessions, ListsPortsAsAnArrayOfEntries) {
  auto r = host_.call("list_serial_ports");
  ASSERT_TRUE(r.ok) << r.error();
  ASSERT_TRUE(r.value.is_array());
  for (const auto& entry : r.value.as_array()) {
    ASSERT_TRUE(entry.is_object());
    for (const char* key : {"portName", "portType", "manufacturer", "serialNumber", "vid", "pid"})
      EXPECT_TRUE(entry.find(key)) << key;
  }
}

}  // namespace
}  // namespace velnorix::testing
