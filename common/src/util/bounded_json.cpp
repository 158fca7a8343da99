#include "util/bounded_json.hpp"

#include <optional>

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

} // namespace

std::string too_deep_message() { return fmt::format("JSON nested deeper than {} levels", k_max_depth); }

Result<nlohmann::json> parse_bounded(std::string_view text) { return parse_with(text, {}, nullptr); }

Result<nlohmann::json> parse_bounded(std::string_view text, std::string_view member, const ElementSink& each) {
  return parse_with(text, member, &each);
}

} // namespace cti::json
