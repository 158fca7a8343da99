#include "taxii/workers.hpp"

namespace cti::taxii {

Workers::Workers(unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    auto lane = std::make_unique<Lane>();
    lane->thread = std::jthread([io = &lane->loop.io] { io->run(); });
    lanes_.push_back(std::move(lane));
  }
}

Workers::Lane& Workers::take() {
  Lane* best = lanes_.front().get();
  for (const auto& lane : lanes_) {
    const bool idle = lane->reads == 0;
    const bool best_idle = best->reads == 0;
    if ((idle && (!best_idle || lane->finished > best->finished)) ||
        (!idle && !best_idle && lane->reads < best->reads)) {
      best = lane.get();
    }
  }
  ++best->reads;
  return *best;
}

void Workers::finished(Lane& lane) {
  lane.finished = ++finished_;
  --lane.reads;
}

void Workers::shutdown() {
  for (const auto& lane : lanes_) {
    lane->loop.io.stop();
  }
  // Joined first, then destroyed with what still waits on them.
  for (const auto& lane : lanes_) {
    if (lane->thread.joinable()) {
      lane->thread.join();
    }
  }
  lanes_.clear();
}

} // namespace cti::taxii
