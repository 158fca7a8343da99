// Preloaded into a program by a black-box test: each variable set while the process has more
// than one thread is appended, by name and on a line of its own, to the file named by
// CTI_SETENV_WATCH_LOG. Setting a variable while another thread may read the environment is a
// data race that no sanitizer sees when the reader is an uninstrumented library.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// The threads of this process now, from /proc/self/status; 0 when it cannot be read.
int live_threads() {
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return 0;
  }
  char status[8192];
  const ssize_t got = ::read(fd, status, sizeof(status) - 1);
  ::close(fd);
  if (got <= 0) {
    return 0;
  }
  status[got] = '\0';
  const char* line = std::strstr(status, "\nThreads:");
  return line != nullptr ? std::atoi(line + std::strlen("\nThreads:")) : 0;
}

void note(const char* name) {
  const char* log = std::getenv("CTI_SETENV_WATCH_LOG");
  if (log == nullptr) {
    return;
  }
  const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    return;
  }
  const std::string_view text(name);
  (void)!::write(fd, text.data(), text.size());
  (void)!::write(fd, "\n", 1);
  ::close(fd);
}

} // namespace

extern "C" int setenv(const char* name, const char* value, int overwrite) {
  using Setenv = int (*)(const char*, const char*, int);
  static const auto real = reinterpret_cast<Setenv>(::dlsym(RTLD_NEXT, "setenv"));
  if (live_threads() > 1) {
    note(name);
  }
  return real(name, value, overwrite);
}
