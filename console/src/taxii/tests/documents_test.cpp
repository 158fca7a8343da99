/*
 * Pins the exact JSON text of the discovery, API root, collections, single-collection and
 * not-found documents, and checks which bind-address strings parse and what canonical form they
 * take. Each document is compared whole, so any change to key order, spacing or wording fails.
 */
#include <gtest/gtest.h>

#include "taxii/bind_address.hpp"
#include "taxii/documents.hpp"

namespace cti::taxii {
namespace {

TEST(TaxiiDocuments, FixedTextsByteForByte) {
  // The input ends in two slashes, yet both the default and the api_roots entry show a single
  // slash before taxii2/api/.
  EXPECT_EQ(discovery_document("http://0.0.0.0:8080//"),
            R"({"title":"Corvane TAXII Discovery","description":"Corvane TI internal TAXII 2.1 service",)"
            R"("default":"http://0.0.0.0:8080/taxii2/api/","api_roots":["http://0.0.0.0:8080/taxii2/api/"]})");
  EXPECT_EQ(api_root_document(), R"({"description":"STIX indicators from local Corvane TI DB",)"
                                 R"("max_content_length":10000000,"title":"Corvane TAXII API Root",)"
                                 R"("versions":["2.1","2.0"]})");
  // Kept as its own string so the same bytes serve as the tail of the collections array and as the
  // whole single-collection lookup below.
  const std::string osint = R"({"id":"osint-taxii-iocs","title":"OSINT TAXII IOCs",)"
                            R"("description":"Indicators pulled from external TAXII feeds","can_read":true,)"
                            R"("can_write":false,"media_types":["application/stix+json; version=2.1"]})";
  EXPECT_EQ(collections_document(),
            R"({"collections":[{"id":"corvane-public-iocs","title":"Corvane Curated IOCs",)"
            R"("description":"Indicators curated by Corvane CTI ingestion","can_read":true,"can_write":false,)"
            R"("media_types":["application/stix+json; version=2.1"]},)" +
                osint + "]}");
  EXPECT_EQ(collection_document("osint-taxii-iocs"), osint);
  // Collection ids match case-sensitively, so the upper-case spelling finds nothing.
  EXPECT_EQ(collection_document("OSINT-TAXII-IOCS"), std::nullopt);
  EXPECT_EQ(not_found_document(), R"({"detail":"collection id not found","title":"Not Found"})");
}

TEST(BindAddress, IpAddressesWithAPortOnly) {
  struct Case {
    const char* text;
    std::optional<std::string> canonical;
  };
  // Leading port zeros are dropped and IPv6 is shortened to its compressed text. Hostnames,
  // missing or empty ports, ports above 65535, shorthand IPv4, unbracketed IPv6 and bracketed IPv4
  // are refused.
  const Case cases[] = {
      {"127.0.0.1:8080", "127.0.0.1:8080"}, {"0.0.0.0:08080", "0.0.0.0:8080"}, {"[::1]:8080", "[::1]:8080"},
      {"[0:0:0:0:0:0:0:1]:9", "[::1]:9"},   {"localhost:8080", std::nullopt},  {"127.0.0.1", std::nullopt},
      {"127.0.0.1:65536", std::nullopt},    {"127.0.0.1:", std::nullopt},      {"127.1:80", std::nullopt},
      {"::1:8080", std::nullopt},           {"[127.0.0.1]:80", std::nullopt},  {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto address = parse_bind_address(c.text);
    if (c.canonical) {
      ASSERT_TRUE(address) << c.text << ": " << address.error().message;
      EXPECT_EQ(address->canonical, *c.canonical);
    } else {
      ASSERT_FALSE(address) << c.text;
      // Every refusal, whatever its cause, carries a message beginning with the flag name.
      EXPECT_TRUE(address.error().message.starts_with("invalid --bind")) << address.error().message;
    }
  }
}

} // namespace
} // namespace cti::taxii
