#include "running_lines.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

namespace cti::pdf_reader {
namespace {

// A gap between two rows of more than this many of the document's line pitches sets rows apart
// from the body: a page's margin between its body and its running lines is wider (two pitches and
// more), and a paragraph's or a heading's space that is as wide still needs a line repeated at the
// same place on the pages to count.
constexpr double k_apart = 1.5;

bool same_width(double a, double b) { return std::abs(a - b) <= b / 100; }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f'; }

// How many rows at the top (`top`) or at the bottom of `page` stand apart from the rest: the first
// k_depth or fewer, up to the first gap between two of them wider than `apart`; 0 when none.
std::size_t band(const EdgeRows& page, bool top, double apart) {
  const std::vector<DrawnRow>& rows = page.rows;
  const auto place = [&](std::size_t i) { return top ? rows[i].from_top : rows[rows.size() - 1 - i].from_bottom; };
  for (std::size_t i = 1; i <= RunningLines::k_depth && i < page.count; ++i) {
    if (place(i) - place(i - 1) > apart) {
      return i;
    }
  }
  return 0;
}

// The rows of a page's header and of its footer.
struct Bands {
  std::size_t header = 0;
  std::size_t footer = 0;
};

// Where a line that is not blank lies in a page's text: from `start` to `end`, its line break.
struct FilledLine {
  std::size_t start;
  std::size_t end;
};

std::vector<FilledLine> filled_lines(std::string_view text) {
  std::vector<FilledLine> lines;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    // Poppler ends a page with a form feed.
    const std::string_view line = text.substr(start, end - start);
    if (std::any_of(line.begin(), line.end(), [](char c) { return !is_blank(c); })) {
      lines.push_back({start, end});
    }
    start = end + 1;
  }
  return lines;
}

// A row of a page's header or footer, as its text lines are found.
struct BandRow {
  const DrawnRow* row;
  bool top;         // of the header, else of the footer
  bool code;        // of a block of code, or going on with the block of the page beside
  bool with_body;   // of the code its page's body begins or ends with, set apart by blank lines
  std::string left; // its glyphs that no line has taken yet, line breaks for those taken
};

// The band row whose glyphs not yet taken hold those of `line`, which it then gives up; the rows of
// the header first when `top`, of the footer first otherwise. None when no row holds them: the line
// is of the body.
BandRow* row_of(std::vector<BandRow>& rows, std::string_view line, bool top) {
  std::string glyphs;
  for (const char c : line) {
    if (!is_blank(c)) {
      glyphs += c;
    }
  }
  for (const bool side : {top, !top}) {
    for (BandRow& row : rows) {
      const std::size_t at = row.top == side ? row.left.find(glyphs) : std::string::npos;
      if (at != std::string::npos) {
        std::fill_n(row.left.begin() + static_cast<std::ptrdiff_t>(at), glyphs.size(), '\n');
        return &row;
      }
    }
  }
  return nullptr;
}

// The value of `word` as a roman numeral in its usual form, in one case ("iv", "XII"), else none.
std::optional<int> roman_value(std::string_view word) {
  static constexpr std::array<std::pair<int, std::string_view>, 13> k_numerals = {{{1000, "m"},
                                                                                   {900, "cm"},
                                                                                   {500, "d"},
                                                                                   {400, "cd"},
                                                                                   {100, "c"},
                                                                                   {90, "xc"},
                                                                                   {50, "l"},
                                                                                   {40, "xl"},
                                                                                   {10, "x"},
                                                                                   {9, "ix"},
                                                                                   {5, "v"},
                                                                                   {4, "iv"},
                                                                                   {1, "i"}}};
  const bool upper = word.front() >= 'A' && word.front() <= 'Z';
  std::string lower;
  for (const char c : word) {
    if ((c >= 'A' && c <= 'Z') != upper) {
      return std::nullopt;
    }
    lower += upper ? static_cast<char>(c - 'A' + 'a') : c;
  }
  // Read greedily, then written again: only a numeral in its usual form reads back as itself
  // ("iiii" and "ic" do not, nor most words of the letters).
  int value = 0;
  std::string_view rest = lower;
  for (const auto& [numeral_value, numeral] : k_numerals) {
    for (; rest.starts_with(numeral); rest.remove_prefix(numeral.size())) {
      value += numeral_value;
    }
  }
  if (!rest.empty() || value == 0 || value >= 4000) {
    return std::nullopt;
  }
  std::string written;
  int left = value;
  for (const auto& [numeral_value, numeral] : k_numerals) {
    for (; left >= numeral_value; left -= numeral_value) {
      written += numeral;
    }
  }
  return written == lower ? std::optional<int>(value) : std::nullopt;
}

// A line as a running line is known on every page: each number (a run of digits, or a word that is
// a roman numeral) as a mark of its kind, the numbers in `numbers`, and no blanks, which poppler
// gives or not by the widths of the glyphs around them ("- i -" is read "-i-", "- ii -" is not).
struct MaskedLine {
  std::string key;
  std::vector<std::string_view> numbers;
};

constexpr char k_arabic_mark = '\x01';
constexpr char k_roman_mark = '\x02';

MaskedLine masked(std::string_view line) {
  MaskedLine out;
  const auto is_digit = [&](std::size_t i) { return line[i] >= '0' && line[i] <= '9'; };
  const auto is_letter = [&](std::size_t i) {
    return (line[i] >= 'a' && line[i] <= 'z') || (line[i] >= 'A' && line[i] <= 'Z');
  };
  for (std::size_t at = 0; at < line.size();) {
    std::size_t end = at + 1;
    if (is_digit(at)) {
      while (end < line.size() && is_digit(end)) {
        ++end;
      }
      out.numbers.push_back(line.substr(at, end - at));
      out.key += k_arabic_mark;
    } else if (is_letter(at)) {
      while (end < line.size() && is_letter(end)) {
        ++end;
      }
      const std::string_view word = line.substr(at, end - at);
      if (roman_value(word)) {
        out.numbers.push_back(word);
        out.key += k_roman_mark;
      } else {
        out.key += word;
      }
    } else if (!is_blank(line[at])) {
      out.key += line[at];
    }
    at = end;
  }
  return out;
}

std::optional<int> number_value(std::string_view number) {
  if (number.front() < '0' || number.front() > '9') {
    return roman_value(number);
  }
  int value = 0;
  if (number.size() > 6 || std::from_chars(number.data(), number.data() + number.size(), value).ec != std::errc()) {
    return std::nullopt;
  }
  return value;
}

// A line of the text that a band row draws, on page `page`: maybe a running line.
struct Candidate {
  std::size_t page;
  std::size_t line;    // of the page's filled lines
  bool found_from_top; // reading the page's text from its top, else from its bottom
  bool top;            // drawn in the header, else in the footer
  double place;        // its baseline's distance from the page's top or bottom edge
  double height;
  bool code; // drawn as code on its page
  bool with_body;
  MaskedLine masked;
};

// Whether the lines of one key, drawn at one place on the pages, are a running line of a document
// of `pages` pages: on half its pages or more (two at least), the same but for one number at most,
// which then follows the pages' ordinal (the page's number, from any first). Lines of indicators
// or data that look alike once masked differ in more numbers, or in one that does not follow the
// pages.
bool is_running(std::vector<const Candidate*> lines, std::size_t pages) {
  std::sort(lines.begin(), lines.end(), [](const Candidate* a, const Candidate* b) { return a->page < b->page; });
  std::size_t on_pages = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    on_pages += i == 0 || lines[i]->page != lines[i - 1]->page ? 1 : 0;
  }
  const std::vector<std::string_view>& first = lines.front()->masked.numbers;
  const auto as_many = [&](const Candidate* line) { return line->masked.numbers.size() == first.size(); };
  if (on_pages < 2 || 2 * on_pages < pages || !std::all_of(lines.begin(), lines.end(), as_many)) {
    return false;
  }
  std::optional<std::size_t> varying;
  for (std::size_t n = 0; n < first.size(); ++n) {
    const auto same = [&](const Candidate* line) { return line->masked.numbers[n] == first[n]; };
    if (!std::all_of(lines.begin(), lines.end(), same)) {
      if (varying) {
        return false;
      }
      varying = n;
    }
  }
  if (!varying) {
    return true;
  }
  std::optional<long> offset;
  for (const Candidate* line : lines) {
    const std::optional<int> number = number_value(line->masked.numbers[*varying]);
    if (!number) {
      return false;
    }
    const long from_page = static_cast<long>(*number) - static_cast<long>(line->page);
    if (offset && *offset != from_page) {
      return false;
    }
    offset = from_page;
  }
  return true;
}

