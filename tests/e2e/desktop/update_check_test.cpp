#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include <sys/stat.h>

#include "db/db.hpp"
#include "db/schema.hpp"
#include "desktop_sandbox.hpp"
#include "http_stub.hpp"
#include "sandbox.hpp"
#include "x11_window.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace cti::test {
namespace {

// High Contrast: its window fill differs from the panels, its text is white.
constexpr std::uint32_t k_update_panel = 0x0A0A0A;
constexpr std::uint32_t k_window_fill = 0x141414;
constexpr std::uint32_t k_update_window_title = 0x294A7A;

// The release server of the program built for this test, on a port the system gives it.
class ReleaseServer {
public:
  ReleaseServer() {
    stub_.server().Get("/releases/latest.json", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      requests_.push_back(req);
      changed_.notify_all();
      changed_.wait(lock, [&] { return !hold_; });
      res.status = status_;
      res.set_content(body_, "application/json");
    });
    stub_.start();
  }
  ~ReleaseServer() { release(); }

  std::string base_url() const { return stub_.url(""); }

  void answer(int status, std::string body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
  }
  // Requests wait for release() before they are answered.
  void hold() {
    std::lock_guard lock(mutex_);
    hold_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    hold_ = false;
    changed_.notify_all();
  }
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
  }
  std::vector<httplib::Request> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<httplib::Request> requests_;
  int status_ = 200;
  std::string body_;
  bool hold_ = false;
  HttpStub stub_; // last: stopped, its handlers done, before the state they use goes
};

// An outcome window as the screen shows it: the title bar's extent, the body's bottom edge, the
// rows of text and buttons (top and bottom of each band of drawn rows) and the buttons of the
// last band (left and right).
struct OutcomeWindow {
  int left = 0;
  int right = 0;
  int title_top = 0;
  int body_top = 0;
  int bottom = 0;
  std::vector<std::pair<int, int>> bands;
  std::vector<std::pair<int, int>> buttons;

  bool operator==(const OutcomeWindow&) const = default;
  int centre_x() const { return (left + right) / 2; }
  int centre_y() const { return (title_top + bottom) / 2; }
};

std::optional<OutcomeWindow> find_outcome_window(const Capture& image) {
  OutcomeWindow w{image.width, -1, image.height, -1, -1, {}, {}};
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      if (image.at(x, y) == k_update_window_title) {
        w.left = std::min(w.left, x);
        w.right = std::max(w.right, x);
        w.title_top = std::min(w.title_top, y);
        w.body_top = std::max(w.body_top, y + 1);
      }
    }
  }
  if (w.right < 0) {
    return std::nullopt;
  }
  // Inside the left padding the body is window fill down to the border.
  for (int y = w.body_top; y < image.height && image.at(w.left + 3, y) == k_window_fill; ++y) {
    w.bottom = y;
  }
  const auto drawn = [&](int y, int x) { return image.at(x, y) != k_window_fill; };
  for (int y = w.body_top + 1; y <= w.bottom; ++y) {
    bool any = false;
    for (int x = w.left + 6; x <= w.right - 6 && !any; ++x) {
      any = drawn(y, x);
    }
    if (any && (w.bands.empty() || w.bands.back().second != y - 1)) {
      w.bands.emplace_back(y, y);
    } else if (any) {
      w.bands.back().second = y;
    }
  }
  if (!w.bands.empty()) {
    const int y = (w.bands.back().first + w.bands.back().second) / 2;
    for (int x = w.left + 6; x <= w.right - 6; ++x) {
      if (drawn(y, x) && (w.buttons.empty() || w.buttons.back().second != x - 1)) {
        w.buttons.emplace_back(x, x);
      } else if (drawn(y, x)) {
        w.buttons.back().second = x;
      }
    }
  }
  return w;
}

class UpdateCheckProgram : public ::testing::Test {
protected:
  UpdateCheckProgram()
      : box_(SandboxOptions{
            .program = "corvane-ti-ui-loopback", .program_dir = CTI_TEST_PROGRAM_DIR, .with_config = false}) {}

