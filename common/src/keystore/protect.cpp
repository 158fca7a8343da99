/*
 * Seals and opens stored API keys with libsodium's secret box under the master key. A sealed value
 * is the marker followed by standard Base64 of the nonce and then the box. Opening checks the
 * marker, the Base64 and the length before it loads the master key, so a malformed value fails
 * without touching the key file.
 */
#include "keystore/protect.hpp"

#include <optional>
#include <vector>

#include <sodium.h>

#include "keystore/master_key.hpp"

namespace cti::keystore {

namespace {

constexpr int k_base64_variant = sodium_base64_VARIANT_ORIGINAL;

std::string to_base64(const std::vector<unsigned char>& bytes) {
  // ENCODED_LEN counts the terminating NUL. For 3 bytes it gives 5: four characters plus the NUL
  // that is trimmed below.
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), k_base64_variant), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), k_base64_variant);
  text.resize(text.size() - 1); // the encoder's terminating NUL
  return text;
}

// Standard Base64 with canonical padding; nothing else may follow.
std::optional<std::vector<unsigned char>> from_base64(std::string_view text) {
  // Room for the largest decode: each 4 characters give at most 3 bytes, plus 3 spare, so 8
  // characters get 9 bytes.
  std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // No characters are ignored, and `end` must reach the last character, so any text after the
  // padding fails.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                        k_base64_variant) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

} // namespace

bool is_protected(std::string_view stored) { return stored.starts_with(k_protected_marker); }

Result<std::string> protect_secret(std::string_view key) {
  TRY_ASSIGN(const MasterKey master, load_or_create_master_key().map_error(context("protecting the API key failed")));
  // One buffer holds the nonce followed by the box, which is the MAC plus a ciphertext as long as
  // the key.
  std::vector<unsigned char> blob(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + key.size());
  unsigned char* nonce = blob.data();
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(key.data()),
                        key.size(), nonce, master.bytes.data());
  return std::string(k_protected_marker) + to_base64(blob);
}

Result<std::string> open_protected(std::string_view stored) {
  if (!is_protected(stored)) {
    return fail("the stored API key is not in protected form");
  }
  const auto blob = from_base64(stored.substr(k_protected_marker.size()));
  // Anything shorter than nonce plus MAC cannot hold even an empty key; it is refused before the
  // size subtractions below.
  if (!blob || blob->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
    return fail("the stored API key is damaged");
  }
  TRY_ASSIGN(const MasterKey master, load_or_create_master_key().map_error(context("opening the API key failed")));
  const unsigned char* nonce = blob->data();
  const unsigned char* sealed = nonce + crypto_secretbox_NONCEBYTES;
  const std::size_t sealed_size = blob->size() - crypto_secretbox_NONCEBYTES;
  std::string key(sealed_size - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(key.data()), sealed, sealed_size, nonce,
                                 master.bytes.data()) != 0) {
    return fail("the stored API key was protected under another master key");
  }
  return key;
}

} // namespace cti::keystore
