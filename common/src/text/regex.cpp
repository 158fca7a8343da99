#define PCRE2_CODE_UNIT_WIDTH 8
#include "text/regex.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>
#include <pcre2.h>
#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include "text/unicode.hpp"
#include "text/utf8.hpp"
#include "util/handle.hpp"
#include "util/try.hpp"

namespace cti::text {

namespace {

constexpr std::uint32_t k_compile_options =
    PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_BACKSLASH_C;

// The work of a search is counted in PCRE2's match-limit units, which PCRE2 counts afresh at
// every start position. A search runs first with a limit per start position that ordinary text
// stays under (the bounded patterns of the program need a few hundred units on their worst
// text); an attempt that needs more is then tried again on its own with doubling limits, each
// try paid from the budget of the scan. So an unanchored pattern that fails expensively at every
// position ends when the budget does, while a long lazy scan (one "<p>(.*?)</p>" over a large
// page costs a unit per byte) stays well inside it.
constexpr std::uint32_t k_attempt_limit = 1024;
constexpr std::uint64_t k_budget_per_byte = 32;
constexpr std::uint64_t k_budget_base = std::uint64_t{1} << 24;
constexpr std::uint32_t k_heap_limit_kib = 512 * 1024;
// The JIT stack grows on demand up to this size; deeper backtracking falls back to the
// interpreter, which keeps its frames on the heap.
constexpr std::size_t k_jit_stack_start = 64 * 1024;
constexpr std::size_t k_jit_stack_max = 64 * 1024 * 1024;

using Code = Handle<pcre2_code, pcre2_code_free>;
using CompileContext = Handle<pcre2_compile_context, pcre2_compile_context_free>;
using MatchContext = Handle<pcre2_match_context, pcre2_match_context_free>;
using JitStack = Handle<pcre2_jit_stack, pcre2_jit_stack_free>;

std::string error_text(int code) {
  PCRE2_UCHAR buffer[256];
  if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0) {
    return fmt::format("PCRE2 error {}", code);
  }
  return reinterpret_cast<const char*>(buffer);
}

// Per-thread matching state: a match context with the heap limit and a JIT stack.
struct ThreadState {
  MatchContext context;
  JitStack jit_stack;

  ThreadState() : context(pcre2_match_context_create(nullptr)) {
    if (!context) {
      return;
    }
    pcre2_set_heap_limit(context.get(), k_heap_limit_kib);
    jit_stack.reset(pcre2_jit_stack_create(k_jit_stack_start, k_jit_stack_max, nullptr));
    if (jit_stack) {
      pcre2_jit_stack_assign(context.get(), nullptr, jit_stack.get());
    }
  }
};

pcre2_match_context* thread_context() {
  thread_local ThreadState state;
  return state.context.get();
}

const unsigned char* subject_of(std::string_view text) {
  static constexpr unsigned char k_empty[1] = {0};
  return text.data() ? reinterpret_cast<const unsigned char*>(text.data()) : k_empty;
}

std::size_t next_char(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) {
    return pos + 1;
  }
  decode_at(text, pos);
  return pos;
}

Result<Code> compile_code(std::string_view pattern) {
  CompileContext context(pcre2_compile_context_create(nullptr));
  if (!context) {
    return fail("out of memory compiling a regular expression");
  }
  pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);
  int error = 0;
  PCRE2_SIZE offset = 0;
  Code code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data() ? pattern.data() : ""), pattern.size(),
                          k_compile_options, &error, &offset, context.get()));
  if (!code) {
    return fail(fmt::format("regex parse error at offset {}: {}", offset, error_text(error)));
  }
  // Where the platform refuses executable memory, the interpreter serves the same results.
  (void)pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);
  return code;
}

// `pattern` with a callout in front of its first item, so that the callout runs at the start of
// every attempt (also when the first alternative fails there); "(*...)" settings stay first.
std::string with_start_callout(std::string_view pattern) {
  std::size_t pos = 0;
  while (pattern.substr(pos).starts_with("(*") && pattern.find(')', pos) != std::string_view::npos) {
    pos = pattern.find(')', pos) + 1;
  }
  return fmt::format("{}(?C1){}", pattern.substr(0, pos), pattern.substr(pos));
}

// What the start callout sees of a search: the latest attempt's start, and, when `one_attempt`
// is set, where the engine would begin the next attempt, which it is stopped from doing.
struct Attempts {
  bool one_attempt = false;
  std::size_t last = std::string_view::npos;
  std::size_t next = std::string_view::npos;
};

// The error of a search stopped before its second attempt (PCRE2 never reports it itself).
constexpr int k_next_attempt = PCRE2_ERROR_CALLOUT;

