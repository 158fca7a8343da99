#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

// The summary text of a stored FortiGuard Labs post, whose text still holds HTML fragments,
// monitoring and tag-manager script, table styling, report advertisements and metadata boxes.
namespace cti::summarizer {

// At most three clean paragraphs of `text`, from the first substantial one that speaks of
// threats (else the first clean one); empty when no paragraph is clean.
std::string clean_fortiguard_text(std::string_view text);

// Each line of `text`, normalised (trimmed, blank runs made one space), or empty when it holds
// monitoring, tag-manager or table-style script; one entry per line.
std::vector<std::string> clean_tracking_lines(std::string_view text);

// The texts of `texts`, trimmed, without those that are empty once trimmed.
std::vector<std::string> trimmed_nonempty(std::span<const std::string> texts);

} // namespace cti::summarizer
