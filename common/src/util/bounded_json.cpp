#include "util/bounded_json.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "util/json_error.hpp"

namespace cti::json {

namespace {

// The library's own document builder, stopped at the first container past the depth bound.
// With a sink, the elements of the top-level object's array `member` are each built apart by a
// builder of their own and handed to the sink once complete, and never joined to the document.
class BoundedDomBuilder {
public:
  using Json = nlohmann::json;
  using Builder = nlohmann::detail::json_sax_dom_parser<Json>;

  BoundedDomBuilder(Json& root, std::string_view member, const ElementSink* each)
      : document_(root, false), member_(member), each_(each) {}

  bool null() {
    return scalar([](Builder& b) { return b.null(); });
  }
  bool boolean(bool value) {
    return scalar([&](Builder& b) { return b.boolean(value); });
  }
  bool number_integer(Json::number_integer_t value) {
    return scalar([&](Builder& b) { return b.number_integer(value); });
  }
  bool number_unsigned(Json::number_unsigned_t value) {
    return scalar([&](Builder& b) { return b.number_unsigned(value); });
  }
  bool number_float(Json::number_float_t value, const Json::string_t& written) {
    return scalar([&](Builder& b) { return b.number_float(value, written); });
  }
  bool string(Json::string_t& value) {
    return scalar([&](Builder& b) { return b.string(value); });
  }
  bool binary(Json::binary_t& value) {
    return scalar([&](Builder& b) { return b.binary(value); });
  }
  bool start_object(std::size_t size) {
    return open(false, [&](Builder& b) { return b.start_object(size); });
  }
  bool key(Json::string_t& value) {
    if (!element_ && depth_ == 1) {
      member_next_ = each_ != nullptr && value == member_;
    }
    return target().key(value);
  }
  bool end_object() {
    return close([](Builder& b) { return b.end_object(); });
  }
  bool start_array(std::size_t size) {
    return open(true, [&](Builder& b) { return b.start_array(size); });
  }
  bool end_array() {
    return close([](Builder& b) { return b.end_array(); });
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& error) {
    failure = error_text(error);
    return false;
  }

  std::string failure;
  std::optional<Error> refusal; // the sink's failure

private:
  Builder& target() { return element_ ? *element_ : document_; }

  // Whether the value now beginning is an element of the streamed array.
  bool starts_element() const { return streaming_ && !element_ && depth_ == 2; }

  void begin_element() {
    element_value_ = Json();
    element_.emplace(element_value_, false);
  }

  bool deliver() {
    element_.reset();
    auto handed = (*each_)(std::move(element_value_));
    element_value_ = Json();
    if (!handed) {
      refusal = std::move(handed.error());
      return false;
    }
    return true;
  }

  template <class Event> bool scalar(Event event) {
    member_next_ = false;
    if (starts_element()) {
      begin_element();
      return event(*element_) && deliver();
    }
    return event(target());
  }

  template <class Event> bool open(bool array, Event event) {
    const bool opens_stream = array && member_next_;
    member_next_ = false;
    if (starts_element()) {
      begin_element();
    }
    if (++depth_ > k_max_depth) {
      failure = too_deep_message();
      return false;
    }
    streaming_ = streaming_ || opens_stream;
    return event(target());
  }

  template <class Event> bool close(Event event) {
    --depth_;
    if (!event(target())) {
      return false;
    }
    if (element_ && depth_ == 2) {
      return deliver();
    }
    if (depth_ == 1) {
      streaming_ = false;
    }
    return true;
  }

  Builder document_;
  std::string_view member_;
  const ElementSink* each_;
  std::size_t depth_ = 0;
  bool member_next_ = false; // the value that follows is the streamed member's
  bool streaming_ = false;   // inside the streamed array
  Json element_value_;
  std::optional<Builder> element_; // builds element_value_ while an element is read
};

Result<nlohmann::json> parse_with(std::string_view text, std::string_view member, const ElementSink* each) {
  nlohmann::json document;
  BoundedDomBuilder builder(document, member, each);
  try {
    if (!nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true,
                                   false)) {
      if (builder.refusal) {
        return tl::unexpected(std::move(*builder.refusal));
      }
      return fail(builder.failure.empty() ? std::string("JSON parse failed") : builder.failure);
    }
  } catch (const nlohmann::json::exception& e) {
    return fail(error_text(e));
  }
  return document;
}

// The size up to which the parser's string buffer is kept for the strings after it.
constexpr std::size_t k_kept_buffer = std::size_t{64} << 10;

// Writes each value into the output as it is read. An object's members are written in the order
// they come, and only an object whose keys do not come in order (or come twice) is written again,
// in key order, once it ends: what is held beside the output is that object's text while it is
// written again, and the keys of the objects open.
class CompactWriter {
public:
  using Json = nlohmann::json;

  explicit CompactWriter(std::string& out) : out_(out) {}

