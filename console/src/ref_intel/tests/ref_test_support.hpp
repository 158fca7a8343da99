/*
 * Shared helpers for the reference pack tests: the fixture folder, a fresh in-memory store with
 * the reference schema, writing a pack file, and reading a count or a text value back. Each reader
 * reports a failed query through a GoogleTest expectation and returns a marker value, so that the
 * test's own comparison also fails.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "db/db.hpp"
#include "db/ref_schema.hpp"
#include "ref_intel/ref_store.hpp"
#include "sandbox.hpp"

namespace cti::ref_intel::testing {

// The fixture packs of this folder.
inline std::filesystem::path data_dir() { return std::filesystem::path(CTI_TEST_DATA_DIR) / "ref_intel/tests/data"; }

// A fresh in-memory database holding the reference schema.
inline db::Db fresh_store() {
  auto db = db::Db::open(":memory:");
  // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros need a function returning void.
  EXPECT_TRUE(db) << db.error().message;
  auto schema = db::init_ref_schema(*db);
  EXPECT_TRUE(schema) << schema.error().message;
  return std::move(*db);
}

// Writes `content` as `name` into `dir` and returns the path as text.
inline std::string write_pack(const test::TempDir& dir, const std::string& name, const std::string& content) {
  const auto path = dir.path() / name;
  // Binary mode writes the bytes unchanged, so a byte-order mark or an invalid UTF-8 byte reaches
  // the importer as given. The temporary stream is flushed and closed at the end of this
  // statement, before the path is returned.
  std::ofstream(path, std::ios::binary) << content;
  return path.string();
}

inline std::int64_t count(db::Db& db, const std::string& sql) {
  auto n = db.query_row(sql, [](db::Stmt& row) { return row.get_int(0); });
  EXPECT_TRUE(n) << sql << ": " << n.error().message;
  // -1 on a failed query, a value no count can take.
  return n ? *n : -1;
}

inline std::string text(db::Db& db, const std::string& sql) {
  auto value = db.query_row(sql, [](db::Stmt& row) -> Result<std::string> {
    TRY_ASSIGN(auto v, row.get_opt_text(0));
    // NULL reads as "<null>", which lets a test tell NULL apart from an empty string.
    return v.value_or("<null>");
  });
  return value ? *value : "<error: " + value.error().message + ">";
}

inline std::string metadata(db::Db& db, const std::string& key) {
  return text(db, "SELECT value FROM ref_metadata WHERE key = '" + key + "'");
}

} // namespace cti::ref_intel::testing
