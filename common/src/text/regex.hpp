#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

struct pcre2_real_match_data_8;

// Regular expressions over PCRE2, compiled with UTF, UCP (\d, \s, \w and \b are Unicode-aware),
// MATCH_INVALID_UTF (ill-formed bytes never match and never fail a search), DOLLAR_ENDONLY
// ("$" without (?m) is the very end), "\n" as the only newline, and JIT.
//
// Writing patterns:
// - There are no class set operations ("[\w&&[^_]]" and "[a--b]" mean something else or fail to
//   compile): write the class out. "\b{start}" and "\b{end}" are no word boundaries: use
//   k_word_start and k_word_end. "a{,3}" is a literal: write "a{0,3}".
// - Under UCP the POSIX classes ("[[:alnum:]]", "[[:alpha:]]", ...) cover all of Unicode; where
//   the pattern means ASCII, write the ranges ("[A-Za-z0-9]").
// - In (?x) mode PCRE2 keeps blanks inside a character class; "(?xx)" ignores them too.
// - PCRE2 backtracks, and a pattern that costs linear time at every start position is
//   quadratic: "([a-z0-9]+\.)+[a-z]{2,}\b" over 2 MB of "a.a.a..." rescans the text from each
//   "a". Give such repeats a bound, an atomic group or a possessive repeat where the meaning
//   allows, (*COMMIT) where a failed attempt means no later one can match, or scan by hand.
//   bench/worst_case_patterns_bench times the patterns applied to outside text on such shapes.
// - Each search (one call, or one MatchCursor walk over a text) has a work budget in proportion
//   to the text: attempts that cost more than an ordinary one are paid from it. A search that
//   spends it stops as if nothing more matched, and the first time a pattern does so, one line
//   on standard error names it; a caller that must tell a cut result from a whole one asks
//   Regex::search or MatchCursor::cut. Only hostile text gets there. The work is PCRE2's match-limit
//   count, which a repeat of one character class ("[^>]*") backtracks through without counting:
//   rescans made of such repeats are not stopped, and have to be avoided in the pattern.
// - PCRE2's \w (and so \b) is letters, numbers and "_". Where a pattern must use the Unicode
//   definition (Alphabetic, marks, decimal digits, connector punctuation, join controls), use
//   k_word_char and the boundary pieces below.
//
// A pattern used on every call is compiled once: `static const Regex re = Regex::fixed(...)`.
// A compiled Regex is immutable and safe to share between threads.
namespace cti::text {

// One character of the Unicode word class, as a pattern piece.
inline constexpr std::string_view k_word_char = R"([\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\p{Join_Control}])";
// Zero-width: no word character before / after this point.
inline constexpr std::string_view k_no_word_before = R"((?<![\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\p{Join_Control}]))";
inline constexpr std::string_view k_no_word_after = R"((?![\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\p{Join_Control}]))";
// Zero-width: a word character before / after this point.
inline constexpr std::string_view k_word_before = R"((?<=[\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\p{Join_Control}]))";
inline constexpr std::string_view k_word_after = R"((?=[\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\p{Join_Control}]))";
// Zero-width: a Unicode word boundary, as "\b" of the Unicode definition.
inline constexpr std::string_view k_word_boundary =
    R"((?:(?<=[\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\p{Join_Control}])(?![\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\p{Join_Control}])|)"
    R"((?<![\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\p{Join_Control}])(?=[\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\p{Join_Control}])))";

// A matched span of the searched text.
struct Match {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string_view text;
};

// The groups of one match; group 0 is the whole match.
class Captures {
public:
  Captures() = default;
  Captures(std::string_view subject, std::vector<std::size_t> offsets)
      : subject_(subject), offsets_(std::move(offsets)) {}

  // The number of groups, group 0 included.
  std::size_t size() const { return offsets_.size() / 2; }
  // The span of `group`, or nothing when the group did not take part in the match.
  std::optional<Match> span(std::size_t group) const;
  // The text of `group`, or nothing when it did not take part.
  std::optional<std::string_view> get(std::size_t group) const;
  // The text of `group`, or "" when it did not take part.
  std::string_view str(std::size_t group) const { return get(group).value_or(std::string_view{}); }
  Match whole() const { return *span(0); }

private:
  friend class MatchCursor;
  std::string_view subject_;
  std::vector<std::size_t> offsets_; // start, end per group; npos when unset
};

// How one match of a search ended: `cut` when the work budget or PCRE2's memory limit
// stopped it before it could tell.
enum class SearchEnd { match, no_match, cut };

// What a search found, and whether it was cut short (see SearchEnd) and found nothing more
// because of that.
template <class Found> struct Searched {
  Found found;
  bool cut = false;
};

class Regex {
public:
  // Compiles `pattern`; a syntax error comes back with PCRE2's message and offset.
  static Result<Regex> compile(std::string_view pattern);
  // Compiles one of the program's own patterns. A failure is a programming defect: it is
  // printed and the process aborts.
  static Regex fixed(std::string_view pattern);

