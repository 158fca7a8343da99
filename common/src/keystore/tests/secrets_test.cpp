/*
 * Tests the secrets store and the master key together. Each fixture test points XDG_CONFIG_HOME at
 * its own temporary folder, so the master key lives in an isolated home. The tests cover the exact
 * file layout and modes, fresh nonces, sealing of hand-written plain keys, values sealed under
 * another user's key, damaged values, loose permissions, environment priority and syncing, and the
 * parser's accepted shapes and bounds.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include <sys/stat.h>

#include "keystore/master_key.hpp"
#include "keystore/protect.hpp"
#include "keystore/secrets.hpp"
#include "sandbox.hpp"

namespace fs = std::filesystem;

namespace cti::keystore {
namespace {

// Returns the permission bits. A failed stat is recorded as a test failure and returns 0.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Writes raw bytes and creates the parent folders, so a test can plant any content, including
// broken JSON or bytes that are not UTF-8.
void write(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);
}

// Each test gets its own master-key home and secrets file, and no key variables.
class SecretsTest : public ::testing::Test {
protected:
  void SetUp() override {
    use_config_home("user-a");
    ::unsetenv("VT_API_KEY");
    ::unsetenv("URLHAUS_AUTH_KEY");
  }

  // Switching the name gives a different master key, as a second user would have.
  void use_config_home(const std::string& name) { ::setenv("XDG_CONFIG_HOME", (temp_.path() / name).c_str(), 1); }

  std::string file_text() const { return test::read_text(file_); }

  test::TempDir temp_;
  // The secrets file sits outside the config home, so only the master key follows use_config_home.
  fs::path file_ = temp_.path() / "app" / "config" / "secrets.json";
};

TEST_F(SecretsTest, NoVariablesAndNoFileGiveNoKeysAndCreateTheFolder) {
  EXPECT_EQ(get_virustotal_key({}, file_), std::nullopt);
  EXPECT_EQ(get_urlhaus_key({}, file_), std::nullopt);
  EXPECT_TRUE(fs::is_directory(file_.parent_path()));
  EXPECT_FALSE(fs::exists(file_));
}

TEST_F(SecretsTest, StoredKeyIsWrittenProtectedInTheExactLayout) {
  ASSERT_TRUE(store_virustotal_key("vt-secret-\xC3\xA9", file_));

  const std::string text = file_text();
  // Marker plus Base64 for the VirusTotal key, null for the other key, ver 1, two-space indent and
  // no final newline.
  static const std::regex layout(R"(\{\n  "vt_api_key": "cti-seal-v1:[A-Za-z0-9+/]+={0,2}",\n)"
                                 R"(  "urlhaus_api_key": null,\n  "ver": 1\n\})");
  EXPECT_TRUE(std::regex_match(text, layout)) << text;
  EXPECT_EQ(text.find("vt-secret"), std::string::npos);
  EXPECT_EQ(mode_of(file_), 0600u);
  EXPECT_EQ(get_virustotal_key({}, file_), "vt-secret-\xC3\xA9");

  const fs::path master = *master_key_path();
  EXPECT_EQ(master, temp_.path() / "user-a" / "corvane-ti" / "master.key");
  EXPECT_EQ(mode_of(master), 0600u);
  EXPECT_EQ(mode_of(master.parent_path()), 0700u);
  EXPECT_EQ(fs::file_size(master), k_master_key_size);
}

TEST_F(SecretsTest, EachProtectionUsesAFreshNonce) {
  auto first = protect_secret("same");
  auto second = protect_secret("same");
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(open_protected(*first), "same");
  EXPECT_EQ(open_protected(*second), "same");
}

TEST_F(SecretsTest, PlainValueIsReturnedAndProtectedInPlace) {
  // A hand-written plain VirusTotal key next to an unknown field and ver 3; only the plain field
  // is expected to change.
  write(file_, R"({"vt_api_key": "plain-key", "urlhaus_api_key": "cti-seal-v1:AAAA", "ver": 3, "other": [1]})");

  // The first read seals the plain value in the file and still returns the key as written.
  EXPECT_EQ(get_virustotal_key({}, file_), "plain-key");

  const SecretCfg cfg = load_secret_cfg(file_);
  ASSERT_TRUE(cfg.vt_api_key);
  EXPECT_TRUE(is_protected(*cfg.vt_api_key));
  EXPECT_EQ(open_protected(*cfg.vt_api_key), "plain-key");
  EXPECT_EQ(cfg.urlhaus_api_key, "cti-seal-v1:AAAA"); // the other field as it was
  EXPECT_EQ(cfg.ver, 3u);
  EXPECT_EQ(get_virustotal_key({}, file_), "plain-key");
}

TEST_F(SecretsTest, ValueSealedUnderAnotherMasterKeyReadsAsNoneAndIsKept) {
  ASSERT_TRUE(store_virustotal_key("owner-key", file_));
  const std::string before = file_text();
  const std::optional<std::string> sealed = load_secret_cfg(file_).vt_api_key;

  use_config_home("user-b");
  // user-b's master key cannot open user-a's value, so it reads as none and the file stays
  // unchanged.
  EXPECT_EQ(get_virustotal_key({}, file_), std::nullopt);
  EXPECT_EQ(file_text(), before);

  // Storing the other key keeps the foreign value byte for byte.
  ASSERT_TRUE(store_urlhaus_key("b-key", file_));
  EXPECT_EQ(load_secret_cfg(file_).vt_api_key, sealed);
  EXPECT_EQ(get_urlhaus_key({}, file_), "b-key");

  use_config_home("user-a");
  EXPECT_EQ(get_virustotal_key({}, file_), "owner-key");
}

TEST_F(SecretsTest, DamagedProtectedValueReadsAsNoneAndIsKept) {
  for (const std::string stored :
       {"cti-seal-v1:", "cti-seal-v1:not base64!", "cti-seal-v1:AAAA", "cti-seal-v1:QUJD="}) {
    const std::string content = R"({"vt_api_key": ")" + stored + R"(", "ver": 1})";
    write(file_, content);
    EXPECT_EQ(get_virustotal_key({}, file_), std::nullopt) << stored;
    EXPECT_EQ(file_text(), content);
  }
}

TEST_F(SecretsTest, LoosePermissionsAreRefused) {
  ASSERT_TRUE(store_virustotal_key("k", file_));
  const fs::path master = *master_key_path();
  const std::string before = file_text();

  struct Case {
    fs::path path;
    mode_t loose;
    mode_t sound;
  };
  // Loosens the folder and then the file, one at a time. Each must make a store fail with a
  // permissions message and a read give none; then the mode is restored.
  for (const Case& c : {Case{master.parent_path(), 0755, 0700}, Case{master, 0640, 0600}}) {
    ASSERT_EQ(::chmod(c.path.c_str(), c.loose), 0);
    const auto stored = store_urlhaus_key("u", file_);
    ASSERT_FALSE(stored);
    // The permissions text is searched for in both the message and the first cause.
    const std::string report = stored.error().message + " / " + stored.error().causes.at(0);
    EXPECT_NE(report.find("permissions"), std::string::npos) << report;
    EXPECT_EQ(get_virustotal_key({}, file_), std::nullopt);
    EXPECT_EQ(file_text(), before);
    ASSERT_EQ(::chmod(c.path.c_str(), c.sound), 0);
  }
  EXPECT_EQ(get_virustotal_key({}, file_), "k");
}

TEST_F(SecretsTest, EnvironmentComesFirstAndSyncStoresTheTrimmedValue) {
  ASSERT_TRUE(store_virustotal_key("stored", file_));

  // Spaces and a tab only count as blank, so the stored key wins.
  EXPECT_EQ(get_virustotal_key({.virustotal = " \t "}, file_), "stored"); // blank counts as unset

  // A '-' never occurs in Base64, so the key cannot turn up in a sealed value by chance.
  ::setenv("VT_API_KEY", "  k1-key  ", 1);
  ::setenv("URLHAUS_AUTH_KEY", "\xC2\xA0u1\n", 1);
  // The variables are read once into EnvKeys, and unsetting them afterwards shows that the
  // functions use the captured values.
  const EnvKeys env = read_env_keys();
  ::unsetenv("VT_API_KEY");
  ::unsetenv("URLHAUS_AUTH_KEY");
  EXPECT_EQ(get_virustotal_key(env, file_), "  k1-key  ");
  sync_env_api_keys(env, file_);
  EXPECT_EQ(get_virustotal_key({}, file_), "k1-key");
  // The URLhaus value's leading bytes and trailing newline are trimmed away in the store, leaving
  // u1.
  EXPECT_EQ(get_urlhaus_key({}, file_), "u1");
  EXPECT_EQ(file_text().find("k1-key"), std::string::npos);
}

TEST_F(SecretsTest, UnparsableFileIsReplacedOnTheNextStore) {
  write(file_, "{not json");
  EXPECT_EQ(load_secret_cfg(file_).ver, 0u);
  ASSERT_TRUE(store_urlhaus_key("u", file_));
  const SecretCfg cfg = load_secret_cfg(file_);
  EXPECT_EQ(cfg.vt_api_key, std::nullopt);
  // The store saves over the broken file and keeps the ver 0 it loaded.
  EXPECT_EQ(cfg.ver, 0u);
  EXPECT_EQ(get_urlhaus_key({}, file_), "u");
}

TEST_F(SecretsTest, LoadDistinguishesUnreadableFromUnparsable) {
  EXPECT_EQ(load_secret_cfg(file_).ver, 1u); // missing
  // A byte that read_text_file rejects gives the default ver 1, while valid JSON without ver fails
  // the parse and gives 0.
  write(file_, "{\"ver\": 5, \"vt_api_key\": \"\xFF\"}");
  EXPECT_EQ(load_secret_cfg(file_).ver, 1u); // not UTF-8
  write(file_, R"({"vt_api_key": null})");
  EXPECT_EQ(load_secret_cfg(file_).ver, 0u); // no ver
}

TEST(SecretCfgParse, AcceptsTheRecordAndRefusesOtherShapes) {
  struct Case {
    std::string text;
    bool ok;
    std::optional<std::string> vt;
    std::optional<std::string> urlhaus;
    std::uint32_t ver;
  };
  // Covers both forms, the ver bounds, repeated top-level names, wrong types and wrong array
  // lengths. A value 512 levels deep passes, and 50,000 levels fail.
  const std::vector<Case> cases{
      {R"({"vt_api_key": "a", "urlhaus_api_key": "b", "ver": 2})", true, "a", "b", 2},
      {R"({"ver": 0})", true, std::nullopt, std::nullopt, 0},
      {R"({"vt_api_key": null, "ver": 4294967295, "x": {"ver": "y"}})", true, std::nullopt, std::nullopt, 4294967295u},
      {R"(["a", null, 7])", true, "a", std::nullopt, 7},
      {R"({"vt_api_key": "a"})", false, {}, {}, 0},
      {R"({"ver": 1, "ver": 1})", false, {}, {}, 0},
      {R"({"vt_api_key": "a", "vt_api_key": "b", "ver": 1})", false, {}, {}, 0},
      {R"({"vt_api_key": 5, "ver": 1})", false, {}, {}, 0},
      {R"({"ver": -1})", false, {}, {}, 0},
      {R"({"ver": 1.0})", false, {}, {}, 0},
      {R"({"ver": 4294967296})", false, {}, {}, 0},
      {R"({"ver": "1"})", false, {}, {}, 0},
      {R"(["a", null])", false, {}, {}, 0},
      {R"(["a", null, 1, 2])", false, {}, {}, 0},
      {R"("text")", false, {}, {}, 0},
      {"", false, {}, {}, 0},
      {R"({"ver": 1, "x": )" + std::string(511, '[') + std::string(511, ']') + "}", true, std::nullopt, std::nullopt,
       1},
      {R"({"ver": 1, "x": )" + std::string(50'000, '[') + std::string(50'000, ']') + "}", false, {}, {}, 0},
  };
  for (const Case& c : cases) {
    const auto cfg = parse_secret_cfg(c.text);
    ASSERT_EQ(cfg.has_value(), c.ok) << c.text.substr(0, 80);
    if (c.ok) {
      EXPECT_EQ(cfg->vt_api_key, c.vt) << c.text;
      EXPECT_EQ(cfg->urlhaus_api_key, c.urlhaus) << c.text;
      EXPECT_EQ(cfg->ver, c.ver) << c.text;
    }
  }
}

TEST(SecretCfgParse, NestingPastTheBoundIsRefusedWithItsReason) {
  // Unclosed nesting still reports the depth, not the JSON library's syntax error.
  EXPECT_EQ(parse_secret_cfg(std::string(50'000, '[')).error().message, "JSON nested deeper than 512 levels");
}

TEST(SecretCfgSerialize, WritesTheExactLayout) {
  const SecretCfg cfg{.vt_api_key = std::nullopt, .urlhaus_api_key = "x\"y", .ver = 9};
  // The quote is escaped, the absent key is written as null and there is no final newline.
  EXPECT_EQ(serialize_secret_cfg(cfg),
            "{\n  \"vt_api_key\": null,\n  \"urlhaus_api_key\": \"x\\\"y\",\n  \"ver\": 9\n}");
}

} // namespace
} // namespace cti::keystore
