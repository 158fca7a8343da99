#include "twitter/posts.hpp"

#include <sstream>

#include <fmt/format.h>

#include "ioc/extract.hpp"
#include "store/item_lookup.hpp"
#include "twitter/x_api.hpp"

namespace cti::twitter {

namespace {

constexpr std::string_view k_insert_post = R"sql(
INSERT INTO items(source, source_url, item_url, title, author, published_at, first_seen_at, is_junk, country,
                  confidence)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0, ?8, ?9)
)sql";
constexpr std::string_view k_write_checkpoint = R"sql(
INSERT INTO twitter_checkpoints(label, since_id) VALUES (?1, ?2)
ON CONFLICT(label) DO UPDATE SET since_id = excluded.since_id
)sql";

std::string string_member(const nlohmann::json& object, const char* name) {
  const nlohmann::json* value = json_member(&object, name);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// The fields of a post that its item takes.
struct Post {
  std::string id;
  std::string text;
  std::string author_id;
  std::string created_at;
};

// The error of a step that the disk or the file refused; none for any other failure.
std::optional<Error> storage_fault(const Error& error) {
  return error.fault == Fault::storage ? std::optional<Error>(error) : std::nullopt;
}

// True when the post is stored now (not before, and its transaction committed). Fails only when
// the disk or the file refused a write, which no later post could escape either.
Result<bool> store_post(db::Db& db, std::string_view label, const Post& post, const std::string& first_seen,
                        ingest::Lines& lines) {
  const std::string item_url = fmt::format("{}/i/web/status/{}", k_web_root, post.id);
  // A failed lookup counts as no item: the insert then settles it.
  if (const auto stored = store::find_item_id(db, item_url); stored && *stored) {
    return false;
  }
  auto tx = db::Tx::begin_immediate(db);
  if (!tx) {
    if (auto fault = storage_fault(tx.error())) {
      return tl::unexpected(std::move(*fault));
    }
    return false;
  }
  // A failed insert (another task stored the post meanwhile) is rolled back with the transaction.
  if (auto inserted = db.execute(k_insert_post, label, k_web_root, item_url, post_title(post.text), post.author_id,
                                 post.created_at, first_seen, "", "Medium");
      !inserted) {
    if (auto fault = storage_fault(inserted.error())) {
      return tl::unexpected(std::move(*fault));
    }
    return false;
  }
  std::ostringstream report;
  TRY(ioc::extract_and_store_iocs(db, db.last_insert_rowid(), post.text, first_seen, report));
  lines.err_each(report.str());
  if (auto committed = tx->commit(); !committed) {
    if (auto fault = storage_fault(committed.error())) {
      return tl::unexpected(std::move(*fault));
    }
    lines.err(fmt::format("[!] Twitter {}: post {} not stored: {}", label, post.id, committed.error().message));
    return false;
  }
  return true;
}

} // namespace

const nlohmann::json* json_member(const nlohmann::json* value, const char* name) {
  if (value == nullptr || !value->is_object()) {
    return nullptr;
  }
  const auto it = value->find(name);
  return it != value->end() ? &*it : nullptr;
}

std::string post_title(std::string_view text) {
  const auto end = text.find('\n');
  if (end == std::string_view::npos) {
    return std::string(text);
  }
  std::string_view line = text.substr(0, end);
  if (line.ends_with('\r')) {
    line.remove_suffix(1);
  }
  return std::string(line);
}

Result<std::size_t> store_posts(db::Db& db, std::string_view label, const nlohmann::json& data,
                                const std::function<std::string()>& first_seen, ingest::Lines& lines) {
  std::size_t stored = 0;
  for (const nlohmann::json& element : data) {
    Post post{string_member(element, "id"), string_member(element, "text"), string_member(element, "author_id"),
              string_member(element, "created_at")};
    if (post.id.empty() || post.text.empty()) {
      continue;
    }
    TRY_ASSIGN(const bool now_stored, store_post(db, label, post, first_seen(), lines));
    if (now_stored) {
      ++stored;
    }
  }
  return stored;
}

Result<void> write_checkpoint(db::Db& db, std::string_view label, std::string_view since_id) {
  TRY(db.execute(k_write_checkpoint, label, since_id));
  return {};
}

} // namespace cti::twitter
