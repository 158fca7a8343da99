/*
 * Owning wrappers for system resources: Handle is a unique_ptr whose deleter calls a given C
 * destroy function, and Fd owns a descriptor, closing it when dropped or replaced, with -1 meaning
 * none.
 */
#pragma once

#include <memory>
#include <utility>

#include <unistd.h>

namespace cti {

// Deleter that calls the C destroy function `Fn`.
template <auto Fn> struct Free {
  template <class T> void operator()(T* p) const noexcept { Fn(p); }
};

template <class T, auto Fn> using Handle = std::unique_ptr<T, Free<Fn>>;

// A move-only file descriptor, closed on destruction.
class Fd {
public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      // Closes its own descriptor before taking the other's; the self check keeps a self-move from
      // closing the descriptor it would keep.
      reset(std::exchange(other.fd_, -1));
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  int release() noexcept { return std::exchange(fd_, -1); }
  void reset(int fd = -1) noexcept {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = fd;
  }

private:
  int fd_ = -1;
};

} // namespace cti
