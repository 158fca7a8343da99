/*
 * Reads indicators of compromise from a text file, one per line, and stores them under a single
 * item in one transaction. IocLineParser decides from the first non-blank line whether the file is
 * plain (one value per line, "#" comments) or comma-separated (type and value, with an optional
 * header). It then turns each line into a typed, normalized entry. guess_ioc_type supplies a type
 * when none is given, and normalize_ioc_value folds case for hashes, domains and emails.
 * import_ioc_file opens the transaction and the line reader, inserts the item, and feeds each line
 * through the parser into IocInserter, counting added and skipped rows before it commits.
 */
#include "offline_ingestion/ioc_file_import.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "offline_ingestion/import_item.hpp"
#include "paths/paths.hpp"
#include "text/ascii.hpp"
#include "text/text_file.hpp"
#include "text/unicode.hpp"
#include "util/file.hpp"

namespace cti::offline_ingestion {

namespace {

// Every repeat of the quote is removed at both ends, so ""a"" becomes a, and an unmatched quote is
// stripped as well.
std::string_view strip_all(std::string_view text, char quote) {
  while (!text.empty() && text.front() == quote) {
    text.remove_prefix(1);
  }
  while (!text.empty() && text.back() == quote) {
    text.remove_suffix(1);
  }
  return text;
}

// An empty string passes, since all_of over nothing is true; the caller only acts on lengths 32,
// 40 and 64.
bool is_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
}

// Four parts of one to three ASCII digits, each at most 255; leading zeros allowed.
bool is_dotted_quad(std::string_view text) {
  const auto parts = text::split(text, '.');
  return parts.size() == 4 && std::all_of(parts.begin(), parts.end(), [](std::string_view part) {
           if (part.empty() || part.size() > 3) {
             return false;
           }
           int number = 0;
           for (const char c : part) {
             if (c < '0' || c > '9') {
               return false;
             }
             number = number * 10 + (c - '0');
           }
           return number <= 255;
         });
}

// Every comma splits, even one inside quotes, and each field is trimmed of surrounding whitespace.
std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields = text::split(line, ',');
  for (std::string_view& field : fields) {
    field = text::trim(field);
  }
  return fields;
}

// The first two fields are matched ignoring ASCII case, so "Type, Value, note" is a header too.
bool is_header(std::string_view line) {
  const auto fields = split_fields(line);
  return fields.size() >= 2 && text::iequals_ascii(fields[0], "type") && text::iequals_ascii(fields[1], "value");
}

// Values that no rule recognizes get the type "other".
std::string type_of(std::string_view value) { return std::string(guess_ioc_type(value).value_or("other")); }

std::optional<IocEntry> plain_entry(std::string_view line) {
  const std::string_view trimmed = text::trim(line);
  // After trimming, plain mode skips blank lines and lines that start with "#".
  if (trimmed.empty() || trimmed.starts_with('#')) {
    return std::nullopt;
  }
  const std::string_view value = unquote(trimmed);
  std::string type = type_of(value);
  std::string normalized = normalize_ioc_value(type, value);
  if (normalized.empty()) {
    return std::nullopt;
  }
  return IocEntry{std::move(type), std::move(normalized)};
}

// There is no quoting: every comma splits. "#" starts no comment here.
std::optional<IocEntry> csv_entry(std::string_view line) {
  const auto fields = split_fields(line);
  const std::string_view type_field = fields.size() >= 2 ? fields[0] : std::string_view();
  const std::string_view value = text::trim(unquote(fields.size() >= 2 ? fields[1] : fields[0]));
  if (value.empty()) {
    return std::nullopt;
  }
  // An empty type field, as in ",evil.com", falls back to the guess. A given type is kept as
  // written, so "MD5" does not match the case folding in normalize_ioc_value.
  std::string type = type_field.empty() ? type_of(value) : std::string(type_field);
  std::string normalized = normalize_ioc_value(type, value);
  return IocEntry{std::move(type), std::move(normalized)};
}

} // namespace

// Double quotes are stripped first, then single ones, so '"x"' keeps its inner double quotes and
// gives "x".
std::string_view unquote(std::string_view text) { return strip_all(strip_all(text, '"'), '\''); }

std::optional<IocEntry> IocLineParser::next(std::string_view line) {
  // first is true only on the very first call, blank or not, so a header is recognized only on the
  // file's first line.
  const bool first = std::exchange(first_line_, false);
  if (mode_ == Mode::undecided) {
    // A blank line yields nothing in either mode.
    if (text::is_blank(line)) {
      return std::nullopt;
    }
    // The first non-blank line fixes the mode for the whole file: a comma anywhere in it makes the
    // file comma-separated.
    mode_ = line.find(',') != std::string_view::npos ? Mode::csv : Mode::plain;
    if (mode_ == Mode::csv && first && is_header(line)) {
      return std::nullopt;
    }
  }
  // Once the mode is decided, blank lines go to that mode's parser: plain skips them, and csv
  // yields nothing because the value is empty.
  return mode_ == Mode::csv ? csv_entry(line) : plain_entry(line);
}

