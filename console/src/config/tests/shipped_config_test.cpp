#include <gtest/gtest.h>

#include <sstream>

#include "config/feeds.hpp"
#include "config/sources.hpp"

namespace fs = std::filesystem;

namespace cti::config {
namespace {

// The sample feeds and sources staged beside the program must pass the strict readers (the
// shipped ATT&CK map has its own test beside its reader).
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
}

} // namespace
} // namespace cti::config
