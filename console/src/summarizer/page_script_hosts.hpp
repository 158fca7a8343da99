#pragma once

#include <string>
#include <string_view>

// Hosts of the third-party page scripts whose lines the site cleaners take out of stored text.
namespace cti::summarizer {

// The tag manager's script host, and its name (the host's first label).
inline constexpr std::string_view k_tag_manager_host = "googletagmanager.com";
inline constexpr std::string_view k_tag_manager_name = k_tag_manager_host.substr(0, k_tag_manager_host.find('.'));

// The beacon host of the real-user monitoring that loads the "BOOMR" script.
inline constexpr std::string_view k_boomerang_beacon_host = "go-mpulse.net";

// The browser-monitoring agent's data-collection host, and the first two labels of its beacon
// host.
inline constexpr std::string_view k_browser_agent_collector_host = "bam.nr-data.net";
inline constexpr std::string_view k_browser_agent_beacon_labels = "bam-cell.nr-data";

// `host` as a pattern piece: its dots escaped.
inline std::string host_pattern(std::string_view host) {
  std::string out;
  for (const char c : host) {
    if (c == '.') {
      out += '\\';
    }
    out += c;
  }
  return out;
}

} // namespace cti::summarizer
