#include "summarizer/text_units.hpp"

#include <algorithm>
#include <cctype>
#include <unordered_set>

#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace cti::summarizer {

namespace {

// The members of Unicode's word class, as the inside of a character class.
constexpr std::string_view k_word_members = R"(\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\p{Join_Control})";

bool is_ascii_white_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The bytes of the "[ \t\r]+" runs that lines are normalised by.
bool is_blank_byte(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// True when `text` holds a tab, a carriage return or two spaces in a row: a blank run that
// collapsing changes. Written as one branch-free pass, which the compiler vectorises.
bool has_blank_run_to_collapse(std::string_view text) {
  if (text.empty()) {
    return false;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  unsigned char found = static_cast<unsigned char>(is_blank_byte(text.back()) && text.back() != ' ');
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    const unsigned char c = bytes[i];
    const unsigned char next = bytes[i + 1];
    found |= static_cast<unsigned char>((c == '\t') | (c == '\r') | ((c == ' ') & (next == ' ')));
  }
  return found != 0;
}

} // namespace

std::string unicode_words(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size() * 2);
  bool in_class = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      const char escaped = pattern[++i];
      if (escaped == 'w') {
        out += in_class ? k_word_members : text::k_word_char;
      } else if (escaped == 'b' && !in_class) {
        out += text::k_word_boundary;
      } else if (escaped == 'W' && !in_class) {
        out += "[^";
        out += k_word_members;
        out += ']';
      } else {
        out += c;
        out += escaped;
      }
      continue;
    }
    if (c == '[' && !in_class) {
      in_class = true;
    } else if (c == ']' && in_class) {
      in_class = false;
    }
    out += c;
  }
  return out;
}

text::Regex word_regex(std::string_view pattern) { return text::Regex::fixed(unicode_words(pattern)); }

std::string replace_nbsp(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (std::size_t at = text.find("\xC2\xA0"); at != std::string_view::npos; at = text.find("\xC2\xA0", at + 2)) {
    out.append(text, copied, at - copied);
    out += ' ';
    copied = at + 2;
  }
  out.append(text, copied);
  return out;
}

std::string collapse_blanks(std::string_view text) {
  if (!has_blank_run_to_collapse(text)) {
    return std::string(text);
  }
  std::string out(text.size(), '\0');
  char* to = out.data();
  bool in_run = false;
  for (const char c : text) {
    const bool blank = is_blank_byte(c);
    if (!blank || !in_run) {
      *to++ = blank ? ' ' : c;
    }
    in_run = blank;
  }
  out.resize(static_cast<std::size_t>(to - out.data()));
  return out;
}

std::string normalise_line(std::string_view line) {
  // Trimming leaves no white space at either end, and collapsing changes only inner runs.
  return collapse_blanks(text::trim(line));
}

void ParagraphJoiner::add(std::string line) {
  if (line.empty()) {
    end_paragraph();
  } else if (current_.empty()) {
    current_ = std::move(line);
  } else {
    current_ += ' ';
    current_ += line;
  }
}

std::vector<std::string> ParagraphJoiner::paragraphs() && {
  end_paragraph();
  return std::move(paragraphs_);
}

void ParagraphJoiner::end_paragraph() {
  if (!current_.empty()) {
    paragraphs_.push_back(std::move(current_));
    current_.clear();
  }
}

std::vector<std::string> join_paragraphs(std::span<const std::string> lines) {
  ParagraphJoiner joiner;
  for (const std::string& line : lines) {
    joiner.add(line);
  }
  return std::move(joiner).paragraphs();
}

std::vector<std::string> normalised_paragraphs(std::string_view text) {
  ParagraphJoiner joiner;
  for (const std::string_view line : text::lines(text)) {
    joiner.add(normalise_line(line));
  }
  return std::move(joiner).paragraphs();
}

std::size_t word_count(std::string_view text, std::size_t limit) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t words = 0;
  bool in_word = false;
  for (std::size_t pos = 0; pos < text.size() && words < limit;) {
    // Blocks of ASCII are counted by a loop the compiler vectorises.
    if (text.size() - pos >= k_ascii_block && is_ascii_block(bytes + pos)) {
      std::size_t starts = !in_word && !is_ascii_white_space(bytes[pos]) ? 1 : 0;
      for (std::size_t i = 1; i < k_ascii_block; ++i) {
        // A word starts where a blank is followed by a non-blank; `&` on the two as numbers
        // keeps the loop free of branches.
        starts += static_cast<std::size_t>(!is_ascii_white_space(bytes[pos + i])) &
                  static_cast<std::size_t>(is_ascii_white_space(bytes[pos + i - 1]));
      }
      words += starts;
      in_word = !is_ascii_white_space(bytes[pos + k_ascii_block - 1]);
      pos += k_ascii_block;
      continue;
    }
    if (const std::size_t space =
            bytes[pos] < 0x80 ? std::size_t{is_ascii_white_space(bytes[pos])} : white_space_length(text, pos);
        space != 0) {
      in_word = false;
      pos += space;
    } else {
      words += in_word ? 0 : 1;
      in_word = true;
      ++pos;
    }
  }
  return std::min(words, limit);
}

bool contains_any(std::string_view text, std::span<const std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](std::string_view needle) { return text.find(needle) != std::string_view::npos; });
}

std::string join(std::span<const std::string> items, std::string_view separator) {
  std::string out;
  for (const std::string& item : items) {
    if (&item != items.data()) {
      out += separator;
    }
    out += item;
  }
  return out;
}

std::vector<std::string> keep_unique(std::span<const std::string> paragraphs,
                                     const std::function<bool(std::string_view)>& drop) {
  std::vector<std::string> kept;
  std::unordered_set<std::string> seen;
  for (const std::string& paragraph : paragraphs) {
    if (!drop(paragraph) && seen.insert(text::to_lower(paragraph)).second) {
      kept.push_back(paragraph);
    }
  }
  return kept;
}

std::string passage_from(std::span<const std::string> paragraphs, std::size_t start) {
  constexpr std::size_t k_max_paragraphs = 3;
  constexpr std::size_t k_full_bytes = 1800;
  std::string passage(text::trim(paragraphs[start]));
  for (std::size_t next = start + 1; next < paragraphs.size() && next < start + k_max_paragraphs; ++next) {
    if (passage.size() >= k_full_bytes) {
      break;
    }
    if (!passage.empty()) {
      passage += "\n\n";
    }
    passage += text::trim(paragraphs[next]);
  }
  return passage;
}

const WordTerms& consent_words() {
  static const WordTerms terms = {"cookie", "cookies", "consent", "privacy", "gdpr", "preferences"};
  return terms;
}

bool is_symbol_line(std::string_view line) {
  // The underscore is a word character, so it is named apart from the non-word class.
  static const text::Regex re =
      text::Regex::fixed(std::string(R"(^(?:_|[^)") + std::string(k_word_members) + R"(]){0,40}$)");
  // Forty characters take at most 160 bytes, and an ASCII letter or digit is a word character:
  // most lines are settled without the pattern.
  constexpr std::size_t k_max_bytes = 40 * 4;
  return line.size() <= k_max_bytes &&
         std::none_of(line.begin(), line.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }) &&
         re.is_match(line);
}

} // namespace cti::summarizer
