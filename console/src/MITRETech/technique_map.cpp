#include "MITRETech/technique_map.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <span>

#include "paths/paths.hpp"
#include "text/unicode.hpp"

namespace fs = std::filesystem;

namespace cti::mitretech {

namespace {

constexpr std::string_view k_item_content = R"sql(SELECT content FROM items WHERE id = ?1)sql";
constexpr std::string_view k_insert_technique =
    R"sql(INSERT INTO item_techniques (item_id, technique_id, technique_name)
VALUES (?1, ?2, ?3)
ON CONFLICT(item_id, technique_id) DO NOTHING;)sql";

bool starts_with_ascii_folded(std::string_view token, std::string_view prefix) {
  if (token.size() < prefix.size()) {
    return false;
  }
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = token[i];
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    if (c != prefix[i]) {
      return false;
    }
  }
  return true;
}

std::string join_words(std::span<const std::string_view> words) {
  std::string joined;
  for (const std::string_view word : words) {
    if (!joined.empty()) {
      joined += ' ';
    }
    joined += word;
  }
  return joined;
}

// Removes "[[" through the next "]]", again and again from the first "[[", without pairing
// nested brackets; an unclosed "[[" and what follows it stay.
void cut_bracket_spans(std::string& text) {
  std::size_t from = 0;
  while (true) {
    const std::size_t open = text.find("[[", from);
    if (open == std::string::npos) {
      return;
    }
    const std::size_t close = text.find("]]", open + 2);
    if (close == std::string::npos) {
      return;
    }
    text.erase(open, close + 2 - open);
    // The text before `open` holds no "[[" and does not end in "[", so no new one starts there.
    from = open;
  }
}

// Sentences end right after ".", "!" or "?"; each is trimmed and empty ones are dropped.
std::vector<std::string_view> split_sentences(std::string_view text) {
  std::vector<std::string_view> sentences;
  std::size_t start = 0;
  auto retain = [&](std::size_t end) {
    const std::string_view sentence = text::trim(text.substr(start, end - start));
    if (!sentence.empty()) {
      sentences.push_back(sentence);
    }
    start = end;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '.' || text[i] == '!' || text[i] == '?') {
      retain(i + 1);
    }
  }
  retain(text.size());
  return sentences;
}

// Where each pair of adjacent bytes of a text starts, so that a phrase is compared only where its
// first two bytes stand instead of the whole text being scanned once for each of many phrases.
class TechPairIndex {
public:
  explicit TechPairIndex(std::string_view text) : text_(text) {
    if (text.size() < 2 || text.size() > std::numeric_limits<std::uint32_t>::max()) {
      return;
    }
    starts_.assign(k_pairs + 1, 0);
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
      ++starts_[pair_at(text, i) + 1];
    }
    for (std::size_t pair = 0; pair < k_pairs; ++pair) {
      starts_[pair + 1] += starts_[pair];
    }
    positions_.resize(text.size() - 1);
    std::vector<std::uint32_t> next(starts_.begin(), starts_.end() - 1);
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
      positions_[next[pair_at(text, i)]++] = static_cast<std::uint32_t>(i);
    }
  }

  // The same answer as text.find(phrase) != npos.
  bool contains(std::string_view phrase) const {
    if (phrase.size() < 2 || starts_.empty()) {
      return text_.find(phrase) != std::string_view::npos;
    }
    const std::size_t pair = pair_at(phrase, 0);
    for (std::uint32_t i = starts_[pair]; i < starts_[pair + 1]; ++i) {
      const std::size_t at = positions_[i];
      if (text_.size() - at >= phrase.size() && text_.compare(at + 2, phrase.size() - 2, phrase.substr(2)) == 0) {
        return true;
      }
    }
    return false;
  }

private:
  static constexpr std::size_t k_pairs = 1U << 16U;

  static std::size_t pair_at(std::string_view text, std::size_t i) {
    return static_cast<std::size_t>(static_cast<unsigned char>(text[i])) << 8U |
           static_cast<unsigned char>(text[i + 1]);
  }

  std::string_view text_;
  std::vector<std::uint32_t> starts_;    // per pair, where its positions begin; one more at the end
  std::vector<std::uint32_t> positions_; // the text's positions, grouped by the pair that starts there
};

// The map file the command reads: `path` itself when it is a file, else the same name under
// config/ beside the program when that exists, else `path` (whose read then fails).
std::string locate_attack_map(const std::string& path) {
  std::error_code ec;
  if (fs::is_regular_file(path, ec)) {
    return path;
  }
  if (const auto in_config = paths::config_dir(path)) {
    return paths::path_text(*in_config);
  }
  return path;
}

