#pragma once

#include <functional>
#include <utility>

#include "ingest/write_turns.hpp"

namespace cti::ingest {

// A shared write made by a function: what the tests of the turns write.
class FunctionWrite final : public SharedWrite {
public:
  explicit FunctionWrite(std::function<bool(db::Db&)> write) : write_(std::move(write)) {}
  bool write_in_transaction(db::Db& db) override { return write_(db); }

private:
  std::function<bool(db::Db&)> write_;
};

// Hands `write` to `turns` and waits for its turn (`own` as WriteTurns::hand takes it).
inline Result<void> take(WriteTurns& turns, db::Db& own, std::function<bool(db::Db&)> write) {
  FunctionWrite shared(std::move(write));
  WriteTurns::Handed handed;
  turns.hand(handed, own, shared);
  return turns.wait(handed);
}

} // namespace cti::ingest
