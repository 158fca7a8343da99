#include "pdf_reader.h"

#include <memory>
#include <mutex>
#include <new>
#include <string>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

namespace {

void ignore_poppler_message(const std::string&, void*) {}

int extract_text(const char* path, cti_pdf_sink sink, void* sink_data, int* failed_page) {
  // Poppler writes its parser complaints to standard error unless a handler takes them.
  static std::once_flag quiet;
  std::call_once(quiet, [] { poppler::set_debug_error_function(ignore_poppler_message, nullptr); });

  const std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path));
  if (!doc) {
    return CTI_PDF_UNREADABLE;
  }
  if (doc->is_locked()) {
    return CTI_PDF_ENCRYPTED;
  }
  const int pages = doc->pages();
  for (int index = 0; index < pages; ++index) {
    const std::unique_ptr<poppler::page> page(doc->create_page(index));
    if (!page) {
      *failed_page = index + 1;
      return CTI_PDF_PAGE_UNREADABLE;
    }
    if (index > 0 && sink(sink_data, "\n\n", 2) != 0) {
      return CTI_PDF_NO_MEMORY;
    }
    const poppler::byte_array utf8 = page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    if (sink(sink_data, utf8.data(), utf8.size()) != 0) {
      return CTI_PDF_NO_MEMORY;
    }
  }
  return CTI_PDF_OK;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int cti_pdf_extract_text(const char* path, cti_pdf_sink sink,
                                                                           void* sink_data, int* failed_page) {
  try {
    return extract_text(path, sink, sink_data, failed_page);
  } catch (const std::bad_alloc&) {
    return CTI_PDF_NO_MEMORY;
  }
}
