#include <gtest/gtest.h>

#include "core/waits.hpp"

namespace cti::core {
namespace {

using namespace std::chrono_literals;

// The black-box tests run a build with shorter waits (tests/programs), so the program's own
// values are held here.
TEST(Waits, TheProgramWaitsItsOwnValues) {
  const Waits waits;
  EXPECT_EQ(waits.enrich_pause, 16s);
  EXPECT_EQ(waits.virustotal_limit, 12s);
  EXPECT_EQ(waits.urlhaus_limit, 30s);
  EXPECT_EQ(waits.pdf_stall, 60s);
  EXPECT_EQ(waits.taxii_stall, 30s);
  EXPECT_EQ(waits.taxii_limit, 2h);
}

} // namespace
} // namespace cti::core
