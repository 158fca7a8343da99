/*
 * Opens libcurl by its soname at runtime and fills the global `g_library` table of function
 * pointers, failing on the first symbol that cannot be found. Before initialising libcurl
 * globally, it checks the library's version against `k_min_version`. `load` runs this once and
 * caches the result, and `library` hands out the table, whose pointers are set only after a
 * successful load. `url_part` and `Options::result` call libcurl through that table.
 */
#include "net/curl_library.hpp"

#include <string>

#include <dlfcn.h>

#include <fmt/format.h>

namespace cti::net::curl {

namespace {

// The name the system knows the library by: its ABI has kept this version since 2006.
constexpr const char* k_soname = "libcurl.so.4";

// Zero-initialised, so every entry is null until `open_library` resolves it.
Library g_library{};

const char* last_dl_error() {
  const char* text = ::dlerror();
  return text != nullptr ? text : "unknown error";
}

template <class Function> Result<void> resolve(void* handle, const char* name, Function& out) {
  (void)::dlerror();
  void* symbol = ::dlsym(handle, name);
  if (symbol == nullptr) {
    return tl::unexpected(Error{std::string("cannot load ") + k_soname, {last_dl_error()}});
  }
  // Only reached with a non-null symbol, so `out` is never left null after a success.
  out = reinterpret_cast<Function>(symbol);
  return {};
}

Result<void> open_library() {
  // Kept open for the life of the process: handles and callbacks may outlive any one caller.
  void* handle = ::dlopen(k_soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    return tl::unexpected(Error{std::string("cannot load ") + k_soname, {last_dl_error()}});
  }
  Library& l = g_library;
  // TRY returns at the first missing symbol, so later entries stay null, and `load` caches that
  // failure.
  TRY(resolve(handle, "curl_easy_init", l.easy_init));
  TRY(resolve(handle, "curl_easy_cleanup", l.easy_cleanup));
  TRY(resolve(handle, "curl_easy_setopt", l.easy_setopt));
  TRY(resolve(handle, "curl_easy_getinfo", l.easy_getinfo));
  TRY(resolve(handle, "curl_easy_strerror", l.easy_strerror));
  TRY(resolve(handle, "curl_multi_init", l.multi_init));
  TRY(resolve(handle, "curl_multi_cleanup", l.multi_cleanup));
  TRY(resolve(handle, "curl_multi_add_handle", l.multi_add_handle));
  TRY(resolve(handle, "curl_multi_remove_handle", l.multi_remove_handle));
  TRY(resolve(handle, "curl_multi_perform", l.multi_perform));
  TRY(resolve(handle, "curl_multi_poll", l.multi_poll));
  TRY(resolve(handle, "curl_multi_info_read", l.multi_info_read));
  TRY(resolve(handle, "curl_multi_strerror", l.multi_strerror));
  TRY(resolve(handle, "curl_slist_append", l.slist_append));
  TRY(resolve(handle, "curl_slist_free_all", l.slist_free_all));
  TRY(resolve(handle, "curl_url", l.url));
  TRY(resolve(handle, "curl_url_cleanup", l.url_cleanup));
  TRY(resolve(handle, "curl_url_set", l.url_set));
  TRY(resolve(handle, "curl_url_get", l.url_get));
  TRY(resolve(handle, "curl_url_strerror", l.url_strerror));
  TRY(resolve(handle, "curl_free", l.free));
  decltype(&::curl_version_info) version_info = nullptr;
  TRY(resolve(handle, "curl_version_info", version_info));
  const curl_version_info_data* version = version_info(CURLVERSION_NOW);
  // A null version record is passed as number 0 and text "unknown", so the check refuses it.
  TRY(check_version(version != nullptr ? version->version_num : 0, version != nullptr ? version->version : "unknown"));
  TRY(resolve(handle, "curl_easy_option_by_id", l.easy_option_by_id));
  decltype(&::curl_global_init) global_init = nullptr;
  TRY(resolve(handle, "curl_global_init", global_init));
  // `easy_strerror` is already resolved here, so a failed global init can still be described.
  if (const CURLcode code = global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    return tl::unexpected(Error{std::string("cannot initialise ") + k_soname, {l.easy_strerror(code)}});
  }
  return {};
}

} // namespace

Result<void> check_version(unsigned version_num, std::string_view version) {
  if (version_num >= k_min_version) {
    return {};
  }
  // Splits the hex version into its byte fields: 0x075500 gives 7, 85 and 0, printed as 7.85.0.
  return fail(fmt::format("{} is libcurl {}, older than the {}.{}.{} this program needs", k_soname, version,
                          k_min_version >> 16, (k_min_version >> 8) & 0xFF, k_min_version & 0xFF));
}

// The function-local static caches a failure too: a load that failed is not retried, and every
// call returns the same error.
Result<void> load() {
  // Thread-safe once: the library is opened and initialised by the first caller only.
  static const Result<void> loaded = open_library();
  return loaded;
}

const Library& library() noexcept { return g_library; }

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags) {
  char* raw = nullptr;
  // Gives none both when libcurl refuses the part and when it yields no string.
  if (library().url_get(url, part, &raw, flags) != CURLUE_OK || raw == nullptr) {
    return std::nullopt;
  }
  // The text is copied before the `Free` deleter hands libcurl's buffer back to it.
  const std::unique_ptr<char, Free> owned(raw);
  return std::string(owned.get());
}

Result<void> Options::result() const {
  if (refused_ == CURLE_OK) {
    return {};
  }
  // `set` stops recording once a refusal occurs, so `option_` names the refused option, and its
  // numeric id is shown when libcurl has no name for it.
  const curl_easyoption* known = library().easy_option_by_id(option_);
  return fail(fmt::format("libcurl refused option {}: {}",
                          known != nullptr ? std::string(known->name) : std::to_string(static_cast<int>(option_)),
                          library().easy_strerror(refused_)));
}

} // namespace cti::net::curl
