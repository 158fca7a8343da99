#pragma once

#include <cstdint>
#include <string>

#include "ingest/lines.hpp"
#include "ingest/storage_failure.hpp"
#include "net/http_client.hpp"
#include "twitter/x_api.hpp"

// The per-label tasks of the X commands. Each opens its own connection and reports by the lines
// it prints; only a write that the disk or the file refused fails the command (`storage`).
namespace cti::twitter {

// What every task of one run shares.
struct TaskShared {
  const net::HttpClient& client;
  std::string api_base;
  std::string bearer;
  std::string db_path; // the run's database
  ingest::Lines& lines;
  RetryWaits waits;
  ingest::StorageFailure& storage;
};

// One recent search: `label` ("twitter:#tag" or "twitter:@account") becomes the items' source.
struct SearchJob {
  std::string label;
  std::string query;
  std::uint8_t max_results = 50;
};

// Sends one recent search and stores the posts of its answer; prints "[+] Twitter <label>: <n>
// tweets stored", n counting every post of the answer.
void twitter_search_recent(const TaskShared& shared, const SearchJob& job);

// One user's timeline.
struct UserJob {
  std::string user;
  std::uint8_t max_results = 5;
  bool exclude_retweets = true;
  bool exclude_replies = true;
};

// Finds the user's id (cached in the database, else looked up), asks for the posts newer than
// the user's checkpoint with retries, stores them, moves the checkpoint to the answer's newest
// id and prints "[+] Twitter @<user>: <n> tweets stored".
void twitter_user_timelines(const TaskShared& shared, const UserJob& job);

} // namespace cti::twitter
