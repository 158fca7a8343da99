#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "extractor/page_text.hpp"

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

} // namespace
} // namespace cti::extractor
