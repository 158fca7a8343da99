#include "ingest/feed_task.hpp"

#include <deque>
#include <memory>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "db/db.hpp"
#include "db/schema.hpp"
#include "extractor/html_budget.hpp"
#include "extractor/unit42.hpp"
#include "feeds/entry_link.hpp"
#include "feeds/feed_fetch.hpp"
#include "ingest/feed_entry.hpp"
#include "ingest/item_analysis.hpp"
#include "ingest/item_writer.hpp"
#include "ioc/extract.hpp"
#include "net/url.hpp"
#include "sites/article_text.hpp"
#include "tagging/tag_item.hpp"

namespace cti::ingest {

namespace {

// The texts that tell the two variants apart.
struct Voice {
  std::string_view prefix;
  std::string_view rules_failed;
};
constexpr Voice k_all_voice{"[ingest-all] ", "[rules] extraction failed item_id="};
constexpr Voice k_window_voice{"[ingest] ", "[rules] extract failed item_id="};

// How many of a task's entries may wait for their write while it works on the next one: the
// more entries a turn holds, the more index pages their rows share in its one commit.
constexpr std::size_t k_writes_ahead = 8;

bool in_window(const feeds::FeedEntry& entry, const Window& window) {
  const auto& when = entry.published ? entry.published : entry.updated;
  return when && *when >= window.start && *when < window.end;
}

class TaskRun {
public:
  TaskRun(FeedTask& task, const RunShared& run, const Voice& voice, std::optional<Window> window)
      : task_(task), run_(run), voice_(voice), window_(window) {}

  void operator()() {
    if (run_.storage.happened()) {
      return;
    }
    auto feed = feeds::fetch_and_parse(run_.client, task_.feed_url);
    if (!feed) {
      run_.lines.err(
          fmt::format("{}fetch_and_parse failed for {}: {}", voice_.prefix, task_.feed_url, with_causes(feed.error())));
      return;
    }
    const std::string label = feeds::feed_source_label(*feed, task_.feed_url);
    auto db = db::Db::open(task_.db_path);
    if (!db) {
      run_.lines.err(fmt::format("{}SQLite open failed for {}: {}", voice_.prefix, task_.db_path, db.error().message));
      return;
    }
    if (auto schema = db::init_schema(*db); !schema) {
      // The start-up created the tables already, so the entries are still worth storing.
      run_.lines.err(
          fmt::format("{}schema setup failed for {}: {}", voice_.prefix, task_.db_path, schema.error().message));
    }
    // Each entry's write is handed to its turn, and the task goes on with its next entries while
    // the write waits; the outcomes are taken in the entries' order.
    std::deque<std::unique_ptr<HandedItem>> handed;
    for (const feeds::FeedEntry& entry : feed->entries) {
      if (run_.storage.happened()) {
        break; // nothing more can be stored
      }
      if (window_ && !in_window(entry, *window_)) {
        continue;
      }
      if (auto entry_write = hand_entry(*db, label, entry)) {
        handed.push_back(std::move(entry_write));
      }
      if (handed.size() > k_writes_ahead) {
        finish_entry(*handed.front());
        handed.pop_front();
      }
    }
    for (const auto& entry_write : handed) {
      finish_entry(*entry_write);
    }
    run_.lines.out(fmt::format("{}{}", voice_.prefix, label));
  }

private:
  // Fetches the entry's article, finds what its text holds and hands the item's write to its
  // turn; none when the entry has no link or its page is to be skipped. The link is parsed here,
  // once, for every step that reads its parts.
  std::unique_ptr<HandedItem> hand_entry(db::Db& db, const std::string& label, const feeds::FeedEntry& entry) {
    const auto given = feeds::entry_link(entry);
    if (!given) {
      run_.lines.err(fmt::format("[!] entry without link in {}", task_.feed_url));
      return nullptr;
    }
    const net::ParsedUrl link(*given);
    auto page = fetch_entry_page(run_.client, link, run_.lines, run_.waits);
    if (!page) {
      return nullptr;
    }
    if (auto within = extractor::check_html_budget(*page); !within) {
      // Stored without the page's text, as after a failed fetch.
      run_.lines.err(fmt::format("[!] page not read: {} -> {}", link.text, within.error().message));
      page->clear();
    }
    const extractor::ArticleBody texts =
        sites::feed_page_texts(*page, link, extractor::fetcher_of(run_.client),
                               window_ ? sites::ArticleTextMode::feed_window : sites::ArticleTextMode::feed);
    // An item stored by an earlier run is still analysed when this one's row fails.
    EntryWrite write = entry_write(db, FeedSource{label, feed_url_, task_.sources, task_.run_start}, entry, link, texts,
                                   EntryTags::scanned);
    auto handed = std::make_unique<HandedItem>(std::move(write.item), std::move(write.analysis), run_.lines);
    run_.turns.hand(handed->turn, db, handed->writer);
    return handed;
  }

  // A failure of an item's row or of its write, which the task goes on after.
  void report_write_failure(const Error& error) {
    if (error.fault == Fault::storage) {
      run_.storage.note(error); // the run tells it once
      return;
    }
    run_.lines.err(fmt::format("{}upsert failed: {}", voice_.prefix, error.message));
  }

  // Takes how the entry's write ended and reports it.
  void finish_entry(HandedItem& handed) {
    const auto written = handed.writer.outcome(run_.turns.wait(handed.turn));
    if (!written) {
      if (written.error().fault == Fault::storage) {
        run_.storage.note(written.error());
        return;
      }
      run_.lines.err(fmt::format("{}item lookup failed: {}", voice_.prefix, written.error().message));
      return;
    }
    if (written->row_failure) {
      report_write_failure(*written->row_failure);
    }
    if (written->write_failure) {
      report_write_failure(*written->write_failure);
    }
    if (!written->item_id) {
      return;
    }
    if (!written->rules) {
      run_.lines.err(fmt::format("{}{}: {}", voice_.rules_failed, *written->item_id, written->rules.error().message));
    } else if (*written->rules > 0) {
      run_.lines.out(fmt::format("[rules] item_id={} added={}", *written->item_id, *written->rules));
    }
  }

  FeedTask& task_;
  const net::ParsedUrl feed_url_{task_.feed_url};
  const RunShared& run_;
  const Voice& voice_;
  std::optional<Window> window_;
};

} // namespace

std::jthread warm_up_feed_tasks() {
  try {
    return std::jthread([] {
      try {
        constexpr std::string_view k_sample = "APT29 ran cmd.exe /c whoami on 203.0.113.7 and fetched "
                                              "http://example.com/a.exe (Emotet, CVE-2024-1234).";
        (void)ioc::find_article_iocs(k_sample);
        (void)analyse_text(k_sample, k_sample);
        (void)tagging::scan_item_text(std::string(k_sample));
      } catch (...) { // what is not built yet, the first entry that needs it builds
      }
    });
  } catch (const std::system_error&) {
    return {};
  }
}

void ingest_all_feed_task(FeedTask task, const RunShared& run) { TaskRun(task, run, k_all_voice, std::nullopt)(); }

void ingest_window_feed_task(FeedTask task, Window window, const RunShared& run) {
  TaskRun(task, run, k_window_voice, window)();
}

} // namespace cti::ingest
