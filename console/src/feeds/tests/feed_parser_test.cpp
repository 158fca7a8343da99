/*
 * Exercises parse_feed on RSS 0.91, 1.0 and 2.0, Atom 0.3 and 1.0 and JSON Feed 1.0 and 1.1, and
 * checks the ParsedFeed and FeedEntry fields that each format fills. Most tests go through
 * parsed(), which records a failed parse but still returns an empty feed, so the assertions that
 * follow report what is missing instead of touching an error. Later groups cover charset choice
 * and byte repair, the bounds on attributes and namespaces, entities left unexpanded, recovery
 * from broken markup, xml:base resolution, and when markup in titles and bodies is flattened or
 * kept.
 */
#include <string>

#include <gtest/gtest.h>

#include "feeds/feed_parser.hpp"

namespace cti::feeds {
namespace {

// Formats a time as RFC 3339 in UTC so expected instants compare as text. A missing time reads
// "none", so an absent date fails with a readable message.
std::string when(const std::optional<time::TimePoint>& t) { return t ? time::format_rfc3339(*t) : "none"; }

// A failed parse becomes a test failure, yet an empty ParsedFeed comes back, so the size
// assertions that follow fail cleanly.
ParsedFeed parsed(std::string_view document) {
  auto feed = parse_feed(document);
  EXPECT_TRUE(feed) << (feed ? "" : feed.error().message);
  return feed ? *feed : ParsedFeed{};
}

// itunes:title, media:title and media:description come before the real elements to show that only
// RSS namespaces are read. The pubDate at +0200 comes out as 06:30 UTC, and atom:link adds a
// second link that keeps its rel.
TEST(FeedParser, ReadsRss2WithExtensions) {
  const auto feed = parsed(R"(<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0" xmlns:content="http://purl.org/rss/1.0/modules/content/"
     xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:atom="http://www.w3.org/2005/Atom"
     xmlns:itunes="http://www.itunes.com/dtds/podcast-1.0.dtd" xmlns:media="http://search.yahoo.com/mrss/">
<channel>
  <itunes:title>Not the channel title</itunes:title>
  <title>Threat Blog &amp; News</title>
  <link>https://blog.example/</link>
  <item>
    <media:title>Not the item title</media:title>
    <media:description>Not the summary</media:description>
    <title><![CDATA[APT & friends: part 1]]></title>
    <link>
      https://blog.example/a?x=1&amp;y=2
    </link>
    <guid isPermaLink="false">id-1</guid>
    <pubDate>Wed, 01 May 2024 08:30:00 +0200</pubDate>
    <dc:creator>Jane Doe</dc:creator>
    <description>Short &lt;b&gt;summary&lt;/b&gt;&nbsp;here&rsquo;s</description>
    <content:encoded><![CDATA[<p>Full body & more</p>]]></content:encoded>
    <atom:link rel="enclosure" href="https://blog.example/a.mp3"/>
  </item>
  <item><title>Second &amp;amp; last</title><link>https://blog.example/b</link></item>
</channel></rss>)");
  EXPECT_EQ(feed.title, "Threat Blog & News");
  ASSERT_EQ(feed.entries.size(), 2U);
  const FeedEntry& first = feed.entries[0];
  EXPECT_EQ(first.title, "APT & friends: part 1");
  ASSERT_EQ(first.links.size(), 2U);
  EXPECT_EQ(first.links[0].href, "https://blog.example/a?x=1&y=2");
  EXPECT_EQ(first.links[0].rel, std::nullopt);
  EXPECT_EQ(first.links[1].href, "https://blog.example/a.mp3");
  EXPECT_EQ(first.links[1].rel, "enclosure");
  EXPECT_EQ(first.id, "id-1");
  EXPECT_EQ(when(first.published), "2024-05-01T06:30:00+00:00");
  EXPECT_EQ(when(first.updated), "none");
  ASSERT_EQ(first.authors.size(), 1U);
  EXPECT_EQ(first.authors[0].name, "Jane Doe");
  // &nbsp; and &rsquo; are HTML entities that XML does not define; they still decode to U+00A0 and
  // U+2019. The escaped <b> stays as literal markup text.
  EXPECT_EQ(first.summary, "Short <b>summary</b>\u00a0here\u2019s");
  EXPECT_EQ(first.content, "<p>Full body & more</p>");
  EXPECT_EQ(feed.entries[1].title, "Second & last"); // double-escaped, as publishers write it
}

// The second RDF item has no <link>, so its URL comes from rdf:about. dc:date fills published, and
// the RSS 0.91 description becomes the summary.
TEST(FeedParser, ReadsRss1AndRss091) {
  const auto rdf = parsed(R"(<?xml version="1.0"?>
<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns="http://purl.org/rss/1.0/"
         xmlns:dc="http://purl.org/dc/elements/1.1/">
  <channel rdf:about="https://x.example/"><title>RDF feed</title></channel>
  <item rdf:about="https://x.example/1"><title>One</title><link>https://x.example/1</link>
    <dc:date>2024-05-01T08:30:00Z</dc:date></item>
  <item rdf:about="https://x.example/2"><title>Two</title></item>
</rdf:RDF>)");
  EXPECT_EQ(rdf.title, "RDF feed");
  ASSERT_EQ(rdf.entries.size(), 2U);
  EXPECT_EQ(when(rdf.entries[0].published), "2024-05-01T08:30:00+00:00");
  ASSERT_EQ(rdf.entries[1].links.size(), 1U);
  EXPECT_EQ(rdf.entries[1].links[0].href, "https://x.example/2");

  const auto old = parsed(R"(<rss version="0.91"><channel><title>Old</title>
    <item><title>T</title><link>http://old.example/1</link><description>D</description></item></channel></rss>)");
  ASSERT_EQ(old.entries.size(), 1U);
  EXPECT_EQ(old.entries[0].summary, "D");
}

// Atom links keep their written order, including the one with rel="self". The type="html" feed
// title is flattened to "Lab notes", and published at +02:00 comes out as 06:30 UTC.
TEST(FeedParser, ReadsAtom10And03) {
  const auto atom = parsed(R"(<?xml version="1.0" encoding="utf-8"?>
<feed xmlns="http://www.w3.org/2005/Atom">
  <title type="html">Lab &lt;em&gt;notes&lt;/em&gt;</title>
  <entry>
    <id>tag:lab.example,2024:1</id>
    <title>Entry one</title>
    <link rel="self" href="https://lab.example/1.atom"/>
    <link href="https://lab.example/1"/>
    <link rel="alternate" type="text/html" href="https://lab.example/1.html"/>
    <published>2024-05-01T08:30:00+02:00</published>
    <updated>2024-05-02T08:30:00Z</updated>
    <author><name>Ann</name></author><author><name>Bob</name></author>
    <summary type="text">Plain summary</summary>
    <content type="xhtml"><div xmlns="http://www.w3.org/1999/xhtml"><p>Body <b>bold</b></p></div></content>
  </entry>
</feed>)");
  EXPECT_EQ(atom.title, "Lab notes");
  ASSERT_EQ(atom.entries.size(), 1U);
  const FeedEntry& e = atom.entries[0];
  EXPECT_EQ(e.id, "tag:lab.example,2024:1");
  ASSERT_EQ(e.links.size(), 3U);
  EXPECT_EQ(e.links[0].rel, "self");
  EXPECT_EQ(e.links[1].rel, std::nullopt);
  EXPECT_EQ(e.links[2].href, "https://lab.example/1.html");
  EXPECT_EQ(when(e.published), "2024-05-01T06:30:00+00:00");
  EXPECT_EQ(when(e.updated), "2024-05-02T08:30:00+00:00");
  ASSERT_EQ(e.authors.size(), 2U);
  EXPECT_EQ(e.authors[1].name, "Bob");
  EXPECT_EQ(e.summary, "Plain summary");
  ASSERT_TRUE(e.content);
  // Only containment is checked, so the whitespace around the serialized xhtml markup is left
  // unconstrained.
  EXPECT_NE(e.content->find("<p>Body <b>bold</b></p>"), std::string::npos);

  // Atom 0.3 has its own namespace and uses issued and modified where 1.0 uses published and
  // updated.
  const auto old = parsed(R"(<feed version="0.3" xmlns="http://purl.org/atom/ns#"><title>Old atom</title>
    <entry><title>A</title><link rel="alternate" type="text/html" href="http://a.example/1"/>
    <issued>2004-01-02T03:04:05Z</issued><modified>2004-01-03T03:04:05Z</modified></entry></feed>)");
  ASSERT_EQ(old.entries.size(), 1U);
  EXPECT_EQ(when(old.entries[0].published), "2004-01-02T03:04:05+00:00");
  EXPECT_EQ(when(old.entries[0].updated), "2004-01-03T03:04:05+00:00");
}

// external_url becomes a second link with rel "related". A numeric id is read as the string "2",
// and content_text fills content when there is no content_html. The string item is skipped, which
// leaves two entries. date_modified at +01:00 comes out as 07:30 UTC.
TEST(FeedParser, ReadsJsonFeed10And11) {
  const auto v11 = parsed(R"({"version":"https://jsonfeed.org/version/1.1","title":"JSON blog","items":[
    {"id":"1","url":"https://j.example/1","external_url":"https://elsewhere.example/","title":"First",
     "content_html":"<p>Hi</p>","summary":"S","date_published":"2024-05-01T08:30:00Z",
     "date_modified":"2024-05-03T08:30:00+01:00","authors":[{"name":"Ann"}]},
    {"id":2,"content_text":"text only"}, "not an item"]})");
  EXPECT_EQ(v11.title, "JSON blog");
  ASSERT_EQ(v11.entries.size(), 2U);
  const FeedEntry& e = v11.entries[0];
  ASSERT_EQ(e.links.size(), 2U);
  EXPECT_EQ(e.links[0].href, "https://j.example/1");
  EXPECT_EQ(e.links[1].rel, "related");
  EXPECT_EQ(e.content, "<p>Hi</p>");
  EXPECT_EQ(when(e.updated), "2024-05-03T07:30:00+00:00");
  EXPECT_EQ(e.authors.at(0).name, "Ann");
  EXPECT_EQ(v11.entries[1].id, "2");
  EXPECT_EQ(v11.entries[1].content, "text only");

