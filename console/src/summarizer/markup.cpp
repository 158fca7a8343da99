#include "summarizer/markup.hpp"

#include <algorithm>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "extractor/text_blocks.hpp"
#include "text/utf8.hpp"

namespace cti::summarizer {

namespace {

constexpr std::size_t k_none = std::string_view::npos;

struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
};

// Where the ill-formed UTF-8 bytes of a text lie: no pattern item matches one, so no match
// spans one.
class Barriers {
public:
  // `well_formed`: whether `text` is well-formed UTF-8, which the passes below never change (they
  // put a space where they take a match out).
  Barriers(std::string_view text, bool well_formed) {
    if (well_formed) {
      return;
    }
    for (std::size_t pos = 0; pos < text.size();) {
      if (static_cast<unsigned char>(text[pos]) < 0x80) {
        ++pos;
        continue;
      }
      const std::size_t start = pos;
      // A well-formed U+FFFD takes three bytes; an ill-formed byte is replaced one at a time.
      if (text::decode_at(text, pos) == text::k_replacement_char && pos - start == 1) {
        positions_.push_back(start);
      }
    }
  }

  // True when no ill-formed byte lies in [`from`, `to`).
  bool clear(std::size_t from, std::size_t to) const {
    const auto next = std::lower_bound(positions_.begin(), positions_.end(), from);
    return next == positions_.end() || *next >= to;
  }

private:
  std::vector<std::size_t> positions_;
};

// The first result of `find` at or after a position that only grows: searched again only once
// the position has passed the last result, so a whole pass costs one scan.
template <class Find> class Ahead {
public:
  explicit Ahead(Find find) : find_(std::move(find)) {}

  auto operator()(std::size_t from) {
    if (!searched_ || (found_ && start_of(*found_) < from)) {
      found_ = find_(from);
      searched_ = true;
    }
    return found_;
  }

private:
  static std::size_t start_of(std::size_t pos) { return pos; }
  static std::size_t start_of(const Span& span) { return span.start; }

  Find find_;
  std::invoke_result_t<Find, std::size_t> found_{};
  bool searched_ = false;
};

// The end of `name` (lower-case ASCII letters) read at `pos` in any letter case, where "ſ" also
// stands for "s" as in a case-insensitive pattern; `k_none` when it is not there.
std::size_t name_end(std::string_view text, std::size_t pos, std::string_view name) {
  for (const char letter : name) {
    if (pos < text.size() && (text[pos] == letter || text[pos] == letter - ('a' - 'A'))) {
      ++pos;
    } else if (letter == 's' && text.substr(pos, 2) == "\xC5\xBF") {
      pos += 2;
    } else {
      return k_none;
    }
  }
  return pos;
}

// `text` with every span that `next_span` finds, searching on from the end of the last one,
// made one space.
template <class NextSpan> std::string replace_spans(std::string&& text, NextSpan next_span) {
  std::optional<Span> span = next_span(0);
  if (!span) {
    return std::move(text);
  }
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (; span; span = next_span(copied)) {
    out.append(text, copied, span->start - copied);
    out += ' ';
    copied = span->end;
  }
  out.append(text, copied);
  return out;
}

std::optional<std::size_t> found(std::size_t pos) { return pos == k_none ? std::nullopt : std::optional(pos); }

// "(?is)<name[^>]*>.*?</name>": the element from its start tag to the first end tag after it.
std::string remove_elements(std::string&& text, bool well_formed, std::string_view name) {
  const Barriers barriers(text, well_formed);
  Ahead next_gt([&](std::size_t from) { return found(text.find('>', from)); });
  Ahead next_end_tag([&](std::size_t from) -> std::optional<Span> {
    for (std::size_t at = text.find("</", from); at != k_none; at = text.find("</", at + 1)) {
      if (const std::size_t end = name_end(text, at + 2, name); end < text.size() && text[end] == '>') {
        return Span{at, end + 1};
      }
    }
    return std::nullopt;
  });
  return replace_spans(std::move(text), [&](std::size_t from) -> std::optional<Span> {
    for (std::size_t lt = text.find('<', from); lt != k_none; lt = text.find('<', lt + 1)) {
      const std::size_t tag_rest = name_end(text, lt + 1, name);
      if (tag_rest == k_none) {
        continue;
      }
      // Later start tags need a '>' and an end tag after them too.
      const auto gt = next_gt(tag_rest);
      if (!gt) {
        return std::nullopt;
      }
      if (!barriers.clear(tag_rest, *gt)) {
        continue;
      }
      const auto end_tag = next_end_tag(*gt + 1);
      if (!end_tag) {
        return std::nullopt;
      }
      if (barriers.clear(*gt + 1, end_tag->start)) {
        return Span{lt, end_tag->end};
      }
    }
    return std::nullopt;
  });
}

// "(?is)<!--.*?-->": a comment up to the first "-->" after its opening.
std::string remove_comments(std::string&& text, bool well_formed) {
  const Barriers barriers(text, well_formed);
  Ahead next_close([&](std::size_t from) { return found(text.find("-->", from)); });
  return replace_spans(std::move(text), [&](std::size_t from) -> std::optional<Span> {
    for (std::size_t open = text.find("<!--", from); open != k_none; open = text.find("<!--", open + 1)) {
      const auto close = next_close(open + 4);
      if (!close) {
        return std::nullopt;
      }
      if (barriers.clear(open + 4, *close)) {
        return Span{open, *close + 3};
      }
    }
    return std::nullopt;
  });
}

// "(?is)<[^>]+>": a '<', at least one character and the first '>' after them.
std::string remove_tags(std::string&& text, bool well_formed) {
  const Barriers barriers(text, well_formed);
  Ahead next_gt([&](std::size_t from) { return found(text.find('>', from)); });
  return replace_spans(std::move(text), [&](std::size_t from) -> std::optional<Span> {
    for (std::size_t lt = text.find('<', from); lt != k_none; lt = text.find('<', lt + 1)) {
      const auto gt = next_gt(lt + 1);
      if (!gt) {
        return std::nullopt;
      }
      if (*gt > lt + 1 && barriers.clear(lt + 1, *gt)) {
        return Span{lt, *gt + 1};
      }
    }
    return std::nullopt;
  });
}

} // namespace

std::string strip_markup(std::string_view html) {
  std::string text = extractor::break_at_block_tags(html);
  const bool well_formed = text::is_valid_utf8(text);
  text = remove_elements(std::move(text), well_formed, "script");
  text = remove_elements(std::move(text), well_formed, "style");
  text = remove_comments(std::move(text), well_formed);
  return remove_tags(std::move(text), well_formed);
}

} // namespace cti::summarizer
