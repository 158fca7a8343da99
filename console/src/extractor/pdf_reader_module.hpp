#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "pdf_reader.h"
#include "util/error.hpp"

namespace cti::extractor {

// The PDF reader module (corvane-ti-pdf.so), the one part of the program that links poppler,
// loaded on first use so that the starts that read no PDF skip loading poppler's libraries.
class PdfReaderModule {
public:
  // Loads the module at `path`. It stays loaded for the rest of the process: the entry is kept
  // for as long as the program may read another PDF, so no handle is closed (nor wrapped).
  static Result<PdfReaderModule> load(const std::filesystem::path& path);

  // The text of the PDF document `bytes`, pages in order with a blank line between two pages.
  Result<std::string> text(std::string_view bytes) const;

private:
  explicit PdfReaderModule(cti_pdf_extract_text_fn extract) : extract_(extract) {}

  cti_pdf_extract_text_fn extract_;
};

// The module beside the running program, loaded by the first call of the process (from any
// thread); later calls return the same module, or the same failure.
const Result<PdfReaderModule>& program_pdf_reader();

} // namespace cti::extractor
