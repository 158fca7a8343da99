#include "extractor/pdf_text.hpp"

#include <cerrno>
#include <memory>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include "util/handle.hpp"
#include "util/uuid.hpp"

namespace cti::extractor {

namespace {

Error os_error(std::string message, int code) {
  return Error{std::move(message), {std::system_category().message(code)}};
}

// Creates a new file of a fresh random name in `dir` (never an existing file or a link to one,
// so another user cannot plant a file there) and writes `bytes` to it.
Result<std::filesystem::path> write_temp_pdf(std::string_view bytes, const std::filesystem::path& dir) {
  for (int attempt = 0;; ++attempt) {
    TRY_ASSIGN(const std::string uuid, uuid::random_v4().map_error(context("write temp pdf")));
    const std::filesystem::path path = dir / ("corvane_cti_" + uuid + ".pdf");
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) {
      if (errno == EEXIST && attempt < 8) {
        continue;
      }
      return tl::unexpected(os_error("write temp pdf", errno));
    }
    std::string_view rest = bytes;
    while (!rest.empty()) {
      const ssize_t written = ::write(fd.get(), rest.data(), rest.size());
      if (written < 0) {
        if (errno == EINTR) {
          continue;
        }
        const int code = errno;
        ::unlink(path.c_str());
        return tl::unexpected(os_error("write temp pdf", code));
      }
      rest.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::close(fd.release()) != 0) {
      const int code = errno;
      ::unlink(path.c_str());
      return tl::unexpected(os_error("write temp pdf", code));
    }
    return path;
  }
}

void ignore_poppler_message(const std::string&, void*) {}

Result<std::string> extract_text(const std::filesystem::path& path) {
  // Poppler writes its parser complaints to standard error unless a handler takes them.
  static std::once_flag quiet;
  std::call_once(quiet, [] { poppler::set_debug_error_function(ignore_poppler_message, nullptr); });

  const std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path.string()));
  if (!doc) {
    return fail("the file is not a readable PDF document");
  }
  if (doc->is_locked()) {
    return fail("the PDF document is encrypted");
  }
  std::string text;
  const int pages = doc->pages();
  for (int index = 0; index < pages; ++index) {
    const std::unique_ptr<poppler::page> page(doc->create_page(index));
    if (!page) {
      return fail(fmt::format("page {} cannot be read", index + 1));
    }
    if (index > 0) {
      text += "\n\n";
    }
    const poppler::byte_array utf8 = page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    text.append(utf8.data(), utf8.size());
  }
  return text;
}

} // namespace

Result<std::string> pdf_to_text(std::string_view bytes) {
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) {
    return tl::unexpected(Error{"write temp pdf", {ec.message()}});
  }
  return pdf_to_text(bytes, dir);
}

Result<std::string> pdf_to_text(std::string_view bytes, const std::filesystem::path& temp_dir) {
  TRY_ASSIGN(const std::filesystem::path path, write_temp_pdf(bytes, temp_dir));
  // A file that poppler cannot read is left in place for a look at what was downloaded.
  TRY_ASSIGN(std::string text, extract_text(path).map_error(context("PDF text extraction failed")));
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  return text;
}

} // namespace cti::extractor
