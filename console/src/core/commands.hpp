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
  std::uint64_t concurrency = 8;
  std::uint64_t timeout = 20;
};

struct ListArgs {
  std::uint64_t limit = 50;
  bool include_junk = false;
};

struct RetainArgs {};

struct ExportArgs {
  std::string out;
  std::uint64_t limit = 1000;
  bool include_junk = false;
};

struct ExportIocsArgs {
  std::string out;
  std::uint64_t limit = 5000;
  bool include_junk = false;
};

struct StatsArgs {
  std::int64_t days = 14;
  bool include_junk = false;
};

struct IngestTwitterArgs {
  std::string twitter;
  std::optional<std::string> bearer;
  std::uint8_t max_results = 50;
  std::string lang;
  std::uint64_t concurrency = 6;
  std::uint64_t timeout = 20;
};

struct IngestTwitterUsersArgs {
  std::string twitter;
  std::optional<std::string> bearer;
  std::uint8_t max_results = 5;
  bool exclude_retweets = true;
  bool exclude_replies = true;
  std::uint64_t concurrency = 3;
  std::uint64_t timeout = 20;
};

struct AddTagArgs {
  std::string item_url;
  std::string name;
  std::string kind;
};

struct ListTagsArgs {
  std::string item_url;
};

struct FindByTagArgs {
  std::string name;
  std::int64_t days = 14;
  bool include_junk = false;
};

struct AddArtifactArgs {
  std::string item_url;
  std::string kind;
  std::string name;
  std::optional<std::string> file;
  std::optional<std::string> content;
};

struct ListArtifactsArgs {
  std::string item_url;
};

struct ExportArtifactsArgs {
  std::string kind;
  std::string out;
  std::int64_t days = 0;
  bool include_junk = false;
  std::uint64_t limit = 100000;
};

struct AutoExportArgs {
  std::string feeds;
  std::string sources;
  std::string out_dir;
  std::int64_t days = 14;
  bool include_junk = false;
  std::optional<std::string> webhook_url;
  std::vector<std::string> webhook_header;
  std::uint64_t concurrency = 8;
  std::uint64_t timeout = 20;
};

struct IngestSingleFeedArgs {
  std::string url;
};

struct IngestSingleArgs {
  std::string url;
  std::optional<std::string> source;
};

struct IocAddArgs {
  std::string value;
  std::optional<std::string> type;
  std::optional<std::int64_t> item_id;
};

struct IocImportArgs {
  std::string file;
  std::optional<std::int64_t> item_id;
};

struct IngestYesterdayOnlyArgs {};

struct IngestOtherArgs {
  std::string dir;
  std::string kind;
};

struct ExtractIocsFromRulesArgs {};

struct EnrichIocsArgs {};

struct ExportStixArgs {
  std::string out;
};

struct ExportIocsCsvArgs {
  std::string out;
};

struct SummarizeBatchArgs {};

struct SummarizeOneArgs {
  std::int64_t id = 0;
};

struct UpdateTechniquesArgs {
  std::int64_t id = 0;
};

struct TaxiiServeArgs {
  std::string bind;
  std::optional<std::string> api_key;
  std::optional<std::string> db_path;
};

struct IngestStixArgs {
  std::filesystem::path path;
  std::string source;
  std::string source_url;
};

struct BulkImportIocsArgs {
  std::filesystem::path path;
  std::string source;
  std::string source_url;
};

struct TaxiiIngestArgs {
  std::string server;
  std::string api_root;
  std::string collection;
  std::string db_path;
  std::string api_key;
};

struct IngestPdfUrlArgs {
  std::string url;
  std::optional<std::string> source;
};

struct BackfillTagsArgs {
  std::optional<std::int64_t> days;
};

struct ResetDbArgs {};

// The parsed subcommand; the alternative's index is the dispatch index.
using Commands = std::variant<IngestArgs, ListArgs, RetainArgs, ExportArgs, ExportIocsArgs, StatsArgs,
                              IngestTwitterArgs, IngestTwitterUsersArgs, AddTagArgs, ListTagsArgs, FindByTagArgs,
                              AddArtifactArgs, ListArtifactsArgs, ExportArtifactsArgs, AutoExportArgs,
                              IngestSingleFeedArgs, IngestSingleArgs, IocAddArgs, IocImportArgs,
                              IngestYesterdayOnlyArgs, IngestOtherArgs, ExtractIocsFromRulesArgs, EnrichIocsArgs,
                              ExportStixArgs, ExportIocsCsvArgs, SummarizeBatchArgs, SummarizeOneArgs,
                              UpdateTechniquesArgs, TaxiiServeArgs, IngestStixArgs, BulkImportIocsArgs,
                              TaxiiIngestArgs, IngestPdfUrlArgs, BackfillTagsArgs, ResetDbArgs>;

// The parsed command line: the five global options and the subcommand.
struct Cli {
  std::string db = "ti.db";
  Commands command;
  std::string feeds = "feeds.yaml";
  std::string sources = "sources.yaml";
  std::uint64_t concurrency = 6;
  std::uint64_t timeout = 30;
};

} // namespace cti::core
