#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "MITRETech/attack_map.hpp"
#include "db/db.hpp"
#include "util/error.hpp"

namespace cti::mitretech {

// How many sentences at the start and at the end of a text are left out of the search (page
// furniture, bylines and footers), when the text is long enough to keep something.
struct SentenceWindow {
  std::size_t skip_first = 0;
  std::size_t skip_last = 0;
};

// A technique found in a text: its id and the name given by the first rule that found it.
using TechniqueMatch = std::pair<std::string, std::string>;

// True when `token`, its ASCII letters lower-cased, starts with "http://", "https://" or "www.".
bool looks_like_link(std::string_view token);

// The text searched for phrases: `content` without link tokens and "[[...]]" spans, its
// whitespace collapsed, cut into sentences (each ending after ".", "!" or "?"), narrowed to
// `window`, joined with blanks and lower-cased. None when no sentence is left.
std::optional<std::string> search_body(std::string_view content, SentenceWindow window);

// `phrase` as it is looked for in a search body: lower-cased, "-" and "_" read as blanks.
std::string phrase_key(std::string_view phrase);
// The same, made in `key` (whose room is reused).
void phrase_key_into(std::string_view phrase, std::string& key);

// The techniques whose rules have a phrase in `body`, each id once, in the order first found.
// A phrase is lower-cased with "-" and "_" read as blanks, and matches anywhere in `body`.
std::vector<TechniqueMatch> match_techniques(const std::vector<TechRule>& rules, std::string_view body);

// The content of item `item_id`; none when there is no such item or it has no text.
Result<std::optional<std::string>> item_content_by_id(db::Db& db, std::int64_t item_id);

// Maps item `item_id` to ATT&CK techniques with the rules of the map at `map_path` (that file in
// the working folder, else under config/ beside the program) and adds the ones the item lacks
// to item_techniques, all or none. Gives the number of rows added; an unknown item, or one
// without text, gives 0.
// With `rules_cache`, the parsed rules are kept in that file for the next run on the same map
// (load_attack_map_cached).
Result<std::size_t> map_item_techniques(db::Db& db, std::int64_t item_id, SentenceWindow window,
                                        const std::string& map_path,
                                        const std::optional<std::filesystem::path>& rules_cache = std::nullopt);

} // namespace cti::mitretech