// The header's and the footer's rows of the page `page` of `pages`. A row is code where it is of a
// block of code that goes on in its band, laid out as code (the block that poppler reads on from
// the body into a row set apart, a footer in the code's font, ends at the gap), or where it is of
// monospaced glyphs and goes on with the code that the page beside ends or begins with.
std::vector<BandRow> band_rows(const std::vector<EdgeRows>& pages, const std::vector<Bands>& bands, std::size_t page) {
  // Whether `row` is of the glyphs of the code that the body of the page `beside` begins (`top`)
  // or ends with: its first row after its header, or its last before its footer.
  const auto goes_on_with = [&](const DrawnRow& row, std::size_t beside, bool top) {
    const std::vector<DrawnRow>& rows = pages[beside].rows;
    const std::size_t skip = top ? bands[beside].header : bands[beside].footer;
    if (row.even_glyph <= 0 || skip >= pages[beside].count) {
      return false;
    }
    const DrawnRow& body = top ? rows[skip] : rows[rows.size() - 1 - skip];
    return body.code_glyph > 0 && same_width(row.even_glyph, body.code_glyph);
  };
  const std::vector<DrawnRow>& rows = pages[page].rows;
  // Whether `row`, of a header (`top`) or a footer, is of the code that its page's body begins or
  // ends with, set apart by blank lines of that code: as wide glyphs, two or more of the code's
  // line pitches from it. Running lines are set in the margin, off the body's grid.
  const auto of_own_code = [&](const DrawnRow& row, bool top) {
    const std::size_t skip = top ? bands[page].header : bands[page].footer;
    if (!goes_on_with(row, page, top) || skip + 1 >= pages[page].count) {
      return false;
    }
    const DrawnRow& body = top ? rows[skip] : rows[rows.size() - 1 - skip];
    const DrawnRow& next = top ? rows[skip + 1] : rows[rows.size() - 2 - skip];
    const double pitch = std::abs(next.from_top - body.from_top);
    const double lines = std::abs(body.from_top - row.from_top) / pitch;
    return next.code_glyph > 0 && same_width(next.code_glyph, body.code_glyph) && pitch > 0 && lines >= 1.9 &&
           std::abs(lines - std::round(lines)) <= 0.1;
  };
  std::vector<BandRow> band;
  for (std::size_t i = 0; i < bands[page].header + bands[page].footer; ++i) {
    const bool top = i < bands[page].header;
    const DrawnRow& row = top ? rows[i] : rows[rows.size() - 1 - (i - bands[page].header)];
    const bool continued = top ? page > 0 && goes_on_with(row, page - 1, false)
                               : page + 1 < pages.size() && goes_on_with(row, page + 1, true);
    band.push_back({&row, top, continued, of_own_code(row, top), row.glyphs});
  }
  // Rows of one band in one monospaced font are code laid out as code: a line indented under
  // another (not merely centred under it), or words spread apart on a line. Lines of a running
  // header or footer in the code's font are set flush or centred, a blank apart.
  const auto laid_out_as_code = [&](const BandRow& row, const BandRow& other) {
    const DrawnRow& a = *row.row;
    const DrawnRow& b = *other.row;
    const double glyph = a.code_glyph;
    const double indent = std::abs(a.code_left - b.code_left) / glyph;
    const double off_centre = std::abs((a.code_left + a.code_right) - (b.code_left + b.code_right)) / 2;
    return a.code_spread || b.code_spread ||
           (indent > 0.5 && std::abs(indent - std::round(indent)) <= 0.05 && off_centre > glyph / 2);
  };
  for (BandRow& row : band) {
    row.code = row.code || std::any_of(band.begin(), band.end(), [&](const BandRow& other) {
                 return &other != &row && other.top == row.top && row.row->code_glyph > 0 &&
                        same_width(row.row->code_glyph, other.row->code_glyph) && laid_out_as_code(row, other);
               });
  }
  return band;
}

