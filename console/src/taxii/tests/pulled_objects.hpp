#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/db.hpp"

namespace cti::test {

// Writes the table of pulled STIX objects into the database at `path`: an indicator for each of
// `pattern_sizes`, "indicator--1" first, whose pattern is that many "x".
inline void write_pulled_objects(const std::string& path, const std::vector<std::int64_t>& pattern_sizes) {
  auto db = db::Db::open(path).value();
  ASSERT_TRUE(db.exec("CREATE TABLE stix_objects (id TEXT PRIMARY KEY, type TEXT, raw TEXT)"));
  auto insert = db.prepare(R"sql(
    INSERT INTO stix_objects
      SELECT 'indicator--' || ?1, 'indicator',
             json_object('id', 'indicator--' || ?1, 'pattern', printf('%.*c', ?2, 'x'), 'type', 'indicator')
  )sql");
  ASSERT_TRUE(insert);
  for (std::size_t i = 0; i < pattern_sizes.size(); ++i) {
    ASSERT_TRUE(insert->bind_all(static_cast<std::int64_t>(i + 1), pattern_sizes[i]));
    ASSERT_TRUE(insert->execute());
    insert->reset();
  }
}

} // namespace cti::test
