#include "platform/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/os_error.h"

namespace velnorix::platform {
namespace {

constexpr int kCancelCheckMs = 50;
constexpr int kDrainPollMs = 5;

struct RateConstant {
  std::uint32_t rate;
  speed_t speed;
};

constexpr RateConstant kRates[] = {
    {0, B0},           {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},       {200, B200},         {300, B300},         {600, B600},         {1200, B1200},
    {1800, B1800},     {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},
    {38400, B38400},   {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},
    {500000, B500000}, {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000},
    {4000000, B4000000},
};

const RateConstant* find_rate(std::uint32_t rate) {
  for (const auto& r : kRates)
    if (r.rate == rate) return &r;
  return nullptr;
}

// Linux's termios2, which carries a rate in bits per second instead of a
// speed constant. glibc's <termios.h> and the kernel's <asm/termbits.h>
// cannot be included together, so the layout (the generic one, used by
// x86 and ARM) is spelled out here.
struct KernelTermios2 {
  unsigned int c_iflag;
  unsigned int c_oflag;
  unsigned int c_cflag;
  unsigned int c_lflag;
  unsigned char c_line;
  unsigned char c_cc[19];
  unsigned int c_ispeed;
  unsigned int c_ospeed;
};
static_assert(sizeof(KernelTermios2) == 44);
constexpr unsigned int kBother = 0010000;
constexpr unsigned int kInputSpeedShift = 16;

Status set_custom_rate(int fd, std::uint32_t rate) {
  KernelTermios2 t2{};
  if (::ioctl(fd, _IOR('T', 0x2A, KernelTermios2), &t2) != 0) return error(os_error_text(errno));
  t2.c_cflag &= ~static_cast<unsigned int>(CBAUD | (CBAUD << kInputSpeedShift));
  t2.c_cflag |= kBother | (kBother << kInputSpeedShift);
  t2.c_ispeed = rate;
  t2.c_ospeed = rate;
  if (::ioctl(fd, _IOW('T', 0x2B, KernelTermios2), &t2) != 0) return error(os_error_text(errno));
  return ok_status();
}

tcflag_t size_flag(std::uint8_t data_bits) {
  switch (data_bits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
  }
}

}  // namespace

bool is_standard_baud_rate(std::uint32_t baud_rate) { return find_rate(baud_rate) != nullptr; }

void apply_line_settings(::termios& tio, const SerialSettings& settings) {
  // Raw: every byte passes through as it is, in both directions.
  tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                                        IXANY | INPCK | IGNPAR | IUCLC | IMAXBEL);
  tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
  // CLOCAL: opening and reading never wait for a carrier the device may
  // not drive.
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  tio.c_cflag |= CREAD | CLOCAL | size_flag(settings.data_bits);
  if (settings.stop_bits == 2) tio.c_cflag |= CSTOPB;
  switch (settings.parity) {
    case Parity::None: break;
    case Parity::Odd: tio.c_cflag |= PARENB | PARODD; tio.c_iflag |= INPCK; break;
    case Parity::Even: tio.c_cflag |= PARENB; tio.c_iflag |= INPCK; break;
  }
  switch (settings.flow_control) {
    case FlowControl::None: break;
    case FlowControl::Software: tio.c_iflag |= IXON | IXOFF; break;
    case FlowControl::Hardware: tio.c_cflag |= CRTSCTS; break;
  }
  // Reads never block in the driver; the wait happens in poll() with the
  // read time-out.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (const auto* r = find_rate(settings.baud_rate)) {
    cfsetispeed(&tio, r->speed);
    cfsetospeed(&tio, r->speed);
  }
}

