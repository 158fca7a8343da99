/*
 * Turns a stored indicator (type and value) into a STIX 2.1 indicator written straight into JSON
 * text. stix_pattern maps the type to an object path and quotes the value, and indicator_id
 * derives a name-based UUID from "type:value", so the same pair always gets the same id.
 * stix_timestamp formats times to the millisecond, and append_stix_indicator joins these pieces,
 * escaping the pattern through append_json_string. read_stored_time accepts a time as stored, in
 * RFC 3339 or the database's own form.
 */
#include "taxii/indicator.hpp"

#include <openssl/evp.h>

#include <fmt/format.h>

#include "text/utf8.hpp"
#include "util/handle.hpp"

namespace cti::taxii {

namespace {

// The name space of Corvane TI indicator ids (9c35db62-27f2-4cbc-ad55-58764415986d).
constexpr std::array<unsigned char, 16> k_indicator_namespace = {0x9c, 0x35, 0xdb, 0x62, 0x27, 0xf2, 0x4c, 0xbc,
                                                                 0xad, 0x55, 0x58, 0x76, 0x44, 0x15, 0x98, 0x6d};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "YYYY-MM-DD HH:MM:SS", the form of the database's CURRENT_TIMESTAMP.
bool is_database_time(std::string_view text) {
  // Each "d" needs a digit and every other byte must match exactly, so nineteen bytes with a "T"
  // in place of the blank fail.
  constexpr std::string_view k_shape = "dddd-dd-dd dd:dd:dd";
  if (text.size() != k_shape.size()) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (k_shape[i] == 'd' ? !is_digit(text[i]) : text[i] != k_shape[i]) {
      return false;
    }
  }
  return true;
}

// Quotes a value for a single-quoted STIX pattern string: each backslash and each single quote
// gets a backslash, so it's becomes it\'s.
std::string escaped_value(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 4);
  for (const char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\'') {
      out += "\\'";
    } else {
      out += c;
    }
  }
  return out;
}

void append_escaped_valid(std::string& out, std::string_view text) {
  constexpr std::string_view k_hex = "0123456789abcdef";
  for (const char c : text) {
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      if (static_cast<unsigned char>(c) < 0x20) {
        out += "\\u00";
        out += k_hex[static_cast<unsigned char>(c) >> 4];
        out += k_hex[static_cast<unsigned char>(c) & 0x0F];
      } else {
        out += c;
      }
    }
  }
}

} // namespace

