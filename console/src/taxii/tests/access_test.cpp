/*
 * Table test of check_bearer_auth with the key "k3y": blanks around the whole header value are
 * ignored, but exactly one space must separate "Bearer" from the key, and any extra text, control
 * byte or embedded NUL refuses.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "taxii/access.hpp"

namespace cti::taxii {
namespace {

TEST(Access, TheKeyComparedIsTheWholeValueWithoutTheBlanksAroundIt) {
  struct Case {
    // A std::string rather than a literal, so one case can keep an embedded NUL byte through its
    // explicit length.
    std::string header;
    bool allowed;
  };
  // clang-format off
  const Case cases[] = {
      {"Bearer k3y", true},
      {"Bearer k3y ", true},
      {"Bearer k3y\t", true},
      {" \tBearer k3y \t ", true},
      {"Bearer k3y x", false},
      {"Bearer k3y  x", false},
      {"Bearer k3yx", false},
      {"Bearer k3y\x01", false},
      {std::string("Bearer k3y\0x", 12), false},
      {"xBearer k3y", false},
      {"Bearer  k3y", false},
      {"Bearer\tk3y", false},
      {"Bearer k 3y", false},
      {"Bearer ", false},
      {" ", false},
  };
  // clang-format on
  for (const Case& c : cases) {
    EXPECT_EQ(check_bearer_auth(c.header, "k3y"), c.allowed) << c.header;
  }
}

} // namespace
} // namespace cti::taxii
