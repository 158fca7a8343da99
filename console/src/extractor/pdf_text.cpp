#include "extractor/pdf_text.hpp"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "extractor/pdf_reader_module.hpp"
#include "util/handle.hpp"
#include "util/uuid.hpp"

namespace cti::extractor {

namespace {

Error os_error(std::string message, int code) {
  return Error{std::move(message), {std::system_category().message(code)}};
}

} // namespace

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

Result<std::string> pdf_to_text(std::string_view bytes) {
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) {
    return tl::unexpected(Error{"write temp pdf", {ec.message()}});
  }
  return pdf_to_text(bytes, dir);
}

Result<std::string> pdf_to_text(std::string_view bytes, const std::filesystem::path& temp_dir) {
  constexpr const char* k_failed = "PDF text extraction failed";
  // Loaded before the bytes are written, so that a missing reader leaves no file behind.
  const Result<PdfReaderModule>& reader = program_pdf_reader();
  if (!reader) {
    return tl::unexpected(wrap(k_failed, reader.error()));
  }
  TRY_ASSIGN(const std::filesystem::path path, write_temp_pdf(bytes, temp_dir));
  Result<std::string> text = reader->text(path).map_error(context(k_failed));
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  return text;
}

} // namespace cti::extractor
