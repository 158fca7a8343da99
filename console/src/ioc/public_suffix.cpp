#include "ioc/public_suffix.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>
#include <libpsl.h>

#include "text/ascii.hpp"

namespace cti::ioc {

void PublicSuffixList::Release::operator()(psl_ctx_st* list) const noexcept { psl_free(list); }

Result<const PublicSuffixList*> PublicSuffixList::system() {
  // psl_latest hands back the built-in copy itself when that is the newest, which psl_free leaves
  // alone.
  static const PublicSuffixList loaded(psl_latest(nullptr));
  if (!loaded.list_) {
    return fail(fmt::format("the Public Suffix List could not be loaded: libpsl {} has no built-in copy and {} "
                            "could not be read",
                            psl_get_version(), psl_dist_filename()));
  }
  return &loaded;
}

bool PublicSuffixList::is_registrable(std::string_view name) const {
  // The list is written in lower case and libpsl compares it as written: "COM" is no suffix.
  const std::string lower = text::to_lower_ascii(name);
  // The longest suffix of `lower` that nobody can register, found with the implicit "*" rule
  // (so at least the last label); it counts only when the list holds it. A top-level label alone
  // will not do: "za" is on no rule of its own while "co.za" is.
  const char* suffix = psl_unregistrable_domain(list_.get(), lower.c_str());
  return suffix != nullptr && suffix != lower.c_str() &&
         psl_is_public_suffix2(list_.get(), suffix, PSL_TYPE_ANY | PSL_TYPE_NO_STAR_RULE) == 1;
}

bool is_reserved_name(std::string_view name) {
  // Label by label from the end, compared in place and by length first: the article text asks
  // this of every URL it finds.
  const auto last_label = [](std::string_view labels) {
    const std::size_t dot = labels.rfind('.');
    return dot == std::string_view::npos ? labels : labels.substr(dot + 1);
  };
  const auto is = [](std::string_view label, std::string_view lower) {
    return label.size() == lower.size() && std::equal(label.begin(), label.end(), lower.begin(), [](char a, char b) {
             return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
           });
  };
  const std::string_view top = last_label(name);
  switch (top.size()) {
  case 4:
    return is(top, "test");
  case 7:
    return is(top, "example") || is(top, "invalid");
  case 9:
    return is(top, "localhost");
  case 3:
    break;
  default:
    return false;
  }
  if (top.size() == name.size() || !(is(top, "com") || is(top, "net") || is(top, "org"))) {
    return false;
  }
  return is(last_label(name.substr(0, name.size() - top.size() - 1)), "example");
}

} // namespace cti::ioc
