#include "ingest/feed_task.hpp"

#include <optional>

#include <fmt/format.h>

#include "db/db.hpp"
#include "db/schema.hpp"
#include "extractor/unit42.hpp"
#include "feeds/feed_fetch.hpp"
#include "ingest/item_analysis.hpp"
#include "ingest/item_writer.hpp"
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

bool in_window(const feeds::FeedEntry& entry, const Window& window) {
  const auto& when = entry.published ? entry.published : entry.updated;
  return when && *when >= window.start && *when < window.end;
}

class TaskRun {
public:
  TaskRun(FeedTask& task, const RunShared& run, const Voice& voice, std::optional<Window> window)
      : task_(task), run_(run), voice_(voice), window_(window) {}

  void operator()() {
    auto feed = feeds::fetch_and_parse(run_.client, task_.feed_url);
    if (!feed) {
      run_.lines.err(
          fmt::format("{}fetch_and_parse failed for {}: {}", voice_.prefix, task_.feed_url, feed.error().message));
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
    for (const feeds::FeedEntry& entry : feed->entries) {
      if (window_ && !in_window(entry, *window_)) {
        continue;
      }
      ingest_entry(*db, label, entry);
    }
    run_.lines.out(fmt::format("{}{}", voice_.prefix, label));
  }

private:
  void ingest_entry(db::Db& db, const std::string& label, const feeds::FeedEntry& entry) {
    const auto link = feeds::entry_link(entry);
    if (!link) {
      run_.lines.err(fmt::format("[!] entry without link in {}", task_.feed_url));
      return;
    }
    const auto page = fetch_entry_page(run_.client, *link, run_.lines, run_.waits);
    if (!page) {
      return;
    }
    const std::string content =
        sites::choose_article_text(*page, *link, extractor::fetcher_of(run_.client),
                                   window_ ? sites::ArticleTextMode::feed_window : sites::ArticleTextMode::feed);

    // Everything is found before the write lock is taken: the item's indicators, what the
    // analysers find in the article text, and the CVE and family tags of the text a new item
    // holds (its title, no summary yet, the article text).
    const auto prepared = prepare_feed_item(db, label, task_.feed_url, entry, task_.sources, task_.run_start, content);
    const ItemAnalysis analysis = analyse_text(content, content);
    const tagging::ScannedItemText tags =
        tagging::scan_item_text(tagging::ItemText{entry.title.value_or(""), "", content}.joined());

    const auto upsert_failed = [&](const Error& error) {
      // An item stored by an earlier run is still analysed.
      run_.lines.err(fmt::format("{}upsert failed: {}", voice_.prefix, error.message));
    };
    const ItemWrite write{*link,
                          [&](db::Db& writer) -> Result<void> {
                            return prepared.and_then(
                                [&](const FeedItem& item) { return upsert_feed_item(writer, item, run_.lines); });
                          },
                          upsert_failed, &tags, &run_.turns};
    const auto written = write_item(db, write, analysis, run_.lines);
    if (!written) {
      run_.lines.err(fmt::format("{}item lookup failed: {}", voice_.prefix, written.error().message));
      return;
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
  const RunShared& run_;
  const Voice& voice_;
  std::optional<Window> window_;
};

} // namespace

void ingest_all_feed_task(FeedTask task, const RunShared& run) { TaskRun(task, run, k_all_voice, std::nullopt)(); }

void ingest_window_feed_task(FeedTask task, Window window, const RunShared& run) {
  TaskRun(task, run, k_window_voice, window)();
}

} // namespace cti::ingest
