#pragma once

#include <cstdint>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "db/db.hpp"

// The exports of the auto-export run: the items and IOCs whose item time (published_at, else
// first_seen_at) lies in the last `days` days, newest first, at most `limit` rows. Junk items
// are left out unless `include_junk`. Only IOCs of the types ip, md5, sha1 and sha256 are taken.
namespace cti::store {

// Writes the items CSV file (published_at, first_seen_at, source, title, author, country,
// confidence, item_url) at `path`.
Result<void> export_recent_items_csv(db::Db& db, const std::filesystem::path& path, std::uint64_t limit,
                                     bool include_junk, std::int64_t days);

// Writes the IOC CSV file (type, value, source, title, published_at, country, confidence) at
// `path`.
Result<void> export_recent_iocs_csv(db::Db& db, const std::filesystem::path& path, std::uint64_t limit,
                                    bool include_junk, std::int64_t days);

// The IOC document {"iocs":[{"published_at","source","title","type","value"}, ...]}, every
// member a string (NULL as "").
Result<nlohmann::json> recent_iocs_json(db::Db& db, bool include_junk, std::int64_t days, std::uint64_t limit);

} // namespace cti::store
