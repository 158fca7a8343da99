#include "extractor/pdf_reader_module.hpp"

#include <new>

#include <dlfcn.h>

#include <fmt/format.h>

#include "paths/paths.hpp"
#include "util/handle.hpp"

namespace cti::extractor {

namespace fs = std::filesystem;

namespace {

// dlerror's text for the last failure of dlopen or dlsym.
std::string dl_error_text() {
  const char* text = ::dlerror();
  return text == nullptr ? "unknown error" : text;
}

int append_to_string(void* sink_data, const char* bytes, size_t size) {
  try {
    static_cast<std::string*>(sink_data)->append(bytes, size);
    return 0;
  } catch (const std::bad_alloc&) {
    return 1;
  }
}

} // namespace

Result<PdfReaderModule> PdfReaderModule::load(const fs::path& path) {
  // RTLD_LOCAL keeps poppler's symbols out of the program's own lookups.
  Handle<void, ::dlclose> module(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
  if (!module) {
    return fail(fmt::format("cannot load {}: {}", paths::path_text(path), dl_error_text()));
  }
  void* entry = ::dlsym(module.get(), CTI_PDF_READER_ENTRY);
  if (entry == nullptr) {
    return fail(fmt::format("cannot find {} in {}: {}", CTI_PDF_READER_ENTRY, paths::path_text(path), dl_error_text()));
  }
  // Kept loaded for the life of the process (see the header).
  (void)module.release();
  return PdfReaderModule(reinterpret_cast<cti_pdf_extract_text_fn>(entry));
}

Result<std::string> PdfReaderModule::text(std::string_view bytes) const {
  std::string text;
  int failed_page = 0;
  const int answer = extract_(bytes.data(), bytes.size(), append_to_string, &text, &failed_page);
  switch (answer) {
  case CTI_PDF_OK:
    return text;
  case CTI_PDF_UNREADABLE:
    return fail("the file is not a readable PDF document");
  case CTI_PDF_ENCRYPTED:
    return fail("the PDF document is encrypted");
  case CTI_PDF_PAGE_UNREADABLE:
    return fail(fmt::format("page {} cannot be read", failed_page));
  case CTI_PDF_NO_MEMORY:
    // Reported as any other failed allocation of a command is.
    throw std::bad_alloc();
  default:
    return fail(fmt::format("the PDF reader gave the unknown answer {}", answer));
  }
}

const Result<PdfReaderModule>& program_pdf_reader() {
  static const Result<PdfReaderModule> reader = []() -> Result<PdfReaderModule> {
    TRY_ASSIGN(const fs::path dir, paths::executable_dir());
    return PdfReaderModule::load(dir / CTI_PDF_READER_FILE);
  }();
  return reader;
}

} // namespace cti::extractor
