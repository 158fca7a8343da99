/*
 * Tests for CVE and family finding, word patterns and tag_item. The tag_item cases run on an empty
 * store fixture: they seed items, add tag rows by hand, call tag_item, then read item_cves and
 * item_malware back for the item.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "store/tests/store_fixture.hpp"
#include "tagging/families.hpp"
#include "tagging/tag_item.hpp"

namespace cti::tagging {
namespace {

using Set = std::set<std::string>;

// Duplicates collapse to one identifier, lower or mixed case is refused, and digit runs out of
// range or letters glued to either end reject the whole match.
TEST(FindCves, WholeUpperCaseIdentifiersOnceEach) {
  struct Case {
    std::string text;
    Set expected;
  };
  const std::vector<Case> cases = {
      {"CVE-2021-44228, CVE-2021-44228 and (CVE-2021-44228)", {"CVE-2021-44228"}},
      {"cve-2021-44228 Cve-2021-44228", {}},
      {"CVE-2024-12345678 CVE-2024-123 XCVE-2024-1234 CVE-2024-1234x", {}},
      {"[CVE-2023-4966],CVE-2024-1234567.", {"CVE-2023-4966", "CVE-2024-1234567"}},
      // Any decimal digit counts, and is stored as written.
      {"CVE-\xD9\xA2\xD9\xA0\xD9\xA2\xD9\xA4-1234", {"CVE-\xD9\xA2\xD9\xA0\xD9\xA2\xD9\xA4-1234"}},
      // "\b" is the Unicode word boundary: a combining mark is part of the word.
      {"CVE-2024-1234\xCC\x81 \xC3\xA9"
       "CVE-2024-5678",
       {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_cves(c.text), c.expected) << c.text;
  }
}

// Listed names match in any case and are reported as listed, while suffix names are reported as
// written, so "SMOKELoader" yields both spellings.
TEST(FindFamilies, ListedNamesAsWholeWordsAndStemsWithAFamilySuffix) {
  const FamilyMatcher builtin(
      std::vector<std::string>(k_builtin_malware_families.begin(), k_builtin_malware_families.end()));
  struct Case {
    std::string text;
    Set expected;
  };
  const std::vector<Case> cases = {
      {"emotet and EMOTET", {"Emotet"}},
      {"Emotets", {}},
      {"COBALT strike", {"Cobalt Strike"}},
      {"Cobalt  Strike, Cobalt\nStrike", {}},
      {"BatLoader", {"BatLoader"}},
      {"batloader GuLoader XYLoader AbcLoaders", {}},
      {"Win.Trojan.AgentLoader", {"Win.Trojan.AgentLoader"}},
      {"SmokeLoader", {"SmokeLoader"}},
      {"SMOKELoader", {"SmokeLoader", "SMOKELoader"}},
      {"Cyber-Loader", {}},
      {"AsyncRAT and the Abc_9Stealer", {"AsyncRAT", "Abc_9Stealer"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_families(c.text, builtin), c.expected) << c.text;
  }
}

TEST(WordRegex, BoundariesApplyToTheTermsOwnEnds) {
  // A name that ends in a non-word character needs a word character after it.
  const auto pattern = word_regex("Agent.");
  // ASSERT stops the test before an empty result is dereferenced.
  ASSERT_TRUE(pattern);
  EXPECT_TRUE(pattern->is_match("agent.x"));
  EXPECT_FALSE(pattern->is_match("agent. x"));
  EXPECT_FALSE(pattern->is_match("agent."));
  // Pattern characters in a term are literal, "\E" included.
  EXPECT_TRUE(word_regex(R"(a\E.b)")->is_match(R"(x a\E.b y)"));
  // The dot of the term is literal, so it does not match "x".
  EXPECT_FALSE(word_regex("a.b")->is_match("axb"));
}

class TagItem : public store::testing::EmptyStore {
protected:
  // Content goes in through a separate UPDATE so a test can pass std::nullopt; the map drops the
  // changed-row count so the result suits ok.
  std::int64_t item(const std::string& title, const std::optional<std::string>& content) {
    store::testing::ItemSeed seed;
    seed.source = "s";
    // The counter gives each item of a test its own URL.
    seed.url = "https://x.example/" + std::to_string(++n_);
    seed.title = title;
    const std::int64_t id = add_item(seed);
    ok(db.execute("UPDATE items SET content = ?2 WHERE id = ?1", id, content).map([](int) {}));
    return id;
  }

  // The first column of each row for `id`, as a set so that row order and duplicates do not
  // matter.
  Set rows(std::string_view sql, std::int64_t id) {
    auto stmt = db.prepare(sql).value();
    EXPECT_TRUE(stmt.bind(1, id));
    Set values;
    while (stmt.step().value()) {
      values.insert(stmt.get_text(0).value());
    }
    return values;
  }
  Set cves(std::int64_t id) { return rows("SELECT cve FROM item_cves WHERE item_id = ?1", id); }
  Set families(std::int64_t id) { return rows("SELECT family FROM item_malware WHERE item_id = ?1", id); }

  int n_ = 0;
};

// The item's hand-made rows must go, and another item's rows must stay.
TEST_F(TagItem, ReplacesTheItemsRowsWithWhatItsTextNames) {
  const std::int64_t id = item("CVE-2021-44228 in the wild", "Emotet drops BatLoader; see CVE-2023-4966.");
  const std::int64_t other = item("Other", "Ryuk");
  ok(db.execute("INSERT INTO item_cves VALUES (?1, 'CVE-1999-0001')", id).map([](int) {}));
  ok(db.execute("INSERT INTO item_malware VALUES (?1, 'ByHand')", id).map([](int) {}));
  ok(db.execute("INSERT INTO item_malware VALUES (?1, 'Kept')", other).map([](int) {}));

  // 4 rows: CVE-2021-44228 from the title, CVE-2023-4966 from the content, Emotet and BatLoader.
  EXPECT_EQ(tag_item(db, id).value(), 4u);
  EXPECT_EQ(cves(id), (Set{"CVE-2021-44228", "CVE-2023-4966"}));
  EXPECT_EQ(families(id), (Set{"Emotet", "BatLoader"}));
  EXPECT_EQ(families(other), Set{"Kept"});

  // Title, summary and content are read with line breaks between them.
  const std::int64_t joined = item("Smoke", "Loader");
  // The text is "Smoke\n\nLoader", so the line breaks keep "SmokeLoader" from forming and no row
  // is inserted.
  EXPECT_EQ(tag_item(db, joined).value(), 0u);
}

TEST_F(TagItem, AnItemWithoutTextLosesItsRows) {
  const std::int64_t id = item("", std::nullopt);
  ok(db.execute("UPDATE items SET title = NULL WHERE id = ?1", id).map([](int) {}));
  ok(db.execute("INSERT INTO item_cves VALUES (?1, 'CVE-1999-0001')", id).map([](int) {}));
  // No text gives no rows, and the hand-inserted CVE is removed all the same.
  EXPECT_EQ(tag_item(db, id).value(), 0u);
  EXPECT_EQ(cves(id), Set{});
}

TEST_F(TagItem, FailuresChangeNothing) {
  const std::int64_t id = item("Emotet and Ryuk", "CVE-2021-44228");
  ok(db.execute("INSERT INTO item_malware VALUES (?1, 'Before')", id).map([](int) {}));

  // id + 100 lies past every item seeded here.
  const auto missing = tag_item(db, id + 100);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Query returned no rows");

  // An insert that fails half-way rolls the deletes and the earlier inserts back.
  ok(db.exec("CREATE TRIGGER no_ryuk BEFORE INSERT ON item_malware WHEN NEW.family = 'Ryuk' "
             "BEGIN SELECT RAISE(ABORT, 'no Ryuk'); END"));
  const auto failed = tag_item(db, id);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find("no Ryuk"), std::string::npos);
  EXPECT_EQ(families(id), Set{"Before"});
  // The CVE inserted before the trigger fired is gone, and the item had no earlier CVE rows.
  EXPECT_EQ(cves(id), Set{});
  // The transaction tag_item opened for itself is closed again after the failure.
  EXPECT_FALSE(db.in_transaction());
}

TEST_F(TagItem, InsideATransactionAFailureLeavesTheTransactionsOtherWrites) {
  const std::int64_t id = item("Emotet and Ryuk", "CVE-2021-44228");
  ok(db.exec("CREATE TRIGGER no_ryuk BEFORE INSERT ON item_malware WHEN NEW.family = 'Ryuk' "
             "BEGIN SELECT RAISE(ABORT, 'no Ryuk'); END"));
  auto tx = db::Tx::begin_immediate(db).value();
  ok(db.execute("INSERT INTO item_malware VALUES (?1, 'Before')", id).map([](int) {}));
  // Only the savepoint is rolled back: the outer transaction stays open, and its 'Before' row
  // survives the commit.
  EXPECT_FALSE(tag_item(db, id));
  EXPECT_TRUE(db.in_transaction());
  ok(tx.commit());
  EXPECT_EQ(families(id), Set{"Before"});
}

TEST_F(TagItem, AScanMadeBeforehandServesOnlyForTheTextTheItemHolds) {
  const std::int64_t id = item("Title", "Emotet");
  // Scanned from the item's very text (no summary): its finds are written.
  const ScannedItemText same{"Title\n\nEmotet", {{"CVE-2000-0001"}, {"FromTheScan"}}};
  // 2 rows: one CVE and one family, both from the scan.
  EXPECT_EQ(tag_item(db, id, &same).value(), 2u);
  EXPECT_EQ(cves(id), Set{"CVE-2000-0001"});
  EXPECT_EQ(families(id), Set{"FromTheScan"});
  // Scanned from another text: the item's own text is scanned.
  const ScannedItemText other{"Title\n\nLockBit", {{}, {"LockBit"}}};
  // The texts differ, so the item is scanned itself: only Emotet, and the CVE row from the earlier
  // call is removed.
  EXPECT_EQ(tag_item(db, id, &other).value(), 1u);
  EXPECT_EQ(cves(id), Set{});
  EXPECT_EQ(families(id), Set{"Emotet"});
  EXPECT_EQ(scan_item_text("LockBit and CVE-2024-1234").tags.families, Set{"LockBit"});
}

} // namespace
} // namespace cti::tagging
