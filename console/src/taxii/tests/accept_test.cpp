/*
 * Table test of accepts_taxii over the Accept header values of one request: each case says whether
 * the server may answer with its TAXII or JSON type. The cases cover case-insensitive types and
 * quoted parameters, the version parameter, zero and out-of-range q weights, wildcards, and lists
 * split across or within headers. An absent, empty or unreadable header admits the answer.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "taxii/accept.hpp"

namespace cti::taxii {
namespace {

TEST(AcceptsTaxii, MediaRangesParametersAndWeights) {
  struct Case {
    // Each element is the value of one Accept header, in the order received, as Request::accept
    // holds them.
    std::vector<std::string_view> accept; // the header lines
    bool accepted;
  };
  // clang-format off
  const Case cases[] = {
      {{}, true},
      {{"application/taxii+json;version=2.1"}, true},
      {{"application/taxii+json; version=2.1"}, true},
      {{"Application/TAXII+JSON;Version=\"2.1\""}, true},
      {{"application/taxii+json"}, true},
      {{"application/taxii+json;version=2.0"}, false},
      {{"application/taxii+json;version=2.1;q=0"}, false},
      {{"application/taxii+json;version=2.1;q=0.001"}, true},
      {{"application/json"}, true},
      {{"application/json; charset=utf-8"}, true},
      {{"*/*"}, true},
      {{"application/*"}, true},
      {{"text/html"}, false},
      {{"application/stix+json;version=2.1"}, false},
      {{"application/vnd.oasis.taxii+json; version=2.0"}, false},
      {{"text/html, application/json;q=0.5"}, true},
      {{"text/html", "application/taxii+json"}, true},
      {{"text/html,", ",*/*;q=0.1"}, true},
      {{"*/*;q=0"}, false},
      {{"*/*;q=0.000"}, false},
      {{"*/*, application/taxii+json;q=0"}, true},  // application/json, under */*, is still admitted
      {{"*/*;q=0, application/json"}, true},
      {{"application/*;q=0, application/taxii+json"}, true},
      {{"application/taxii+json;q=0, application/*"}, true},  // application/json under application/*
      {{"application/taxii+json;q=0, application/json;q=0, */*"}, false},
      {{"application/taxii+json;version=2.0, */*;q=0"}, false},
      {{"application/taxii+json;version=2.0, application/taxii+json;version=2.1"}, true},
      {{"application/taxii+json;x=\"a,b\";version=2.1"}, true},
      {{"application/taxii+json;q=2"}, true},   // not a weight: passed over, and nothing else is asked
      {{"application/taxii+json;q=2, text/html"}, false},
      {{"text/*"}, false},
      {{"*/json"}, true},                        // not a range: the header asks for nothing readable
      {{""}, true},
      {{"garbage"}, true},
      {{" application/json ; q=1.0 "}, true},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Each line is wrapped in brackets so a failure message shows empty or blank values and where
    // one header ends.
    std::string shown;
    for (const std::string_view line : c.accept) {
      shown += "[" + std::string(line) + "]";
    }
    EXPECT_EQ(accepts_taxii(c.accept), c.accepted) << shown;
  }
}

} // namespace
} // namespace cti::taxii
