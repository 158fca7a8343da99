#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "db/db.hpp"
#include "util/error.hpp"

// What the two offline imports share: the file's name, the item that stands for the file and the
// insert of one IOC row.
namespace cti::offline_ingestion {

// `label` with every character (Unicode scalar value) that is not an ASCII letter, an ASCII
// digit, "-" or ":" replaced by one "_"; each ill-formed byte counts as one character.
std::string sanitize_import_label(std::string_view label);

// The last name of `path` ("/" separates names; empty and "." names are passed over), or
// `fallback` when there is none, the last is "..", or it is not valid UTF-8.
std::string import_file_name(const std::filesystem::path& path, std::string_view fallback);

// The item row of one import.
struct ImportItem {
  std::string source;
  std::string source_url;
  std::string item_url;
  std::string title;
  std::string timestamp; // published, first seen and ingested
  std::string content;
};

// Adds `item` unless an item with its URL exists, which then stays as it is; returns the id
// of the item stored under the URL.
Result<std::int64_t> insert_import_item(db::Db& db, const ImportItem& item);

// The IOC insert of an import, prepared once and run per value.
class IocInserter {
public:
  static Result<IocInserter> prepare(db::Db& db, std::int64_t item_id, std::string timestamp);

  // Inserts (type, value) unless the item has it already; true when a row was added.
  Result<bool> insert(std::string_view type, std::string_view value);

private:
  IocInserter(db::Stmt stmt, std::int64_t item_id, std::string timestamp)
      : stmt_(std::move(stmt)), item_id_(item_id), timestamp_(std::move(timestamp)) {}

  db::Stmt stmt_;
  std::int64_t item_id_;
  std::string timestamp_;
};

} // namespace cti::offline_ingestion
