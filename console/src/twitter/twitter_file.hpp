#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

// The X settings file (twitter.yaml by default) and the bearer token of the X commands.
namespace cti::twitter {

// The keys of the settings file that the X commands read. A key whose value is of another kind
// than listed stays absent; other keys are ignored.
struct TwitterFile {
  std::vector<std::string> hashtags; // text elements of the `hashtags` sequence, in order
  std::vector<std::string> accounts; // the same of `accounts`
  std::vector<std::string> users;    // the same of `users`
  std::optional<std::string> lang;
  std::optional<std::uint8_t> max_results; // a non-negative integer; above 255 counts as 255
  std::optional<std::string> bearer;
  std::optional<bool> exclude_retweets;
  std::optional<bool> exclude_replies;

  bool operator==(const TwitterFile&) const = default;
};

// Reads `text` as one YAML document. Scalars are typed as YAML reads them plainly: a quoted
// value is text, so a quoted number is no number; a tag does not change the value it tags.
// A top level that is not a mapping leaves every key absent. Fails on a YAML error or a
// top-level key given twice.
Result<TwitterFile> parse_twitter_file(std::string_view text);

// The settings file at `path` (relative to the working folder), which must be UTF-8.
Result<TwitterFile> read_twitter_file(const std::filesystem::path& path);

// The `--bearer` value when given (even empty), else the file's `bearer`, else none.
std::optional<std::string> twitter_bearer(const std::optional<std::string>& option, const TwitterFile& file);

// The token the X commands send: `twitter_bearer`, else `env_bearer` (TWITTER_BEARER, even
// empty). Fails with "Twitter Bearer token not provided" when there is none, and when the token
// holds a CR, LF or NUL, which would break the request's header lines.
Result<std::string> settle_bearer(const std::optional<std::string>& option, const TwitterFile& file,
                                  const std::optional<std::string>& env_bearer);

} // namespace cti::twitter
