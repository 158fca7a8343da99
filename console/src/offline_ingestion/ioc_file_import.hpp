#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"
#include "util/error.hpp"

// The offline import of a text file of indicators (CSV rows of type and value, or one value a
// line) as one item with its IOCs.
namespace cti::offline_ingestion {

struct IocImportSummary {
  std::int64_t item_id = 0;
  std::uint64_t lines_seen = 0; // entries the text yielded
  std::uint64_t inserted = 0;   // entries that added a row
  std::uint64_t skipped = 0;    // blank entries and IOCs the item had already

  bool operator==(const IocImportSummary&) const = default;
};

// One indicator of the file: a type name (in CSV mode whatever the type column says) and a value.
struct IocEntry {
  std::string type;
  std::string value;

  bool operator==(const IocEntry&) const = default;
};

// `text` without its leading and trailing double quotes, then without its leading and trailing
// single quotes.
std::string_view unquote(std::string_view text);

// Turns the lines of an IOC file into entries, one line at a time. The first line that is not
// blank decides the mode for the whole text: with a comma it is CSV (type,value rows; a
// "type,value" header only on the very first line; no quoting), else one value per line ("#"
// lines are comments).
class IocLineParser {
public:
  // The entry of the next line of the text, if it yields one.
  std::optional<IocEntry> next(std::string_view line);

private:
  enum class Mode { undecided, plain, csv };
  Mode mode_ = Mode::undecided;
  bool first_line_ = true;
};

// The entries of the lines of `text`, as IocLineParser gives them.
std::vector<IocEntry> parse_ioc_text(std::string_view text);

// The IOC type that the trimmed `value` looks like: "cve", "sha256", "sha1", "md5", "url", "ip",
// "domain" or "email"; none when it looks like none of them.
std::optional<std::string_view> guess_ioc_type(std::string_view value);

// `value` trimmed, and lower-cased in ASCII for the types whose values ignore case (hashes,
// domains and e-mail addresses).
std::string normalize_ioc_value(std::string_view type, std::string_view value);

// Imports the file at `path` in one transaction on `db` (which must not be in one) as the item
// of its file name with one IOC per entry, every time column set to `timestamp`. The file is read
// a line at a time (at most file::k_max_line bytes a line, file::k_max_data_file in all). A
// failure leaves nothing behind.
Result<IocImportSummary> import_ioc_file(db::Db& db, const std::filesystem::path& path, std::string_view source,
                                         std::string_view source_url, std::string_view timestamp);

// "[+] IOC import OK: item_id=… lines_seen=… inserted=… skipped=…".
std::string ioc_summary_line(const IocImportSummary& summary);

} // namespace cti::offline_ingestion
