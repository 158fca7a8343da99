#include "sites/article_text.hpp"

#include "extractor/article_body.hpp"
#include "extractor/selector_extractor.hpp"
#include "net/url.hpp"
#include "sites/site_hosts.hpp"
#include "text/unicode.hpp"

namespace cti::sites {

namespace {

// A selector text this long is trusted; a shorter one gives way to the article-body text.
constexpr std::size_t k_min_selector_words = 60;

std::string feed_text(std::string_view page, const std::string& host, ArticleTextMode mode) {
  const bool selector_site = is_site(host, Site::selector_news);
  std::string selector_text = extractor::extract_by_selectors(
      page, selector_site ? extractor::SelectorRules::site_container_first : extractor::SelectorRules::generic);
  if (extractor::count_words(selector_text) >= k_min_selector_words) {
    return selector_text;
  }
  // The window run's second pass: that site's own container is trusted even when it is short.
  if (mode == ArticleTextMode::feed_window && selector_site && !text::is_blank(selector_text)) {
    return selector_text;
  }
  return extractor::extract_article_body(page);
}

// True for a link that the Unit 42 step may give another text.
bool is_unit42_link(const net::Url& url) {
  return is_site(url.host, Site::unit42_vendor) && is_site(url.host, Site::unit42_research);
}

} // namespace

std::string choose_article_text(std::string_view page, const net::ParsedUrl& url, const extractor::PageFetcher& fetch,
                                ArticleTextMode mode) {
  if (!url.parts) {
    return extractor::extract_article_body(page);
  }
  std::string text = feed_text(page, url.parts->host, mode);
  if (is_unit42_link(*url.parts)) {
    text = extractor::extract_unit42(std::move(text), fetch, *url.parts, page);
  }
  return text;
}

extractor::ArticleBody single_page_texts(std::string_view page, std::string_view url,
                                         const extractor::PageFetcher& fetch) {
  extractor::ArticleBody body = extractor::extract_article_body_and_code(page);
  const auto parsed = net::parse_url(url);
  if (parsed && is_unit42_link(*parsed)) {
    std::string text = extractor::extract_unit42(body.text, fetch, *parsed, page);
    if (text != body.text) {
      body.rule_text = text;
    }
    body.text = std::move(text);
  }
  return body;
}

} // namespace cti::sites
