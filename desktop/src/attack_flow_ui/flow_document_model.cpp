/*
 * Reads the attack-flow JSON stored for an item and turns it into UiFlowNode values.
 * load_attack_flow fetches the text with one cached SQL query and hands it to parse_attack_flow.
 * That runs the strict JSON reader, where read_document, read_node, read_record and read_snippet
 * walk the top-level array, each step and each evidence entry. Each reader returns a Result and
 * TRY passes the first error straight up, so one bad value spoils the whole document.
 * parse_attack_flow turns that error into an empty optional, while database errors still reach the
 * caller.
 */
#include "attack_flow_ui/flow_document_model.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <span>
#include <utility>

#include "util/strict_json.hpp"

namespace cti::attack_flow_ui {

namespace {

using json::Reader;

// ?1 is bound to the item id, and only the first row the query returns is read.
constexpr std::string_view k_flow_json = R"sql(
SELECT flow_json FROM item_attack_flows WHERE item_id = ?1
)sql";

// These counts must match the name and required arrays in read_node and read_snippet.
constexpr std::size_t k_node_fields = 8;
constexpr std::size_t k_snippet_fields = 2;

// Stores a value read into `field`, or passes the read's error on.
template <class T, class V> Result<void> assign(T& field, Result<V>&& read) {
  // On error the field is left untouched and the error moves to the caller.
  if (!read) {
    return tl::unexpected(std::move(read).error());
  }
  field = std::move(*read);
  return {};
}

Result<std::vector<std::string>> read_strings(Reader& r) {
  std::vector<std::string> out;
  TRY(r.array([&]() -> Result<void> {
    TRY_ASSIGN(auto text, r.string());
    out.push_back(std::move(text));
    return {};
  }));
  return out;
}

Result<std::optional<std::vector<std::string>>> read_opt_strings(Reader& r) {
  // A null means the list is absent; any other value must be an array of strings.
  if (r.next_kind() == json::Token::Kind::null) {
    r.skip();
    return std::optional<std::vector<std::string>>{};
  }
  TRY_ASSIGN(auto strings, read_strings(r));
  return std::optional<std::vector<std::string>>(std::move(strings));
}

Result<std::optional<float>> read_opt_float(Reader& r) {
  TRY_ASSIGN(const auto value, r.opt_f64());
  if (!value) {
    return std::optional<float>{};
  }
  // Beyond the float range the nearest float is an infinity; the plain conversion would be
  // undefined there.
  if (std::abs(*value) > static_cast<double>(std::numeric_limits<float>::max())) {
    // For example, 1e39 becomes +infinity and -1e39 becomes -infinity.
    return std::optional<float>(std::copysign(std::numeric_limits<float>::infinity(), static_cast<float>(*value)));
  }
  return std::optional<float>(static_cast<float>(*value));
}

// Reads a record written either as an object of named fields or as an array of exactly
// `names.size()` values in field order. `field(index)` reads the value of field `index`; an
// object that lacks a field marked in `required` is refused (in the array form every field is
// there, and a null stands for an absent one).
template <class Field>
Result<void> read_record(Reader& r, std::span<const std::string_view> names, std::span<const bool> required,
                         Field&& field) {
  // In the array form a step is, for example, [1, "Delivery", null, null, "delivery", 0.9, null,
  // null], with values in the order of names.
  if (r.next_kind() == json::Token::Kind::begin_array) {
    std::size_t index = 0;
    TRY(r.array([&]() -> Result<void> {
      // The count is checked before reading, so an extra value is refused without being read.
      if (index == names.size()) {
        return tl::unexpected(r.error_at_last("too many values for a record"));
      }
      return field(index++);
    }));
    if (index != names.size()) {
      return tl::unexpected(r.error_at_last("too few values for a record"));
    }
    return {};
  }
  std::vector<bool> seen(names.size(), false);
  // Returns false for a key that is not among names, leaving its handling to Reader::object. seen
  // records each field read, for the required check below.
  const auto read_field = [&](std::string_view key) -> Result<bool> {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == key) {
        seen[i] = true;
        TRY(field(i));
        return true;
      }
    }
    return false;
  };
  TRY(r.object(read_field, Reader::Repeats::consumed_keys));
  // This check runs only after the whole object is read, so the error names the first missing
  // field in names order.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (required[i] && !seen[i]) {
      return tl::unexpected(r.missing(names[i]));
    }
  }
  return {};
}

