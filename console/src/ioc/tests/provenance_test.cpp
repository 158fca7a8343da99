#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ioc/provenance.hpp"
#include "text/ascii.hpp"

namespace cti::ioc {
namespace {

TEST(ProvenanceKeys, NameSourcesAuthorsAndReferences) {
  // clang-format off
  for (const char* key : {"reference", "References", "ref", "refs", "reference_2", "reference3", "source",
                          "sources", "author", "authors", "author_email", "license", "copyright", "contact",
                          "related", "url", "URL2", "links", "email", "report", "blog", "website",
                          "yarahub_reference_link", "source-url", "reference.url"}) {
    EXPECT_TRUE(is_provenance_key(key)) << key;
  }
  for (const char* key : {"description", "hash", "hash1", "md5", "sha256", "yarahub_reference_md5", "reference_hash",
                          "c2_url", "malware_url", "date", "title", "detection", "tags", "preference", "sourcefire",
                          "authority", ""}) {
    EXPECT_FALSE(is_provenance_key(key)) << key;
  }
  // clang-format on
}

// Whether position `at` of `text` lies in one of its provenance spans.
bool in_spans(const std::string& text, std::size_t at) {
  const std::vector<TextSpan> spans = provenance_spans(text);
  for (std::size_t i = 1; i < spans.size(); ++i) {
    EXPECT_LT(spans[i - 1].end, spans[i].start) << text; // sorted, apart
  }
  return std::any_of(spans.begin(), spans.end(), [at](const TextSpan& s) { return s.start <= at && at < s.end; });
}

// A rule in an article, its lines kept or run together as the article text gives them: a value
// marked "@" starts at the "@", which is not part of the text looked at. The values of its
// sources are its, in every layout; its other keys, a script's variables and prose are not.
TEST(ProvenanceSpans, ARulesOwnReferencesInEveryLayout) {
  const std::pair<std::string, bool> cases[] = {
      // YARA: the quoted value of a meta entry, all it lists.
      {R"(meta: reference = "@https://a/x")", true},
      {"meta:\n    author=\"@x\"", true},
      {R"(meta: references = "https://a/w, @https://a/x")", true},
      {R"(meta: references = "https://a/w @https://a/x")", true},
      {"meta:\n  description = \"x\" // why\n  score = 80 /* * */ url = \"@https://a/x\"", true},
      {R"(meta: description = "@https://a/x")", false},
      {R"(meta: reference = @https://a/x)", false}, // no quote: no meta value
      {R"(strings: $s = "@https://a/x")", false},
      {R"($url = "@https://a/x")", false}, // a script's variable
      {R"(var url = "@https://a/x")", false},
      {R"(meta: description = "x" strings: $ref = "@https://a/x")", false},
      // YAML: a top-level key's one value, flow list or block list, at any indent, quoted or not,
      // its lines a paragraph each.
      {"references:\n    - @https://a/x", true},
      {"references:\n- https://a/w\n- https://a/v\n- @https://a/x", true},
      {"title: T\nreferences:\n    - 'https://a/w'\n    - '@https://a/x'\nauthor: N", true},
      {"references:\n\n- https://a/w\n\n  # ours\n- @https://a/x", true},
      {"title: T\nreferences: [https://a/w, @https://a/x]\nlogsource:", true},
      {"title: T\nreferences: [https://a/w,\n    @https://a/x]", true},
      {"title: T\nreference: @https://a/x\ndetection:", true},
      {"    title: T\n    references:\n        - @https://a/x", true},
      {"title: T references: - https://a/w - @https://a/x author: N", true},
      {"title: T references: [https://a/w, @https://a/x] author: N", true},
      {"title: T author: @https://a/x logsource: x", true},
      {"title: T references: - https://a/w author: N detection: sel: url: @https://a/x", false},
      {"title: T references: https://a/w detection: sel: c-uri: @https://a/x", false},
      {"falsepositives:\n    - @https://a/x", false},
      {"title: T\ndetection:\n    sel:\n        url: @https://a/x\n    references:\n        - @https://a/x", false},
      {"references:\n- https://a/w\nThe loader calls @https://a/x", false},
      {"references:\n- https://a/w\nlogsource:\n- @https://a/x", false},
      {"References: @https://a/x", false}, // prose: a rule writes its keys in lower case
      {"Source: @https://a/x", false},
      {"For reference: @https://a/x", false},
      {"See the list: - @https://a/x", false},
      {"references:\n-@https://a/x", false},
      // Snort and Suricata: the reference option, on the rule's line or one of its own.
      {"(msg:\"x\"; reference:url,@https://a/x; sid:1;)", true},
      {"(msg:\"x\"; reference: url, @https://a/x; sid:1;)", true},
      {"(msg:\"x\"; \\\n    reference:url,@https://a/x; \\\n    sid:1;)", true},
      {"(msg:\"x\"; content:url,@https://a/x; sid:1;)", false},
      {"(msg:\"x\"; sid:1;) reference:url,@https://a/x", false},
      {"Visit @https://a/x", false},
      {"@https://a/x", false},
  };
  for (const auto& [lines, provenance] : cases) {
    for (const std::string& written : {lines, text::replace_all(lines, "\n", "\r\n")}) {
      const std::size_t at = written.find('@');
      const std::string text = written.substr(0, at) + written.substr(at + 1);
      EXPECT_EQ(in_spans(text, at), provenance) << written;
    }
  }
}

} // namespace
} // namespace cti::ioc
