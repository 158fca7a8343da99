#pragma once

#include <optional>
#include <string>

#include "feeds/feed.hpp"

namespace cti::feeds {

// The address of `entry`'s own page, the one link every step of an entry uses: its page is fetched
// from it, its item stored under it and found again by it. In order of preference:
// - an alternate link: one without a relation (Atom's default, RSS's <link>, JSON Feed's `url`)
//   or with "alternate" (in any case, or as the IANA relation IRI); the first whose type is HTML
//   or not stated, else the first;
// - the id when it is an RSS permalink guid starting with "http://" or "https://";
// - the first link of another relation ("self", "related", "enclosure"...);
// - any other id starting with "http://" or "https://", unless the feed marks it no link.
// Links with an empty href count for nothing. None when nothing qualifies.
std::optional<std::string> entry_link(const FeedEntry& entry);

} // namespace cti::feeds
