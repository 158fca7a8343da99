#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

namespace cti::core {

class Semaphore;

// One permit of a Semaphore, owned by whoever took it and given back when destroyed.
class Permit {
public:
  Permit() = default;
  Permit(Permit&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
  Permit& operator=(Permit&& other) noexcept;
  Permit(const Permit&) = delete;
  Permit& operator=(const Permit&) = delete;
  ~Permit();

private:
  friend class Semaphore;
  explicit Permit(std::shared_ptr<Semaphore> owner) : owner_(std::move(owner)) {}
  std::shared_ptr<Semaphore> owner_;
};

// A counting semaphore whose permits are move-only values, so a permit can travel into the
// task that holds it and is returned however that task ends. Shared through a shared_ptr so a
// permit keeps its semaphore alive.
class Semaphore : public std::enable_shared_from_this<Semaphore> {
public:
  static std::shared_ptr<Semaphore> create(std::uint64_t permits) {
    return std::shared_ptr<Semaphore>(new Semaphore(permits));
  }

  // Blocks the calling thread until a permit is free and takes it.
  Permit acquire() {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return available_ > 0; });
    --available_;
    return Permit(shared_from_this());
  }

  std::uint64_t available() const {
    std::lock_guard lock(mutex_);
    return available_;
  }

private:
  friend class Permit;
  explicit Semaphore(std::uint64_t permits) : available_(permits) {}

  void release() {
    {
      std::lock_guard lock(mutex_);
      ++available_;
    }
    freed_.notify_one();
  }

  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::uint64_t available_;
};

inline Permit& Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    if (owner_) {
      owner_->release();
    }
    owner_ = std::exchange(other.owner_, nullptr);
  }
  return *this;
}

inline Permit::~Permit() {
  if (owner_) {
    owner_->release();
  }
}

} // namespace cti::core