int watch_attempt(pcre2_callout_block* block, void* watched) {
  auto& attempts = *static_cast<Attempts*>(watched);
  if (attempts.one_attempt && attempts.last != std::string_view::npos) {
    attempts.next = block->start_match;
    return k_next_attempt;
  }
  attempts.last = block->start_match;
  return 0;
}

std::uint64_t work_budget(std::string_view text) { return k_budget_base + k_budget_per_byte * text.size(); }

} // namespace

struct Regex::Impl {
  Code code;
  std::string pattern;
  // The pattern with a callout at the start of each attempt, compiled when a search first meets
  // a costly attempt.
  mutable std::once_flag locator_once;
  mutable Code locator;
  mutable std::atomic<bool> reported{false};

  // Runs one match. An engine error cuts the search, reported once.
  SearchEnd match(std::string_view text, std::size_t from, pcre2_match_data* data, std::uint64_t& budget) const {
    if (from > text.size()) {
      return SearchEnd::no_match;
    }
    const int rc = search(text, from, data, budget);
    if (rc >= 0) {
      return SearchEnd::match;
    }
    if (rc == PCRE2_ERROR_NOMATCH) {
      return SearchEnd::no_match;
    }
    report(rc, text.size());
    return SearchEnd::cut;
  }

  // The leftmost match at or after `from`, as one unanchored pcre2_match would find it.
  int search(std::string_view text, std::size_t from, pcre2_match_data* data, std::uint64_t& budget) const {
    while (true) {
      int rc = run(code.get(), text, from, k_attempt_limit, data);
      if (rc != PCRE2_ERROR_MATCHLIMIT) {
        return rc;
      }
      // The same search again, watched: every attempt before the last one failed within the
      // limit, and the last one needs more.
      Attempts located;
      rc = run_watched(text, from, k_attempt_limit, data, located);
      if (rc != PCRE2_ERROR_MATCHLIMIT) {
        return rc;
      }
      std::size_t next = 0;
      rc = costly_attempt(text, located.last, data, budget, next);
      if (rc != k_next_attempt) {
        return rc;
      }
      // The attempt failed, and the engine moved on (past what (*SKIP) skips) to `next`.
      from = next;
    }
  }

  // The attempt at `start` alone, with limits doubling until it finishes, each try paid from
  // `budget`; the match limit error once the budget is spent. When the attempt fails, the search
  // stops where the next attempt would start, which `next` gets; after a (*COMMIT) none does.
  int costly_attempt(std::string_view text, std::size_t start, pcre2_match_data* data, std::uint64_t& budget,
                     std::size_t& next) const {
    std::uint64_t limit = 2 * std::uint64_t{k_attempt_limit};
    while (budget > 0) {
      limit = std::min({limit, budget, std::uint64_t{UINT32_MAX}});
      budget -= limit;
      Attempts attempts{.one_attempt = true};
      const int rc = run_watched(text, start, static_cast<std::uint32_t>(limit), data, attempts);
      if (rc != PCRE2_ERROR_MATCHLIMIT) {
        next = attempts.next;
        return rc;
      }
      limit *= 2;
    }
    return PCRE2_ERROR_MATCHLIMIT;
  }

  // A search with the pattern whose start callout reports to `attempts`.
  int run_watched(std::string_view text, std::size_t from, std::uint32_t limit, pcre2_match_data* data,
                  Attempts& attempts) const {
    std::call_once(locator_once, [this] {
      if (auto compiled = compile_code(with_start_callout(pattern))) {
        locator = std::move(*compiled);
      }
    });
    if (!locator) {
      return PCRE2_ERROR_NOMEMORY;
    }
    pcre2_match_context* context = thread_context();
    pcre2_set_callout(context, watch_attempt, &attempts);
    const int rc = run(locator.get(), text, from, limit, data);
    pcre2_set_callout(context, nullptr, nullptr);
    return rc;
  }

  static int run(const pcre2_code* compiled, std::string_view text, std::size_t from, std::uint32_t limit,
                 pcre2_match_data* data) {
    pcre2_match_context* context = thread_context();
    pcre2_set_match_limit(context, limit);
    int rc = pcre2_match(compiled, subject_of(text), text.size(), from, 0, data, context);
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
      rc = pcre2_match(compiled, subject_of(text), text.size(), from, PCRE2_NO_JIT, data, context);
    }
    return rc;
  }

  void report(int rc, std::size_t text_bytes) const {
    if (reported.exchange(true)) {
      return;
    }
    const std::string why = rc == PCRE2_ERROR_MATCHLIMIT ? std::string("its work limit") : error_text(rc);
    fmt::print(stderr, "[regex] search of a {}-byte text stopped at {}, the rest is skipped, for pattern: {}\n",
               text_bytes, why, std::string(cut_to_bytes(pattern, 120)));
  }
};

