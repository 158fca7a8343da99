/*
 * Reads a PDF's text through the process-wide reader module, wrapping either its load failure or a
 * reading failure under the same message.
 */
#include "extractor/pdf_text.hpp"

#include "extractor/pdf_reader_module.hpp"

namespace cti::extractor {

Result<std::string> pdf_to_text(std::string_view bytes) {
  constexpr const char* k_failed = "PDF text extraction failed";
  const Result<PdfReaderModule>& reader = program_pdf_reader();
  if (!reader) {
    return tl::unexpected(wrap(k_failed, reader.error()));
  }
  return reader->text(bytes).map_error(context(k_failed));
}

} // namespace cti::extractor
