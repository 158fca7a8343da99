#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace cti::extractor {

// The text of the PDF document `bytes`, pages in order, as poppler lays it out. The bytes pass
// through a file written by write_temp_pdf in the system temporary folder, removed once poppler has
// read it, whether or not it could: a failing daily run leaves nothing behind. Poppler prints
// nothing. Poppler is read through the PDF reader module beside the program (program_pdf_reader);
// when that cannot be loaded, nothing is written.
Result<std::string> pdf_to_text(std::string_view bytes);

// The same with the temporary file in `temp_dir`.
Result<std::string> pdf_to_text(std::string_view bytes, const std::filesystem::path& temp_dir);

// Writes `bytes` to a new file "corvane_cti_<random UUID>.pdf" in `dir`, created exclusively with
// mode 0600 (never an existing file or a link to one, so another user cannot plant a file there),
// and gives its path; the caller removes it.
Result<std::filesystem::path> write_temp_pdf(std::string_view bytes, const std::filesystem::path& dir);

} // namespace cti::extractor
