#include "twitter/tasks.hpp"

#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/schema.hpp"
#include "store/twitter_state.hpp"
#include "twitter/posts.hpp"
#include "util/bounded_json.hpp"
#include "util/time.hpp"

namespace cti::twitter {

namespace {

using nlohmann::json;

// The JSON document of an answer to a request for `user`; none, with the reason printed, when
// the body is no JSON.
std::optional<json> decode(const net::Response& response, const TaskShared& shared, const std::string& user) {
  auto document = cti::json::parse_bounded(response.body);
  if (!document) {
    shared.lines.err(fmt::format("[twitter] {} json: {}", user, document.error().message));
    return std::nullopt;
  }
  return std::move(*document);
}

// The user id of `user`: the cached one when it is a number, else the one the API gives, which
// is then cached. Ids go into request paths, so only digits are taken from either. None, with
// the reason printed, when the lookup fails.
std::optional<std::string> resolve_user_id(const TaskShared& shared, db::Db& db, const std::string& user) {
  if (auto cached = store::lookup_twitter_user_id(db, user); cached && *cached && is_user_id(**cached)) {
    return **cached;
  }
  const auto response = get_with_bearer(shared.client, user_lookup_url(shared.api_base, user), shared.bearer);
  if (!response) {
    shared.lines.err(fmt::format("[twitter] {}: {}", user, response.error().message));
    return std::nullopt;
  }
  if (!response->is_success()) {
    shared.lines.err(fmt::format("[twitter] {}: resolve id failed {} {}", user, net::status_text(response->status),
                                 response->text()));
    return std::nullopt;
  }
  const std::optional<json> answer = decode(*response, shared, user);
  if (!answer) {
    return std::nullopt;
  }
  const json* id = json_member(json_member(&*answer, "data"), "id");
  if (id == nullptr || !id->is_string() || !is_user_id(id->get_ref<const std::string&>())) {
    shared.lines.err(fmt::format("[twitter] {}: no id in response", user));
    return std::nullopt;
  }
  (void)store::cache_twitter_user(db, user, id->get_ref<const std::string&>());
  return id->get<std::string>();
}

// Gives `db` the main schema. A failure is printed and the task goes on: the start-up created
// the tables already, so the posts are still worth storing.
void set_up_schema(const TaskShared& shared, db::Db& db) {
  if (auto schema = db::init_schema(db); !schema) {
    shared.lines.err(fmt::format("[twitter] schema setup failed for {}: {}", shared.db_path, schema.error().message));
  }
}

} // namespace

void twitter_search_recent(const TaskShared& shared, const SearchJob& job) {
  if (shared.storage.happened()) {
    return; // nothing more can be stored
  }
  const auto response =
      get_with_bearer(shared.client, search_url(shared.api_base, job.query, job.max_results), shared.bearer);
  if (!response) {
    shared.lines.err(fmt::format("[!] Twitter {}: {}", job.label, response.error().message));
    return;
  }
  if (!response->is_success()) {
    shared.lines.err(fmt::format("[!] Twitter {}: HTTP {}", job.label, net::status_text(response->status)));
    return;
  }
  // A body that does not decode counts as an answer without posts.
  const json answer = cti::json::parse_bounded(response->body).value_or(json());
  const json* data = json_member(&answer, "data");
  if (data == nullptr || !data->is_array()) {
    shared.lines.err(fmt::format("[!] Twitter {}: no data", job.label));
    return;
  }
  auto db = db::Db::open(shared.db_path);
  if (!db) {
    return;
  }
  set_up_schema(shared, *db);
  const auto stored = store_posts(
      *db, job.label, *data, [] { return time::now_rfc3339(); }, shared.lines);
  if (!stored) {
    shared.storage.note(stored.error());
    return;
  }
  shared.lines.out(fmt::format("[+] Twitter {}: {} tweets stored", job.label, *stored));
}

void twitter_user_timelines(const TaskShared& shared, const UserJob& job) {
  if (shared.storage.happened()) {
    return; // nothing more can be stored
  }
  auto db = db::Db::open(shared.db_path);
  if (!db) {
    shared.lines.err(fmt::format("[twitter] db open err: {}", db.error().message));
    return;
  }
  set_up_schema(shared, *db);
  const std::optional<std::string> user_id = resolve_user_id(shared, *db, job.user);
  if (!user_id) {
    return;
  }
  const std::string label = "twitter:@" + job.user;
  auto checkpoint = store::get_twitter_checkpoint(*db, label);
  const TimelineQuery query{*user_id, job.max_results, job.exclude_retweets, job.exclude_replies,
                            checkpoint ? *checkpoint : std::nullopt};
  const auto response =
      get_with_retry(shared.client, timeline_url(shared.api_base, query), shared.bearer, shared.lines, shared.waits);
  if (!response) {
    shared.lines.err(fmt::format("[twitter] {}: {}", job.user, response.error().message));
    return;
  }
  const std::optional<json> answer = decode(*response, shared, job.user);
  if (!answer) {
    return;
  }
  const json no_posts = json::array();
  const json* data = json_member(&*answer, "data");
  if (data == nullptr || !data->is_array()) {
    data = &no_posts;
  }
  const json* newest_id = json_member(json_member(&*answer, "meta"), "newest_id");
  std::string first_seen = time::now_rfc3339();
  const auto stored = store_posts(
      *db, label, *data, [&] { return first_seen; }, shared.lines);
  if (!stored) {
    shared.storage.note(stored.error()); // and the checkpoint stays, so that the posts are asked for again
    return;
  }
  if (newest_id != nullptr && newest_id->is_string()) {
    (void)write_checkpoint(*db, label, newest_id->get_ref<const std::string&>());
  }
  shared.lines.out(fmt::format("[+] Twitter @{}: {} tweets stored", job.user, *stored));
}

} // namespace cti::twitter
