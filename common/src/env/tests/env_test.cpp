/*
 * Checks the three readers against one variable set four ways: unset, empty, padded with spaces,
 * and Latin-1 bytes that are not UTF-8. Each case lists what raw, text and non_empty must return.
 */
#include <gtest/gtest.h>

#include "env/env.hpp"
#include "scoped_env.hpp"

namespace cti::env {
namespace {

TEST(Env, WhatCountsAsUnsetDependsOnTheReader) {
  constexpr const char* k_name = "CTI_ENV_TEST_VALUE";
  struct Case {
    std::optional<std::string> value; // none: unset
    std::optional<std::string> raw, text, non_empty;
  };
  const std::string latin1 = "caf\xE9";
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"", "", "", std::nullopt},
      {" x ", " x ", " x ", " x "},
      {latin1, latin1, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    test::ScopedEnv scoped;
    if (c.value) {
      scoped.set(k_name, *c.value);
    } else {
      scoped.unset(k_name);
    }
    // Each failure is labelled with the value under test, or <unset>.
    const std::string label = c.value.value_or("<unset>");
    EXPECT_EQ(raw(k_name), c.raw) << label;
    EXPECT_EQ(text(k_name), c.text) << label;
    EXPECT_EQ(non_empty(k_name), c.non_empty) << label;
  }
}

} // namespace
} // namespace cti::env