// ---- Captures ----

std::optional<Match> Captures::span(std::size_t group) const {
  if (group >= size() || offsets_[2 * group] == std::string_view::npos) {
    return std::nullopt;
  }
  const std::size_t start = offsets_[2 * group];
  const std::size_t end = std::max(start, offsets_[2 * group + 1]);
  return Match{start, end, subject_.substr(start, end - start)};
}

std::optional<std::string_view> Captures::get(std::size_t group) const {
  auto found = span(group);
  if (!found) {
    return std::nullopt;
  }
  return found->text;
}

// ---- Regex ----

Result<Regex> Regex::compile(std::string_view pattern) {
  TRY_ASSIGN(Code code, compile_code(pattern));
  auto impl = std::make_shared<Impl>();
  impl->code = std::move(code);
  impl->pattern = std::string(pattern);
  return Regex(std::move(impl));
}

Regex Regex::fixed(std::string_view pattern) {
  auto compiled = compile(pattern);
  if (!compiled) {
    fmt::print(stderr, "internal error: built-in pattern {:?} does not compile: {}\n", std::string(pattern),
               compiled.error().message);
    std::abort();
  }
  return std::move(*compiled);
}

const std::string& Regex::pattern() const { return impl_->pattern; }

bool Regex::is_match(std::string_view text) const {
  Handle<pcre2_match_data, pcre2_match_data_free> data(pcre2_match_data_create(1, nullptr));
  std::uint64_t budget = work_budget(text);
  return data && impl_->match(text, 0, data.get(), budget) == SearchEnd::match;
}

std::optional<Match> Regex::find(std::string_view text, std::size_t from) const {
  auto found = captures(text, from);
  if (!found) {
    return std::nullopt;
  }
  return found->whole();
}

std::optional<Captures> Regex::captures(std::string_view text, std::size_t from) const {
  return search(text, from).found;
}

Searched<std::optional<Captures>> Regex::search(std::string_view text, std::size_t from) const {
  Handle<pcre2_match_data, pcre2_match_data_free> data(
      pcre2_match_data_create_from_pattern(impl_->code.get(), nullptr));
  if (!data) {
    return {std::nullopt, true};
  }
  std::uint64_t budget = work_budget(text);
  const SearchEnd end = impl_->match(text, from, data.get(), budget);
  if (end != SearchEnd::match) {
    return {std::nullopt, end == SearchEnd::cut};
  }
  const std::uint32_t pairs = pcre2_get_ovector_count(data.get());
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
  std::vector<std::size_t> offsets(ovector, ovector + 2 * pairs);
  for (auto& offset : offsets) {
    if (offset == PCRE2_UNSET) {
      offset = std::string_view::npos;
    }
  }
  return {Captures(text, std::move(offsets)), false};
}

std::vector<Match> Regex::find_all(std::string_view text) const {
  std::vector<Match> out;
  MatchCursor cursor(*this, text);
  while (const Captures* found = cursor.next()) {
    out.push_back(found->whole());
  }
  return out;
}

std::vector<Captures> Regex::captures_all(std::string_view text) const {
  std::vector<Captures> out;
  MatchCursor cursor(*this, text);
  while (const Captures* found = cursor.next()) {
    out.push_back(*found);
  }
  return out;
}

std::string Regex::replace_all(std::string_view text, std::string_view with) const {
  return replace_all(text, [with](const Captures&) { return std::string(with); });
}

std::string Regex::replace_all(std::string_view text, const std::function<std::string(const Captures&)>& with) const {
  std::string out;
  std::size_t copied = 0;
  MatchCursor cursor(*this, text);
  while (const Captures* found = cursor.next()) {
    const Match whole = found->whole();
    out.append(text.substr(copied, whole.start - copied));
    out += with(*found);
    copied = whole.end;
  }
  out.append(text.substr(copied));
  return out;
}

std::string Regex::replace_first(std::string_view text, std::string_view with) const {
  const auto found = find(text);
  if (!found) {
    return std::string(text);
  }
  std::string out(text.substr(0, found->start));
  out += with;
  out += text.substr(found->end);
  return out;
}

// ---- MatchCursor ----

void MatchCursor::MatchDataFree::operator()(pcre2_real_match_data_8* data) const noexcept {
  pcre2_match_data_free(data);
}

MatchCursor::MatchCursor(const Regex& regex, std::string_view text)
    : impl_(regex.impl_.get()), text_(text),
      data_(pcre2_match_data_create_from_pattern(regex.impl_->code.get(), nullptr)) {
  current_.subject_ = text;
  budget_ = work_budget(text);
  done_ = !data_;
  cut_ = !data_;
}

MatchCursor::~MatchCursor() = default;

