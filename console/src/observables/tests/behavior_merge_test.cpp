#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "observables/behavior_merge.hpp"
#include "observables/observables.hpp"
#include "observables/tests/word_salad.hpp"

namespace cti::observables {
namespace {

// An indicator appendix of `paragraphs` paragraphs: one wording, and in each its own address,
// domain, URL, digest and CVE, either drawn at random or numbered (numbers share their leading
// digits, as "update-4" and "update-41" do).
std::string indicator_appendix(int paragraphs, bool numbered) {
  std::mt19937_64 rng(7);
  const auto label = [&](std::size_t length) {
    std::string out;
    for (std::size_t k = 0; k < length; ++k) {
      out += "abcdefghijklmnopqrstuvwxyz0123456789"[rng() % 36];
    }
    return out;
  };
  std::string text;
  for (int n = 0; n < paragraphs; ++n) {
    const std::string ip =
        numbered ? fmt::format("45.1.{}.{}", n / 250, n % 250 + 1)
                 : fmt::format("{}.{}.{}.{}", rng() % 200 + 20, rng() % 256, rng() % 256, rng() % 254 + 1);
    const std::string domain = (numbered ? fmt::format("update-{}", n) : label(10)) + ".cdn-sync.com";
    const std::string file = label(6);
    const std::string sha256 = label(64);
    const auto cve = numbered ? 10000 + static_cast<std::uint64_t>(n) : 10000 + rng() % 90000;
    text += fmt::format("The loader connects to {} for command and control. It downloads the executable payload "
                        "from https://{}/files/{}.bin. The domain {} hosts the C2 panel. The dropped executable has "
                        "SHA-256 {}. The campaign exploits CVE-2024-{} for initial access.\n\n",
                        ip, domain, file, domain, sha256, cve);
  }
  return text;
}

// Log lines that each make a behaviour of one type, none near another.
std::string same_type_log_lines(int lines) {
  std::string text;
  for (int n = 0; n < lines; ++n) {
    text += "Host " + std::to_string(n) + " created the file C:\\Temp\\drop" + std::to_string(n * 7) + " at startup\n";
  }
  return text;
}

// Lines of one type that are not near one another, whose first sentences come in pairs of lines
// (each such sentence is held by two lines), then lines that share nine words with one of them
// but none of its pieces of 8 bytes that no other line has.
std::string lines_near_earlier(int lines) {
  const auto line = [](int n, bool again) {
    const std::string shared = std::to_string(n / 2);
    const std::string x = " x" + std::to_string(n) + "cc";
    const std::string y = " y" + std::to_string(n) + "dd";
    return "Host h" + shared + "aa created " + (again ? "one more" : "the") + " scheduled task t" + shared +
           "bb for persistence!" + (again ? y + x : x + y) + " end!\n";
  };
  std::string text;
  for (int n = 0; n < lines; ++n) {
    text += line(n, false);
  }
  for (int n = 0; n < lines; n += 10) {
    text += line(n, true);
  }
  return text;
}

// The merge as it is defined: each candidate compared with every kept behaviour of its type.
std::vector<Behavior> merge_by_comparing_all(std::vector<Candidate> candidates) {
  std::vector<Candidate> kept;
  for (Candidate& candidate : candidates) {
    std::optional<std::size_t> match;
    for (std::size_t slot = 0; slot < kept.size() && !match; ++slot) {
      if (kept[slot].behavior.behavior_type == candidate.behavior.behavior_type && near(kept[slot], candidate)) {
        match = slot;
      }
    }
    if (!match) {
      kept.push_back(std::move(candidate));
    } else if (candidate.behavior.score > kept[*match].behavior.score) {
      kept[*match] = std::move(candidate);
    }
  }
  std::vector<Behavior> out;
  out.reserve(kept.size());
  for (Candidate& candidate : kept) {
    out.push_back(std::move(candidate.behavior));
  }
  return out;
}

TEST(MergeNearDuplicates, IndexesFindWhatComparingAllFinds) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"appendix", indicator_appendix(400, false)}, {"numbered appendix", indicator_appendix(400, true)},
      {"log lines", same_type_log_lines(600)},      {"lines near earlier ones", lines_near_earlier(300)},
      {"word salad", behaviour_word_salad(60'000)},
  };
  for (const auto& c : cases) {
    const auto observables = extract_observables(c.text);
    const std::vector<Behavior> expected = merge_by_comparing_all(behavior_candidates(c.text, observables));
    ASSERT_GT(expected.size(), 100U) << c.name; // many of a type: the indexes are used
    EXPECT_TRUE(merge_near_duplicates(behavior_candidates(c.text, observables)) == expected) << c.name;
  }
}

// The merge's work, not its time, so that a loaded machine cannot change the outcome: twice the
// paragraphs cost about twice the comparisons, not four times.
TEST(MergeNearDuplicates, WorkGrowsLinearlyOnAnIndicatorAppendix) {
  const auto work_of = [](int paragraphs) {
    MergeWork work;
    const std::vector<Behavior> kept =
        merge_near_duplicates(behavior_candidates(indicator_appendix(paragraphs, false), {}), &work);
    EXPECT_GT(kept.size(), static_cast<std::size_t>(paragraphs)) << paragraphs;
    return work.compared + work.listed;
  };
  const std::size_t single = work_of(1000);
  const std::size_t twice = work_of(2000);
  EXPECT_LT(static_cast<double>(twice), 2.5 * static_cast<double>(single)) << single << " then " << twice;
}

} // namespace
} // namespace cti::observables