Result<std::size_t> insert_techniques(db::Db& db, std::int64_t item_id, const std::vector<TechniqueMatch>& found) {
  TRY_ASSIGN(db::Tx tx, db::Tx::begin_deferred(db));
  std::size_t inserted = 0;
  {
    TRY_ASSIGN(db::Stmt insert, db.prepare(k_insert_technique));
    for (const auto& [id, name] : found) {
      TRY(insert.bind_all(item_id, id, name));
      TRY_ASSIGN(const int changed, insert.execute());
      if (changed > 0) {
        ++inserted;
      }
      insert.reset();
    }
  }
  TRY(tx.commit());
  return inserted;
}

} // namespace

std::string phrase_key(std::string_view phrase) {
  std::string key;
  phrase_key_into(phrase, key);
  return key;
}

void phrase_key_into(std::string_view phrase, std::string& key) {
  // Nearly every phrase is ASCII, whose lower case is byte by byte: its key is made in one pass in
  // `key`'s own room, which the matcher keeps from phrase to phrase.
  key.resize(phrase.size());
  for (std::size_t i = 0; i < phrase.size(); ++i) {
    const char c = phrase[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      key = text::to_lower(phrase);
      std::replace(key.begin(), key.end(), '-', ' ');
      std::replace(key.begin(), key.end(), '_', ' ');
      return;
    }
    key[i] = c == '-' || c == '_' ? ' ' : (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
}

bool looks_like_link(std::string_view token) {
  static constexpr std::array<std::string_view, 3> k_prefixes{"http://", "https://", "www."};
  return std::any_of(k_prefixes.begin(), k_prefixes.end(),
                     [&](std::string_view prefix) { return starts_with_ascii_folded(token, prefix); });
}

std::optional<std::string> search_body(std::string_view content, SentenceWindow window) {
  std::vector<std::string_view> tokens = text::split_whitespace(content);
  std::erase_if(tokens, looks_like_link);
  std::string text = join_words(tokens);
  cut_bracket_spans(text);
  const std::string collapsed = join_words(text::split_whitespace(text));

  const std::vector<std::string_view> sentences = split_sentences(collapsed);
  if (sentences.empty()) {
    return std::nullopt;
  }
  const std::size_t end = window.skip_last >= sentences.size() ? 0 : sentences.size() - window.skip_last;
  std::span<const std::string_view> kept(sentences);
  if (window.skip_first < end) {
    kept = kept.subspan(window.skip_first, end - window.skip_first);
  }
  return text::to_lower(join_words(kept));
}

std::vector<TechniqueMatch> match_techniques(const std::vector<TechRule>& rules, std::string_view body) {
  std::vector<TechniqueMatch> found;
  const TechPairIndex index(body);
  std::string key;
  for (const TechRule& rule : rules) {
    const bool matches = std::any_of(rule.phrases.begin(), rule.phrases.end(), [&](const std::string& phrase) {
      phrase_key_into(phrase, key);
      return index.contains(key);
    });
    const bool known = std::any_of(found.begin(), found.end(),
                                   [&](const TechniqueMatch& match) { return match.first == rule.technique_id; });
    if (matches && !known) {
      found.emplace_back(rule.technique_id, rule.technique_name);
    }
  }
  return found;
}

Result<std::optional<std::string>> item_content_by_id(db::Db& db, std::int64_t item_id) {
  TRY_ASSIGN(db::Stmt read, db.prepare(k_item_content));
  TRY(read.bind(1, item_id));
  TRY_ASSIGN(const bool found, read.step());
  if (!found) {
    return std::optional<std::string>{};
  }
  return read.get_opt_text(0); // an item stored without text, as rule files are, has none
}

Result<std::size_t> map_item_techniques(db::Db& db, std::int64_t item_id, SentenceWindow window,
                                        const std::string& map_path,
                                        const std::optional<std::filesystem::path>& rules_cache) {
  const std::string located = locate_attack_map(map_path);
  TRY_ASSIGN(const std::vector<TechRule> rules,
             rules_cache ? load_attack_map_cached(located, *rules_cache) : load_attack_map(located));
  TRY_ASSIGN(const std::optional<std::string> content, item_content_by_id(db, item_id));
  if (!content) {
    return std::size_t{0};
  }
  const std::optional<std::string> body = search_body(*content, window);
  if (!body) {
    return std::size_t{0};
  }
  const std::vector<TechniqueMatch> found = match_techniques(rules, *body);
  if (found.empty()) {
    return std::size_t{0};
  }
  return insert_techniques(db, item_id, found).map_error(context("failed to upsert item_techniques"));
}

} // namespace cti::mitretech
