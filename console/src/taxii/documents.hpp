#pragma once

#include <optional>
#include <string>
#include <string_view>

// The fixed documents of the TAXII API, as compact JSON.
namespace cti::taxii {

// The media type of every answer with a body.
inline constexpr std::string_view k_taxii_media_type = "application/taxii+json;version=2.1";

// The discovery document; its one API root is `base_url` without trailing "/" and "/taxii2/api/".
std::string discovery_document(std::string_view base_url);

// The API root document.
std::string api_root_document();

// The list of both collections.
std::string collections_document();

// The collection `id` alone; none for an unknown id (compared byte for byte).
std::optional<std::string> collection_document(std::string_view id);

// The body of the 404 answer for an unknown collection.
std::string not_found_document();

// A TAXII error message: `title`, `description` and the answer's `http_status`.
std::string error_document(std::string_view title, std::string_view description, int http_status);

} // namespace cti::taxii
