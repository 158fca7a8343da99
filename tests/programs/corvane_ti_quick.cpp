// corvane-ti with the short pauses and time limits of tests/support/quick_waits.hpp. Built
// with the tests only, into the test-program folder; never staged or installed.
#include "main/entry.hpp"
#include "quick_waits.hpp"

int main(int argc, char** argv) {
  namespace quick = cti::test::quick;
  return cti::main::run_cli_entry(argc, argv,
                                  cti::core::Waits{.enrich_pause = quick::enrich_pause,
                                                   .virustotal_limit = quick::virustotal_limit,
                                                   .urlhaus_limit = quick::urlhaus_limit,
                                                   .pdf_stall = quick::pdf_stall,
                                                   .taxii_stall = quick::taxii_stall,
                                                   .taxii_first_byte = quick::taxii_first_byte,
                                                   .write_lock_limit = quick::write_lock_limit});
}