// Applies the same line parsing as the import to text already in memory.
std::vector<IocEntry> parse_ioc_text(std::string_view text) {
  IocLineParser parser;
  std::vector<IocEntry> entries;
  for (const std::string_view line : text::lines(text)) {
    if (auto entry = parser.next(line)) {
      entries.push_back(std::move(*entry));
    }
  }
  return entries;
}

std::optional<std::string_view> guess_ioc_type(std::string_view value) {
  value = text::trim(value);
  // Only an all-upper or all-lower prefix counts, so "Cve-" falls through.
  if (value.starts_with("CVE-") || value.starts_with("cve-")) {
    return "cve";
  }
  if (is_hex(value)) {
    switch (value.size()) {
    case 64:
      return "sha256";
    case 40:
      return "sha1";
    case 32:
      return "md5";
    default:
      break;
    }
  }
  if (value.starts_with("http://") || value.starts_with("https://")) {
    return "url";
  }
  // This is checked before the domain rule, which every dotted quad would also match.
  if (is_dotted_quad(value)) {
    return "ip";
  }
  const bool has_at = value.find('@') != std::string_view::npos;
  const bool has_dot = value.find('.') != std::string_view::npos;
  if (has_dot && !has_at && value.find_first_of(" /") == std::string_view::npos) {
    return "domain";
  }
  // A value needs both "@" and "." to be an email; anything left, such as a bare word, gets no
  // type.
  if (has_at && has_dot) {
    return "email";
  }
  return std::nullopt;
}

std::string normalize_ioc_value(std::string_view type, std::string_view value) {
  value = text::trim(value);
  // URLs, IPs, CVEs and other types keep their case; for them only the trim applies.
  const bool folds_case = type == "md5" || type == "sha1" || type == "sha256" || type == "domain" || type == "email";
  return folds_case ? text::to_lower_ascii(value) : std::string(value);
}

Result<IocImportSummary> import_ioc_file(db::Db& db, const std::filesystem::path& path, std::string_view source,
                                         std::string_view source_url, std::string_view timestamp) {
  // Opened before the file is read, so that every failure below leaves nothing, item included.
  TRY_ASSIGN(db::Tx tx, db::Tx::begin_deferred(db));
  const std::string shown_path = paths::path_text(path);
  const auto read_failed = context("read IOC file: " + shown_path);
  // The reader is opened with the limits file::k_max_data_file and file::k_max_line, and its
  // errors gain the "read IOC file: " prefix.
  TRY_ASSIGN(text::LineReader lines,
             text::LineReader::open(path, file::k_max_data_file, file::k_max_line).map_error(read_failed));
  const std::string file_name = import_file_name(path, "iocs");
  // The item URL is built from the sanitized file name alone, so two files with the same name,
  // even in different directories, share one item and its IOCs.
  const ImportItem item{
      .source = std::string(source),
      .source_url = std::string(source_url),
      .item_url = "iocs://import/" + sanitize_import_label(file_name),
      .title = "IOC Import: " + file_name,
      .timestamp = std::string(timestamp),
      .content = fmt::format("Imported IOC file.\n\nfile: {}\nsource_url: {}\n", shown_path, source_url),
  };
  IocImportSummary summary;
  TRY_ASSIGN(summary.item_id, insert_import_item(db, item));

  TRY_ASSIGN(IocInserter iocs, IocInserter::prepare(db, summary.item_id, std::string(timestamp)));
  IocLineParser parser;
  while (true) {
    TRY_ASSIGN(const std::optional<std::string_view> line, lines.next().map_error(read_failed));
    if (!line) {
      break;
    }
    // A NUL in any line fails the import before the commit.
    TRY(lines.refuse_nul(*line).map_error(read_failed));
    const std::optional<IocEntry> entry = parser.next(*line);
    if (!entry) {
      continue;
    }
    // lines_seen counts the entries the parser returned, not raw lines, so blank, comment and
    // header lines are left out.
    ++summary.lines_seen;
    const std::string_view type = text::trim(entry->type);
    const std::string_view value = text::trim(entry->value);
    bool added = false;
    // An entry with an empty type or value never reaches the database.
    if (!type.empty() && !value.empty()) {
      TRY_ASSIGN(added, iocs.insert(type, value));
    }
    // skipped counts both duplicates that the insert ignored and entries with an empty field, so
    // inserted plus skipped equals lines_seen.
    ++(added ? summary.inserted : summary.skipped);
  }
  // The import is committed only after every line has been read and inserted.
  TRY(tx.commit());
  return summary;
}

// Formats the four counters as one line for the console.
std::string ioc_summary_line(const IocImportSummary& summary) {
  return fmt::format("[+] IOC import OK: item_id={} lines_seen={} inserted={} skipped={}", summary.item_id,
                     summary.lines_seen, summary.inserted, summary.skipped);
}

} // namespace cti::offline_ingestion
