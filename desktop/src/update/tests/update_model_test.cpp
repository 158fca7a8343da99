#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "gui/frame_model.hpp"
#include "gui/ti_app.hpp"
#include "update/update_model.hpp"

namespace cti::update {
namespace {

using gui::UpdateInfo;

gui::TiApp make_app() {
  auto db = db::Db::open(":memory:");
  return gui::TiApp("ti.db", std::move(*db), gui::legacy_dark());
}

TEST(VersionIsNewer, AgainstTheOwnVersion) {
  EXPECT_EQ(k_own_version, "1.4.2");
  const struct {
    const char* received;
    bool newer;
  } cases[] = {
      {"1.4.2", false},     {"1.4.2.0", false}, {"1.4.02", false}, {"+1.4.2", false},    {"1.4.1", false},
      {"1.3.99", false},    {"V1.5.0", false},  {"1..5", false},   {"1.4.3-rc1", false}, {"4294967296.0.0", false},
      {"", false},          {"1.4.", false},    {"1.-4.9", false}, {"++1.5", false},     {" 1.5", false},
      {"1.4.10", true},     {"1.5", true},      {"1.4.2.1", true}, {"2", true},          {"2.0.0-beta", true},
      {"4294967295", true}, {"1.4.+3", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(version_is_newer(c.received, k_own_version), c.newer) << '"' << c.received << '"';
  }
  EXPECT_FALSE(version_is_newer("", ""));
  EXPECT_TRUE(version_is_newer("0.0.1", ""));
}

TEST(ReadUpdateInfo, AcceptsBothFormsAndSkipsUnknownMembers) {
  const struct {
    const char* body;
    UpdateInfo info;
  } cases[] = {
      {R"({"version":"1.5.0","download_url":"https://d/x.msi","changelog_url":"https://d/c","notes":"n"})",
       {"1.5.0", "https://d/x.msi", "https://d/c", "n"}},
      {R"({"notes":null,"extra":{"a":[1,{"version":2}]},"download_url":"u","version":" V 1 ","more":null})",
       {" V 1 ", "u", std::nullopt, std::nullopt}},
      {" \t\r\n{\"version\":\"1\",\"download_url\":\"u\"} \t\r\n", {"1", "u", std::nullopt, std::nullopt}},
      {R"(["1.5.0","u",null,"n"])", {"1.5.0", "u", std::nullopt, "n"}},
      {"\n[\"1\", \"u\", \"c\", null]\r\n", {"1", "u", "c", std::nullopt}},
  };
  for (const auto& c : cases) {
    const auto info = read_update_info(c.body);
    ASSERT_TRUE(info) << c.body << ": " << info.error().message;
    EXPECT_EQ(info->version, c.info.version) << c.body;
    EXPECT_EQ(info->download_url, c.info.download_url) << c.body;
    EXPECT_EQ(info->changelog_url, c.info.changelog_url) << c.body;
    EXPECT_EQ(info->notes, c.info.notes) << c.body;
  }
}

TEST(ReadUpdateInfo, RefusesEveryOtherDocument) {
  for (const std::string body : {
           "",
           "   ",
           "null",
           R"("1.5.0")",
           R"({"version":"1.5.0"})",
           R"({"download_url":"u"})",
           R"({"version":1.5,"download_url":"u"})",
           R"({"version":"1.5.0","download_url":null})",
           R"({"version":"1.5.0","download_url":"u","notes":3})",
           R"({"version":"1.5.0","download_url":"u","changelog_url":false})",
           R"({"version":"1.5.0","version":"1.6.0","download_url":"u"})",
           R"({"version":"1.5.0","download_url":"u","notes":null,"notes":null})",
           R"({"version":"1.5.0","download_url":"u"} x)",
           R"({"version":"1.5.0","download_url":"u"}{})",
           "\xEF\xBB\xBF{\"version\":\"1.5.0\",\"download_url\":\"u\"}",
           "{\"version\":\"1.5.0\",\"download_url\":\"u\"}\f",
           R"({"version":"1.5.0","download_url":"u")",
           R"(["1.5.0","u",null])",
           R"(["1.5.0","u",null,null,null])",
           R"(["1.5.0",null,null,null])",
           R"([])",
       }) {
    EXPECT_FALSE(read_update_info(body)) << body;
  }
}

TEST(StartUpdateCheck, ClosesTheWindowsAndStartsOneWorker) {
  auto app = make_app();
  app.show_update_available = app.show_up_to_date = app.show_update_failed = true;
  int started = 0;
  std::function<void()> job;
  const ThreadStarter keep = [&](std::function<void()> j) {
    ++started;
    job = std::move(j);
    return true;
  };
  start_update_check(app, keep);
  EXPECT_EQ(started, 1);
  EXPECT_TRUE(app.update_checking && app.update_rx);
  EXPECT_FALSE(app.show_update_available || app.show_up_to_date || app.show_update_failed);

  // A second request while the first is under way starts nothing and closes nothing.
  app.show_update_failed = true;
  start_update_check(app, keep);
  EXPECT_EQ(started, 1);
  EXPECT_TRUE(app.show_update_failed);
}

TEST(StartUpdateCheck, NoThreadOpensTheFailureWindow) {
  auto app = make_app();
  app.show_up_to_date = true;
  start_update_check(app, [](std::function<void()>) { return false; });
  EXPECT_FALSE(app.update_checking);
  EXPECT_FALSE(app.update_rx);
  EXPECT_EQ(app.update_message, "Update check failed");
  EXPECT_TRUE(app.show_update_failed);
  EXPECT_FALSE(app.show_up_to_date);
}

struct PollCase {
  const char* name;
  std::optional<gui::UpdateOutcome> sent; // none: the worker ends without sending
  bool available;
  bool up_to_date;
  bool failed;
  std::optional<std::string> message;
  bool repaint;
};

TEST(PollUpdateCheck, TurnsTheMessageIntoOneWindow) {
  const PollCase cases[] = {
      {"newer", UpdateInfo{"1.5.0", "https://d/x", std::nullopt, std::nullopt}, true, false, false, "old", true},
      {"same", UpdateInfo{"1.4.2", "https://d/x", std::nullopt, std::nullopt}, false, true, false, "old", true},
      {"failure", std::string("Update check failed: HTTP 404 Not Found"), false, false, true,
       "Update check failed: HTTP 404 Not Found", true},
      {"worker gone", std::nullopt, false, false, true, "Update check failed", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto app = make_app();
    app.update_message = "old";
    app.update_version = "0.9";
    app.update_download_url = "https://old/";
    app.update_checking = true;
    auto [sender, receiver] = gui::make_channel<gui::UpdateOutcome>();
    app.update_rx.emplace(std::move(receiver));

    gui::Frame waiting{gui::Clock::now()};
    poll_update_check(app, waiting);
    EXPECT_TRUE(app.update_checking && app.update_rx);
    EXPECT_FALSE(waiting.repaint);

    std::thread([s = std::move(sender), sent = c.sent]() mutable {
      if (sent) {
        s.send(std::move(*sent));
      }
    }).join();
    gui::Frame frame{gui::Clock::now()};
    poll_update_check(app, frame);
    EXPECT_FALSE(app.update_checking);
    EXPECT_FALSE(app.update_rx);
    EXPECT_EQ(app.show_update_available, c.available);
    EXPECT_EQ(app.show_up_to_date, c.up_to_date);
    EXPECT_EQ(app.show_update_failed, c.failed);
    EXPECT_EQ(app.update_message, c.message);
    EXPECT_EQ(frame.repaint, c.repaint);
    const auto* info = c.sent ? std::get_if<UpdateInfo>(&*c.sent) : nullptr;
    EXPECT_EQ(app.update_version, info ? info->version : "0.9");
    EXPECT_EQ(app.update_download_url, info ? info->download_url : "https://old/");
  }
}

TEST(AnswerUpdate, YesOpensTheAddressAndEitherAnswerCloses) {
  auto app = make_app();
  app.update_download_url = "https://downloads.example/corvane 1.5.0.msi";
  std::vector<std::string> opened;
  const UrlOpener failing = [&](std::string_view url) -> Result<void> {
    opened.emplace_back(url);
    return fail("xdg-open failed: No such file or directory");
  };
  app.show_update_available = true;
  answer_update(app, UpdateAnswer::none, failing);
  EXPECT_TRUE(app.show_update_available);
  answer_update(app, UpdateAnswer::yes, failing);
  EXPECT_FALSE(app.show_update_available);
  EXPECT_FALSE(app.show_update_failed);
  app.show_update_available = true;
  answer_update(app, UpdateAnswer::no, failing);
  EXPECT_FALSE(app.show_update_available);
  EXPECT_EQ(opened, std::vector<std::string>{"https://downloads.example/corvane 1.5.0.msi"});
}

} // namespace
} // namespace cti::update
