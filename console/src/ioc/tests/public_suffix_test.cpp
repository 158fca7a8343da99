#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "ioc/public_suffix.hpp"

namespace cti::ioc {
namespace {

TEST(PublicSuffixList, ANameIsRegistrableUnderASuffixOfTheList) {
  const auto list = PublicSuffixList::system();
  ASSERT_TRUE(list) << list.error().message;
  // clang-format off
  const std::pair<std::string, bool> cases[] = {
      {"evil.com", true},
      {"EVIL.Com", true},              // the list is lower case; the name may not be
      {"cdn.evil-update.net", true},
      {"bad.co.uk", true},             // under a suffix of two labels
      {"evil.co.za", true},            // "za" is on no rule of its own
      {"x.blogspot.com", true},        // under a suffix of the list's private section
      {"a.b.blogspot.com", true},
      {"hidden.onion", true},
      {"www.ck", true},                // an exception to the wildcard "*.ck"
      {"a.b.ck", true},
      {"xn--e1afmkfd.xn--p1ai", true}, // an internationalised name in its ASCII form
      // File names, fields and identifiers: their last label is no suffix of the list, which only
      // its implicit "*" rule would take.
      {"cmd.exe", false},
      {"rundll32.exe", false},
      {"vcruntime140.dll", false},
      {"evil.sys", false},
      {"run.bat", false},
      {"gate.php", false},
      {"dns.query", false},
      {"pe.imports", false},
      // Reserved for documentation, tests and local use: never delegated, so on no list.
      {"evil.example", false},
      {"c2.test", false},
      {"a.b.invalid", false},
      {"app.localhost", false},
      {"printer.local", false},
      // Public suffixes themselves: nobody's registration.
      {"com", false},
      {"co.uk", false},
      {"blogspot.com", false},
      {"github.io", false},
      {"b.ck", false},                 // "*.ck" makes it a suffix
      {"evil.za", false},              // only the implicit "*" rule takes "za"
  };
  // clang-format on
  for (const auto& [name, registrable] : cases) {
    EXPECT_EQ((*list)->is_registrable(name), registrable) << name;
  }
}

TEST(IsReservedName, TheNamesKeptForDocumentationAndTests) {
  // clang-format off
  const std::pair<std::string, bool> cases[] = {
      {"example.com", true},     {"EXAMPLE.NET", true},           {"www.example.org", true}, {"a.b.example.com", true},
      {"evil.example", true},    {"c2.TEST", true},               {"x.invalid", true},       {"app.localhost", true},
      {"notexample.com", false}, {"example.com.evil.net", false}, {"example.co", false},     {"example.comx", false},
      {"evil.testing", false},   {"mytest", false},               {"printer.local", false},
  };
  // clang-format on
  for (const auto& [name, reserved] : cases) {
    EXPECT_EQ(is_reserved_name(name), reserved) << name;
  }
}

} // namespace
} // namespace cti::ioc
