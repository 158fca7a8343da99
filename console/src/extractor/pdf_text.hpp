#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace cti::extractor {

// The text of the PDF document `bytes`, pages in order, as poppler lays it out. Poppler reads the
// bytes where they are: no copy of the document is written to a file, so that no run, failed or
// killed, leaves one behind. Poppler prints nothing. Poppler is read through the PDF reader
// module beside the program (program_pdf_reader).
Result<std::string> pdf_to_text(std::string_view bytes);

} // namespace cti::extractor
