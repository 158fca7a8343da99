#include "ingest/feed_task.hpp"

#include <deque>
#include <memory>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "db/db.hpp"
#include "db/schema.hpp"
#include "extractor/unit42.hpp"
#include "feeds/feed_fetch.hpp"
#include "ingest/item_analysis.hpp"
#include "ingest/item_writer.hpp"
#include "ioc/extract.hpp"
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

// How many of a task's entries may wait for their write while it works on the next one. The
// writes of all tasks go through one connection, one turn at a time: while a turn is written,
// the others' entries gather for the next, whose commit writes the pages they share once. An
// entry's rows go to some 70 pages spread over the value indexes, and the more entries a turn
// holds, the more of those pages they share: with eight ahead, a turn of a busy run writes about
// half the log pages per entry that it does with two, at a few MB more of entries held.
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
    // Each entry's write is handed to its turn, and the task goes on with its next entries while
    // the write waits; the outcomes are taken in the entries' order.
    std::deque<std::unique_ptr<EntryWrite>> handed;
    for (const feeds::FeedEntry& entry : feed->entries) {
      if (window_ && !in_window(entry, *window_)) {
        continue;
      }
      if (auto work = hand_entry(*db, label, entry)) {
        handed.push_back(std::move(work));
      }
      if (handed.size() > k_writes_ahead) {
        finish_entry(*handed.front());
        handed.pop_front();
      }
    }
    for (const auto& work : handed) {
      finish_entry(*work);
    }
    run_.lines.out(fmt::format("{}{}", voice_.prefix, label));
  }

private:
  // An entry's write handed to its turn, with what the write reads until it has ended.
  struct EntryWrite {
    Result<FeedItem> prepared;
    ItemAnalysis analysis;
    tagging::ScannedItemText tags;
    std::string link;
    std::optional<ItemWrite> write;
    std::optional<HandedItem> handed; // last: it is ended before the rest goes
  };

  // Fetches the entry's article, analyses it and hands its write to its turn; none when the
  // entry has no link or its page could not be fetched.
  std::unique_ptr<EntryWrite> hand_entry(db::Db& db, const std::string& label, const feeds::FeedEntry& entry) {
    const auto link = feeds::entry_link(entry);
    if (!link) {
      run_.lines.err(fmt::format("[!] entry without link in {}", task_.feed_url));
      return nullptr;
    }
    const auto page = fetch_entry_page(run_.client, *link, run_.lines, run_.waits);
    if (!page) {
      return nullptr;
    }
    const extractor::ArticleBody texts =
        sites::feed_page_texts(*page, *link, extractor::fetcher_of(run_.client),
                               window_ ? sites::ArticleTextMode::feed_window : sites::ArticleTextMode::feed);
    const std::string& content = texts.text;

    // Everything is found before the write lock is taken: the item's indicators, what the
    // analysers find in the article text, and the CVE and family tags of the text a new item
    // holds (its title, no summary yet, the article text).
    auto work = std::make_unique<EntryWrite>();
    EntryWrite& w = *work;
    w.prepared = prepare_feed_item(db, label, task_.feed_url, entry, task_.sources, task_.run_start, content);
    w.analysis = analyse_text(content, texts.rule_text);
    w.tags = tagging::scan_item_text(tagging::ItemText{entry.title.value_or(""), "", content}.joined());
    w.link = *link;
    const auto upsert_failed = [this](const Error& error) {
      // An item stored by an earlier run is still analysed.
      run_.lines.err(fmt::format("{}upsert failed: {}", voice_.prefix, error.message));
    };
    w.write.emplace(ItemWrite{
        w.link,
        [this, &w](db::Db& writer) -> Result<StoredText> {
          // A new item holds the title and article text its tags were scanned from.
          return w.prepared.and_then([&](const FeedItem& item) { return upsert_feed_item(writer, item, run_.lines); })
              .map([](Upserted upserted) {
                return upserted == Upserted::new_item ? StoredText::as_scanned : StoredText::other;
              });
        },
        upsert_failed, &w.tags, &run_.turns});
    w.handed.emplace(db, *w.write, w.analysis, run_.lines);
    return work;
  }

  // Takes how the entry's write ended and reports it.
  void finish_entry(EntryWrite& work) {
    const auto written = work.handed->finish();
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

std::jthread warm_up_feed_tasks() {
  try {
    return std::jthread([] {
      try {
        constexpr std::string_view sample = "APT29 ran cmd.exe /c whoami on 203.0.113.7 and fetched "
                                            "http://example.com/a.exe (Emotet, CVE-2024-1234).";
        (void)ioc::find_article_iocs(sample);
        (void)analyse_text(sample, sample);
        (void)tagging::scan_item_text(std::string(sample));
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
