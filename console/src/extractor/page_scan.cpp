#include "extractor/page_scan.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "text/ascii.hpp"
#include "text/regex.hpp"
#include "text/utf8.hpp"

namespace cti::extractor {

namespace {

// What a character of the page's text is to may_hold_rules.
enum class CharKind : unsigned char { word, blank, dollar, colon, quote, other };

// The characters of the page's text as the rule finders' patterns read them: a blank wherever
// their "\s" matches, and an ASCII letter wherever their case-insensitive matches take one for it
// ("ſ" for "s"). Beyond ASCII no other character tells anything: it parts words and stands for
// none. Made once from the regex engine's tables, so that the page test never reads as "other" a
// character that a finder reads as a blank or a letter.
class CharTable {
public:
  static const CharTable& get() {
    static const CharTable table;
    return table;
  }

  CharKind ascii(unsigned char byte) const { return ascii_[byte]; }
  // False when no blank or letter beyond ASCII starts with the byte `lead`.
  bool may_tell(unsigned char lead) const { return leads_[lead] != 0; }
  // False when no letter beyond ASCII starts with the byte `lead`.
  bool may_be_letter(unsigned char lead) const { return (leads_[lead] & k_letter_lead) != 0; }

  // What `c`, beyond ASCII, is: a blank, a word character that stands for the ASCII letter
  // `letter`, or other.
  struct Wide {
    CharKind kind = CharKind::other;
    char letter = '\0';
  };
  Wide wide(char32_t c) const {
    // Most characters of a page that start like a blank or such a letter are neither.
    if (c < k_plane_size && !in_runs_.test(c)) {
      return {};
    }
    const auto after =
        std::upper_bound(runs_.begin(), runs_.end(), c, [](char32_t code, const Run& run) { return code < run.first; });
    if (after == runs_.begin() || (after - 1)->last < c) {
      return {};
    }
    return (after - 1)->is;
  }

private:
  struct Run {
    char32_t first;
    char32_t last;
    Wide is;
  };

  static constexpr std::size_t k_plane_size = 0x10000;
  static constexpr unsigned char k_blank_lead = 1;
  static constexpr unsigned char k_letter_lead = 2;

  CharTable() {
    for (std::size_t c = 0; c < ascii_.size(); ++c) {
      const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
      ascii_[c] = word                    ? CharKind::word
                  : c == '$'              ? CharKind::dollar
                  : c == ':'              ? CharKind::colon
                  : c == '"' || c == '\'' ? CharKind::quote
                                          : CharKind::other;
    }
    for (const text::CodeRange& blanks : text::space_ranges()) {
      for (char32_t c = blanks.first; c <= blanks.last && c < ascii_.size(); ++c) {
        ascii_[c] = CharKind::blank;
      }
      if (blanks.last >= ascii_.size()) {
        add_wide({std::max<char32_t>(blanks.first, ascii_.size()), blanks.last, {CharKind::blank}});
      }
    }
    for (const text::CaseTwin& twin : text::ascii_case_twins()) {
      add_wide({twin.twin, twin.twin, {CharKind::word, twin.letter}});
    }
    std::sort(runs_.begin(), runs_.end(), [](const Run& a, const Run& b) { return a.first < b.first; });
  }

  void add_wide(const Run& run) {
    runs_.push_back(run);
    for (char32_t c = run.first; c <= run.last; ++c) {
      if (c < k_plane_size) {
        in_runs_.set(c);
      }
      std::string bytes;
      text::append_utf8(bytes, c);
      leads_[static_cast<unsigned char>(bytes.front())] |= run.is.kind == CharKind::word ? k_letter_lead : k_blank_lead;
    }
  }