// The lines of the page `page`, whose text is `text` with the lines `lines`, that rows of its
// header and footer `band` draw, read from the top and from the bottom of the text up to the first
// line of the body.
void add_candidates(std::string_view text, const std::vector<FilledLine>& lines, std::vector<BandRow>& band,
                    std::size_t page, std::vector<Candidate>& candidates) {
  const auto take = [&](std::size_t line, bool from_top) {
    const std::string_view read = text.substr(lines[line].start, lines[line].end - lines[line].start);
    const BandRow* row = row_of(band, read, from_top);
    if (row != nullptr) {
      candidates.push_back({page, line, from_top, row->top, row->top ? row->row->from_top : row->row->from_bottom,
                            row->row->height, row->code, row->with_body, masked(read)});
    }
    return row != nullptr;
  };
  std::size_t first = 0; // the first line of the body
  while (first < lines.size() && take(first, true)) {
    ++first;
  }
  for (std::size_t end = lines.size(); end > first && take(end - 1, false);) {
    --end;
  }
}

// The middle of `values`, of which there is one at least.
double median(std::vector<double> values) {
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// Where in its page's text `line` lies (of the lines `lines`), with the blank lines that set it
// apart: those after a line of the top, before one of the bottom.
std::pair<std::size_t, std::size_t> cut_of(const Candidate& line, const std::vector<FilledLine>& lines) {
  const FilledLine cut = lines[line.line];
  if (line.found_from_top) {
    return {cut.start, line.line + 1 == lines.size() ? cut.end : lines[line.line + 1].start};
  }
  return {line.line == 0 ? cut.start : lines[line.line - 1].end, cut.end};
}

// `text` without the pieces `cuts` (from, to), which may overlap.
std::string without(const std::string& text, std::vector<std::pair<std::size_t, std::size_t>> cuts) {
  std::sort(cuts.begin(), cuts.end());
  std::string kept;
  std::size_t from = 0;
  for (const auto& [cut_from, cut_to] : cuts) {
    if (cut_from > from) {
      kept.append(text, from, cut_from - from);
    }
    from = std::max(from, cut_to);
  }
  kept.append(text, from);
  return kept;
}

} // namespace

