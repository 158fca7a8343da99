/*
 * Tests the update model's pure parts: version comparison against the program's own version, and
 * reading the release document in object or array form. It also covers starting a check through an
 * injected thread starter, turning a polled outcome into exactly one window, and answering the
 * offer through an injected URL opener. The injected starter and opener let these run without real
 * workers or a browser. Where a worker's message is needed, a std::thread sends it on a channel.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "update/update_model.hpp"

namespace cti::update {
namespace {

TEST(VersionIsNewer, AgainstTheOwnVersion) {
  // Pins the own version so the cases below keep their meaning.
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
  // Cases pin details such as trailing or leading zeros counting as equal, a part above 4294967295
  // never being newer, leading or doubled signs and spaces refused, and a suffix like -rc1
  // accepted only when an earlier part already decides.
  for (const auto& c : cases) {
    EXPECT_EQ(version_is_newer(c.received, k_own_version), c.newer) << '"' << c.received << '"';
  }
  // Against an empty own version, an empty received version is not newer but any real version is.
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
    // Object members may come in any order with unknown ones skipped, and the four-element array
    // gives version, download URL, changelog URL and notes; JSON null maps to nullopt and the
    // version is kept untrimmed.
    const auto info = read_update_info(c.body);
    ASSERT_TRUE(info) << c.body << ": " << info.error().message;
    EXPECT_EQ(info->version, c.info.version) << c.body;
    EXPECT_EQ(info->download_url, c.info.download_url) << c.body;
    EXPECT_EQ(info->changelog_url, c.info.changelog_url) << c.body;
    EXPECT_EQ(info->notes, c.info.notes) << c.body;
  }
}

TEST(ReadUpdateInfo, RefusesEveryOtherDocument) {
  // Refused: missing or wrongly typed required members, wrong types for optional ones, duplicate
  // keys even with equal values, content before or after the value, unclosed braces, and arrays
  // not of exactly four elements or with a null download URL.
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
  UpdateState update;
  update.show_available = update.show_up_to_date = update.show_failed = true;
  int started = 0;
  std::function<void()> job;
  // Records the job without running it, so the check stays in flight for the rest of the test.
  const ThreadStarter keep = [&](std::function<void()> j) {
    ++started;
    job = std::move(j);
    return true;
  };
  start_update_check(update, keep);
  EXPECT_EQ(started, 1);
  EXPECT_TRUE(update.job.running());
  // Starting a check first closes all three result windows.
  EXPECT_FALSE(update.show_available || update.show_up_to_date || update.show_failed);

  // A second request while the first is under way starts nothing and closes nothing.
  update.show_failed = true;
  start_update_check(update, keep);
  EXPECT_EQ(started, 1);
  EXPECT_TRUE(update.show_failed);
}

TEST(StartUpdateCheck, NoThreadOpensTheFailureWindow) {
  UpdateState update;
  update.show_up_to_date = true;
  // A starter that reports failure leaves no job running and opens the failure window with the
  // generic text, closing the others.
  start_update_check(update, [](std::function<void()>) { return false; });
  EXPECT_FALSE(update.job.running());
  EXPECT_EQ(update.message, "Update check failed");
  EXPECT_TRUE(update.show_failed);
  EXPECT_FALSE(update.show_up_to_date);
}

struct PollCase {
  const char* name;
  std::optional<UpdateOutcome> sent; // none: the worker ends without sending
  bool available;
  bool up_to_date;
  bool failed;
  std::optional<std::string> message;
};

TEST(ShowUpdateOutcome, TurnsTheMessageIntoOneWindow) {
  const PollCase cases[] = {
      {"newer", UpdateInfo{"1.5.0", "https://d/x", std::nullopt, std::nullopt}, true, false, false, "old"},
      {"same", UpdateInfo{"1.4.2", "https://d/x", std::nullopt, std::nullopt}, false, true, false, "old"},
      {"failure", std::string("Update check failed: HTTP 404 Not Found"), false, false, true,
       "Update check failed: HTTP 404 Not Found"},
      {"worker gone", std::nullopt, false, false, true, "Update check failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateState update;
    update.message = "old";
    update.version = "0.9";
    update.download_url = "https://old/";
    auto [sender, receiver] = gui::make_channel<UpdateOutcome>();
    update.job.watch(std::move(receiver), [&update](gui::Polled<UpdateOutcome> outcome) {
      show_update_outcome(update, std::move(outcome));
    });

    // Before anything is sent, poll reports no change and the job stays running.
    EXPECT_FALSE(update.job.poll()); // nothing has come: nothing changes
    EXPECT_TRUE(update.job.running());

    // The sender is moved into the thread and destroyed there, so each case ends in either a send
    // or a bare disconnect before the next poll.
    std::thread([s = std::move(sender), sent = c.sent]() mutable {
      if (sent) {
        s.send(std::move(*sent));
      }
    }).join();
    EXPECT_TRUE(update.job.poll()); // a window opens: the frame shows it
    EXPECT_FALSE(update.job.running());
    EXPECT_EQ(update.show_available, c.available);
    EXPECT_EQ(update.show_up_to_date, c.up_to_date);
    EXPECT_EQ(update.show_failed, c.failed);
    // The message changes only on failure or disconnect; for an UpdateInfo it keeps its old value.
    EXPECT_EQ(update.message, c.message);
    const auto* info = c.sent ? std::get_if<UpdateInfo>(&*c.sent) : nullptr;
    // Version and download URL change only for a received UpdateInfo; otherwise the old values
    // stay.
    EXPECT_EQ(update.version, info ? info->version : "0.9");
    EXPECT_EQ(update.download_url, info ? info->download_url : "https://old/");
  }
}

TEST(AnswerUpdate, YesOpensTheAddressAndEitherAnswerCloses) {
  UpdateState update;
  update.download_url = "https://downloads.example/corvane 1.5.0.msi";
  std::vector<std::string> opened;
  // An opener that always fails and records each address it was handed.
  const UrlOpener failing = [&](std::string_view url) -> Result<void> {
    opened.emplace_back(url);
    return fail("xdg-open failed: No such file or directory");
  };
  update.show_available = true;
  // UpdateAnswer::none leaves the window open and opens nothing.
  answer_update(update, UpdateAnswer::none, failing);
  EXPECT_TRUE(update.show_available);
  answer_update(update, UpdateAnswer::yes, failing);
  EXPECT_FALSE(update.show_available);
  // A failing opener does not open the failure window.
  EXPECT_FALSE(update.show_failed);
  update.show_available = true;
  answer_update(update, UpdateAnswer::no, failing);
  EXPECT_FALSE(update.show_available);
  // Only the yes answer reached the opener, with the address passed through unchanged, space
  // included.
  EXPECT_EQ(opened, std::vector<std::string>{"https://downloads.example/corvane 1.5.0.msi"});
}

} // namespace
} // namespace cti::update
