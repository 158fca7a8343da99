#include <gtest/gtest.h>

#include <sstream>

#include "MITRETech/attack_map.hpp"
#include "config/feeds.hpp"
#include "config/sources.hpp"

namespace fs = std::filesystem;

namespace cti::config {
namespace {

// The sample configuration staged beside the program must pass the strict readers.
TEST(ShippedConfig, EveryFileParses) {
  const fs::path dir = fs::path(CTI_SOURCE_DIR) / "config";

  const auto feeds = read_feeds_file(dir / "feeds.yaml");
  ASSERT_TRUE(feeds) << feeds.error().message;
  EXPECT_GE(feeds->feeds.size(), 25u);
  EXPECT_EQ(dedup_exact(feeds->feeds).size(), feeds->feeds.size());

  std::ostringstream err;
  const SourceMap sources = normalize_source_map(load_sources_meta(dir / "sources.yaml", err));
  EXPECT_EQ(err.str(), "");
  EXPECT_GE(sources.size(), feeds->feeds.size());

  const auto rules = mitretech::load_attack_map((dir / "attack_map.yaml").string());
  ASSERT_TRUE(rules) << rules.error().causes.at(0);
  EXPECT_FALSE(rules->empty());
}

} // namespace
} // namespace cti::config