  bool null() { return scalar("null"); }
  bool boolean(bool value) { return scalar(value ? "true" : "false"); }
  bool number_integer(Json::number_integer_t value) {
    begin_value();
    fmt::format_to(std::back_inserter(out_), "{}", value);
    return true;
  }
  bool number_unsigned(Json::number_unsigned_t value) {
    begin_value();
    fmt::format_to(std::back_inserter(out_), "{}", value);
    return true;
  }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return scalar(Json(value).dump()); }
  bool string(Json::string_t& value) {
    begin_value();
    // The value is the parser's buffer, which would keep the size of the longest string until the
    // parse ends: freed (or moved into the document that writes a string needing escapes), a long
    // string is not held again while the objects around it are written.
    if (plain(value)) {
      write_string(value);
      if (value.capacity() > k_kept_buffer) {
        std::string().swap(value);
      }
    } else {
      out_ += Json(std::move(value)).dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    return true;
  }
  bool binary(Json::binary_t&) { return false; } // JSON text holds none
  bool start_object(std::size_t) { return open(true); }
  bool key(Json::string_t& value) {
    levels_.back().key = std::move(value);
    return true;
  }
  bool end_object() {
    out_ += '}';
    Level level = std::move(levels_.back());
    levels_.pop_back();
    if (!level.in_order) {
      write_in_order(level);
    }
    return true;
  }
  bool start_array(std::size_t) { return open(false); }
  bool end_array() {
    out_ += ']';
    levels_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) { return false; }

private:
  // A member as written: its key, and where its text (the key first) begins in the output.
  struct Member {
    std::string key;
    std::size_t from = 0;
  };
  struct Level {
    bool object = false;
    std::size_t start = 0; // of its text in the output
    std::size_t values = 0;
    std::vector<Member> members; // an object's
    bool in_order = true;        // its keys have come in order, each once
    std::string key;             // the member whose value comes next
  };

  // Before a value: the separator, and in an object the member's key.
  void begin_value() {
    if (levels_.empty()) {
      return;
    }
    Level& level = levels_.back();
    if (level.values++ > 0) {
      out_ += ',';
    }
    if (level.object) {
      if (!level.members.empty() && !(level.members.back().key < level.key)) {
        level.in_order = false;
      }
      level.members.push_back(Member{std::move(level.key), out_.size()});
      write_string(level.members.back().key);
      out_ += ':';
    }
  }

  bool scalar(std::string_view written) {
    begin_value();
    out_ += written;
    return true;
  }

  bool open(bool object) {
    if (levels_.size() + 1 > k_max_depth) {
      return false;
    }
    begin_value();
    Level level;
    level.object = object;
    level.start = out_.size();
    levels_.push_back(std::move(level));
    out_ += object ? '{' : '[';
    return true;
  }

  // Whether `value` needs no escape: nlohmann::json writes it as it is.
  static bool plain(std::string_view value) {
    return std::all_of(value.begin(), value.end(),
                       [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; });
  }

  // A string as nlohmann::json writes it; most need no escape and are copied as they are.
  void write_string(const std::string& value) {
    if (plain(value)) {
      out_ += '"';
      out_ += value;
      out_ += '"';
    } else {
      out_ += Json(value).dump(-1, ' ', false, Json::error_handler_t::replace);
    }
  }

  // Writes the object `level` has just ended again with its members in key order, as the
  // document's map holds them: of a repeated key, the last value stays.
  void write_in_order(Level& level) {
    const std::string text = out_.substr(level.start);
    std::vector<std::string_view> members;
    for (std::size_t i = 0; i < level.members.size(); ++i) {
      // Up to the comma before the next member, or the closing brace.
      const std::size_t to = i + 1 < level.members.size() ? level.members[i + 1].from - 1 : out_.size() - 1;
      members.push_back(std::string_view(text).substr(level.members[i].from - level.start, to - level.members[i].from));
    }
    std::vector<std::size_t> order(members.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
      order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return level.members[a].key < level.members[b].key; });
    out_.resize(level.start);
    out_ += '{';
    bool first = true;
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i + 1 < order.size() && level.members[order[i + 1]].key == level.members[order[i]].key) {
        continue;
      }
      if (!first) {
        out_ += ',';
      }
      first = false;
      out_ += members[order[i]];
    }
    out_ += '}';
  }

  std::string& out_;
  std::vector<Level> levels_;
};

} // namespace

std::string too_deep_message() { return fmt::format("JSON nested deeper than {} levels", k_max_depth); }

Result<nlohmann::json> parse_bounded(std::string_view text) { return parse_with(text, {}, nullptr); }

Result<nlohmann::json> parse_bounded(std::string_view text, std::string_view member, const ElementSink& each) {
  return parse_with(text, member, &each);
}

bool append_compact(std::string_view text, std::string& out) {
  const std::size_t mark = out.size();
  CompactWriter writer(out);
  bool written = false;
  try {
    written =
        nlohmann::json::sax_parse(text.begin(), text.end(), &writer, nlohmann::json::input_format_t::json, true, false);
  } catch (const nlohmann::json::exception&) {
    written = false;
  }
  if (!written) {
    out.resize(mark);
  }
  return written;
}

} // namespace cti::json