  // JSON Feed 1.0 has a single author object where 1.1 has an authors array; a missing title gives
  // nullopt, not an empty string.
  const auto v10 =
      parsed(R"({"version":"https://jsonfeed.org/version/1","items":[{"id":"x","author":{"name":"Old"}}]})");
  EXPECT_EQ(v10.title, std::nullopt);
  EXPECT_EQ(v10.entries.at(0).authors.at(0).name, "Old");
}

// Every input must fail with the "not a feed document: " prefix. The inputs are empty or blank
// text, HTML, plain text, JSON that is not a feed, broken JSON, XML with another root, and feed
// roots that hold neither a channel nor an item.
TEST(FeedParser, DocumentsThatAreNotFeedsFail) {
  for (const std::string_view document :
       {"", "   \n", "<!DOCTYPE html><html><head><title>Hi</title></head><body><p>x</p></body></html>",
        "just some text", "{\"hello\":1}", "[1,2,3]", "{broken json", "<?xml version=\"1.0\"?><note>x</note>",
        // The root element of a feed, but nothing of one.
        "<rss version=\"2.0\"><p>Moved</p></rss>",
        "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description/></rdf:RDF>"}) {
    const auto feed = parse_feed(document);
    ASSERT_FALSE(feed) << document;
    EXPECT_TRUE(feed.error().message.starts_with("not a feed document: ")) << feed.error().message;
  }
}

// A declared ISO-8859-1 is converted by ICU before parsing, so byte E9 becomes the two bytes C3
// A9. Under a UTF-8 declaration the same byte is ill-formed: it becomes U+FFFD, and the item after
// it is still read.
TEST(FeedParser, DecodesTheDeclaredEncodingAndRepairsBadBytes) {
  const auto latin1 = parsed("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><rss><channel><title>Caf\xe9</title>"
                             "</channel></rss>");
  EXPECT_EQ(latin1.title, "Caf\xc3\xa9");
  const auto bad_utf8 = parsed("<?xml version=\"1.0\" encoding=\"utf-8\"?><rss><channel><title>Caf\xe9 ok</title>"
                               "<item><title>after</title></item></channel></rss>");
  EXPECT_EQ(bad_utf8.title, "Caf\xef\xbf\xbd ok");
  EXPECT_EQ(bad_utf8.entries.size(), 1U);
  // A byte windows-1252 leaves undefined ends no parse.
  const auto cp1252 =
      parsed("<?xml version=\"1.0\" encoding=\"windows-1252\"?><rss><channel><item>"
             "<title>\x93q\x94 \x81 &eacute;</title></item><item><title>after</title></item></channel></rss>");
  // Bytes 93 and 94 become U+201C and U+201D, byte 81 comes through as U+0081 instead of ending
  // the parse, and the HTML reference &eacute; decodes too.
  ASSERT_EQ(cp1252.entries.size(), 2U);
  EXPECT_EQ(cp1252.entries[0].title, "\u201cq\u201d \u0081 \u00e9");
  // Whitespace before the XML declaration is skipped when the declared encoding is looked up.
  const auto after_blank = parsed("\n  <?xml version=\"1.0\" encoding=\"windows-1252\"?><rss><channel>"
                                  "<title>Caf\xe9</title></channel></rss>");
  EXPECT_EQ(after_blank.title, "Caf\u00e9");
  // An encoding that neither ICU nor libxml2 knows is ignored, and the bytes are read as UTF-8.
  const auto unknown = parsed("<?xml version=\"1.0\" encoding=\"x-bogus\"?><rss><channel><title>T</title>"
                              "</channel></rss>");
  EXPECT_EQ(unknown.title, "T");
}

// The HTTP charset decides over the document's BOM and declaration; one ICU does not know counts
// as none.
TEST(FeedParser, TheHttpCharsetComesFirst) {
  const std::string cyrillic = "\xc1\xe5\xe7\xee\xef\xe0\xf1\xed\xee\xf1\xf2\xfc"; // in windows-1251
  const std::string cyrillic_utf8 = "\u0411\u0435\u0437\u043e\u043f\u0430\u0441\u043d\u043e\u0441\u0442\u044c";
  // Builds a minimal RSS document whose channel title is `title`, with an optional declaration in
  // front of it.
  const auto rss = [](std::string_view declaration, std::string_view title) {
    return std::string(declaration) + "<rss><channel><title>" + std::string(title) + "</title></channel></rss>";
  };
  const std::string latin1_declared = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";
  const std::string cp1251_declared = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>";
  // Each case holds a document, the HTTP charset passed to parse_feed and the title expected. A
  // charset overrides a Latin-1 declaration. With no charset, a declaration or BOM decides, and
  // the BOM wins over the declaration. "UTF8" is taken as UTF-8, an unknown charset falls back to
  // the declaration, and a JSON feed is decoded by the charset too.
  const struct {
    std::string document;
    std::string charset;
    std::string title;
  } cases[] = {
      {rss("", cyrillic), "windows-1251", cyrillic_utf8},
      {rss(latin1_declared, cyrillic), "windows-1251", cyrillic_utf8},
      {rss(cp1251_declared, cyrillic), "", cyrillic_utf8},
      {rss(latin1_declared, "Caf\xe9"), "", "Caf\u00e9"},
      {rss(latin1_declared, "Caf\xc3\xa9"), "utf-8", "Caf\u00e9"},
      {rss(latin1_declared, "Caf\xc3\xa9"), "UTF8", "Caf\u00e9"},
      {rss(latin1_declared, "Caf\xe9"), "x-unknown", "Caf\u00e9"},
      {"\xEF\xBB\xBF" + rss(latin1_declared, "Caf\xc3\xa9"), "utf-8", "Caf\u00e9"},
      {"\xEF\xBB\xBF" + rss(latin1_declared, "Caf\xc3\xa9"), "", "Caf\u00e9"},
      {R"({"version":"https://jsonfeed.org/version/1.1","title":")" + cyrillic + R"(","items":[]})", "windows-1251",
       cyrillic_utf8},
  };
  for (const auto& c : cases) {
    // The second argument is the charset from the HTTP response; an empty one gives none.
    const auto feed = parse_feed(c.document, c.charset);
    ASSERT_TRUE(feed) << c.document;
    EXPECT_EQ(feed->title, c.title) << c.document << " as " << c.charset;
  }
}

TEST(FeedParser, BoundsTheAttributesAndNamespacesOfAnElement) {
  // Builds `count` attributes named name0, name1 and so on, each with a distinct urn value, so
  // xmlns: prefixes declare that many distinct namespaces.
  const auto attributes = [](std::string_view name, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
      out += " " + std::string(name) + std::to_string(i) + "=\"urn:" + std::to_string(i) + "\"";
    }
    return out;
  };
  // Past 256 attributes a tag's others are left out, its element kept.
  const auto many = parsed("<rss><channel><item" + attributes("a", 5000) +
                           "><title>T</title></item><item><title>after</title></item></channel></rss>");
  // The 5000 attributes are cut down to the limit, so the item keeps its title and the item after
  // it is still read.
  ASSERT_EQ(many.entries.size(), 2U);
  EXPECT_EQ(many.entries[0].title, "T");
  // The parse ends at an element in the scope of more than 1024 namespaces.
  const auto nested = [&](int innermost) {
    return "<rss" + attributes("xmlns:p", 256) + "><channel" + attributes("xmlns:q", 256) + "><item" +
           attributes("xmlns:r", 256) + "><title" + attributes("xmlns:s", innermost) +
           "><b xmlns:t=\"urn:t\"/>1</title></item><item><title>2</title></item></channel></rss>";
  };
  // The three outer elements declare 768 prefixes. With 255 on the title plus the one on <b>, 1024
  // are in scope and the parse goes on. With 256 on the title the count is 1025, so the parse
  // stops inside the first item and only that item is kept.
  EXPECT_EQ(parsed(nested(255)).entries.size(), 2U);
  EXPECT_EQ(parsed(nested(256)).entries.size(), 1U);
}

// Entity declarations in the internal subset are dropped. The nested &lol9; and the external &xxe;
// therefore stay as their literal reference text, and no file is read. The predefined &amp; still
// decodes.
TEST(FeedParser, NeverExpandsDocumentEntities) {
  const auto laughs = parsed(R"(<?xml version="1.0"?>
<!DOCTYPE rss [
 <!ENTITY lol "lol">
 <!ENTITY lol1 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">
 <!ENTITY lol2 "&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;">
 <!ENTITY lol3 "&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;">
 <!ENTITY lol4 "&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;">
 <!ENTITY lol5 "&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;">
 <!ENTITY lol6 "&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;">
 <!ENTITY lol7 "&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;">
 <!ENTITY lol8 "&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;">
 <!ENTITY lol9 "&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;">
 <!ENTITY xxe SYSTEM "file:///etc/passwd">
]>
<rss><channel><title>&lol9;</title><item><title>&xxe;</title><description>a &amp; b</description></item>
</channel></rss>)");
  EXPECT_EQ(laughs.title, "&lol9;");
  ASSERT_EQ(laughs.entries.size(), 1U);
  EXPECT_EQ(laughs.entries[0].title, "&xxe;");
  EXPECT_EQ(laughs.entries[0].summary, "a & b");
}

TEST(FeedParser, ReadsReferencesAlikeInCleanAndBrokenDocuments) {
  // libxml2 drops the references to the XML entities that follow an error, and does not know
  // HTML's: such documents are read again, rewritten.
  const std::string item =
      "<item><title>a &lt; b &amp; c&nbsp;&#x41;</title><link href=\"https://x.example/?a=1&amp;b=2\"/>"
      "<description>&lt;p&gt;&quot;x&apos;&lt;/p&gt;</description></item>";
  // The same item is placed in a clean document, after a mismatched end tag, under an external
  // DOCTYPE and after an invalid byte in CDATA. Every one of them must decode its references the
  // same way.
  const std::string documents[] = {
      "<rss><channel>" + item + "</channel></rss>",
      "<rss><channel><b></i>" + item + "</channel></rss>",
      "<!DOCTYPE rss SYSTEM \"rss.dtd\"><rss><channel>" + item + "</channel></rss>",
      "<rss><channel><title><![CDATA[bad \xff byte]]></title>" + item + "</channel></rss>",
  };
  for (const std::string& document : documents) {
    const auto feed = parsed(document);
    ASSERT_EQ(feed.entries.size(), 1U) << document;
    EXPECT_EQ(feed.entries[0].title, "a < b & c\u00A0A") << document;
    EXPECT_EQ(feed.entries[0].summary, "<p>\"x'</p>") << document;
  }
  // The invalid byte inside CDATA becomes U+FFFD instead of being dropped.
  EXPECT_EQ(parsed(documents[3]).title, "bad \uFFFD byte");
}

// Covers a raw ampersand in text and in a URL, a form feed, an unknown reference, a reference to
// code point 0 and items left unclosed at the end. The form feed is removed and the title is then
// trimmed. &bogus; stays literal, and &#0; becomes U+FFFD.
TEST(FeedParser, RecoversFromCommonBreakage) {
  const auto feed = parsed("<rss><channel><title>AT&T news \x0c</title>"
                           "<item><title>One</title><link>https://x.example/?a=1&b=2</link></item>"
                           "<item><title>Two &bogus; &#0; &#x41;</title><link>https://x.example/2</link>"
                           "<item><title>Three</title>");
  EXPECT_EQ(feed.title, "AT&T news");
  // At least two entries are required, which leaves open whether recovery keeps the unclosed third
  // item.
  ASSERT_GE(feed.entries.size(), 2U);
  EXPECT_EQ(feed.entries[0].links.at(0).href, "https://x.example/?a=1&b=2");
  EXPECT_EQ(feed.entries[1].title, "Two &bogus; \xef\xbf\xbd A");
  // A < followed by a space or by = is read as text, not as the start of a tag.
  const auto raw_less_than = parsed("<rss><channel><item><title>a < b <= c</title></item>"
                                    "<item><title>after</title></item></channel></rss>");
  ASSERT_EQ(raw_less_than.entries.size(), 2U);
  EXPECT_EQ(raw_less_than.entries[0].title, "a < b <= c");
}

TEST(FeedParser, ReadsItemTextsAsAReaderWould) {
  // The title of an item written as feeds write it; the second item shows the parse went on.
  const std::pair<std::string, std::string> cases[] = {
      {"&#X43;&#x44; &#X1F600;", "CD \U0001F600"},                          // HTML's upper-case hex references
      {"a\uFFFEb <![CDATA[c\uFFFEd\uFFFF e]]> &#xFFFF;", "ab cd e \uFFFD"}, // noncharacters, in CDATA too
  };
  // Upper-case &#X references decode like lower-case ones. U+FFFE and U+FFFF written as characters
  // are dropped, even inside CDATA, while a reference to U+FFFF becomes U+FFFD.
  for (const auto& [title, expected] : cases) {
    const auto feed = parsed("<?xml version=\"1.0\" encoding=\"utf-8\"?><rss><channel><item><title>" + title +
                             "</title></item><item><title>after</title></item></channel></rss>");
    ASSERT_EQ(feed.entries.size(), 2U) << title;
    EXPECT_EQ(feed.entries[0].title, expected) << title;
    EXPECT_EQ(feed.entries[1].title, "after") << title;
  }
}

TEST(FeedParser, ReadsUtf16And32LikeUtf8) {
  // HTML's references and a stray ampersand survive in a wide encoding too.
  const std::u16string text = u"<?xml version=\"1.0\" encoding=\"utf-16\"?><rss><channel><item>"
                              u"<title>Caf&eacute;&nbsp;\u4e2d AT&T &amp; \U0001F512</title>"
                              u"<link>https://w.example/?a=1&amp;b=2</link></item></channel></rss>";
  std::string le;
  std::string be;
  // Writes each UTF-16 code unit as two bytes in little- and big-endian order; the character
  // outside the BMP takes two units.
  for (const char16_t unit : text) {
    le += {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
    be += {static_cast<char>(unit >> 8), static_cast<char>(unit & 0xFF)};
  }
  // A UTF-32BE document with a BOM, each ASCII character preceded by three zero bytes.
  std::string utf32_be("\0\0\xFE\xFF", 4);
  for (const char c : std::string_view("<rss><channel><item><title>Caf&eacute;</title></item></channel></rss>")) {
    utf32_be += {'\0', '\0', '\0', c};
  }
  const std::string wide_title = "Caf\u00e9\u00a0\u4e2d AT&T & \U0001F512";
  // Each byte order is tried with its BOM and without one. Without a BOM, the width and byte order
  // are guessed from the zero bytes around the leading '<'.
  const std::pair<std::string, std::string> cases[] = {
      {"\xFF\xFE" + le, wide_title}, {"\xFE\xFF" + be, wide_title}, {le, wide_title}, {be, wide_title},
      {utf32_be, "Caf\u00e9"},
  };
  for (const auto& [document, title] : cases) {
    const auto feed = parsed(document);
    ASSERT_EQ(feed.entries.size(), 1U) << title;
    EXPECT_EQ(feed.entries[0].title, title);
  }
  // &amp; in the link decodes in a UTF-16 document just as in a UTF-8 one.
  EXPECT_EQ(parsed("\xFF\xFE" + le).entries[0].links.at(0).href, "https://w.example/?a=1&b=2");
}

TEST(FeedParser, ResolvesLinksAgainstXmlBase) {
  const auto feed = parsed(R"(<feed xmlns="http://www.w3.org/2005/Atom" xml:base="https://ex.example/blog/">
  <entry xml:base="posts/"><link href="2024/a.html"/><link rel="enclosure" href="/media/a.mp3"/>
    <link rel="self" href="https://other.example/a"/><link rel="related" href="//cdn.example/x"/></entry>
  <entry><link href="b"/></entry></feed>)");
  ASSERT_EQ(feed.entries.size(), 2U);
  const auto& links = feed.entries[0].links;
  ASSERT_EQ(links.size(), 4U);
  EXPECT_EQ(links[0].href, "https://ex.example/blog/posts/2024/a.html");
  EXPECT_EQ(links[1].href, "https://ex.example/media/a.mp3");
  EXPECT_EQ(links[2].href, "https://other.example/a");
  EXPECT_EQ(links[3].href, "https://cdn.example/x");
  EXPECT_EQ(feed.entries[1].links.at(0).href, "https://ex.example/blog/b");
  // Without a base a relative link stays as the feed wrote it.
  EXPECT_EQ(parsed("<rss><channel><item><link>/2024/c</link></item></channel></rss>").entries.at(0).links.at(0).href,
            "/2024/c");
}

// x:id, media:title, x:link and media:content are skipped because they are not in an Atom
// namespace. dcterms:modified still sets updated, since dates are read from any namespace.
TEST(FeedParser, AtomEntriesSkipExtensionElementsOfTheSameNames) {
  const auto feed = parsed(R"(<feed xmlns="http://www.w3.org/2005/Atom" xmlns:media="http://search.yahoo.com/mrss/"
    xmlns:dcterms="http://purl.org/dc/terms/" xmlns:x="urn:x"><media:title>Not it</media:title><title>Feed</title>
  <entry><x:id>x-1</x:id><id>urn:1</id><media:title>Thumbnail</media:title><title>Entry</title>
    <x:link>https://x.example/</x:link><link href="https://real.example/1"/>
    <media:content url="https://real.example/1.jpg"><media:description>Caption</media:description></media:content>
    <content type="html">&lt;p&gt;Body&lt;/p&gt;</content><dcterms:modified>2024-05-03T00:00:00Z</dcterms:modified>
  </entry></feed>)");
  EXPECT_EQ(feed.title, "Feed");
  ASSERT_EQ(feed.entries.size(), 1U);
  const FeedEntry& e = feed.entries[0];
  EXPECT_EQ(e.id, "urn:1");
  EXPECT_EQ(e.title, "Entry");
  ASSERT_EQ(e.links.size(), 1U);
  EXPECT_EQ(e.links[0].href, "https://real.example/1");
  EXPECT_EQ(e.content, "<p>Body</p>");
  EXPECT_EQ(when(e.updated), "2024-05-03T00:00:00+00:00");
  // A feed in a misspelt Atom namespace is still read.
  const auto misspelt = parsed(R"(<feed xmlns="http://www.w3.org/2005/atom"><entry><title>T</title></entry></feed>)");
  ASSERT_EQ(misspelt.entries.size(), 1U);
  EXPECT_EQ(misspelt.entries[0].title, "T");
}

// Unescaped elements in a title are flattened to their text. In description, content:encoded and
// Atom html content they are serialized back as markup, with & escaped again as &amp;.
TEST(FeedParser, KeepsUnescapedMarkupOfBodiesAsMarkup) {
  const auto rss = parsed("<rss xmlns:content=\"http://purl.org/rss/1.0/modules/content/\"><channel><item>"
                          "<title>T <b>bold</b></title><description><p>1.2.3.4</p><p>evil.example &amp; co</p>"
                          "</description><content:encoded>Lead <a href=\"https://a.example/?x=1&amp;y=2\">link</a>"
                          "</content:encoded></item></channel></rss>");
  ASSERT_EQ(rss.entries.size(), 1U);
  EXPECT_EQ(rss.entries[0].title, "T bold");
  EXPECT_EQ(rss.entries[0].summary, "<p>1.2.3.4</p><p>evil.example &amp; co</p>");
  EXPECT_EQ(rss.entries[0].content, "Lead <a href=\"https://a.example/?x=1&amp;y=2\">link</a>");
  const auto atom = parsed(R"(<feed xmlns="http://www.w3.org/2005/Atom"><entry><title type="html">A <i>b</i></title>
    <content type="html"><p>One</p><p>Two</p></content></entry></feed>)");
  ASSERT_EQ(atom.entries.size(), 1U);
  EXPECT_EQ(atom.entries[0].title, "A b");
  EXPECT_EQ(atom.entries[0].content, "<p>One</p><p>Two</p>");
}

// A <wbr>, a soft hyphen and a zero-width space draw nothing in any text of the feed, written as
// characters or references: titles and names lose the characters, summaries and bodies every hint.
TEST(FeedParser, WrapHintsDrawNothingInAnyText) {
  // The RSS, Atom and JSON documents each write the same texts with <wbr>, soft hyphens and
  // zero-width spaces. These appear as raw characters, numeric or named references, and escaped or
  // unescaped markup, and all three must give the same fields.
  const std::string rss =
      "<rss xmlns:content=\"http://purl.org/rss/1.0/modules/content/\"><channel><title>La&#173;b</title><item>"
      "<title>Kes&#xAD;trel&#8203; \u00ADloader</title><author>Jo\u200Bhn</author>"
      "<description>ab&lt;wbr&gt;cd &amp;shy;ef gh&amp;#8203;ij</description>"
      "<content:encoded><![CDATA[<p>ab<wbr>cd&shy;ef\u200Bgh&ZeroWidthSpace;ij</p>]]></content:encoded>"
      "</item></channel></rss>";
  const std::string atom =
      "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title type=\"html\">La&lt;wbr&gt;b</title><entry>"
      "<title type=\"html\">Kes&lt;wbr/&gt;trel&amp;shy; loader</title><author><name>Jo&#173;hn</name></author>"
      "<summary type=\"html\">ab&lt;wbr&gt;cd &amp;shy;ef gh&amp;#8203;ij</summary><content type=\"xhtml\">"
      "<div xmlns=\"http://www.w3.org/1999/xhtml\"><p>ab<wbr/>cd&#173;ef&#8203;gh\u200Bij</p></div></content>"
      "</entry></feed>";
  const std::string json =
      R"({"version": "https://jsonfeed.org/version/1.1", "title": "La\u00adb", "items": [{"id": "1",)"
      R"( "title": "Kes\u00adtrel\u200b loader", "authors": [{"name": "Jo\u200bhn"}],)"
      R"( "summary": "ab<wbr>cd &shy;ef gh&#8203;ij", "content_html": "<p>ab<wbr>cd&shy;ef\u200bgh&#x200B;ij</p>"}]})";
  for (const std::string& document : {rss, atom, json}) {
    const auto feed = parsed(document);
    ASSERT_EQ(feed.entries.size(), 1U) << document;
    const FeedEntry& entry = feed.entries[0];
    EXPECT_EQ(feed.title, "Lab") << document;
    EXPECT_EQ(entry.title, "Kestrel loader") << document;
    ASSERT_EQ(entry.authors.size(), 1U) << document;
    EXPECT_EQ(entry.authors[0].name, "John") << document;
    EXPECT_EQ(entry.summary, "abcd ef ghij") << document;
    EXPECT_EQ(entry.content, "<p>abcdefghij</p>") << document;
  }
}

// The single <div> wrapper of xhtml content is left out, and the whitespace around it does not
// count as content. An xhtml summary without a wrapper keeps all its children.
TEST(FeedParser, XhtmlContentLeavesItsWrapperOut) {
  const auto feed = parsed(R"(<feed xmlns="http://www.w3.org/2005/Atom"><entry>
  <content type="xhtml">
    <div xmlns="http://www.w3.org/1999/xhtml"><p>One &amp; <b>two</b></p><ul><li>x</li></ul></div>
  </content>
  <summary type="xhtml"><p>No wrapper</p><p>here</p></summary></entry></feed>)");
  ASSERT_EQ(feed.entries.size(), 1U);
  EXPECT_EQ(feed.entries[0].content, "<p>One &amp; <b>two</b></p><ul><li>x</li></ul>");
  EXPECT_EQ(feed.entries[0].summary, "<p>No wrapper</p><p>here</p>");
}

// The 11 MiB CDATA body, 11534336 bytes, is larger than libxml2's 10 MB limit on one text, which
// XML_PARSE_HUGE lifts. The item after it shows the parse went on.
TEST(FeedParser, ReadsAnEntryBodyOverTenMegabytes) {
  const std::string body(11 * 1024 * 1024, 'x');
  const auto feed = parsed("<rss><channel><item><title>Big &nbsp;one</title><description><![CDATA[" + body +
                           "]]></description></item><item><title>after</title></item></channel></rss>");
  ASSERT_EQ(feed.entries.size(), 2U);
  EXPECT_EQ(feed.entries[0].summary, body);
  EXPECT_EQ(feed.entries[1].title, "after");
}

} // namespace
} // namespace cti::feeds
