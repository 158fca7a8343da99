#pragma once

#include <string_view>

// The one place where a link's host is matched against a site the program treats in its own
// way. Every such decision names its `Site` and asks `is_site`; nothing else compares hosts
// with site domains.
//
// To add a site: add a value to `Site`, add one row for it to `k_site_hosts` (its domain and how
// a host is compared with it), add its cases to tests/site_hosts_test.cpp, and call
// `is_site(host, Site::your_site)` where the site is treated apart (for article text, in
// `feed_page_texts`).
namespace cti::sites {

enum class Site {
  selector_news,   // article text in its theme's own container; trusted when short in the window run
  unit42_research, // the Unit 42 research site, whose pages often arrive as a shell of scripts
  unit42_vendor,   // the security vendor that runs Unit 42: its links are handed to the Unit 42 step
  paced_news,      // the rate-limited news site, fetched one request at a time
  label_magazine,  // the magazine whose feeds are labelled with its name
  // Sites whose stored text is cleaned before its summary is built (summarize-one).
  byline_news,          // CyberScoop: bylines, share buttons and story lists around the article
  meta_research_blog,   // Securelist: post metadata and title-like lines around the post
  unit42_summary,       // the Unit 42 research host itself: the summary is its key passage
  fortiguard_research,  // Fortinet, any host under it: FortiGuard Labs posts full of page markup
  key_passage_research, // Check Point Research: the key technical passage past the opening
  page_code_blog,       // SOC Prime: the first prose paragraph among page code and menus
  advisory_agency,      // CISA: releases whose body, cut at its sixth sentence, is the summary
  title_line_blog,      // Cloudflare's blog: the title, date and byline lines before the post
  chinese_portal,       // FreeBuf: the Chinese article body between the portal's menus and footer
  tracker_line_blog,    // WeLiveSecurity: tag-manager and monitoring lines around the prose
};

// How the host of a link (as the URL parser gives it: lower-case, no port) is compared with a
// site's domain.
enum class HostMatch {
  exact,               // the host is the domain
  domain_or_subdomain, // the host is the domain or ends with "." and the domain
  suffix,              // the host ends with the domain text, on a label boundary or not
  bare_or_www,         // the host is the domain, or "www." and the domain
};

struct SiteHost {
  Site site;
  std::string_view domain;
  HostMatch match;
};

// The one host table: one row per site.
inline constexpr SiteHost k_site_hosts[] = {
    {Site::selector_news, "securityaffairs.com", HostMatch::exact},
    {Site::unit42_research, "unit42.paloaltonetworks.com", HostMatch::domain_or_subdomain},
    {Site::unit42_vendor, "paloaltonetworks.com", HostMatch::suffix},
    {Site::paced_news, "bleepingcomputer.com", HostMatch::suffix},
    {Site::label_magazine, "infosecurity-magazine.com", HostMatch::suffix},
    {Site::byline_news, "cyberscoop.com", HostMatch::exact},
    {Site::meta_research_blog, "securelist.com", HostMatch::exact},
    {Site::unit42_summary, "unit42.paloaltonetworks.com", HostMatch::exact},
    {Site::fortiguard_research, "fortinet.com", HostMatch::domain_or_subdomain},
    {Site::key_passage_research, "research.checkpoint.com", HostMatch::exact},
    {Site::page_code_blog, "socprime.com", HostMatch::exact},
    {Site::advisory_agency, "cisa.gov", HostMatch::bare_or_www},
    {Site::title_line_blog, "blog.cloudflare.com", HostMatch::exact},
    {Site::chinese_portal, "freebuf.com", HostMatch::bare_or_www},
    {Site::tracker_line_blog, "welivesecurity.com", HostMatch::bare_or_www},
};

// True when `host` belongs to `site` by the site's row. An empty host belongs to no site.
bool is_site(std::string_view host, Site site);

// The domain of `site`'s row.
std::string_view site_domain(Site site);

// True when `domain`, a registrable domain (the last two labels of a host), is the paced news
// site's: the key of the fetch pacing, where subdomains share one limit.
bool is_paced_domain(std::string_view domain);

} // namespace cti::sites
