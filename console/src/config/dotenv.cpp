/*
 * Parses .env text into ordered name/value pairs and loads the nearest .env file into the process
 * environment. Parser walks one string_view with a single cursor: next skips blank and comment
 * lines and an "export" prefix, then assignment reads a name and '=' and hands the value to quoted
 * or unquoted. Each helper leaves the cursor at the start of the next line, or just after a
 * closing quote. parse_dotenv stops at the first nullopt, so a bad line drops every line after it.
 * load_dotenv chains current_path, find_dotenv, read_text_file and setenv, and gives up quietly at
 * any failed step.
 */
#include "config/dotenv.hpp"

#include <cstdlib>
#include <system_error>

#include "text/ascii.hpp"
#include "text/text_file.hpp"

namespace fs = std::filesystem;

namespace cti::config {

namespace {

// A name starts with a letter or '_'; later characters may also be digits or '.', so "1X" is
// refused and "a.b" is a name.
bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9') || c == '.'; }

// Only space and tab count as blanks; '\r' is treated as a line end by at_line_end instead.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Reads assignments from `text`, one at a time.
class Parser {
public:
  explicit Parser(std::string_view text) : text_(text) {}

  // The next assignment; none at the end or at a line that does not parse.
  std::optional<std::pair<std::string, std::string>> next() {
    while (pos_ < text_.size()) {
      skip_blanks();
      if (at_line_end() || peek() == '#') {
        skip_line();
        continue;
      }
      // "export" is dropped only when a blank follows it: "export=1" assigns the name "export",
      // and "exportX=1" the name "exportX".
      if (text_.substr(pos_).starts_with("export") && pos_ + 6 < text_.size() && is_blank(text_[pos_ + 6])) {
        pos_ += 6;
        skip_blanks();
      }
      return assignment();
    }
    return std::nullopt;
  }

private:
  std::optional<std::pair<std::string, std::string>> assignment() {
    const std::size_t start = pos_;
    if (pos_ >= text_.size() || !is_name_start(peek())) {
      return std::nullopt;
    }
    while (pos_ < text_.size() && is_name_char(peek())) {
      ++pos_;
    }
    std::string name(text_.substr(start, pos_ - start));
    skip_blanks();
    // Blanks are allowed on both sides of '=', so "B = two words " parses with the name "B".
    if (pos_ >= text_.size() || peek() != '=') {
      return std::nullopt;
    }
    ++pos_;
    skip_blanks();
    std::optional<std::string> value;
    if (pos_ < text_.size() && (peek() == '"' || peek() == '\'')) {
      value = quoted(peek());
      // Only blanks or a comment may follow the closing quote.
      skip_blanks();
      // The value check lets an unterminated quote fall through to the failure below. A closed
      // value followed by any text other than a comment refuses the line, for example N="x"
      // trailing.
      if (value && !at_line_end() && peek() != '#') {
        return std::nullopt;
      }
      // Drops any comment and the line end after the closing quote, so the next call starts on a
      // fresh line.
      skip_line();
    } else {
      value = unquoted();
    }
    if (!value) {
      return std::nullopt;
    }
    return std::pair{std::move(name), std::move(*value)};
  }

  std::optional<std::string> quoted(char quote) {
    ++pos_;
    std::string value;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == quote) {
        return value;
      }
      // A backslash as the very last byte fails this check and is kept as is; the loop then ends
      // and the value counts as unterminated.
      if (quote == '"' && c == '\\' && pos_ < text_.size()) {
        const char escaped = text_[pos_++];
        switch (escaped) {
        case 'n':
          value += '\n';
          break;
        case 'r':
          value += '\r';
          break;
        case 't':
          value += '\t';
          break;
        case '"':
        case '\\':
        case '$':
          value += escaped;
          break;
        default:
          value += '\\';
          value += escaped;
        }
        continue;
      }
      value += c;
    }
    return std::nullopt; // unterminated
  }

  std::string unquoted() {
    const std::size_t start = pos_;
    std::size_t end = start;
    while (end < text_.size() && text_[end] != '\n') {
      // '#' starts a comment only after a blank, so "a#b" keeps the '#'. "x # note" is cut to "x "
      // before trimming, and a value that begins with '#' keeps it because end is not past start.
      if (text_[end] == '#' && end > start && is_blank(text_[end - 1])) {
        break;
      }
      ++end;
    }
    std::string_view value = text_.substr(start, end - start);
    skip_line();
    // Trimming also removes the '\r' of a CRLF line, so "C=3\r\n" gives "3".
    return std::string(text::trim_ascii(value));
  }

  char peek() const { return text_[pos_]; }
  bool at_line_end() const { return pos_ >= text_.size() || peek() == '\n' || peek() == '\r'; }
  void skip_blanks() {
    while (pos_ < text_.size() && is_blank(peek())) {
      ++pos_;
    }
  }
  void skip_line() {
    const auto end = text_.find('\n', pos_);
    // Moves past the next '\n', or to the end when there is none, so the last line needs no
    // newline.
    pos_ = end == std::string_view::npos ? text_.size() : end + 1;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

} // namespace

std::vector<std::pair<std::string, std::string>> parse_dotenv(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  Parser parser(text);
  while (auto assignment = parser.next()) {
    out.push_back(std::move(*assignment));
  }
  return out;
}

std::optional<fs::path> find_dotenv(const fs::path& start) {
  std::error_code ec;
  // A relative start ends the walk when parent_path turns empty. An absolute one ends at the root,
  // whose parent is itself. Filesystem errors only make a candidate count as absent.
  for (fs::path dir = start; !dir.empty(); dir = dir.parent_path()) {
    fs::path candidate = dir / ".env";
    if (fs::is_regular_file(candidate, ec)) {
      return candidate;
    }
    if (dir == dir.parent_path()) {
      break;
    }
  }
  return std::nullopt;
}

void load_dotenv() {
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (ec) {
    return;
  }
  const auto path = find_dotenv(cwd);
  if (!path) {
    return;
  }
  const auto text = text::read_text_file(*path);
  if (!text) {
    return;
  }
  for (const auto& [name, value] : parse_dotenv(*text)) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the start-up loads .env before any thread starts
    ::setenv(name.c_str(), value.c_str(), 0);
  }
}

} // namespace cti::config
