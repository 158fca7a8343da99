/*
 * Decides whether a link's host belongs to a site by finding the site's row in the host table and
 * comparing the host with that row's domain by the row's match rule. The domain lookup and the
 * pacing check read the same row.
 */
#include "sites/site_hosts.hpp"

#include <algorithm>
#include <cstdlib>

namespace cti::sites {

namespace {

// Scans the table in order, so the first row for a site wins. A site with no row stops the
// program.
const SiteHost& row_of(Site site) {
  const auto* row = std::find_if(std::begin(k_site_hosts), std::end(k_site_hosts),
                                 [site](const SiteHost& candidate) { return candidate.site == site; });
  if (row == std::end(k_site_hosts)) {
    std::abort(); // every Site value has its row; the host table test holds it to that
  }
  return *row;
}

bool matches(std::string_view host, std::string_view domain, HostMatch match) {
  switch (match) {
  case HostMatch::exact:
    return host == domain;
  case HostMatch::domain_or_subdomain:
    // The dot check lets "a.fortinet.com" match "fortinet.com" but keeps "xfortinet.com" out.
    return host == domain ||
           (host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.');
  case HostMatch::suffix:
    return host.ends_with(domain);
  case HostMatch::bare_or_www:
    return host == domain || (host.starts_with("www.") && host.substr(4) == domain);
  }
  return false;
}

} // namespace

bool is_site(std::string_view host, Site site) {
  const SiteHost& row = row_of(site);
  return !host.empty() && matches(host, row.domain, row.match);
}

std::string_view site_domain(Site site) { return row_of(site).domain; }

bool is_paced_domain(std::string_view domain) { return domain == site_domain(Site::paced_news); }

} // namespace cti::sites