Result<std::unique_ptr<SerialPort>> SerialPort::open(const std::string& name, const SerialSettings& settings) {
  const int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return error(os_error_text(errno));
  auto fail = [fd](int err) {
    ::close(fd);
    return error(os_error_text(err));
  };
  // The lock first: a port that another program holds is left as it was,
  // its settings untouched.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(errno == EWOULDBLOCK ? EBUSY : errno);
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return fail(errno);
  if (::ioctl(fd, TIOCEXCL) != 0) return fail(errno);
  apply_line_settings(tio, settings);
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) return fail(errno);
  if (!is_standard_baud_rate(settings.baud_rate)) {
    if (auto status = set_custom_rate(fd, settings.baud_rate); !status) {
      ::close(fd);
      return std::move(status).err();
    }
  }
  const int cancel = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (cancel < 0) return fail(errno);
  return std::unique_ptr<SerialPort>(
      new SerialPort(fd, settings.read_timeout, std::make_shared<Shared>(cancel)));
}

SerialPort::~SerialPort() { ::close(fd_); }

SerialPort::Shared::~Shared() { ::close(read_cancel_fd); }

Result<std::unique_ptr<SerialPort>> SerialPort::try_clone() const {
  const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return error(os_error_text(errno));
  return std::unique_ptr<SerialPort>(new SerialPort(fd, read_timeout_, shared_));
}

Result<ReadOutcome> SerialPort::read(char* buffer, std::size_t size) {
  pollfd polled[2] = {{fd_, POLLIN, 0}, {shared_->read_cancel_fd, POLLIN, 0}};
  const pollfd& p = polled[0];
  const int ready = ::poll(polled, 2, static_cast<int>(read_timeout_.count()));
  if (ready < 0) {
    if (errno == EINTR) return ReadOutcome{ReadStatus::TimedOut, 0};
    return error(os_error_text(errno));
  }
  // Looked at before the line: once cancelled, not one more byte is taken.
  if (ready == 0 || polled[1].revents != 0) return ReadOutcome{ReadStatus::TimedOut, 0};
  if (p.revents & POLLNVAL) return error(os_error_text(EBADF));
  const bool hung_up = (p.revents & (POLLHUP | POLLERR)) != 0;
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, size);
    if (n > 0) return ReadOutcome{ReadStatus::Data, static_cast<std::size_t>(n)};
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return error(os_error_text(errno));
    // Nothing to read although poll said there was: a hung-up line keeps
    // saying so forever, anything else was a passing wake-up.
    return ReadOutcome{hung_up ? ReadStatus::Disconnected : ReadStatus::TimedOut, 0};
  }
}

Status SerialPort::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return error(os_error_text(errno));
    // The driver's buffer is full: wait for room, looking now and then
    // whether the port is being closed.
    if (writes_cancelled_.load()) return error(os_error_text(ECANCELED));
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, kCancelCheckMs) < 0 && errno != EINTR) return error(os_error_text(errno));
    if (p.revents & POLLNVAL) return error(os_error_text(EBADF));
  }
  return ok_status();
}

Status SerialPort::flush() {
  // tcdrain() cannot be interrupted from another thread, and a peer that
  // holds the line (RTS/CTS, XOFF) can keep it waiting for ever; so wait for
  // the driver's queue here, where a close can end the wait, and leave only
  // the last bytes in the chip to tcdrain().
  for (;;) {
    int queued = 0;
    if (::ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued <= 0) break;
    if (writes_cancelled_.load()) return error(os_error_text(ECANCELED));
    ::poll(nullptr, 0, kDrainPollMs);
  }
  for (;;) {
    if (::tcdrain(fd_) == 0) return ok_status();
    if (errno != EINTR) return error(os_error_text(errno));
  }
}

void SerialPort::cancel_writes() { writes_cancelled_.store(true); }

void SerialPort::cancel_reads() {
  const std::uint64_t one = 1;
  // The counter only ever grows from 0, so the write cannot fail for lack
  // of room; the eventfd stays readable for good.
  (void)!::write(shared_->read_cancel_fd, &one, sizeof one);
}

void SerialPort::release_claim() {
  if (shared_->claim_released.exchange(true)) return;
  ::ioctl(fd_, TIOCNXCL);
  ::flock(fd_, LOCK_UN);
}

}  // namespace velnorix::platform