Result<UiEvidenceSnippet> read_snippet(Reader& r) {
  static constexpr std::array<std::string_view, k_snippet_fields> k_names{"sentence", "matched_terms"};
  static constexpr std::array<bool, k_snippet_fields> k_required{true, true};
  UiEvidenceSnippet snippet;
  TRY(read_record(r, k_names, k_required, [&](std::size_t index) -> Result<void> {
    return index == 0 ? assign(snippet.sentence, r.string()) : assign(snippet.matched_terms, read_strings(r));
  }));
  return snippet;
}

Result<std::optional<std::vector<UiEvidenceSnippet>>> read_opt_evidence(Reader& r) {
  if (r.next_kind() == json::Token::Kind::null) {
    r.skip();
    return std::optional<std::vector<UiEvidenceSnippet>>{};
  }
  std::vector<UiEvidenceSnippet> evidence;
  TRY(r.array([&]() -> Result<void> {
    TRY_ASSIGN(auto snippet, read_snippet(r));
    evidence.push_back(std::move(snippet));
    return {};
  }));
  return std::optional<std::vector<UiEvidenceSnippet>>(std::move(evidence));
}

Result<UiFlowNode> read_node(Reader& r) {
  static constexpr std::array<std::string_view, k_node_fields> k_names{
      "order", "label", "title", "detail", "kind", "confidence", "matched_terms", "evidence"};
  // Only the label is required, so {"label":"X"} is the smallest valid step; the other fields stay
  // empty optionals.
  static constexpr std::array<bool, k_node_fields> k_required{false, true, false, false, false, false, false, false};
  UiFlowNode node;
  TRY(read_record(r, k_names, k_required, [&](std::size_t index) -> Result<void> {
    // Index 7, evidence, is the only one that reaches the default branch.
    switch (index) {
    case 0:
      return assign(node.order, r.opt_u64());
    case 1:
      return assign(node.label, r.string());
    case 2:
      return assign(node.title, r.opt_string());
    case 3:
      return assign(node.detail, r.opt_string());
    case 4:
      return assign(node.kind, r.opt_string());
    case 5:
      return assign(node.confidence, read_opt_float(r));
    case 6:
      return assign(node.matched_terms, read_opt_strings(r));
    default:
      return assign(node.evidence, read_opt_evidence(r));
    }
  }));
  return node;
}

Result<std::vector<UiFlowNode>> read_document(std::string_view json) {
  TRY_ASSIGN(auto r, Reader::parse(std::string(json)));
  std::vector<UiFlowNode> nodes;
  TRY(r.array([&]() -> Result<void> {
    TRY_ASSIGN(auto node, read_node(r));
    nodes.push_back(std::move(node));
    return {};
  }));
  return nodes;
}

} // namespace

std::optional<std::vector<UiFlowNode>> parse_attack_flow(std::string_view json) {
  // The parse error's text is dropped; callers see only that the document is unreadable.
  auto nodes = read_document(json);
  if (!nodes) {
    return std::nullopt;
  }
  return std::move(*nodes);
}

Result<std::optional<std::vector<UiFlowNode>>> load_attack_flow(db::Db& db, std::int64_t item_id) {
  TRY_ASSIGN(auto stmt, db.prepare_cached(k_flow_json));
  TRY(stmt->bind(1, item_id));
  TRY_ASSIGN(const bool has_row, stmt->step());
  // A value that is not text is no document, as one that does not parse.
  if (!has_row || stmt->column_type(0) != SQLITE_TEXT) {
    return std::optional<std::vector<UiFlowNode>>{};
  }
  TRY_ASSIGN(const std::string text, stmt->get_text(0));
  return parse_attack_flow(text);
}

} // namespace cti::attack_flow_ui
