#include <sstream>

#include <gtest/gtest.h>

#include "util/error.hpp"

namespace cti {
namespace {

TEST(ErrorReport, LaysOutCausesByCount) {
  struct Case {
    Error error;
    const char* expected;
  };
  const Case cases[] = {
      {Error{"boom", {}}, "Error: boom\n"},
      {Error{"outer", {"inner"}}, "Error: outer\n\nCaused by:\n    inner\n"},
      {Error{"outer", {"first", "second\nline two"}},
       "Error: outer\n\nCaused by:\n    0: first\n    1: second\n       line two\n"},
      {Error{"outer", {"only\nwrapped"}}, "Error: outer\n\nCaused by:\n    only\n    wrapped\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    print_error_report(out, c.error);
    EXPECT_EQ(out.str(), c.expected);
  }
}

TEST(ErrorReport, WrapPutsInnerMessageFirst) {
  const Error inner{"disk full", {"errno 28"}};
  const Error outer = wrap("write file", inner);
  EXPECT_EQ(outer.message, "write file");
  EXPECT_EQ(outer.causes, (std::vector<std::string>{"disk full", "errno 28"}));
  // What the failing layer knew of the fault stays with it.
  const Error refused = wrap("storing x", Error{"database or disk is full", {}, Fault::storage, "/data/ti.db"});
  EXPECT_EQ(refused.fault, Fault::storage);
  EXPECT_EQ(refused.file, "/data/ti.db");
}

} // namespace
} // namespace cti
