// Compiled by cmake/ResultNodiscard.cmake, never linked: every line marked "dropped" throws a
// Result away and must draw an unused-result warning; the rest must compile cleanly.
#include "util/error.hpp"

namespace {

cti::Result<int> number() { return 1; }
cti::Result<void> done() { return {}; }

} // namespace

void probe() {
  number();                                                                         // dropped
  done();                                                                           // dropped
  number().map([](int n) { return n + 1; });                                        // dropped
  done().map([] { return 1; });                                                     // dropped
  number().map_error(cti::context("reading a number"));                             // dropped
  number().and_then([](int) { return done(); });                                    // dropped
  done().and_then([] { return number(); });                                         // dropped
  done().and_then([] { return cti::Result<int>(2).map([](int n) { return n; }); }); // dropped
  const cti::Result<int> kept = number();
  kept.map([](int n) { return n; });                        // dropped
  kept.and_then([](int n) { return cti::Result<int>(n); }); // dropped
  if (auto chained = number().and_then([](int) { return done(); }).map_error(cti::context("c")); !chained) {
    return;
  }
}
