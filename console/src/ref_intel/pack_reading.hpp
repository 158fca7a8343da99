#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.hpp"
#include "util/strict_json.hpp"

namespace cti::ref_intel {

// Field readers for the pack records: each consumes the value at the reader into `out` and
// reports the field as handled.
inline Result<bool> read_field(json::Reader& reader, std::string& out) {
  TRY_ASSIGN(out, reader.string());
  return true;
}

inline Result<bool> read_field(json::Reader& reader, std::optional<std::string>& out) {
  TRY_ASSIGN(out, reader.opt_string());
  return true;
}

inline Result<bool> read_field(json::Reader& reader, std::vector<std::string>& out) {
  TRY(reader.array([&]() -> Result<void> {
    TRY_ASSIGN(auto value, reader.string());
    out.push_back(std::move(value));
    return {};
  }));
  return true;
}

// Reads a list of records, each with `read_one(reader)` -> Result<T>.
template <class T, class ReadOne>
Result<bool> read_list(json::Reader& reader, std::vector<T>& out, ReadOne&& read_one) {
  TRY(reader.array([&]() -> Result<void> {
    TRY_ASSIGN(auto value, read_one(reader));
    out.push_back(std::move(value));
    return {};
  }));
  return true;
}

// A required string field (null refused): `out` is set once the key has been read, so an
// empty `out` after the record means the key was missing.
inline Result<bool> read_required(json::Reader& reader, std::optional<std::string>& out) {
  TRY_ASSIGN(auto value, reader.string());
  out = std::move(value);
  return true;
}

// Reads one record whose fields are all strings: `required` must be present and not null,
// `optional` may be absent or null.
template <class Record>
using RequiredFields = std::initializer_list<std::pair<std::string_view, std::string Record::*>>;
template <class Record>
using OptionalFields = std::initializer_list<std::pair<std::string_view, std::optional<std::string> Record::*>>;

template <class Record>
Result<Record> read_record(json::Reader& r, RequiredFields<Record> required, OptionalFields<Record> optional) {
  Record record;
  std::vector<std::optional<std::string>> found(required.size());
  TRY(r.object([&](std::string_view key) -> Result<bool> {
    std::size_t i = 0;
    for (const auto& field : required) {
      if (key == field.first) {
        return read_required(r, found[i]);
      }
      ++i;
    }
    for (const auto& field : optional) {
      if (key == field.first) {
        return read_field(r, record.*field.second);
      }
    }
    return false;
  }));
  std::size_t i = 0;
  for (const auto& field : required) {
    if (!found[i]) {
      return tl::unexpected(r.missing(field.first));
    }
    record.*field.second = std::move(*found[i]);
    ++i;
  }
  return record;
}

} // namespace cti::ref_intel
