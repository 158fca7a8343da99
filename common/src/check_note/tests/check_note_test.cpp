#include <gtest/gtest.h>

#include "check_note/check_note.hpp"
#include "sandbox.hpp"

namespace fs = std::filesystem;

namespace cti::check_note {
namespace {

TEST(CheckNote, HoldsOnlyForTheContentItWasWrittenFor) {
  const auto note = note_for("- a: 1\n");
  ASSERT_TRUE(note); // the build carries a build id
  EXPECT_EQ(note_for("- a: 1\n"), note);
  EXPECT_NE(note_for("- a: 2\n"), note);

  test::TempDir dir;
  const fs::path path = dir.path() / "cache" / "corvane-ti" / "note";
  EXPECT_FALSE(holds(path, *note));
  record(path, *note);
  EXPECT_TRUE(holds(path, *note));
  EXPECT_FALSE(holds(path, *note_for("- a: 2\n")));
  EXPECT_FALSE(holds(path, *note + "more"));

  // A file where its folder would be: nothing is written, and nothing is thrown.
  const fs::path blocked = dir.path() / "cache" / "corvane-ti" / "note" / "inside";
  record(blocked, *note);
  EXPECT_FALSE(holds(blocked, *note));
}

} // namespace
} // namespace cti::check_note