bool RunningLines::at_edge(std::size_t index, std::size_t count) {
  return index <= k_depth + 1 || index + k_depth + 2 >= count;
}

void RunningLines::add_page(const std::vector<DrawnRow>& rows) {
  EdgeRows page;
  page.count = rows.size();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (at_edge(i, rows.size())) {
      page.rows.push_back(rows[i]);
    }
    if (i > 0) {
      gaps_.push_back(rows[i].from_top - rows[i - 1].from_top);
    }
  }
  pages_.push_back(std::move(page));
}

void RunningLines::leave_out(std::vector<std::string>& texts) const {
  if (pages_.size() < 2 || pages_.size() != texts.size() || gaps_.empty()) {
    return;
  }
  // The document's line pitch: most gaps between rows are a body's lines.
  const double apart = k_apart * median(gaps_);
  if (apart <= 0) {
    return;
  }
  std::vector<Bands> bands;
  for (const EdgeRows& page : pages_) {
    bands.push_back({band(page, true, apart), band(page, false, apart)});
  }
  std::vector<std::vector<FilledLine>> lines(texts.size());
  std::vector<Candidate> candidates;
  for (std::size_t page = 0; page < pages_.size(); ++page) {
    std::vector<BandRow> band = band_rows(pages_, bands, page);
    if (!band.empty()) {
      lines[page] = filled_lines(texts[page]);
      add_candidates(texts[page], lines[page], band, page, candidates);
    }
  }

  // The lines of one key at one place on the pages, the header's apart from the footer's.
  std::map<std::pair<bool, std::string_view>, std::vector<const Candidate*>> by_key;
  for (const Candidate& candidate : candidates) {
    by_key[{candidate.top, candidate.masked.key}].push_back(&candidate);
  }
  std::vector<std::vector<std::pair<std::size_t, std::size_t>>> cuts(texts.size());
  for (auto& [key, same] : by_key) {
    // A running line has a word or a number; marks alone (a rule's closing brace at the foot of
    // each page) are content.
    const auto worded = [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == k_arabic_mark ||
             c == k_roman_mark || static_cast<unsigned char>(c) >= 0x80;
    };
    if (std::none_of(key.second.begin(), key.second.end(), worded)) {
      continue;
    }
    std::sort(same.begin(), same.end(), [](const Candidate* a, const Candidate* b) { return a->place < b->place; });
    for (auto from = same.begin(); from != same.end();) {
      const auto to = std::find_if(
          from, same.end(), [&](const Candidate* line) { return line->place - (*from)->place > (*from)->height / 3; });
      const std::vector<const Candidate*> at_place(from, to);
      // Code that repeats is content: a running line in the code's font is told by a page where it
      // is not code (a header over prose), or by the page number it carries. A line of code set
      // apart by a blank line at the top or the bottom of every page (an import over each page's
      // rule, a closing brace or a Sigma rule's last key under it) stays.
      const bool code = std::all_of(from, to, [](const Candidate* line) { return line->code; });
      const bool beside_code =
          std::all_of(from, to, [](const Candidate* line) { return line->code || line->with_body; });
      const bool numbered =
          std::any_of(from, to, [&](const Candidate* line) { return line->masked.numbers != (*from)->masked.numbers; });
      if (!code && !(beside_code && !numbered) && is_running(at_place, texts.size())) {
        for (const Candidate* line : at_place) {
          cuts[line->page].push_back(cut_of(*line, lines[line->page]));
        }
      }
      from = to;
    }
  }
  for (std::size_t page = 0; page < texts.size(); ++page) {
    if (!cuts[page].empty()) {
      texts[page] = without(texts[page], std::move(cuts[page]));
    }
  }
}

} // namespace cti::pdf_reader
