#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "enrich/provider.hpp"
#include "net/http_client.hpp"

// Indicator lookups at the URLhaus API, version 1: URLs, hosts and payload hashes.
namespace cti::enrich {

// The API root when URLHAUS_BASE does not name another.
inline constexpr std::string_view k_urlhaus_default_base = "https://urlhaus-api.abuse.ch";

// The answer of the URL endpoint.
struct UrlResp {
  std::string query_status;
  std::optional<std::string> url_status;
  std::optional<std::string> date_added;
  std::optional<std::string> host;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> urlhaus_reference;
};

// The answer of the host endpoint.
struct HostResp {
  std::string query_status;
  std::optional<std::string> firstseen;
  std::optional<std::uint64_t> url_count;
  std::optional<std::string> urlhaus_reference;
  std::optional<std::vector<std::string>> tags;
};

// The answer of the payload endpoint.
struct PayloadResp {
  std::string query_status;
  std::optional<std::string> md5_hash;
  std::optional<std::string> sha256_hash;
  std::optional<std::string> firstseen;
  std::optional<std::string> lastseen;
  std::optional<std::string> file_type;
  std::optional<std::string> signature;
  std::optional<std::uint64_t> url_count;
  std::optional<std::string> urlhaus_download;
};

// Strict readers of the three answers: unknown members are skipped, a listed member that is
// missing or null is none, and a member given twice, a value of the wrong type or a missing
// `query_status` fails with the reader's error (line and column). `url_count` is a whole
// number or a text of decimal digits with an optional "+" (see `read_num_or_str`).
Result<UrlResp> read_url_resp(std::string text);
Result<HostResp> read_host_resp(std::string text);
Result<PayloadResp> read_payload_resp(std::string text);

// What a URLhaus answer contributes when its `query_status` is "ok".
EnrichResult to_result(const UrlResp& answer);
EnrichResult to_result(const HostResp& answer);
EnrichResult to_result(const PayloadResp& answer);

struct UrlhausSettings {
  std::string key;  // sent as held; blank means every lookup is skipped
  std::string base; // the API root, used unchanged
  // For the whole request, so a server that stops answering cannot hold the run.
  std::chrono::milliseconds timeout;
};

// The URLhaus service; one HTTP client serves every lookup of a run.
class UrlhausProvider final : public EnrichProvider {
public:
  static Result<UrlhausProvider> create(UrlhausSettings settings);

  EnrichOutcome lookup(const std::string& value, const std::string& type, Notes& notes) const override;
  std::string_view name() const override { return "urlhaus"; }

private:
  UrlhausProvider(UrlhausSettings settings, net::HttpClient client)
      : settings_(std::move(settings)), client_(std::move(client)) {}

  UrlhausSettings settings_;
  net::HttpClient client_;
};

// A provider with `settings`; without a key it writes its notice line to `err`.
Result<UrlhausProvider> urlhaus_config(UrlhausSettings settings, std::ostream& err);

} // namespace cti::enrich
