#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <curl/curl.h>

#include "util/error.hpp"

// libcurl, loaded when the first client or URL needs it rather than when a program starts: the
// libraries it stands on cost every start their loading, and most commands fetch nothing and
// parse no URL.
namespace cti::net::curl {

// The oldest libcurl this program runs with: 7.85.0 brought the allowed protocols named as text
// (CURLOPT_PROTOCOLS_STR, CURLOPT_REDIR_PROTOCOLS_STR), which every request sets.
inline constexpr unsigned k_min_version = 0x075500;

// Refuses a libcurl whose CURLVERSION_NOW number `version_num` is older than k_min_version,
// naming its `version` text and the one needed.
Result<void> check_version(unsigned version_num, std::string_view version);

// Loads and initialises libcurl once, refusing one older than k_min_version; later calls return
// the first call's outcome. Every other function here may be called only after a load succeeded.
Result<void> load();

// The entry points this code calls, as the loaded library has them.
struct Library {
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_strerror) multi_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_strerror) url_strerror;
  decltype(&::curl_free) free;
  decltype(&::curl_easy_option_by_id) easy_option_by_id;
};

// The loaded library.
const Library& library() noexcept;

// Deleters for the handles the library makes.
struct EasyCleanup {
  void operator()(CURL* handle) const noexcept { library().easy_cleanup(handle); }
};
struct MultiCleanup {
  void operator()(CURLM* handle) const noexcept { library().multi_cleanup(handle); }
};
struct SlistFree {
  void operator()(curl_slist* list) const noexcept { library().slist_free_all(list); }
};
struct UrlCleanup {
  void operator()(CURLU* handle) const noexcept { library().url_cleanup(handle); }
};
struct Free {
  void operator()(char* text) const noexcept { library().free(text); }
};

using Easy = std::unique_ptr<CURL, EasyCleanup>;
using Multi = std::unique_ptr<CURLM, MultiCleanup>;
using Slist = std::unique_ptr<curl_slist, SlistFree>;
using Url = std::unique_ptr<CURLU, UrlCleanup>;

// Part `part` of the parsed URL `url` (curl_url_get with `flags`), or none when it has none.
std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0);

// Sets options of one easy handle in turn and keeps the first that libcurl refuses, so that a
// transfer never runs without an option it was meant to have.
class Options {
public:
  explicit Options(CURL* handle) : handle_(handle) {}

  template <class Value> void set(CURLoption option, Value value) {
    if (refused_ == CURLE_OK) {
      refused_ = library().easy_setopt(handle_, option, value);
      option_ = option;
    }
  }

  // The first refusal: "libcurl refused option NAME: reason".
  Result<void> result() const;

private:
  CURL* handle_;
  CURLcode refused_ = CURLE_OK;
  CURLoption option_{};
};

} // namespace cti::net::curl
