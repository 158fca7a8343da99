/*
 * Tests entry_link in two ways. Entries built by hand walk each step of its order of preference.
 * Small Atom, RSS and JSON Feed documents passed through parse_feed check that each format's links
 * and ids reach entry_link with the relation and IdLink it expects.
 */
#include <gtest/gtest.h>

#include "feeds/entry_link.hpp"
#include "feeds/feed_parser.hpp"

namespace cti::feeds {
namespace {

// Only links, id and id_link are set; id_link defaults to unstated, as in FeedEntry.
FeedEntry entry_with(std::vector<Link> links, std::string id = {}, IdLink id_link = IdLink::unstated) {
  FeedEntry entry;
  entry.links = std::move(links);
  entry.id = std::move(id);
  entry.id_link = id_link;
  return entry;
}

TEST(EntryLink, AlternateThenPermalinkThenOtherLinksThenWebId) {
  const std::optional<std::string> none;
  // Each case carries a name so that a failing expectation shows which one broke; none is an empty
  // optional for the cases where nothing qualifies.
  const struct {
    const char* name;
    FeedEntry entry;
    std::optional<std::string> link;
  } cases[] = {
      {"self then plain", entry_with({{"https://a/self", "self"}, {"https://a/post", std::nullopt}}), "https://a/post"},
      {"alternate then self", entry_with({{"https://a/alt", "alternate"}, {"https://a/self", "self"}}),
       "https://a/alt"},
      {"plain then alternate", entry_with({{"https://a/1", std::nullopt}, {"https://a/2", "alternate"}}),
       "https://a/1"},
      {"only self", entry_with({{"https://a/self", "self"}}, "https://a/id"), "https://a/self"},
      {"only enclosure", entry_with({{"https://a/x.mp3", "enclosure"}}), "https://a/x.mp3"},
      {"related then enclosure", entry_with({{"https://a/r", "related"}, {"https://a/e", "enclosure"}}), "https://a/r"},
      {"other relations after an alternate",
       entry_with({{"https://a/via", "via"}, {"https://a/replies", "replies"}, {"https://a/alt", "alternate"}}),
       "https://a/alt"},
      {"HTML alternate over a PDF one",
       entry_with({{"https://a/x.pdf", "alternate", "application/pdf"},
                   {"https://a/x.html", "alternate", "text/html; charset=utf-8"}}),
       "https://a/x.html"},
      {"first of several languages",
       entry_with({{"https://a/fr", "alternate", "text/html"}, {"https://a/en", "alternate", "text/html"}}),
       "https://a/fr"},
      {"alternates of no HTML type",
       entry_with({{"https://a/r", "related"}, {"https://a/x.pdf", "alternate", "application/pdf"}}),
       "https://a/x.pdf"},
      {"relation in another case", entry_with({{"https://a/self", "self"}, {"https://a/2", " Alternate"}}),
       "https://a/2"},
      {"relation as its IRI",
       entry_with({{"https://a/self", "self"}, {"https://a/2", "http://www.iana.org/assignments/relation/alternate"}}),
       "https://a/2"},
      {"empty hrefs count for nothing",
       entry_with({{"", "alternate"}, {"https://a/self", "self"}, {"", std::nullopt}, {"https://a/3", "alternate"}}),
       "https://a/3"},
      {"permalink guid over another relation",
       entry_with({{"https://a/self", "self"}}, "https://a/guid", IdLink::permalink), "https://a/guid"},
      {"link over permalink guid", entry_with({{"https://a/post", std::nullopt}}, "https://a/guid", IdLink::permalink),
       "https://a/post"},
      {"guid that is no permalink", entry_with({}, "https://a/guid", IdLink::not_a_link), none},
      {"web id", entry_with({}, "http://a/id"), "http://a/id"},
      {"tag id", entry_with({}, "tag:a,2024:1"), none},
      {"id in capitals", entry_with({}, "HTTP://a/id"), none},
      {"nothing", entry_with({}), none},
  };
  // In "self then plain", the self link is kept and the plain link, with no relation or type,
  // returns at once. In "alternates of no HTML type", the kept PDF alternate beats the related
  // link. In "empty hrefs count for nothing", both empty links are skipped and the third alternate
  // is returned.
  for (const auto& c : cases) {
    EXPECT_EQ(entry_link(c.entry), c.link) << c.name;
  }
}

// What the parser gives each format's links and ids, as entry_link reads them.
TEST(EntryLink, OfEachFormatAsParsed) {
  // Returns none instead of reading entries[0] when parsing failed or gave no entry, so a broken
  // document fails the expectation without crashing.
  const auto first_link = [](std::string_view document) -> std::optional<std::string> {
    const auto feed = parse_feed(document);
    EXPECT_TRUE(feed && feed->entries.size() == 1) << document;
    return feed && !feed->entries.empty() ? entry_link(feed->entries[0]) : std::nullopt;
  };
  // The Atom id is a web address that the feed leaves unstated, so it is reached only when the
  // entry has no link.
  const std::string atom = "<feed xmlns=\"http://www.w3.org/2005/Atom\"><entry><id>https://a/id</id>";
  EXPECT_EQ(
      first_link(atom + "<link rel=\"self\" href=\"https://a/self\"/><link href=\"https://a/post\"/></entry></feed>"),
      "https://a/post");
  // Both links are alternates: the PDF one comes first but is only kept, and the HTML one returns
  // at once; hreflang plays no part.
  EXPECT_EQ(
      first_link(
          atom +
          "<link rel=\"alternate\" type=\"application/pdf\" href=\"https://a/x.pdf\"/>"
          "<link rel=\"alternate\" type=\"text/html\" hreflang=\"en\" href=\"https://a/x.html\"/></entry></feed>"),
      "https://a/x.html");
  // With no links, the unstated web id is the result.
  EXPECT_EQ(first_link(atom + "</entry></feed>"), "https://a/id");
  // The Atom namespace makes atom:link a link with relation "self".
  const std::string rss = "<rss xmlns:atom=\"http://www.w3.org/2005/Atom\"><channel><item>";
  // RSS <link> has no relation, so it is an alternate and beats the self link.
  EXPECT_EQ(
      first_link(rss +
                 "<atom:link rel=\"self\" href=\"https://a/self\"/><link>https://a/post</link></item></channel></rss>"),
      "https://a/post");
  // A guid without isPermaLink counts as a permalink, which ranks above the self link.
  EXPECT_EQ(
      first_link(rss +
                 "<atom:link rel=\"self\" href=\"https://a/self\"/><guid>https://a/guid</guid></item></channel></rss>"),
      "https://a/guid");
  // isPermaLink="false" marks the guid as no link, and with no links nothing qualifies.
  EXPECT_EQ(first_link(rss + "<guid isPermaLink=\"false\">https://a/guid</guid></item></channel></rss>"), std::nullopt);
  EXPECT_EQ(first_link(rss + "<guid isPermaLink=\"true\">https://a/guid</guid></item></channel></rss>"),
            "https://a/guid");
  // url becomes the alternate link and wins over external_url, which is read as "related".
  EXPECT_EQ(first_link(R"({"version":"https://jsonfeed.org/version/1.1","items":[)"
                       R"({"id":"https://a/id","external_url":"https://b/story","url":"https://a/post"}]})"),
            "https://a/post");
  // Without url, the related link from external_url ranks above the id, which JSON Feed leaves
  // unstated.
  EXPECT_EQ(first_link(R"({"version":"https://jsonfeed.org/version/1.1","items":[)"
                       R"({"id":"https://a/id","external_url":"https://b/story"}]})"),
            "https://b/story");
}

} // namespace
} // namespace cti::feeds
