/*
 * Tests util/error.hpp: how print_error_report lays out an Error's causes by their count, how wrap
 * puts the inner message ahead of its causes while keeping fault and file, and how
 * name_refused_file names the file of a storage fault once, after the innermost text.
 */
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
  // One cause is indented four spaces and unnumbered; several are numbered from 0, and
  // continuation lines align after the "N: " prefix, so "line two" gets 4 + 3 = 7 spaces.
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
  // The chain reads from the outermost context to the innermost: the inner message, then the inner
  // causes.
  const Error outer = wrap("write file", inner);
  EXPECT_EQ(outer.message, "write file");
  EXPECT_EQ(outer.causes, (std::vector<std::string>{"disk full", "errno 28"}));
  // What the failing layer knew of the fault stays with it.
  const Error refused = wrap("storing x", Error{"database or disk is full", {}, Fault::storage, "/data/ti.db"});
  EXPECT_EQ(refused.fault, Fault::storage);
  EXPECT_EQ(refused.file, "/data/ti.db");
}

// The final report names the file that refused a write once, after the text of the failure
// itself, whatever context came around it; no other error gains a file.
TEST(ErrorReport, ARefusedFileIsNamedOnceAfterTheInnermostMessage) {
  const std::string db = "/data/ti.db";
  const Error full{"database or disk is full", {}, Fault::storage, db};
  struct Case {
    const char* road;
    Error error;
    std::string message;
    std::vector<std::string> causes;
  };
  // ": file" goes after the innermost text, the last cause or else the message, unless the file
  // already appears in the message or a cause; errors that are not Fault::storage or have no file
  // stay unchanged.
  const Case cases[] = {
      {"plain", full, "database or disk is full: /data/ti.db", {}},
      {"with context",
       wrap("failed to upsert item_techniques", full),
       "failed to upsert item_techniques",
       {"database or disk is full: /data/ti.db"}},
      {"named above",
       wrap("the items could not be stored in /data/ti.db", full),
       "the items could not be stored in /data/ti.db",
       {"database or disk is full"}},
      {"named in the message",
       Error{"unable to open database file: /data/ti.db", {}, Fault::storage, db},
       "unable to open database file: /data/ti.db",
       {}},
      {"no file known", Error{"No space left on device", {}, Fault::storage}, "No space left on device", {}},
      {"not a storage fault",
       Error{"FOREIGN KEY constraint failed", {}, Fault::other, db},
       "FOREIGN KEY constraint failed",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.road);
    const Error named = name_refused_file(c.error);
    EXPECT_EQ(named.message, c.message);
    EXPECT_EQ(named.causes, c.causes);
    // The fault passes through unchanged in every case.
    EXPECT_EQ(named.fault, c.error.fault);
  }
}

} // namespace
} // namespace cti
