#pragma once

#include <chrono>

namespace cti::core {

// The pauses and time limits of the commands that wait on outside servers, in one place. The
// program runs with these values. The test build of the program (tests/programs) runs with
// short ones, so that black-box tests see what each one does without waiting it out.
struct Waits {
  std::chrono::milliseconds enrich_pause = std::chrono::seconds(16);     // after each enriched indicator
  std::chrono::milliseconds virustotal_limit = std::chrono::seconds(12); // one whole VirusTotal request
  std::chrono::milliseconds urlhaus_limit = std::chrono::seconds(30);    // one whole URLhaus request
  // A download that moves under its least speed this long is abandoned: a PDF report at
  // ingest-pdf-url (a byte a second), a TAXII answer at taxii-ingest (a kilobyte a second).
  std::chrono::seconds pdf_stall = std::chrono::seconds(60);
  std::chrono::seconds taxii_stall = std::chrono::seconds(30);
  // The longest a TAXII server may take to begin an answer's body, before the stall rule
  // applies: a server may build a page of thousands of objects before it sends a byte of it,
  // and some send their head first.
  std::chrono::milliseconds taxii_first_byte = std::chrono::minutes(5);
  // The whole of one taxii-ingest pull: a collection of millions of objects still comes whole.
  std::chrono::milliseconds taxii_limit = std::chrono::hours(2);
  // The longest wait for another program's write to the database (an import is one
  // transaction, however long); beyond it the lock is taken for one never released.
  std::chrono::milliseconds write_lock_limit = std::chrono::minutes(30);
};

} // namespace cti::core
