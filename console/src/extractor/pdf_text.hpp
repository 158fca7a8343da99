#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace cti::extractor {

// The text of the PDF document `bytes`, pages in order, as poppler lays it out. The bytes pass
// through a file "corvane_cti_<random UUID>.pdf" created exclusively (mode 0600) in the system
// temporary folder; the file is removed after a successful extraction and kept when the
// document cannot be read. Poppler prints nothing. Poppler is read through the PDF reader
// module beside the program (program_pdf_reader); when that cannot be loaded, nothing is written.
Result<std::string> pdf_to_text(std::string_view bytes);

// The same with the temporary file in `temp_dir`.
Result<std::string> pdf_to_text(std::string_view bytes, const std::filesystem::path& temp_dir);

} // namespace cti::extractor
