#pragma once

#include <optional>
#include <string>
#include <string_view>

// The summary passage of a stored Unit 42 research article, whose text still carries page
// script, JSON-LD, navigation, forms, video-player labels and related-article lists.
namespace cti::summarizer {

// The first body paragraph after an executive-summary or takeaway heading, else the first body
// paragraph of the text; a short one is followed by the next body paragraph. Nothing when no
// block reads as body text.
std::optional<std::string> clean_unit42_text(std::string_view content);

// True when the trimmed `block` reads as article prose: twelve words or more, no page code,
// navigation, label, list bullet or subscription furniture, and no short heading.
bool is_unit42_body_block(std::string_view block);

// True when `block` is subscription, sharing, related-article, table-of-contents or
// video-player furniture.
bool is_unit42_boilerplate(std::string_view block);

// True when `text` holds two or more of the site's page-script markers, in any letter case.
bool has_script_boilerplate(std::string_view text);

} // namespace cti::summarizer
