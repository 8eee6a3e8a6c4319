// Loaded into velnorix-headless with LD_PRELOAD, this holds a process start
// at a gate the test controls, so a test can keep one start under way for as
// long as it likes and know that it is under way.
//
// While the named pipe VELNORIX_FORK_GATE exists, every posix_openpt() (the
// first step of starting a program on a terminal) first opens it for
// reading (which waits until the test opens it for writing: that open
// returning is the test's sign that a start is inside) and then reads one
// byte (which waits until the test lets it go). Without the pipe,
// posix_openpt() is the library's own.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern "C" int posix_openpt(int flags) {
  using Open = int (*)(int);
  static const Open real_open = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "posix_openpt"));
  const char* gate = std::getenv("VELNORIX_FORK_GATE");
  struct stat st {};
  if (gate && ::stat(gate, &st) == 0 && S_ISFIFO(st.st_mode)) {
    const int fd = ::open(gate, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      char byte;
      while (::read(fd, &byte, 1) < 0 && errno == EINTR) {
      }
      ::close(fd);
    }
  }
  return real_open(flags);
}
