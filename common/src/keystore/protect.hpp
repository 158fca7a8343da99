#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace cti::keystore {

// The prefix of every value this store protected; what follows is Base64 of nonce || sealed box.
inline constexpr std::string_view k_protected_marker = "cti-seal-v1:";

// True when `stored` carries the marker of a protected value.
bool is_protected(std::string_view stored);

// Seals `key` with the user's master key (libsodium secret box, random nonce) and returns the
// marker-prefixed Base64 text to store.
Result<std::string> protect_secret(std::string_view key);

// Opens a value written by `protect_secret`; fails when it lacks the marker, is malformed, or was
// sealed under another master key (another user or machine).
Result<std::string> open_protected(std::string_view stored);

} // namespace cti::keystore
