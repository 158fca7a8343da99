/*
 * Formats enrichment errors, decides which outcomes settle an indicator, and checks whether a key
 * can be sent as a header value.
 */
#include "enrich/provider.hpp"

namespace cti::enrich {

std::string EnrichError::display() const {
  switch (kind) {
  case Kind::skipped:
    return "skipped";
  case Kind::http:
    return "http error: " + text;
  case Kind::bad_status:
    return "bad http status: " + text;
  case Kind::json:
    return "json decode error: " + text;
  }
  // Reached only for a kind value outside the enum; the bare text is then shown.
  return text;
}

bool settles(const EnrichOutcome& outcome) {
  if (outcome) {
    return true;
  }
  const EnrichError& error = outcome.error();
  // Skips for rate_limited, refused or empty_answer, and every http, status or JSON error, leave
  // the indicator to be asked again.
  return error.kind == EnrichError::Kind::skipped &&
         (error.reason == SkipReason::no_key || error.reason == SkipReason::type_not_served ||
          error.reason == SkipReason::not_found);
}

bool is_sendable_key(std::string_view key) {
  // The explicit length 3 keeps the NUL in the set; built from the literal alone, the view would
  // end before it.
  return key.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

} // namespace cti::enrich