  std::array<CharKind, 128> ascii_{};
  std::array<unsigned char, 256> leads_{}; // k_blank_lead, k_letter_lead
  std::vector<Run> runs_;                  // ascending, none overlapping
  std::bitset<k_plane_size> in_runs_;      // the code points of the basic plane in `runs_`
};

// The ASCII letters, for a letter beyond ASCII to stand for one in a word.
constexpr std::string_view k_ascii_letters = "abcdefghijklmnopqrstuvwxyz";

// What a word of the rule finders tells, found at the end of a word of the page.
enum class Tell : unsigned char { rule, section, detection, action, protocol };

struct RuleWord {
  std::string_view word;
  Tell tell;
};

// clang-format off
constexpr RuleWord k_rule_words[] = {
    {"rule", Tell::rule},
    {"meta", Tell::section}, {"strings", Tell::section}, {"condition", Tell::section}, {"detection", Tell::detection},
    {"alert", Tell::action}, {"drop", Tell::action}, {"reject", Tell::action}, {"pass", Tell::action},
    {"log", Tell::action}, {"sdrop", Tell::action},
    {"tcp", Tell::protocol}, {"udp", Tell::protocol}, {"icmp", Tell::protocol}, {"ip", Tell::protocol},
    {"http", Tell::protocol}, {"tls", Tell::protocol}, {"dns", Tell::protocol}, {"ftp", Tell::protocol},
    {"smtp", Tell::protocol}, {"ssh", Tell::protocol}, {"dcerpc", Tell::protocol}, {"modbus", Tell::protocol},
    {"enip", Tell::protocol}, {"sip", Tell::protocol}, {"dhcp", Tell::protocol}, {"imap", Tell::protocol},
    {"pop3", Tell::protocol},
};
// clang-format on

// The place of a word character among the 37 (digits, letters in either case, "_"); none above.
constexpr std::size_t k_word_chars = 37;

constexpr std::array<unsigned char, 256> k_word_char_places = [] {
  std::array<unsigned char, 256> places{};
  for (std::size_t c = 0; c < places.size(); ++c) {
    const char lower = text::lower_ascii(static_cast<char>(c));
    places[c] = lower >= '0' && lower <= '9'   ? static_cast<unsigned char>(lower - '0')
                : lower >= 'a' && lower <= 'z' ? static_cast<unsigned char>(lower - 'a' + 10)
                : lower == '_'                 ? 36
                                               : k_word_chars;
  }
  return places;
}();

constexpr std::size_t word_char_index(char c) { return k_word_char_places[static_cast<unsigned char>(c)]; }

// The rule words (bits of k_rule_words) by their last two letters: most words of a page end in
// none of them.
constexpr auto k_words_by_end = [] {
  std::array<std::array<std::uint32_t, k_word_chars + 1>, k_word_chars + 1> ends{};
  for (std::size_t i = 0; i < std::size(k_rule_words); ++i) {
    const std::string_view word = k_rule_words[i].word;
    ends[word_char_index(word[word.size() - 2])][word_char_index(word.back())] |= std::uint32_t{1} << i;
  }
  return ends;
}();

// The longest protocol: a word after an action that grows longer is none.
constexpr std::size_t k_max_protocol = 6;

// The words of the page's text, read once, as the rule finders would read them in the rule text.
// Elements' edges ("cuts") lie between the pieces of text: one may draw nothing (an inline element,
// a <wbr>) or a line break, so a word that a cut splits is read both whole and as two words. Of the
// current word the scan keeps its run of characters in the piece read, the last characters of what
// came before it (`carry_`, lower-cased), and the places of the cuts in it.
class RuleWordScan {
public:
  bool found() const { return found_ || (rule_ && content_); }

  // Reads `piece`, the text after a cut.
  void read(std::string_view piece) {
    cut();
    for (std::size_t at = 0; at < piece.size() && !found();) {
      const auto byte = static_cast<unsigned char>(piece[at]);
      if (k_word_char_places[byte] < k_word_chars) {
        std::size_t end = at + 1;
        bool six = byte == '6';
        for (; end < piece.size(); ++end) {
          const auto next = static_cast<unsigned char>(piece[end]);
          if (k_word_char_places[next] >= k_word_chars) {
            break;
          }
          six = six || next == '6';
        }
        // Most words of a page start and end in one piece with nothing pending before them, and
        // end in two letters that no rule word ends in (a letter beyond ASCII after them would go
        // on with them).
        const bool plain = length_ == 0 && !dollar_ && !action_ && !six && end < piece.size() &&
                           !starts_wide_letter(piece, end) && end - at >= 2 &&
                           k_words_by_end[word_char_index(piece[end - 2])][word_char_index(piece[end - 1])] == 0;
        if (plain) {
          section_ = false;
        } else {
          add_run(piece.substr(at, end - at), six);
        }
        at = end;
      } else if (byte < 0x80) {
        // Blanks and marks between words tell nothing while nothing is pending.
        const CharKind kind = chars_.ascii(byte);
        const bool idle = length_ == 0 && !action_ && !section_ && !dollar_;
        if (!idle || kind == CharKind::dollar) {
          take(kind);
        }
        ++at;
      } else if (chars_.may_tell(byte)) {
        const CharTable::Wide wide = chars_.wide(text::decode_at(piece, at));
        if (wide.kind == CharKind::word) {
          add_run(k_ascii_letters.substr(static_cast<std::size_t>(wide.letter - 'a'), 1), false);
        } else {
          take(wide.kind);
        }
      } else {
        at += std::max<std::size_t>(text::well_formed_length_at(piece, at), 1);
        take(CharKind::other);
      }
    }
    fold_run(); // the piece ends: its word may go on after the cut
  }

