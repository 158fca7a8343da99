#include <gtest/gtest.h>

#include <string>

#include "ioc/provenance.hpp"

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

// A rule in an article, its lines kept or run together as the article text gives them: a value
// marked "@" starts at the "@", which is not part of the text looked at.
TEST(ProvenanceValues, ARulesOwnReferencesAsArticlesWriteThem) {
  const std::pair<std::string, bool> cases[] = {
      {R"(meta: reference = "@https://a/x")", true},
      {"meta:\n    author=\"@x\"", true},
      {R"(description = "@https://a/x")", false},
      {R"(reference = @https://a/x)", false}, // no quote: no meta value
      {R"($s = "@https://a/x")", false},
      {"references:\n    - @https://a/x", true},
      {"references:\n- https://a/w\n- https://a/v\n- @https://a/x", true},
      {"title: T references: - https://a/w - @https://a/x author: N", true},
      {"falsepositives:\n    - @https://a/x", false},
      {"See the list: - @https://a/x", false},
      {"references:\n    -@https://a/x", false},
      {"(msg:\"x\"; reference:url,@https://a/x; sid:1;)", true},
      {"(msg:\"x\"; reference: url, @https://a/x; sid:1;)", true},
      {"(msg:\"x\"; content:url,@https://a/x; sid:1;)", false},
      {"Visit @https://a/x", false},
      {"@https://a/x", false},
  };
  for (const auto& [written, provenance] : cases) {
    const std::size_t at = written.find('@');
    const std::string text = written.substr(0, at) + written.substr(at + 1);
    EXPECT_EQ(is_provenance_value_at(text, at), provenance) << written;
  }
}

} // namespace
} // namespace cti::ioc
