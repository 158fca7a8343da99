#include "taxii/access.hpp"

#include <array>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace cti::taxii {

namespace {

bool is_header_text(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) {
      return false;
    }
  }
  return true;
}

// HTTP's optional white space around a field value is not part of it.
std::string_view without_blanks_around(std::string_view value) {
  const auto first = value.find_first_not_of(" \t");
  if (first == std::string_view::npos) {
    return {};
  }
  return value.substr(first, value.find_last_not_of(" \t") - first + 1);
}

std::array<unsigned char, EVP_MAX_MD_SIZE> digest_of(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr);
  return digest;
}

} // namespace

bool check_bearer_auth(std::optional<std::string_view> authorization, std::optional<std::string_view> key) {
  if (!key) {
    return true;
  }
  if (!authorization) {
    return false;
  }
  const std::string_view value = without_blanks_around(*authorization);
  if (value.size() <= 6 || !is_header_text(value) || !(value.starts_with("Bearer ") || value.starts_with("bearer "))) {
    return false;
  }
  // Equal digests of equal length: the comparison takes the same time wherever they differ.
  const auto offered = digest_of(value.substr(7));
  const auto expected = digest_of(*key);
  return CRYPTO_memcmp(offered.data(), expected.data(), offered.size()) == 0;
}

} // namespace cti::taxii