  // Ends the text.
  void finish() { end_word(); }

private:
  // True when a letter beyond ASCII starts at `at` of `piece`.
  bool starts_wide_letter(std::string_view piece, std::size_t at) const {
    return chars_.may_be_letter(static_cast<unsigned char>(piece[at])) &&
           chars_.wide(text::decode_at(piece, at)).kind == CharKind::word;
  }

  // A character that is no word character.
  void take(CharKind kind) {
    end_word();
    switch (kind) {
    case CharKind::blank:
      // A blank may stand between an action and its protocol, and before a section word's colon.
      spaced_ = spaced_ || action_;
      dollar_ = false;
      return;
    case CharKind::quote:
      // Quotes may stand before a section word's colon: '"detection": ...'.
      action_ = false;
      dollar_ = false;
      return;
    case CharKind::dollar:
      action_ = false;
      section_ = false;
      dollar_ = true;
      return;
    case CharKind::colon:
      if (section_) {
        found_ = found_ || detection_;
        content_ = content_ || !detection_;
      }
      break;
    case CharKind::word:
    case CharKind::other:
      break;
    }
    action_ = false;
    section_ = false;
    dollar_ = false;
  }

  // A run of word characters, holding a "6" when `six` is set, that the page's text (or a piece
  // of it, a valid view until the piece is read) holds.
  void add_run(std::string_view run, bool six) {
    fold_run();
    // "$s" and "$1", in any case, whatever stands between them but for an element's edge.
    if (dollar_ && (run.front() == 's' || run.front() == 'S' || run.front() == '1')) {
      content_ = true;
    }
    dollar_ = false;
    section_ = false;
    if (action_) {
      if (!spaced_) {
        action_ = false;
      } else if (protocol_from_ == k_none) {
        protocol_from_ = length_;
      }
      if (action_ && length_ + run.size() - protocol_from_ > k_max_protocol) {
        action_ = false;
      }
    }
    run_ = run;
    length_ += run.size();
    cuts_ = run.size() >= 32 ? 0 : cuts_ << run.size();
    // "sha256" anywhere, as the YARA finder's content test reads it: ending at a "6" of the run.
    for (std::size_t end = run.size(); six && !content_ && end > 0; --end) {
      content_ = run[end - 1] == '6' && ends_with(end, "sha256");
    }
  }

  // The character `back` places before the end of the word's first `end` characters of the run
  // (the carry's before them), lower-cased; none before the word.
  char char_before(std::size_t end, std::size_t back) const {
    if (back < end) {
      return text::lower_ascii(run_[end - 1 - back]);
    }
    const std::size_t in_carry = back - end;
    return in_carry < carry_size_ ? carry_[carry_size_ - 1 - in_carry] : '\0';
  }

  // True when the word up to its run's first `end` characters ends with `word` (in lower case).
  bool ends_with(std::size_t end, std::string_view word) const {
    for (std::size_t k = 0; k < word.size(); ++k) {
      if (char_before(end, word.size() - 1 - k) != word[k]) {
        return false;
      }
    }
    return true;
  }

  // Keeps the last characters of the run in the carry: the run's piece is read.
  void fold_run() {
    if (run_.empty()) {
      return;
    }
    std::array<char, k_carry> kept{};
    std::size_t size = 0;
    for (std::size_t back = std::min(length_, k_carry); back > 0; --back) {
      kept[size++] = char_before(run_.size(), back - 1);
    }
    carry_ = kept;
    carry_size_ = size;
    run_ = {};
  }

  // An element's edge: a word may end here, or go on.
  void cut() {
    if (length_ > 0) {
      cuts_ |= 1U;
      at_word_end(false);
    }
    spaced_ = spaced_ || action_;
  }

  void end_word() {
    if (length_ > 0) {
      at_word_end(true);
    }
    length_ = 0;
    cuts_ = 0;
    carry_size_ = 0;
    run_ = {};
  }

