#include "offline_ingestion/bundle_reader.hpp"

#include <array>
#include <istream>
#include <streambuf>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "text/text_file.hpp"
#include "text/utf8.hpp"
#include "util/bounded_json.hpp"
#include "util/json_error.hpp"

namespace cti::offline_ingestion {

namespace {

using nlohmann::json;

// The file as the JSON reader takes it, a piece at a time, each piece checked as UTF-8. A
// failure ends the input where it happened and is kept for the caller.
class CheckedInput : public std::streambuf {
public:
  explicit CheckedInput(file::InputFile& file) : file_(file) {}

  const std::optional<Error>& failure() const { return failure_; }

protected:
  int_type underflow() override {
    if (failure_) {
      return traits_type::eof();
    }
    auto n = file_.read(buffer_.data(), buffer_.size());
    if (!n) {
      failure_ = std::move(n).error();
      return traits_type::eof();
    }
    const std::string_view piece(buffer_.data(), *n);
    if (*n == 0 ? !utf8_.complete() : !utf8_.feed(piece)) {
      failure_ = Error{std::string(text::k_invalid_utf8), {}};
      return traits_type::eof();
    }
    if (*n == 0) {
      return traits_type::eof();
    }
    setg(buffer_.data(), buffer_.data(), buffer_.data() + *n);
    return traits_type::to_int_type(buffer_[0]);
  }

private:
  file::InputFile& file_;
  std::vector<char> buffer_ = std::vector<char>(64 * 1024);
  text::Utf8Checker utf8_;
  std::optional<Error> failure_;
};

// The reader's events. The top-level members `type`, `id` and `objects` are kept or checked;
// each element of `objects` is built as a value of its own and handed on when it is complete;
// everything else passes by.
class BundleEvents : public nlohmann::json_sax<json> {
public:
  BundleEvents(const BundleCallbacks& callbacks, std::string_view shown_path)
      : callbacks_(callbacks), shown_path_(shown_path) {}

  // After the document has been read: the first failure, in the order the reader checks.
  Result<void> outcome() && {
    if (failure_) {
      return tl::unexpected(std::move(*failure_));
    }
    if (repeated_) {
      return tl::unexpected(document_error(fmt::format("duplicate field `{}`", *repeated_)));
    }
    if (!root_object_) {
      return tl::unexpected(document_error("the bundle is not a JSON object"));
    }
    if (!seen(Member::type)) {
      return tl::unexpected(document_error("missing field `type`"));
    }
    if (!type_) {
      return tl::unexpected(document_error("invalid type: `type` must be a string"));
    }
    if (id_wrong_) {
      return tl::unexpected(document_error("invalid type: `id` must be a string or null"));
    }
    if (objects_wrong_) {
      return tl::unexpected(document_error("invalid type: `objects` must be an array or null"));
    }
    if (*type_ != "bundle") {
      return fail(fmt::format("Not a STIX bundle (type != bundle): {}", shown_path_));
    }
    return {};
  }

