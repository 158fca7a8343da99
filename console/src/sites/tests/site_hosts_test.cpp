/*
 * Checks `is_site` against a table of URLs, each paired with a site and whether its host should
 * match. It also checks every row of `k_site_hosts` for an empty host and for the domain
 * `site_domain` reports, and checks `is_paced_domain` on its own. Each URL goes through
 * `net::parse_url` first, so the rule always sees the parsed host. The cases expect mixed-case
 * hosts and explicit ports not to change the result.
 */
#include <gtest/gtest.h>

#include <string>

#include "net/url.hpp"
#include "sites/site_hosts.hpp"

namespace cti::sites {
namespace {

// Records a failure naming the URL when it does not parse and returns an empty host. The loop
// below proves that no site accepts an empty host, so a bad URL fails its case instead of
// crashing.
std::string host_of(std::string_view url) {
  auto parsed = net::parse_url(url);
  EXPECT_TRUE(parsed) << url;
  return parsed ? parsed->host : std::string();
}

// The cases are grouped by the kind of host rule a site uses. For example,
// "xunit42.paloaltonetworks.com" is false for unit42_research because a subdomain must end in
// ".unit42...". Yet "notpaloaltonetworks.com" is true for unit42_vendor, whose rule is a plain
// suffix test.
TEST(SiteHosts, EachSiteMatchesTheHostsOfItsRow) {
  const struct {
    std::string_view url;
    Site site;
    bool expected;
  } cases[] = {
      // exact: no other label, no address
      {"https://securityaffairs.com/1", Site::selector_news, true},
      {"https://SecurityAffairs.com:8443/1", Site::selector_news, true},
      {"https://www.securityaffairs.com/1", Site::selector_news, false},
      {"https://203.0.113.5/1", Site::selector_news, false},
      // the domain or a subdomain of it
      {"https://unit42.paloaltonetworks.com/x", Site::unit42_research, true},
      {"https://www.unit42.paloaltonetworks.com/x", Site::unit42_research, true},
      {"https://a.b.unit42.paloaltonetworks.com/x", Site::unit42_research, true},
      {"https://xunit42.paloaltonetworks.com/x", Site::unit42_research, false},
      {"https://paloaltonetworks.com/x", Site::unit42_research, false},
      // a plain suffix of the host
      {"https://www.paloaltonetworks.com/blog", Site::unit42_vendor, true},
      {"https://notpaloaltonetworks.com/", Site::unit42_vendor, true},
      {"https://paloaltonetworks.com.example.net/", Site::unit42_vendor, false},
      {"http://127.0.0.1/", Site::unit42_vendor, false},
      {"https://www.bleepingcomputer.com/news/x", Site::paced_news, true},
      {"https://notbleepingcomputer.com/news/x", Site::paced_news, true},
      {"https://bleepingcomputer.com.example/x", Site::paced_news, false},
      {"https://www.infosecurity-magazine.com/rss/news/", Site::label_magazine, true},
      {"https://infosecurity-magazine.com.example/rss/", Site::label_magazine, false},
      // the sites whose summaries have their own cleaning
      {"https://CyberScoop.com/news/x", Site::byline_news, true},
      {"https://www.cyberscoop.com/news/x", Site::byline_news, false},
      {"https://securelist.com/x/1/", Site::meta_research_blog, true},
      {"https://unit42.paloaltonetworks.com/x", Site::unit42_summary, true},
      {"https://www.unit42.paloaltonetworks.com/x", Site::unit42_summary, false},
      {"https://www.fortinet.com/blog/threat-research/x", Site::fortiguard_research, true},
      {"https://fortinet.com/x", Site::fortiguard_research, true},
      {"https://notfortinet.com/x", Site::fortiguard_research, false},
      {"https://research.checkpoint.com/2024/x/", Site::key_passage_research, true},
      {"https://blog.checkpoint.com/x/", Site::key_passage_research, false},
      {"https://socprime.com/blog/x/", Site::page_code_blog, true},
      {"https://www.socprime.com/blog/x/", Site::page_code_blog, false},
      // the domain with or without "www."
      {"https://www.cisa.gov/news", Site::advisory_agency, true},
      {"https://CISA.gov/news", Site::advisory_agency, true},
      {"https://us-cert.cisa.gov/x", Site::advisory_agency, false},
      {"https://www.www.cisa.gov/x", Site::advisory_agency, false},
      {"https://notcisa.gov/x", Site::advisory_agency, false},
      {"https://blog.cloudflare.com/x", Site::title_line_blog, true},
      {"https://cloudflare.com/x", Site::title_line_blog, false},
      {"https://www.freebuf.com/articles/1.html", Site::chinese_portal, true},
      {"https://freebuf.com/articles/1.html", Site::chinese_portal, true},
      {"https://m.freebuf.com/x", Site::chinese_portal, false},
      {"https://www.welivesecurity.com/en/x/", Site::tracker_line_blog, true},
      {"https://welivesecurity.com/en/x/", Site::tracker_line_blog, true},
  };
  for (const auto& c : cases) {
    // Streaming the URL names the failing row, since the loop reports no other position.
    EXPECT_EQ(is_site(host_of(c.url), c.site), c.expected) << c.url;
  }
  // For each row of the table, an empty host never matches, and `site_domain` must return exactly
  // the row's domain.
  for (const SiteHost& row : k_site_hosts) {
    EXPECT_FALSE(is_site("", row.site));
    EXPECT_EQ(site_domain(row.site), row.domain);
  }
}

TEST(SiteHosts, PacingKeysOnThePacedSitesRegistrableDomainOnly) {
  EXPECT_TRUE(is_paced_domain("bleepingcomputer.com"));
  EXPECT_FALSE(is_paced_domain("notbleepingcomputer.com"));
  EXPECT_FALSE(is_paced_domain("www.bleepingcomputer.com"));
}

} // namespace
} // namespace cti::sites