  const std::string& pattern() const;

  bool is_match(std::string_view text) const;
  // The leftmost match starting at or after byte `from` (lookbehinds still see before it).
  std::optional<Match> find(std::string_view text, std::size_t from = 0) const;
  std::optional<Captures> captures(std::string_view text, std::size_t from = 0) const;
  // As `captures`, telling a search that was cut from one that found nothing.
  Searched<std::optional<Captures>> search(std::string_view text, std::size_t from = 0) const;

  // Every non-overlapping match, left to right. An empty match right where the previous match
  // ended is skipped, and the search after an empty match resumes one character further, so
  // no UTF-8 character is ever split.
  std::vector<Match> find_all(std::string_view text) const;
  std::vector<Captures> captures_all(std::string_view text) const;

  // `text` with every match replaced by `with`, taken literally.
  std::string replace_all(std::string_view text, std::string_view with) const;
  // `text` with every match replaced by what `with` returns for it.
  std::string replace_all(std::string_view text, const std::function<std::string(const Captures&)>& with) const;
  // `text` with its first match replaced by `with`, taken literally.
  std::string replace_first(std::string_view text, std::string_view with) const;

  struct Impl;

private:
  friend class MatchCursor;
  explicit Regex(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

// Walks the matches of a pattern in `text` as find_all does, one at a time, on one work budget.
// An engine error (the work budget or the memory limit reached on hostile text) ends the walk
// as if nothing more matched; `cut` then says so, and a line on standard error, once per
// pattern.
class MatchCursor {
public:
  MatchCursor(const Regex& regex, std::string_view text);
  ~MatchCursor();
  MatchCursor(const MatchCursor&) = delete;
  MatchCursor& operator=(const MatchCursor&) = delete;

  // The next match, or nothing at the end. The result stays valid until the next call.
  const Captures* next();
  // True once the walk has ended early, cut by an engine error, rather than at the end.
  bool cut() const { return cut_; }

private:
  struct MatchDataFree {
    void operator()(pcre2_real_match_data_8* data) const noexcept;
  };

  const Regex::Impl* impl_;
  std::string_view text_;
  std::unique_ptr<pcre2_real_match_data_8, MatchDataFree> data_;
  Captures current_;
  std::size_t pos_ = 0;
  std::size_t last_end_ = std::string_view::npos;
  std::uint64_t budget_ = 0;
  bool done_ = false;
  bool cut_ = false;
};

// `literal` with every ASCII character that could have a meaning in a pattern escaped, so that
// the result matches `literal` exactly (also in (?x) mode). `literal` must be valid UTF-8.
std::string escape(std::string_view literal);

// A run of code points, both ends included.
struct CodeRange {
  char32_t first = 0;
  char32_t last = 0;
};

// The code points that "\s" matches, in ascending runs, for a scanner that has to read a text as
// the patterns do without searching it. Under UCP, PCRE2 reads "\s" as Unicode's separators
// (general category Z) and the characters of its own "\h" and "\v" lists, which hold MONGOLIAN
// VOWEL SEPARATOR (U+180E) although Unicode no longer counts it as white space.
std::span<const CodeRange> space_ranges();

// A character beyond ASCII that a case-insensitive pattern matches for an ASCII letter, such as
// LATIN SMALL LETTER LONG S (U+017F) for "s".
struct CaseTwin {
  char32_t twin = 0;
  char letter = 0;
};

// Every such character, ascending, as Unicode's case folding gives them.
std::span<const CaseTwin> ascii_case_twins();

// The case-insensitive whole-word pattern of `term`: "(?i)" and the escaped term between
// Unicode word boundaries (the boundary before a term that starts with a non-word character
// needs a word character before it, as "\b" does).
std::string word_pattern(std::string_view term);

} // namespace cti::text