  bool null() override { return value(json(nullptr)); }
  bool boolean(bool b) override { return value(json(b)); }
  bool number_integer(number_integer_t n) override { return value(json(n)); }
  bool number_unsigned(number_unsigned_t n) override { return value(json(n)); }
  bool number_float(number_float_t n, const string_t&) override { return value(json(n)); }
  bool binary(binary_t&) override { return true; } // JSON text has none
  bool string(string_t& s) override { return !holds_nul(s) && value(json(std::move(s))); }
  bool start_object(std::size_t) override { return open(json::value_t::object); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(json::value_t::array); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    if (holds_nul(k)) {
      return false;
    }
    if (depth_ == 1) {
      member_ = k == "type" ? Member::type : k == "id" ? Member::id : k == "objects" ? Member::objects : Member::other;
      if (member_ != Member::other && ++seen_[index(member_)] > 1 && !repeated_) {
        repeated_ = k;
      }
    } else if (!path_.empty()) {
      key_ = std::move(k);
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    failure_ = document_error(cti::json::error_text(error));
    return false;
  }

private:
  enum class Member { type, id, objects, other };

  static std::size_t index(Member m) { return static_cast<std::size_t>(m); }
  Error document_error(std::string cause) const {
    return wrap(fmt::format("parse STIX JSON: {}", shown_path_), Error{std::move(cause), {}});
  }
  bool seen(Member m) const { return seen_[index(m)] > 0; }

  // A NUL would end the text early wherever it is stored or shown, so no string may hold one.
  bool holds_nul(const string_t& s) {
    if (s.find('\0') == string_t::npos) {
      return false;
    }
    failure_ = document_error("invalid string: NUL character (\\u0000) is not allowed");
    return true;
  }

  bool value(json&& v) {
    if (depth_ == 1) {
      return root_object_ ? member_value(std::move(v)) : true;
    } else if (!path_.empty()) {
      place(std::move(v));
    }
    return true;
  }

  bool open(json::value_t kind) {
    if (depth_ == cti::json::k_max_depth) {
      failure_ = document_error(cti::json::too_deep_message());
      return false;
    }
    if (depth_ == 0) {
      root_object_ = kind == json::value_t::object;
    } else if (depth_ == 1 && root_object_) {
      // Only `objects` may hold a container, and only an array.
      type_wrong_container();
      if (member_ == Member::objects) {
        in_objects_ = kind == json::value_t::array;
        objects_wrong_ = objects_wrong_ || !in_objects_;
      }
    } else if (in_objects_ && depth_ == 2) {
      element_ = json(kind);
      path_.push_back(&element_);
    } else if (!path_.empty()) {
      path_.push_back(place(json(kind)));
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    if (!path_.empty()) {
      path_.pop_back();
      if (path_.empty()) {
        auto handed = callbacks_.on_object(element_);
        element_ = json();
        if (!handed) {
          failure_ = std::move(handed).error();
          return false;
        }
      }
    } else if (depth_ == 1) {
      in_objects_ = false;
    }
    return true;
  }

  void type_wrong_container() {
    if (member_ == Member::type) {
      type_.reset();
    } else if (member_ == Member::id) {
      id_wrong_ = true;
    }
  }

  bool member_value(json&& v) {
    switch (member_) {
    case Member::type:
      if (v.is_string()) {
        type_ = v.get<std::string>();
      } else {
        type_.reset();
      }
      return true;
    case Member::id:
      if (!v.is_string() && !v.is_null()) {
        id_wrong_ = true;
      } else if (seen_[index(Member::id)] == 1) {
        auto told = callbacks_.on_id(v.is_string() ? std::optional<std::string_view>(v.get_ref<const std::string&>())
                                                   : std::nullopt);
        if (!told) {
          failure_ = std::move(told).error();
          return false;
        }
      }
      return true;
    case Member::objects:
      objects_wrong_ = objects_wrong_ || !v.is_null();
      return true;
    case Member::other:
      return true;
    }
    return true;
  }

  // Adds `v` under the current key, or at the end of the current array; returns where it went.
  json* place(json&& v) {
    json& parent = *path_.back();
    if (parent.is_object()) {
      json& slot = parent[key_];
      slot = std::move(v);
      return &slot;
    }
    parent.push_back(std::move(v));
    return &parent.back();
  }

  const BundleCallbacks& callbacks_;
  std::string_view shown_path_;
  std::size_t depth_ = 0; // containers open
  bool root_object_ = false;
  Member member_ = Member::other; // the top-level member being read
  std::array<int, 3> seen_{};     // how often `type`, `id` and `objects` occurred
  std::optional<std::string> repeated_;
  std::optional<std::string> type_;
  bool id_wrong_ = false;
  bool objects_wrong_ = false;
  bool in_objects_ = false; // inside the `objects` array
  json element_;            // the element of `objects` being built
  std::vector<json*> path_; // from `element_` down to the container being filled
  std::string key_;         // the key of the next value in an object of `element_`
  std::optional<Error> failure_;
};

} // namespace

Result<void> read_bundle(file::InputFile& file, std::string_view shown_path, const BundleCallbacks& callbacks) {
  CheckedInput input(file);
  std::istream stream(&input);
  BundleEvents events(callbacks, shown_path);
  json::sax_parse(stream, &events);
  // A read that failed ended the input early, whatever the reader made of that.
  if (input.failure()) {
    return tl::unexpected(wrap(fmt::format("read STIX file: {}", shown_path), *input.failure()));
  }
  return std::move(events).outcome();
}

} // namespace cti::offline_ingestion
