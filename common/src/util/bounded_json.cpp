#include "util/bounded_json.hpp"

#include <fmt/format.h>

#include "util/json_error.hpp"

namespace cti::json {

namespace {

// The library's own document builder, stopped at the first container past the depth bound.
class BoundedDomBuilder {
public:
  using Json = nlohmann::json;

  explicit BoundedDomBuilder(Json& root) : builder_(root, false) {}

  bool null() { return builder_.null(); }
  bool boolean(bool value) { return builder_.boolean(value); }
  bool number_integer(Json::number_integer_t value) { return builder_.number_integer(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return builder_.number_unsigned(value); }
  bool number_float(Json::number_float_t value, const Json::string_t& written) {
    return builder_.number_float(value, written);
  }
  bool string(Json::string_t& value) { return builder_.string(value); }
  bool binary(Json::binary_t& value) { return builder_.binary(value); }
  bool start_object(std::size_t size) { return enter() && builder_.start_object(size); }
  bool key(Json::string_t& value) { return builder_.key(value); }
  bool end_object() {
    --depth_;
    return builder_.end_object();
  }
  bool start_array(std::size_t size) { return enter() && builder_.start_array(size); }
  bool end_array() {
    --depth_;
    return builder_.end_array();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& error) {
    failure = error_text(error);
    return false;
  }

  std::string failure;

private:
  bool enter() {
    if (++depth_ > k_max_depth) {
      failure = too_deep_message();
      return false;
    }
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<Json> builder_;
  std::size_t depth_ = 0;
};

} // namespace

std::string too_deep_message() { return fmt::format("JSON nested deeper than {} levels", k_max_depth); }

Result<nlohmann::json> parse_bounded(std::string_view text) {
  nlohmann::json document;
  BoundedDomBuilder builder(document);
  try {
    if (!nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true,
                                   false)) {
      return fail(builder.failure.empty() ? std::string("JSON parse failed") : builder.failure);
    }
  } catch (const nlohmann::json::exception& e) {
    return fail(error_text(e));
  }
  return document;
}

} // namespace cti::json