std::string stix_timestamp(time::TimePoint t) {
  // Written digit by digit: a page writes two of these per indicator.
  const auto millis = std::chrono::floor<std::chrono::milliseconds>(t);
  const auto day = std::chrono::floor<std::chrono::days>(millis);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss time_of_day(millis - day);
  std::string out = "0000-00-00T00:00:00.000Z";
  // put writes the lowest `digits` decimal digits of value leftward from index end: put(3, 987, 4)
  // writes "0987" at indexes 0 to 3.
  const auto put = [&out](std::size_t end, long long value, int digits) {
    for (int i = 0; i < digits; ++i) {
      out[end - static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
  };
  put(3, static_cast<int>(date.year()), 4);
  put(6, static_cast<unsigned>(date.month()), 2);
  put(9, static_cast<unsigned>(date.day()), 2);
  put(12, time_of_day.hours().count(), 2);
  put(15, time_of_day.minutes().count(), 2);
  put(18, time_of_day.seconds().count(), 2);
  put(22, time_of_day.subseconds().count(), 3);
  return out;
}

std::optional<time::TimePoint> read_stored_time(std::string_view text) {
  if (auto t = time::parse_rfc3339(text)) {
    return t;
  }
  if (is_database_time(text)) {
    // A text that parse_rfc3339 rejects reaches parse_iso8601 only with the exact database shape;
    // other spellings give nullopt.
    return time::parse_iso8601(text);
  }
  return std::nullopt;
}

std::optional<std::string> stix_pattern(std::string_view type, std::string_view value) {
  std::string_view object;
  if (type == "ip") {
    object = value.find(':') == std::string_view::npos ? "ipv4-addr:value" : "ipv6-addr:value";
  } else if (type == "domain") {
    object = "domain-name:value";
  } else if (type == "url") {
    object = "url:value";
  } else if (type == "md5") {
    object = "file:hashes.MD5";
  } else if (type == "sha1") {
    object = "file:hashes.'SHA-1'";
  } else if (type == "sha256") {
    object = "file:hashes.'SHA-256'";
  } else if (type == "email") {
    object = "email-addr:value";
  } else if (type == "cve") {
    object = "vulnerability:name";
  } else {
    return std::nullopt;
  }
  // ("sha256", "ab") gives [file:hashes.'SHA-256' = 'ab'], which is plain text until it is escaped
  // for JSON on output.
  return fmt::format("[{} = '{}']", object, escaped_value(value));
}

std::string uuid_v5(const std::array<unsigned char, 16>& name_space, std::string_view name) {
  // The digest is fetched once and each thread keeps its context: a page hashes a name per
  // indicator, and a fresh fetch and context each time cost more than the hash.
  static EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  thread_local const Handle<EVP_MD_CTX, EVP_MD_CTX_free> context(EVP_MD_CTX_new());
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  // The per-thread context is reinitialised on each call, so no state carries over from the
  // previous hash.
  EVP_DigestInit_ex2(context.get(), sha1, nullptr);
  EVP_DigestUpdate(context.get(), name_space.data(), name_space.size());
  EVP_DigestUpdate(context.get(), name.data(), name.size());
  EVP_DigestFinal_ex(context.get(), digest.data(), &size);
  // Only the first 16 of SHA-1's 20 bytes are used; the version and variant bits overwrite parts
  // of bytes 6 and 8.
  digest[6] = static_cast<unsigned char>((digest[6] & 0x0F) | 0x50); // version 5
  digest[8] = static_cast<unsigned char>((digest[8] & 0x3F) | 0x80); // RFC 4122 variant
  std::string text;
  text.reserve(36);
  constexpr std::string_view k_hex = "0123456789abcdef";
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      text += '-';
    }
    text += k_hex[digest[i] >> 4];
    text += k_hex[digest[i] & 0x0F];
  }
  return text;
}

std::string indicator_id(std::string_view type, std::string_view value) {
  std::string name(type);
  name += ':';
  name += value;
  return "indicator--" + uuid_v5(k_indicator_namespace, name);
}

std::optional<std::string> ioc_to_stix_indicator(std::string_view type, std::string_view value,
                                                 time::TimePoint valid_from, time::TimePoint now) {
  std::string out;
  if (!append_stix_indicator(out, type, value, valid_from, stix_timestamp(now))) {
    return std::nullopt;
  }
  return out;
}

bool append_stix_indicator(std::string& out, std::string_view type, std::string_view value, time::TimePoint valid_from,
                           std::string_view created) {
  // An unknown type returns false before anything is appended, so `out` is left as it was.
  const auto pattern = stix_pattern(type, value);
  if (!pattern) {
    return false;
  }
  // Keys are written in sorted order; only the pattern is escaped, as the id, the timestamps and
  // the fixed texts hold no byte that JSON escapes.
  out += R"({"created":")";
  out += created;
  out += R"(","id":")";
  out += indicator_id(type, value);
  out += R"(","labels":["malicious-activity"],"modified":")";
  out += created;
  out += R"(","pattern":)";
  append_json_string(out, *pattern);
  out += R"(,"pattern_type":"stix","spec_version":"2.1","type":"indicator","valid_from":")";
  out += stix_timestamp(valid_from);
  out += R"("})";
  return true;
}

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  // Text that is not valid UTF-8 is converted with text::to_valid_utf8 before escaping rather than
  // refused.
  if (text::is_valid_utf8(text)) {
    append_escaped_valid(out, text);
  } else {
    append_escaped_valid(out, text::to_valid_utf8(text));
  }
  out += '"';
}

} // namespace cti::taxii