const Captures* MatchCursor::next() {
  while (!done_ && pos_ <= text_.size()) {
    if (const SearchEnd end = impl_->match(text_, pos_, data_.get(), budget_); end != SearchEnd::match) {
      cut_ = end == SearchEnd::cut;
      done_ = true;
      break;
    }
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data_.get());
    const std::size_t start = ovector[0];
    // \K can put the reported start after the end; treat such a match as empty at its end.
    const std::size_t end = std::max(start, static_cast<std::size_t>(ovector[1]));
    if (start == end) {
      pos_ = next_char(text_, end);
      if (end == last_end_) {
        continue;
      }
    } else {
      pos_ = end;
    }
    last_end_ = end;
    const std::uint32_t pairs = pcre2_get_ovector_count(data_.get());
    current_.offsets_.assign(ovector, ovector + 2 * pairs);
    for (auto& offset : current_.offsets_) {
      if (offset == PCRE2_UNSET) {
        offset = std::string_view::npos;
      }
    }
    return &current_;
  }
  done_ = true;
  return nullptr;
}

// ---- escaping ----

std::string escape(std::string_view literal) {
  std::string out;
  out.reserve(literal.size() + literal.size() / 4);
  for (std::size_t pos = 0; pos < literal.size();) {
    const std::size_t start = pos;
    const auto byte = static_cast<unsigned char>(literal[pos]);
    const bool alnum = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
    const char32_t c = decode_at(literal, pos);
    // Controls and the pattern white space that (?x) skips are written as code points; a
    // backslash before any other ASCII character that is not a letter or digit makes it literal.
    if (c < 0x20 || c == 0x7F || c == 0x85 || c == 0x200E || c == 0x200F || c == 0x2028 || c == 0x2029) {
      out += fmt::format("\\x{{{:X}}}", static_cast<std::uint32_t>(c));
    } else if (byte < 0x80 && !alnum && byte != '_') {
      out += '\\';
      out += static_cast<char>(byte);
    } else {
      out.append(literal.substr(start, pos - start));
    }
  }
  return out;
}

// ---- what the classes match ----

namespace {

// The set that `pattern`, in ICU's notation, names; one that ICU refuses is a programming defect.
icu::UnicodeSet unicode_set(std::string_view pattern) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeSet set(
      icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<std::int32_t>(pattern.size()))),
      status);
  if (U_FAILURE(status)) {
    fmt::print(stderr, "internal error: Unicode set {}: {}\n", pattern, u_errorName(status));
    std::abort();
  }
  return set;
}

} // namespace

std::span<const CodeRange> space_ranges() {
  static const std::vector<CodeRange> ranges = [] {
    // The separators, then "\h" and "\v" as PCRE2's pattern documentation lists them.
    const icu::UnicodeSet spaces = unicode_set(R"([\p{Z})"
                                               R"(\u0009\u0020\u00A0\u1680\u180E\u2000-\u200A\u202F\u205F\u3000)"
                                               R"(\u000A-\u000D\u0085\u2028\u2029])");
    std::vector<CodeRange> found;
    found.reserve(static_cast<std::size_t>(spaces.getRangeCount()));
    for (std::int32_t i = 0; i < spaces.getRangeCount(); ++i) {
      found.push_back({static_cast<char32_t>(spaces.getRangeStart(i)), static_cast<char32_t>(spaces.getRangeEnd(i))});
    }
    return found;
  }();
  return ranges;
}

std::span<const CaseTwin> ascii_case_twins() {
  static const std::vector<CaseTwin> twins = [] {
    icu::UnicodeSet letters = unicode_set("[a-z]");
    letters.closeOver(USET_CASE_INSENSITIVE).removeAllStrings().remove(0, 0x7F);
    std::vector<CaseTwin> found;
    for (std::int32_t i = 0; i < letters.getRangeCount(); ++i) {
      for (UChar32 c = letters.getRangeStart(i); c <= letters.getRangeEnd(i); ++c) {
        found.push_back({static_cast<char32_t>(c), static_cast<char>(u_foldCase(c, U_FOLD_CASE_DEFAULT))});
      }
    }
    return found;
  }();
  return twins;
}

std::string word_pattern(std::string_view term) {
  std::string pattern = "(?i)";
  if (term.empty()) {
    pattern += k_word_boundary;
    return pattern;
  }
  std::size_t pos = 0;
  const char32_t first = decode_at(term, pos);
  pos = floor_char_boundary(term, term.size() - 1);
  const char32_t last = decode_at(term, pos);
  // "\b" before a word character needs none before it; before any other character it needs one.
  pattern += is_word_char(first) ? k_no_word_before : k_word_before;
  pattern += escape(term);
  pattern += is_word_char(last) ? k_no_word_after : k_word_after;
  return pattern;
}

} // namespace cti::text
