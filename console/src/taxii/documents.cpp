/*
 * Builds the fixed JSON bodies the TAXII service answers with: discovery, API root, the collection
 * list, a single collection and error bodies. Both collection answers read the same two-entry
 * table and render each entry through info_record, so a collection looks the same in the list and
 * on its own. Only the discovery document takes caller data, the base URL.
 */
#include "taxii/documents.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "taxii/objects.hpp"

namespace cti::taxii {

namespace {

struct CollectionInfo {
  std::string_view id;
  std::string_view title;
  std::string_view description;
};

// The one table behind both the list and the single-collection answer; its order is the order of
// the list.
constexpr std::array<CollectionInfo, 2> k_collections{{
    {k_public_collection, "Corvane Curated IOCs", "Indicators curated by Corvane CTI ingestion"},
    {k_osint_collection, "OSINT TAXII IOCs", "Indicators pulled from external TAXII feeds"},
}};

// Records keep their fields in order; free objects (nlohmann::json) sort their keys.
nlohmann::ordered_json info_record(const CollectionInfo& info) {
  return nlohmann::ordered_json{
      {"id", info.id},    {"title", info.title}, {"description", info.description},
      {"can_read", true}, {"can_write", false},  {"media_types", {"application/stix+json; version=2.1"}}};
}

} // namespace

std::string discovery_document(std::string_view base_url) {
  while (base_url.ends_with('/')) {
    base_url.remove_suffix(1);
  }
  const std::string root = std::string(base_url) + "/taxii2/api/";
  const nlohmann::ordered_json document{{"title", "Corvane TAXII Discovery"},
                                        {"description", "Corvane TI internal TAXII 2.1 service"},
                                        {"default", root},
                                        {"api_roots", {root}}};
  // The caller's URL may hold invalid UTF-8; the replace handler substitutes those bytes instead
  // of letting dump throw.
  return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string api_root_document() {
  const nlohmann::json document{{"title", "Corvane TAXII API Root"},
                                {"description", "STIX indicators from local Corvane TI DB"},
                                {"versions", {"2.1", "2.0"}},
                                {"max_content_length", 10000000}};
  return document.dump();
}

std::string collections_document() {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const CollectionInfo& info : k_collections) {
    list.push_back(info_record(info));
  }
  return nlohmann::ordered_json{{"collections", list}}.dump();
}

std::optional<std::string> collection_document(std::string_view id) {
  for (const CollectionInfo& info : k_collections) {
    // Exact byte comparison, so an id that differs only in case yields nullopt.
    if (info.id == id) {
      return info_record(info).dump();
    }
  }
  return std::nullopt;
}

std::string not_found_document() {
  return nlohmann::json{{"title", "Not Found"}, {"detail", "collection id not found"}}.dump();
}

std::string error_document(std::string_view title, std::string_view description, int http_status) {
  return nlohmann::json{{"title", title}, {"description", description}, {"http_status", std::to_string(http_status)}}
      .dump();
}

} // namespace cti::taxii
