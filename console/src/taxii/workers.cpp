/*
 * Runs a fixed set of threads that take queued reads in arrival order, a read starting once a
 * thread is idle and the budget grants page_bytes. dispatch_locked hands each read a thread and a
 * Claim; work runs it with the lock released, then returns the thread to idle_ and dispatches
 * again. Claims and tickets end outside mutex_, since a budget's unclaim may call dispatch, which
 * locks mutex_.
 */
#include "taxii/workers.hpp"

namespace cti::taxii {

bool ClaimedRoom::hold(std::size_t bytes) {
  // The claim's deleter records what it took, so growing it here makes Unclaim give back the
  // whole: with taken 16 and bytes 40, grow(16, 24) is asked and 40 is given back later.
  std::size_t& taken = claim_.get_deleter().bytes;
  if (bytes <= taken || !claim_) {
    return true;
  }
  if (!claim_->grow(taken, bytes - taken)) {
    return false;
  }
  taken = bytes;
  return true;
}

bool ClaimedRoom::wait_to_hold(std::size_t bytes, const std::stop_token& left) {
  std::size_t& taken = claim_.get_deleter().bytes;
  if (bytes <= taken || !claim_) {
    return true;
  }
  const bool got = claim_->wait(taken, bytes, left);
  // wait gives back taken whether or not it succeeds, so a failed wait leaves 0 and the claim's
  // end gives back nothing twice.
  taken = got ? bytes : 0;
  return got;
}

Workers::Workers(unsigned count, std::size_t max_waiting, PageBudget& budget, std::size_t page_bytes)
    : budget_(budget), page_bytes_(page_bytes), max_waiting_(max_waiting) {
  for (unsigned i = 0; i < count; ++i) {
    workers_.push_back(std::make_unique<Worker>());
  }
  std::lock_guard lock(mutex_);
  for (const auto& worker : workers_) {
    idle_.push_back(worker.get());
    worker->thread = std::jthread([this, worker = worker.get()] { work(*worker); });
  }
}

Workers::Ticket Workers::queue(std::function<void(std::stop_token, Claim)> build, std::function<void()> dropped) {
  auto read = std::make_shared<Read>();
  read->build = std::move(build);
  read->dropped = std::move(dropped);
  std::lock_guard lock(mutex_);
  if (stopping_ || waiting_.size() >= max_waiting_) {
    return nullptr;
  }
  read->waiting = waiting_.insert(waiting_.end(), read);
  dispatch_locked();
  return read;
}

void Workers::drop(const Ticket& ticket) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || !ticket->waiting) {
      // Under way, done, or going with the workers: a page under way stops at its next row.
      ticket->stop.request_stop();
      return;
    }
    waiting_.erase(*ticket->waiting);
    ticket->waiting.reset();
  }
  // dropped runs after the lock is released, so it may call back into the workers.
  ticket->dropped();
}

void Workers::dispatch() {
  std::lock_guard lock(mutex_);
  dispatch_locked();
}

void Workers::dispatch_locked() {
  // The budget is asked last, so a claim is taken only when both a read and an idle thread are
  // ready for it.
  while (!stopping_ && !waiting_.empty() && !idle_.empty() && budget_.claim(page_bytes_)) {
    Worker& worker = *idle_.back();
    idle_.pop_back();
    worker.claim = Claim(&budget_, Unclaim{page_bytes_});
    worker.given = std::move(waiting_.front());
    waiting_.pop_front();
    // With no place left in the queue, drop now treats the read as under way and asks it to stop.
    worker.given->waiting.reset();
    worker.wake.notify_one();
  }
}

void Workers::work(Worker& self) {
  std::unique_lock lock(mutex_);
  while (true) {
    self.wake.wait(lock, [&] { return self.given != nullptr || stopping_; });
    if (stopping_) {
      return; // what it was given goes with the others, after the threads have ended
    }
    // Moving the read into running lets shutdown ask it to stop while build runs without the lock.
    self.running = std::move(self.given);
    Ticket read = self.running;
    Claim claim = std::move(self.claim);
    lock.unlock();
    read->build(read->stop.get_token(), std::move(claim));
    lock.lock();
    self.running.reset();
    lock.unlock();
    read.reset(); // outside the lock, as whatever it holds goes
    lock.lock();
    idle_.push_back(&self);
    dispatch_locked();
  }
}

void Workers::shutdown() {
  std::list<Ticket> waiting;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      return;
    }
    stopping_ = true;
    // Swapped out under the lock so no dispatch can start them; they end unrun at clear below, and
    // their dropped is never called.
    waiting.swap(waiting_);
    for (const auto& worker : workers_) {
      if (worker->running) {
        worker->running->stop.request_stop();
      }
      worker->wake.notify_one();
    }
  }
  // Joined outside the lock, which each thread needs in order to see stopping_ and return.
  for (const auto& worker : workers_) {
    if (worker->thread.joinable()) {
      worker->thread.join();
    }
  }
  // The threads have ended: what they were given and the reads still waiting go, each giving its
  // claim back, outside the lock.
  for (const auto& worker : workers_) {
    worker->given.reset();
    worker->claim.reset();
  }
  waiting.clear();
}

} // namespace cti::taxii