  // The rule words that end where the word ends (`whole`) or is cut.
  void at_word_end(bool whole) {
    const bool protocol_pending = action_ && protocol_from_ != k_none;
    if (protocol_pending && whole) {
      action_ = false; // the word after the action ends here, a protocol or not
    }
    const std::size_t end = run_.size();
    if (length_ < 2) {
      return;
    }
    std::uint32_t candidates =
        k_words_by_end[word_char_index(char_before(end, 1))][word_char_index(char_before(end, 0))];
    bool action = false;
    for (; candidates != 0; candidates &= candidates - 1) {
      const RuleWord& known = k_rule_words[static_cast<std::size_t>(std::countr_zero(candidates))];
      const std::size_t size = known.word.size();
      if (size > length_ || !ends_with(end, known.word)) {
        continue;
      }
      const bool alone = size == length_ || ((cuts_ >> size) & 1U) != 0;
      switch (known.tell) {
      case Tell::rule:
        rule_ = rule_ || alone;
        break;
      case Tell::section:
      case Tell::detection:
        // A colon must follow; a word cut inside goes on before it.
        if (whole) {
          section_ = true;
          detection_ = known.tell == Tell::detection;
        }
        break;
      case Tell::action:
        action = action || alone;
        break;
      case Tell::protocol:
        found_ = found_ || (protocol_pending && length_ - size == protocol_from_);
        break;
      }
    }
    if (action) {
      // An action's protocol starts after blanks or an element's edge: at a cut it may start at once.
      action_ = true;
      spaced_ = !whole;
      protocol_from_ = k_none;
    }
  }

  static constexpr std::size_t k_carry = 16; // more than the longest rule word
  static constexpr std::size_t k_none = static_cast<std::size_t>(-1);

  const CharTable& chars_ = CharTable::get();
  std::string_view run_;              // the word's characters in the piece read
  std::array<char, k_carry> carry_{}; // the last characters of the word before them
  std::size_t carry_size_ = 0;
  std::size_t length_ = 0; // of the current word
  std::uint32_t cuts_ = 0; // bit k: a cut k characters before the word's end
  bool found_ = false;
  bool rule_ = false;    // "rule" as a word
  bool content_ = false; // a YARA rule's content word
  bool dollar_ = false;  // a "$" just before
  // A section word just ended; only blanks, quotes and cuts since. Of Sigma ("detection") or YARA.
  bool section_ = false;
  bool detection_ = false;
  // An action word ended; since then only blanks and cuts (`spaced_` once there was one), and
  // maybe the start of its protocol, at `protocol_from_` of the current word.
  bool action_ = false;
  bool spaced_ = false;
  std::size_t protocol_from_ = k_none;
};

// A longer table-cell tag is not read for its class: the test stays linear in the page.
constexpr std::size_t k_max_cell_tag_bytes = 512;

bool tag_names_code(std::string_view tag) {
  constexpr std::string_view k_code = "code";
  return std::search(tag.begin(), tag.end(), k_code.begin(), k_code.end(),
                     [](char a, char b) { return text::lower_ascii(a) == b; }) != tag.end();
}

} // namespace

bool may_hold_rules(const HtmlDocument& doc) {
  if (doc.root() == nullptr) {
    return false;
  }
  RuleWordScan scan;
  for (const std::string_view piece : doc.text_pieces(doc.root())) {
    scan.read(piece);
    if (scan.found()) {
      return true;
    }
  }
  scan.finish();
  return scan.found();
}

bool may_hold_code_blocks(std::string_view html) {
  constexpr std::string_view k_names[] = {"pre", "code", "textarea", "br", "td"};
  for (std::size_t open = html.find('<'); open != std::string_view::npos; open = html.find('<', open + 1)) {
    const std::string_view rest = html.substr(open + 1);
    for (const std::string_view name : k_names) {
      if (rest.size() <= name.size() || !text::istarts_with_ascii(rest, name)) {
        continue;
      }
      const char after = rest[name.size()];
      if (after != '>' && after != '/' && after != ' ' && after != '\t' && after != '\n' && after != '\r' &&
          after != '\f') {
        continue;
      }
      // A table cell counts when its tag names code, as the cells of a code table do; only the
      // tag's first bytes are read, wherever its ">" is.
      const std::string_view head = rest.substr(0, k_max_cell_tag_bytes);
      if (name != "td" || tag_names_code(head.substr(0, head.find('>')))) {
        return true;
      }
    }
  }
  return false;
}

} // namespace cti::extractor
