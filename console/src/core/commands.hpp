/*
 * Plain value records for parsed command-line arguments. Each subcommand's options form one struct
 * whose defaults are member initializers, the chosen subcommand is one alternative of `Commands`,
 * and `Cli` pairs it with the global options. Every record defaults `operator==`, so two parsed
 * command lines compare member by member, and through the variant also by which alternative they
 * hold. Records with no members compare equal whenever the alternative matches.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace cti::core {

// The argument records of the 35 subcommands, one per alternative of `Commands`, in
// dispatch order. Field names are the options' identifiers.

struct IngestArgs {
  std::string feeds;
  std::string sources;
  // These per-subcommand defaults (8 and 20) are separate fields from the global ones in `Cli` (6
  // and 30), so the two can differ in one parse.
  std::uint64_t concurrency = 8;
  std::uint64_t timeout = 20;
  bool operator==(const IngestArgs&) const = default;
};

struct ListArgs {
  // Unsigned, so a negative limit cannot be held here.
  std::uint64_t limit = 50;
  bool include_junk = false;
  bool operator==(const ListArgs&) const = default;
};

struct RetainArgs {
  bool operator==(const RetainArgs&) const = default;
};

struct ExportArgs {
  std::string out;
  std::uint64_t limit = 1000;
  bool include_junk = false;
  bool operator==(const ExportArgs&) const = default;
};

struct ExportIocsArgs {
  std::string out;
  std::uint64_t limit = 5000;
  bool include_junk = false;
  bool operator==(const ExportIocsArgs&) const = default;
};

struct StatsArgs {
  // Signed, unlike the counts and limits, so a negative value can be held.
  std::int64_t days = 14;
  bool include_junk = false;
  bool operator==(const StatsArgs&) const = default;
};

struct IngestTwitterArgs {
  std::string twitter;
  // Optional, so an absent bearer stays distinct from an empty string.
  std::optional<std::string> bearer;
  // A uint8_t holds only 0 to 255, so any larger count must be handled before it is stored.
  std::uint8_t max_results = 50;
  std::string lang;
  std::uint64_t concurrency = 6;
  std::uint64_t timeout = 20;
  bool operator==(const IngestTwitterArgs&) const = default;
};

struct IngestTwitterUsersArgs {
  std::string twitter;
  std::optional<std::string> bearer;
  std::uint8_t max_results = 5;
  // Both exclusions default to true, so a default-built record excludes retweets and replies.
  bool exclude_retweets = true;
  bool exclude_replies = true;
  std::uint64_t concurrency = 3;
  std::uint64_t timeout = 20;
  bool operator==(const IngestTwitterUsersArgs&) const = default;
};

struct AddTagArgs {
  std::string item_url;
  std::string name;
  std::string kind;
  bool operator==(const AddTagArgs&) const = default;
};

struct ListTagsArgs {
  std::string item_url;
  bool operator==(const ListTagsArgs&) const = default;
};

struct FindByTagArgs {
  std::string name;
  std::int64_t days = 14;
  bool include_junk = false;
  bool operator==(const FindByTagArgs&) const = default;
};

struct AddArtifactArgs {
  std::string item_url;
  std::string kind;
  std::string name;
  // `file` and `content` are both optional and independent; nothing in this record requires either
  // one to be set.
  std::optional<std::string> file;
  std::optional<std::string> content;
  bool operator==(const AddArtifactArgs&) const = default;
};

struct ListArtifactsArgs {
  std::string item_url;
  bool operator==(const ListArtifactsArgs&) const = default;
};

struct ExportArtifactsArgs {
  std::string kind;
  std::string out;
  // Defaults to 0, where the other `days` fields default to 14.
  std::int64_t days = 0;
  bool include_junk = false;
  std::uint64_t limit = 100000;
  bool operator==(const ExportArtifactsArgs&) const = default;
};

struct AutoExportArgs {
  std::string feeds;
  std::string sources;
  std::string out_dir;
  std::int64_t days = 14;
  bool include_junk = false;
  // None when absent; `webhook_header` defaults to an empty list independently of it.
  std::optional<std::string> webhook_url;
  // Vector equality compares size and order, so the same headers in another order compare unequal.
  std::vector<std::string> webhook_header;
  std::uint64_t concurrency = 8;
  std::uint64_t timeout = 20;
  bool operator==(const AutoExportArgs&) const = default;
};

struct IngestSingleFeedArgs {
  std::string url;
  bool operator==(const IngestSingleFeedArgs&) const = default;
};

struct IngestSingleArgs {
  std::string url;
  std::optional<std::string> source;
  bool operator==(const IngestSingleArgs&) const = default;
};

struct IocAddArgs {
  std::string value;
  std::optional<std::string> type;
  // Optional, so a missing id stays distinct from id 0.
  std::optional<std::int64_t> item_id;
  bool operator==(const IocAddArgs&) const = default;
};

struct IocImportArgs {
  std::string file;
  std::optional<std::int64_t> item_id;
  bool operator==(const IocImportArgs&) const = default;
};

struct IngestYesterdayOnlyArgs {
  bool operator==(const IngestYesterdayOnlyArgs&) const = default;
};

struct IngestOtherArgs {
  std::string dir;
  std::string kind;
  bool operator==(const IngestOtherArgs&) const = default;
};

struct ExtractIocsFromRulesArgs {
  bool operator==(const ExtractIocsFromRulesArgs&) const = default;
};

struct EnrichIocsArgs {
  bool operator==(const EnrichIocsArgs&) const = default;
};

struct ExportStixArgs {
  std::string out;
  bool operator==(const ExportStixArgs&) const = default;
};

struct ExportIocsCsvArgs {
  std::string out;
  bool operator==(const ExportIocsCsvArgs&) const = default;
};

struct SummarizeBatchArgs {
  bool operator==(const SummarizeBatchArgs&) const = default;
};

struct SummarizeOneArgs {
  // Defaults to 0, so an unset id and an explicit 0 compare equal.
  std::int64_t id = 0;
  bool operator==(const SummarizeOneArgs&) const = default;
};

struct UpdateTechniquesArgs {
  std::int64_t id = 0;
  bool operator==(const UpdateTechniquesArgs&) const = default;
};

struct TaxiiServeArgs {
  std::string bind;
  std::optional<std::string> api_key;
  std::optional<std::string> db_path;
  bool operator==(const TaxiiServeArgs&) const = default;
};

struct IngestStixArgs {
  // `std::filesystem::path` equality compares path elements, not raw text.
  std::filesystem::path path;
  std::string source;
  std::string source_url;
  bool operator==(const IngestStixArgs&) const = default;
};

struct BulkImportIocsArgs {
  std::filesystem::path path;
  std::string source;
  std::string source_url;
  bool operator==(const BulkImportIocsArgs&) const = default;
};

struct TaxiiIngestArgs {
  std::string server;
  std::string api_root;
  std::string collection;
  std::string db_path;
  std::string api_key;
  bool operator==(const TaxiiIngestArgs&) const = default;
};

struct IngestPdfUrlArgs {
  std::string url;
  std::optional<std::string> source;
  bool operator==(const IngestPdfUrlArgs&) const = default;
};

struct BackfillTagsArgs {
  // Optional, unlike the `days` fields defaulted to 14, so an absent value stays distinct from any
  // number.
  std::optional<std::int64_t> days;
  bool operator==(const BackfillTagsArgs&) const = default;
};

struct ResetDbArgs {
  bool operator==(const ResetDbArgs&) const = default;
};

// The parsed subcommand; the alternative's index is the dispatch index.
using Commands =
    std::variant<IngestArgs, ListArgs, RetainArgs, ExportArgs, ExportIocsArgs, StatsArgs, IngestTwitterArgs,
                 IngestTwitterUsersArgs, AddTagArgs, ListTagsArgs, FindByTagArgs, AddArtifactArgs, ListArtifactsArgs,
                 ExportArtifactsArgs, AutoExportArgs, IngestSingleFeedArgs, IngestSingleArgs, IocAddArgs, IocImportArgs,
                 IngestYesterdayOnlyArgs, IngestOtherArgs, ExtractIocsFromRulesArgs, EnrichIocsArgs, ExportStixArgs,
                 ExportIocsCsvArgs, SummarizeBatchArgs, SummarizeOneArgs, UpdateTechniquesArgs, TaxiiServeArgs,
                 IngestStixArgs, BulkImportIocsArgs, TaxiiIngestArgs, IngestPdfUrlArgs, BackfillTagsArgs, ResetDbArgs>;

// The parsed command line: the five global options and the subcommand.
struct Cli {
  std::string db = "ti.db";
  // A default-built variant holds its first alternative, so a default `Cli` carries a default
  // `IngestArgs`.
  Commands command;
  std::string feeds = "feeds.yaml";
  std::string sources = "sources.yaml";
  std::uint64_t concurrency = 6;
  std::uint64_t timeout = 30;
  // Compares all six members, the subcommand included, in declaration order.
  bool operator==(const Cli&) const = default;
};

} // namespace cti::core
