#pragma once

#include <memory>
#include <string_view>

#include "util/error.hpp"

struct psl_ctx_st;

// Host names checked against the Public Suffix List, read through libpsl.
namespace cti::ioc {

class PublicSuffixList {
public:
  // The system's list, loaded on the first call and shared by every later one: the publicsuffix
  // package's copy, or libpsl's built-in one when that is newer or the file cannot be read. An
  // error when libpsl has neither.
  static Result<const PublicSuffixList*> system();

  // True when `name` (ASCII letters in any case) is a registrable domain name: its longest
  // public suffix is a rule of the list, ICANN or private (a top-level label the list does not
  // hold, such as "exe", only meets the list's implicit "*" rule, which does not count), and
  // `name` has a label before that suffix (so "co.uk" or "blogspot.com" is none).
  bool is_registrable(std::string_view name) const;

private:
  struct Release {
    void operator()(psl_ctx_st* list) const noexcept;
  };

  explicit PublicSuffixList(psl_ctx_st* list) : list_(list) {}

  std::unique_ptr<psl_ctx_st, Release> list_;
};

// True when `name` (ASCII letters in any case) is a name reserved for documentation and tests
// (RFC 2606): under the top-level names "test", "example", "invalid" and "localhost", or
// "example.com", "example.net" or "example.org" or a name under one of them (which the list
// holds as registrable). No indicator names one.
bool is_reserved_name(std::string_view name);

} // namespace cti::ioc
