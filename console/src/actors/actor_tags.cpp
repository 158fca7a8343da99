/*
 * Finds known threat-actor names in an item's text and records each as an 'actor' tag linked to
 * that item. actors_in_text runs each name's cached whole-word pattern over the text.
 * link_actor_tags then, for each name, inserts the tag if it is absent, reads its id back with the
 * kind check, and inserts the item link. Only links that were new are counted. Every statement is
 * taken through prepare_cached.
 */
#include "actors/actor_tags.hpp"

#include <array>

#include "text/regex.hpp"

namespace cti::actors {

namespace {

using namespace std::string_view_literals;

// This list sets both the search order and the spelling of the tag names: found names keep this
// order, not the order in which the text mentions them.
constexpr std::array k_actor_names{"APT29"sv,   "Cozy Bear"sv,  "Midnight Blizzard"sv,
                                   "APT28"sv,   "Fancy Bear"sv, "Lazarus"sv,
                                   "Kimsuky"sv, "FIN7"sv,       "Carbanak"sv};

constexpr std::string_view k_insert_tag = R"sql(INSERT OR IGNORE INTO tags(name, kind) VALUES(?1, 'actor'))sql";
constexpr std::string_view k_actor_tag_id = R"sql(SELECT id FROM tags WHERE name = ?1 AND kind = 'actor')sql";
constexpr std::string_view k_link_item = R"sql(INSERT OR IGNORE INTO item_tags(item_id, tag_id) VALUES(?1, ?2))sql";

// The whole-word pattern of each name, compiled on first use and shared by all threads.
const std::vector<text::Regex>& actor_patterns() {
  static const auto compiled = [] {
    std::vector<text::Regex> patterns;
    patterns.reserve(k_actor_names.size());
    for (const std::string_view name : k_actor_names) {
      patterns.push_back(text::Regex::fixed(text::word_pattern(name)));
    }
    return patterns;
  }();
  return compiled;
}

} // namespace

std::span<const std::string_view> actor_names() { return k_actor_names; }

Result<std::optional<std::int64_t>> actor_tag_id(db::Stmt& lookup, std::string_view name) {
  TRY(lookup.bind(1, name));
  // found is false when no row matches, that is, when no tag of this name has kind 'actor'.
  TRY_ASSIGN(const bool found, lookup.step());
  if (!found) {
    return std::optional<std::int64_t>{};
  }
  // A failed column read passes on as the error; otherwise the id is wrapped as present.
  return lookup.get_int(0).map([](std::int64_t id) { return std::optional<std::int64_t>(id); });
}

std::vector<std::string_view> actors_in_text(std::string_view text) {
  const auto& patterns = actor_patterns();
  std::vector<std::string_view> found;
  // Patterns and names share indexes, because actor_patterns builds one pattern per name in list
  // order.
  for (std::size_t i = 0; i < k_actor_names.size(); ++i) {
    if (patterns[i].is_match(text)) {
      found.push_back(k_actor_names[i]);
    }
  }
  return found;
}

Result<std::size_t> link_actor_tags(db::Db& db, std::int64_t item_id, std::span<const std::string_view> names) {
  std::size_t linked = 0;
  for (const std::string_view name : names) {
    {
      TRY_ASSIGN(auto insert, db.prepare_cached(k_insert_tag));
      TRY(insert->bind_all(name));
      TRY(insert->execute());
    }
    TRY_ASSIGN(auto lookup, db.prepare_cached(k_actor_tag_id));
    TRY_ASSIGN(const auto tag_id, actor_tag_id(*lookup, name));
    // The name belongs to a tag of another kind (a custom tag, say): no link for it.
    if (!tag_id) {
      continue;
    }
    TRY_ASSIGN(auto link, db.prepare_cached(k_link_item));
    TRY(link->bind_all(item_id, *tag_id));
    TRY_ASSIGN(const int changed, link->execute());
    // execute gives 1 for a new link and 0 when INSERT OR IGNORE skips an existing one, so the
    // total counts new links only.
    linked += static_cast<std::size_t>(changed);
  }
  return linked;
}

Result<std::size_t> tag_actors_in_item(db::Db& db, std::int64_t item_id, std::string_view text) {
  return link_actor_tags(db, item_id, actors_in_text(text));
}

} // namespace cti::actors