  void SetUp() override {
    CTI_REQUIRE_DISPLAY(x11_);
    auto db = db::Db::open((work_.path() / "ti.db").string());
    ASSERT_TRUE(db && db::init_schema(*db));
    ASSERT_TRUE(db->exec("INSERT INTO app_settings (key, value) VALUES ('theme', 'High Contrast')"));
    // The browser opener records its arguments, one a line, after their count.
    fs::create_directories(work_.path() / "bin");
    const fs::path opener = work_.path() / "bin" / "xdg-open";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" << opened_log().string() << "\"\n";
    fs::permissions(opener, fs::perms::owner_all);

    auto env = display_env();
    // A build of its own: its atlas is kept apart, or each program would replace the other's.
    env["XDG_CACHE_HOME"] = CTI_E2E_OUTPUT_DIR "/cache-loopback";
    env["PATH"] = (work_.path() / "bin").string() + ":/usr/bin:/bin";
    program_ = box_.start({server_.base_url()}, env, work_.path(), work_.path() / "ui.log");
    window_ = x11_.wait_for_window("Corvane CTI", 20s);
    ASSERT_TRUE(window_) << read_text(work_.path() / "ui.log");
    ASSERT_TRUE(x11_.wait_for_pixel(*window_, 2, 2, k_update_panel, 20s));
    x11_.redraw(*window_);
    before_menu_ = x11_.capture(*window_);
  }

  void TearDown() override {
    if (window_) {
      x11_.request_close(*window_);
      EXPECT_EQ(program_->wait_exit(10s), 0);
    }
  }

  fs::path opened_log() const { return work_.path() / "opened.txt"; }

  // "⚙", then its first entry, "Check for updates".
  void check_for_updates() {
    // Right to left along the top bar: "?", a gap, then "⚙".
    constexpr int bar_y = 14;
    int x = before_menu_.width - 1;
    for (const bool button : {false, true, false, true}) {
      while (x > 0 && (before_menu_.at(x, bar_y) != k_update_panel) != button) {
        --x;
      }
    }
    const int gear_right = x;
    x11_.click(*window_, gear_right - 6, bar_y);
    // The menu opens below the button, right-aligned with it.
    const int column = gear_right - 4;
    int popup_top = 0;
    for (int attempt = 0; attempt < 50 && popup_top == 0; ++attempt) {
      if (attempt > 0) {
        x11_.wait_for_frames(*window_, 1, 100ms);
      }
      const Capture menu = x11_.capture(*window_);
      for (int y = bar_y; y < 80 && popup_top == 0; ++y) {
        if (before_menu_.at(column, y) == k_update_panel && menu.at(column, y) != k_update_panel) {
          popup_top = y;
        }
      }
    }
    ASSERT_GT(popup_top, 0) << "the menu did not open";
    x11_.click(*window_, gear_right - 30, popup_top + 16);
  }

  // The outcome window once it has appeared and kept its size while the program drew afresh
  // (ImGui sizes a new window in its second frame).
  std::optional<OutcomeWindow> wait_for_outcome_window(Capture* shot = nullptr) {
    for (const auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
      const auto found = find_outcome_window(x11_.capture(*window_));
      if (!found) {
        x11_.wait_for_frames(*window_, 1, 100ms);
        continue;
      }
      x11_.redraw(*window_);
      Capture image = x11_.capture(*window_);
      auto settled = find_outcome_window(image);
      if (settled && *settled == *found) {
        if (shot) {
          *shot = std::move(image);
        }
        return settled;
      }
    }
    return std::nullopt;
  }

  bool wait_until_closed() {
    for (const auto deadline = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < deadline;) {
      x11_.wait_for_frames(*window_, 1, 100ms);
      if (!find_outcome_window(x11_.capture(*window_))) {
        return true;
      }
    }
    return false;
  }

  // Kept in the build folder for a look at what the window showed.
  static void save_shot(const Capture& shot, const std::string& name) {
    const fs::path dir = fs::path(CTI_E2E_OUTPUT_DIR) / "update_check";
    fs::create_directories(dir);
    shot.save_png((dir / name).string());
  }

  void press(const OutcomeWindow& w, std::size_t button) {
    const auto [left, right] = w.buttons.at(button);
    x11_.click(*window_, (left + right) / 2, (w.bands.back().first + w.bands.back().second) / 2);
  }

