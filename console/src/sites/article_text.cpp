#include "sites/article_text.hpp"

#include "extractor/article_body.hpp"
#include "extractor/html_document.hpp"
#include "extractor/selector_extractor.hpp"
#include "net/url.hpp"
#include "sites/site_hosts.hpp"
#include "text/unicode.hpp"

namespace cti::sites {

namespace {

// A selector text this long is trusted; a shorter one gives way to the article-body text.
constexpr std::size_t k_min_selector_words = 60;

// One parse of the page serves the selector text and the body's texts.
extractor::ArticleBody feed_texts(const extractor::HtmlDocument& doc, std::string_view page, const std::string& host,
                                  ArticleTextMode mode) {
  const bool selector_site = is_site(host, Site::selector_news);
  std::string selector_text = extractor::extract_by_selectors(
      doc, selector_site ? extractor::SelectorRules::site_container_first : extractor::SelectorRules::generic);
  // The window run's second pass: that site's own container is trusted even when it is short.
  const bool trusted = extractor::count_words(selector_text) >= k_min_selector_words ||
                       (mode == ArticleTextMode::feed_window && selector_site && !text::is_blank(selector_text));
  if (!trusted) {
    return extractor::extract_article_body_and_code(doc, page);
  }
  // The selector text joins the lines of blocks, so the rule finders read the body's rule text,
  // as on every other road.
  return {std::move(selector_text), extractor::extract_rule_text(doc, page)};
}

// True for a link that the Unit 42 step may give another text.
bool is_unit42_link(const net::Url& url) {
  return is_site(url.host, Site::unit42_vendor) && is_site(url.host, Site::unit42_research);
}

// The Unit 42 step on the texts of a page at `url`. A text it gives in place of the stored one is
// what the rule finders read, followed by the page's rule text: the step's texts are short
// passages of prose.
void apply_unit42(extractor::ArticleBody& texts, const extractor::PageFetcher& fetch, const net::Url& url,
                  std::string_view page) {
  std::string text = extractor::extract_unit42(texts.text, fetch, url, page);
  if (text != texts.text) {
    texts.rule_text = texts.rule_text.empty() ? text : text + "\n\n" + texts.rule_text;
  }
  texts.text = std::move(text);
}

} // namespace

extractor::ArticleBody feed_page_texts(std::string_view page, const net::ParsedUrl& url,
                                       const extractor::PageFetcher& fetch, ArticleTextMode mode) {
  const extractor::HtmlDocument doc(page);
  if (!url.parts) {
    return extractor::extract_article_body_and_code(doc, page);
  }
  extractor::ArticleBody texts = feed_texts(doc, page, url.parts->host, mode);
  if (is_unit42_link(*url.parts)) {
    apply_unit42(texts, fetch, *url.parts, page);
  }
  return texts;
}

extractor::ArticleBody single_page_texts(std::string_view page, std::string_view url,
                                         const extractor::PageFetcher& fetch) {
  const extractor::HtmlDocument doc(page);
  extractor::ArticleBody body = extractor::extract_article_body_and_code(doc, page);
  const auto parsed = net::parse_url(url);
  if (parsed && is_unit42_link(*parsed)) {
    apply_unit42(body, fetch, *parsed, page);
  }
  return body;
}

} // namespace cti::sites
