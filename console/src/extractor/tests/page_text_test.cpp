#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "extractor/page_text.hpp"
#include "text/utf8.hpp"

namespace cti::extractor {
namespace {

TEST(MetaCharset, ThePageNamesItInItsFirstKilobyte) {
  const std::string far_away = "<!--" + std::string(1100, 'x') + "--><meta charset=\"iso-8859-2\">";
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"<html><head><meta charset=\"iso-8859-2\"><title>x</title>", "iso-8859-2"},
      {"<META HTTP-EQUIV='content-type' CONTENT='text/html; charset=KOI8-R'>", "koi8-r"},
      // As browsers read them: Latin-1 as windows-1252, UTF-16 in an 8-bit page as UTF-8.
      {"<meta charset=latin1>", "windows-1252"},
      {"<meta charset=\"utf-16\">", "utf-8"},
      {"<meta name=\"description\" content=\"charset=koi8-r\">", std::nullopt},
      {"<html><body>no charset here</body></html>", std::nullopt},
      {far_away, std::nullopt},
  };
  for (const auto& [page, charset] : cases) {
    EXPECT_EQ(meta_charset(page), charset) << page.substr(0, 80);
  }
}

TEST(PageText, TheHeaderCharsetElseThePagesOwn) {
  net::Response response;
  response.body = "<meta charset=\"iso-8859-1\"><p>Caf\xE9</p>";
  response.headers = {{"content-type", "text/html"}};
  EXPECT_EQ(page_text(response), "<meta charset=\"iso-8859-1\"><p>Caf\u00e9</p>");
  // The header's charset wins over the page's.
  response.headers = {{"content-type", "text/html; charset=utf-8"}};
  EXPECT_EQ(page_text(response), "<meta charset=\"iso-8859-1\"><p>Caf\uFFFD</p>");
  // A charset nobody knows reads the page as UTF-8.
  response.headers = {{"content-type", "text/html"}};
  response.body = "<meta charset=\"no-such-set\"><p>Caf\xC3\xA9</p>";
  EXPECT_EQ(page_text(response), "<meta charset=\"no-such-set\"><p>Caf\u00e9</p>");
}

// `text` (UTF-8) in UTF-16 of either byte order, or UTF-32 little-endian, with its byte-order mark.
std::string with_mark(std::string_view text, std::string_view encoding) {
  std::string bytes;
  const auto unit = [&](std::uint32_t value, std::size_t size, bool big) {
    for (std::size_t i = 0; i < size; ++i) {
      const std::size_t shift = 8 * (big ? size - 1 - i : i);
      bytes += static_cast<char>((value >> shift) & 0xFF);
    }
  };
  const bool big = encoding == "UTF-16BE";
  const std::size_t size = encoding == "UTF-32LE" ? 4 : 2;
  unit(0xFEFF, size, big);
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = text::decode_at(text, at);
    if (size == 2 && c > 0xFFFF) {
      unit(0xD800 + ((c - 0x10000) >> 10), 2, big);
      unit(0xDC00 + ((c - 0x10000) & 0x3FF), 2, big);
    } else {
      unit(c, size, big);
    }
  }
  return bytes;
}

// A page's byte-order mark names its encoding before the header and the page's own charset do,
// as it does for the UTF-8 mark.
TEST(PageText, AByteOrderMarkNamesThePagesEncoding) {
  const std::string page = "<title>Caf\u00e9 \U0001F600</title><p>alert tcp</p>";
  for (const std::string_view encoding : {"UTF-16LE", "UTF-16BE", "UTF-32LE"}) {
    for (const char* type : {"text/html", "text/html; charset=iso-8859-1"}) {
      net::Response response;
      response.body = with_mark(page, encoding);
      response.headers = {{"content-type", type}};
      EXPECT_EQ(page_text(response), page) << encoding << " " << type;
    }
  }
  net::Response response;
  response.headers = {{"content-type", "text/html; charset=iso-8859-1"}};
  response.body = "\xEF\xBB\xBF" + page;
  EXPECT_EQ(page_text(response), page);
  // A last unit cut short is a character that does not decode.
  response.body = with_mark("ab", "UTF-16LE") + "c";
  EXPECT_EQ(page_text(response), "ab\uFFFD");
}

} // namespace
} // namespace cti::extractor