  X11Session x11_;
  ReleaseServer server_;
  Sandbox box_;
  TempDir work_;
  std::unique_ptr<Background> program_;
  std::optional<unsigned long> window_;
  Capture before_menu_;
};

TEST_F(UpdateCheckProgram, OffersANewerReleaseAndOpensItsAddress) {
  const std::string download = "https://downloads.example/corvane/1.5.0/setup.msi?channel=stable&lang=en";
  server_.answer(200, R"({"version":"1.5.0","download_url":")" + download + R"(","notes":null})");
  check_for_updates();
  Capture shot;
  const auto w = wait_for_outcome_window(&shot);
  ASSERT_TRUE(w) << "no window";
  save_shot(shot, "update_available.png");

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/releases/latest.json");
  EXPECT_EQ(requests[0].get_header_value("User-Agent"), "Mozilla/5.0 (Windows NT 10.0; Win64; x64) CorvaneCTI/1.4");
  EXPECT_EQ(requests[0].get_header_value("Accept"), "application/json,text/plain,*/*");

  // Centred; four lines of text with a gap after the first and the third, then a wider gap
  // and "Yes" and "No".
  EXPECT_NEAR(w->centre_x(), shot.width / 2, 2);
  EXPECT_NEAR(w->centre_y(), shot.height / 2, 2);
  ASSERT_EQ(w->bands.size(), 5u);
  const auto gap = [&](std::size_t i) { return w->bands[i + 1].first - w->bands[i].second; };
  EXPECT_GE(gap(0), gap(1) + 5);
  EXPECT_GE(gap(2), gap(1) + 5);
  EXPECT_GE(gap(3), gap(1) + 5);
  ASSERT_EQ(w->buttons.size(), 2u);

  press(*w, 0);
  EXPECT_TRUE(wait_until_closed());
  for (int attempt = 0; attempt < 500 && read_text(opened_log()).empty(); ++attempt) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(read_text(opened_log()), "1\n" + download + "\n");
}

TEST_F(UpdateCheckProgram, TheSameVersionAndFailuresOpenOneButtonWindows) {
  const struct {
    int status;
    std::string body;
    const char* shot;
  } answers[] = {
      // "You are up to date (1.4.2)"
      {200, R"({"version":"1.4.2","download_url":"https://downloads.example/x.msi"})", "up_to_date.png"},
      // "Update check failed: HTTP 404 Not Found"
      {404, "", "failed_404.png"},
      // "Invalid update response: error decoding response body"
      {200, R"({"version":"1.5.0"})", "failed_no_download_url.png"},
  };
  std::vector<int> widths;
  for (const auto& answer : answers) {
    SCOPED_TRACE(answer.shot);
    server_.answer(answer.status, answer.body);
    check_for_updates();
    Capture shot;
    const auto w = wait_for_outcome_window(&shot);
    ASSERT_TRUE(w) << "no window";
    save_shot(shot, answer.shot);
    EXPECT_EQ(w->bands.size(), 2u);
    ASSERT_EQ(w->buttons.size(), 1u);
    widths.push_back(w->right - w->left);
    press(*w, 0);
    EXPECT_TRUE(wait_until_closed());
  }
  // Each message is longer than the one before it.
  EXPECT_LT(widths[0], widths[1]);
  EXPECT_LT(widths[1], widths[2]);
  EXPECT_EQ(server_.requests().size(), 3u);
  EXPECT_FALSE(fs::exists(opened_log()));
}

TEST_F(UpdateCheckProgram, ASecondRequestWhileOneIsPendingSendsNothing) {
  server_.answer(200, R"({"version":"1.4.2","download_url":"https://downloads.example/x.msi"})");
  server_.hold();
  check_for_updates();
  ASSERT_TRUE(server_.wait_for_requests(1, 10s));
  check_for_updates();
  // The click has been read (`click` returns after its frames); a request it started would be
  // on its way within a few frames more.
  x11_.wait_for_frames(*window_, 3, 2s);
  EXPECT_FALSE(server_.wait_for_requests(2, 300ms));
  server_.release();
  const auto w = wait_for_outcome_window();
  ASSERT_TRUE(w) << "no window";
  EXPECT_EQ(w->buttons.size(), 1u);
  EXPECT_EQ(server_.requests().size(), 1u);
}

} // namespace
} // namespace cti::test
