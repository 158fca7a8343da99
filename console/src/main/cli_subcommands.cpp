// The 35 subcommands of corvane-ti, in dispatch order: each row's name, help line, arguments
// and the reader that turns the parsed values into its `core::Commands` alternative. Help texts
// are shown exactly as written here.

#include "main/cli_table.hpp"

namespace cti::main {

namespace {

// MITRE's public ATT&CK TAXII 2.1 server.
constexpr std::string_view k_mitre_taxii_server = "https://cti-taxii.mitre.org/taxii/";

} // namespace

// Builds the subcommand rows once, in a function-local static, and hands out a reference to that
// same vector on every call. `build_subcommands` registers one CLI11 subcommand per row in vector
// order, adding each row's arguments through `add_arg`. After parsing, `read_subcommand` looks the
// row up by the chosen subcommand's name, gathers its values with `collect` over the row's
// argument list, and calls the row's reader on them.
const std::vector<SubcommandSpec>& subcommand_table() {
  using enum ValueKind;
  using core::Commands;
  // Each row is name, help line, argument specs, reader. A reader's ids must be ones its own row
  // lists: `collect` only fills `Matches` with the ids of that row's arguments, read from that
  // subcommand's CLI11 options. Readers brace-initialise the `core` argument structs by position,
  // so the order of the values must follow the struct's field order, not the order of the argument
  // list.
  static const std::vector<SubcommandSpec> table{
      {"ingest",
       "Ingest feeds",
       {defaulted_arg("feeds", text, "feeds.yaml"), defaulted_arg("sources", text, "sources.yaml"),
        defaulted_arg("concurrency", unsigned_integer, "8", "Concurrency (simultaneous HTTP requests)"),
        defaulted_arg("timeout", unsigned_integer, "20", "HTTP timeout seconds")},
       [](const Matches& m) -> Commands {
         // These "feeds", "sources", "concurrency" and "timeout" belong to the ingest subcommand's
         // own CLI11 app. `collect` reads them from that app, apart from the global arguments of
         // the same ids that `read_cli` reads from the top level. Omitted, concurrency is read
         // from its default text "8"; `ingest --concurrency 4` gives 4.
         return core::IngestArgs{m.text("feeds"), m.text("sources"), m.unsigned_integer("concurrency"),
                                 m.unsigned_integer("timeout")};
       }},
      {"list",
       "List items (table) ordered by earliest publish time",
       {defaulted_arg("limit", unsigned_integer, "50"), flag_arg("include_junk", "Include junk items")},
       [](const Matches& m) -> Commands {
         // A flag carries no value: `normalize_arguments` refuses "--name=value" for it. Its value
         // here is whether it appeared.
         return core::ListArgs{m.unsigned_integer("limit"), m.flag("include_junk")};
       }},
      {"retain",
       "Apply retention: mark >7d as junk, delete >30d (junk IOCs do not get encriched)",
       {},
       [](const Matches&) -> Commands { return core::RetainArgs{}; }},
      {"export",
       "Export items to CSV for Excel",
       {defaulted_arg("out", text, "output.csv"), defaulted_arg("limit", unsigned_integer, "1000"),
        flag_arg("include_junk", "Include junk items too")},
       [](const Matches& m) -> Commands {
         // Same argument shape as export-iocs below, with its own defaults for the output file and
         // limit.
         return core::ExportArgs{m.text("out"), m.unsigned_integer("limit"), m.flag("include_junk")};
       }},
      {"export-iocs",
       "Export extracted IOCs to CSV",
       {defaulted_arg("out", text, "iocs.csv"), defaulted_arg("limit", unsigned_integer, "5000"),
        flag_arg("include_junk", "Include items marked as junk")},
       [](const Matches& m) -> Commands {
         return core::ExportIocsArgs{m.text("out"), m.unsigned_integer("limit"), m.flag("include_junk")};
       }},
      {"stats",
       "Show high-level stats (last N days)",
       {defaulted_arg("days", integer, "14"), flag_arg("include_junk", "Include items marked as junk")},
       [](const Matches& m) -> Commands {
         // "days" is the signed integer kind. `normalize_arguments` takes the next word as an
         // option's value only when it does not look like an option. So "--days -5" fails with "a
         // value is required", while "--days=-5" hands "-5" on to `read_value`.
         return core::StatsArgs{m.integer("days"), m.flag("include_junk")};
       }},
      {"ingest-twitter",
       "Ingest recent tweets for hashtags and accounts (requires X/Twitter API Bearer) (Under Construction)",
       {defaulted_arg("twitter", text, "twitter.yaml"),
        optional_arg("bearer", text, "Override bearer from CLI or env if not in YAML"),
        defaulted_arg("max_results", small_unsigned, "50"), defaulted_arg("lang", text, "en"),
        defaulted_arg("concurrency", unsigned_integer, "6"), defaulted_arg("timeout", unsigned_integer, "20")},
       [](const Matches& m) -> Commands {
         // "bearer" has no default, so `optional_text` is how the reader gets it, with no value
         // when the option is left out. "max_results" uses the small unsigned kind, whose range
         // `read_value` checks.
         return core::IngestTwitterArgs{
             m.text("twitter"), m.optional_text("bearer"),         m.small_unsigned("max_results"),
             m.text("lang"),    m.unsigned_integer("concurrency"), m.unsigned_integer("timeout")};
       }},
      {"ingest-twitter-users",
       "Ingest recent tweets for specific users (user timeline API) (Under Construction)",
       {defaulted_arg("twitter", text, "twitter.yaml"), optional_arg("bearer"),
        defaulted_arg("max_results", small_unsigned, "5"), flag_arg("exclude_retweets", {}, true),
        flag_arg("exclude_replies", {}, true), defaulted_arg("concurrency", unsigned_integer, "3"),
        defaulted_arg("timeout", unsigned_integer, "20")},
       [](const Matches& m) -> Commands {
         // Seven values, passed in the field order of `core::IngestTwitterUsersArgs`. The two
         // exclude flags sit between "max_results" and "concurrency" there, as in the argument
         // list.
         return core::IngestTwitterUsersArgs{m.text("twitter"),
                                             m.optional_text("bearer"),
                                             m.small_unsigned("max_results"),
                                             m.flag("exclude_retweets"),
                                             m.flag("exclude_replies"),
                                             m.unsigned_integer("concurrency"),
                                             m.unsigned_integer("timeout")};
       }},
      {"add-tag",
       "Add a tag to an item",
       {required_arg("item_url"), required_arg("name"), defaulted_arg("kind", text, "custom")},
       [](const Matches& m) -> Commands {
         // "item_url" and "name" are required options, not positionals. If CLI11 reports one
         // missing, `missing_required_message` walks this row's arguments in order and names the
         // first required option with no occurrence.
         return core::AddTagArgs{m.text("item_url"), m.text("name"), m.text("kind")};
       }},
      {"list-tags",
       "List tags for an item",
       {required_arg("item_url")},
       [](const Matches& m) -> Commands { return core::ListTagsArgs{m.text("item_url")}; }},
      {"find-by-tag",
       "Find items by tag (last N days)",
       {required_arg("name"), defaulted_arg("days", integer, "14"), flag_arg("include_junk")},
       [](const Matches& m) -> Commands {
         // "name" is required, "days" defaults to 14 and "include_junk" is a plain flag.
         return core::FindByTagArgs{m.text("name"), m.integer("days"), m.flag("include_junk")};
       }},
      {"add-artifact",
       "Attach an artifact (rule/playbook) to an item",
       {required_arg("item_url"), required_arg("kind"), defaulted_arg("name", text, ""),
        optional_arg("file", text, "Provide either --file or --content (file takes precedence)"),
        optional_arg("content")},
       [](const Matches& m) -> Commands {
         // "name" is defaulted to an empty text rather than optional, so the reader always gets a
         // string. "file" and "content" are both handed on as optional values; which one wins is
         // left to the command.
         return core::AddArtifactArgs{m.text("item_url"), m.text("kind"), m.text("name"), m.optional_text("file"),
                                      m.optional_text("content")};
       }},
      {"list-artifacts",
       "List artifacts for an item",
       {required_arg("item_url")},
       [](const Matches& m) -> Commands { return core::ListArtifactsArgs{m.text("item_url")}; }},
      {"export-artifacts",
       "Export all artifacts of a kind (optionally last N days) to a file",
       {required_arg("kind"), defaulted_arg("out", text, "artifacts.ndjson"), defaulted_arg("days", integer, "0"),
        flag_arg("include_junk"), defaulted_arg("limit", unsigned_integer, "100000")},
       [](const Matches& m) -> Commands {
         // "days" defaults to 0 and "limit" to 100000; the reader passes them in the struct's
         // order, with the flag between them.
         return core::ExportArtifactsArgs{m.text("kind"), m.text("out"), m.integer("days"), m.flag("include_junk"),
                                          m.unsigned_integer("limit")};
       }},
      {"auto-export",
       "Ingest, then export articles + IOCs; optionally push IOCs to a webhook (JSON)",
       {defaulted_arg("feeds", text, "feeds.yaml"), defaulted_arg("sources", text, "sources.yaml"),
        defaulted_arg("out_dir", text, "."),
        defaulted_arg("days", integer, "14", "Days cutoff for exports (default 14)"),
        flag_arg("include_junk", "Include junk items in exports"),
        optional_arg("webhook_url", text,
                     "Optional webhook URL to POST IOCs JSON (e.g., Splunk HEC / custom collector)"),
        repeatable_arg("webhook_header", "Optional extra header for webhook POST, repeatable, e.g. --webhook-header "
                                         "\"Authorization: Splunk <token>\""),
        defaulted_arg("concurrency", unsigned_integer, "8", "Concurrency for ingest"),
        defaulted_arg("timeout", unsigned_integer, "20", "HTTP timeout (seconds) for ingest/webhook")},
       [](const Matches& m) -> Commands {
         // "webhook_header" is the repeatable text kind. Every occurrence is kept by CLI11's
         // TakeAll policy, and `collect` lets only this kind have more than one result, so `texts`
         // yields each header in the order given. Two "--webhook-header" options give two entries.
         return core::AutoExportArgs{m.text("feeds"),
                                     m.text("sources"),
                                     m.text("out_dir"),
                                     m.integer("days"),
                                     m.flag("include_junk"),
                                     m.optional_text("webhook_url"),
                                     m.texts("webhook_header"),
                                     m.unsigned_integer("concurrency"),
                                     m.unsigned_integer("timeout")};
       }},
      {"ingest-single-feed",
       "Ingest Single Feed",
       {positional(required_arg("url", text, "RSS/Atom feed URL to ingest once (debug/testing)"))},
       [](const Matches& m) -> Commands { return core::IngestSingleFeedArgs{m.text("url")}; }},
      {"ingest-single",
       "Ingest a Single URL",
       {positional(required_arg("url")), positional(optional_arg("source"))},
       [](const Matches& m) -> Commands {
         // Both arguments are positionals, so `normalize_arguments` counts two declared ones and
         // refuses a third. "ingest-single u s extra" fails with "unexpected argument 'extra'
         // found". A value starting with "-" is taken as an option unless it comes after "--".
         return core::IngestSingleArgs{m.text("url"), m.optional_text("source")};
       }},
      {"ioc-add",
       "Add a single IOC manually (defanged or normal)",
       {positional(required_arg("value", text, "IOC value (defanged or normal)")),
        positional(
            optional_arg("type", text, "Optional IOC type override (ip, domain, url, md5, sha1, sha256, email, cve)")),
        positional(optional_arg("item_id", integer, "Optional item id to attach this IOC to"))},
       [](const Matches& m) -> Commands {
         // Three positionals: the value, then an optional type, then an optional item id read as
         // an integer. A missing one yields no value rather than a default.
         return core::IocAddArgs{m.text("value"), m.optional_text("type"), m.optional_integer("item_id")};
       }},
      {"ioc-import",
       "Import IOCs from a text file (one per line, or value,type)",
       {positional(required_arg("file", text, "Path to a text file containing IOCs")),
        positional(optional_arg("item_id", integer, "Optional item id to attach these IOCs to"))},
       [](const Matches& m) -> Commands {
         // Up to two positionals: the required file path and an optional integer item id.
         return core::IocImportArgs{m.text("file"), m.optional_integer("item_id")};
       }},
      {"ingest-yesterday-only",
       "Ingest past 24 hours sources from feeds",
       {},
       [](const Matches&) -> Commands { return core::IngestYesterdayOnlyArgs{}; }},
      {"ingest-other",
       "Ingest other kinds of Rules as text",
       {required_arg("dir"), required_arg("kind")},
       [](const Matches& m) -> Commands {
         // Both arguments are required named options, so neither may be given as a bare word.
         return core::IngestOtherArgs{m.text("dir"), m.text("kind")};
       }},
      {"extract-iocs-from-rules",
       "IOC Extraction from Rules (under construction)",
       {},
       [](const Matches&) -> Commands { return core::ExtractIocsFromRulesArgs{}; }},
      {"enrich-iocs",
       "IOC Enrichment via VirusTotal and URLHaus",
       {},
       [](const Matches&) -> Commands { return core::EnrichIocsArgs{}; }},
      {"export-stix",
       "Export ingested IOCs to STIX format",
       {defaulted_arg("out", text, "exports/iocs_stix.json")},
       [](const Matches& m) -> Commands { return core::ExportStixArgs{m.text("out")}; }},
      {"export-iocs-csv",
       "Export IOCs to CSV format",
       {defaulted_arg("out", text, "exports/iocs.csv")},
       [](const Matches& m) -> Commands { return core::ExportIocsCsvArgs{m.text("out")}; }},
      {"summarize-batch",
       "Summarize all items at once",
       {},
       [](const Matches&) -> Commands { return core::SummarizeBatchArgs{}; }},
      {"summarize-one",
       "Summarize Item by ID",
       {positional(required_arg("id", integer))},
       [](const Matches& m) -> Commands { return core::SummarizeOneArgs{m.integer("id")}; }},
      {"update-techniques",
       "Generate MITRE techniques for an Item ID",
       {positional(required_arg("id", integer))},
       [](const Matches& m) -> Commands { return core::UpdateTechniquesArgs{m.integer("id")}; }},
      {"taxii-serve",
       "Corvane TI read-only local  TAXII 2.1 API",
       {defaulted_arg("bind", text, "127.0.0.1:8080", "Bind address, e.g. 127.0.0.1:8080 or 0.0.0.0:8080"),
        optional_arg("api_key", text, "API key for Authorization: Bearer <key>"),
        optional_arg("db_path", text, "Optional DB path; if omitted, uses CORVANE_TI_DB")},
       [](const Matches& m) -> Commands { return read_taxii_serve_args(m); }},
      {"ingest-stix",
       "Offline STIX bundle Import",
       {positional(required_arg("path", path)), defaulted_arg("source", text, "STIX Import"),
        defaulted_arg("source_url", text, "file://local")},
       [](const Matches& m) -> Commands {
         // "path" is read with the path kind and `m.path`. "source" and "source_url" are ordinary
         // defaulted options.
         return core::IngestStixArgs{m.path("path"), m.text("source"), m.text("source_url")};
       }},
      {"bulk-import-iocs",
       "Import IOCs in bulk via CSV",
       {positional(required_arg("path", path)), defaulted_arg("source", text, "IOC Import"),
        defaulted_arg("source_url", text, "file://local")},
       [](const Matches& m) -> Commands {
         // Same argument shape and defaults style as ingest-stix, with its own default source
         // label.
         return core::BulkImportIocsArgs{m.path("path"), m.text("source"), m.text("source_url")};
       }},
      {"taxii-ingest",
       "Ingest IOCs via TAXII from a TAXII server (Defaults to MITRE's TAXII server')",
       {defaulted_arg("server", text, k_mitre_taxii_server), defaulted_arg("api_root", text, "/api/"),
        defaulted_arg("collection", text, "Enterprise ATT&CK"),
        with_env_fallback(required_arg("db_path"), "CORVANE_TI_DB"), defaulted_arg("api_key", text, "")},
       [](const Matches& m) -> Commands {
         // "db_path" is required unless CORVANE_TI_DB is set to a non-empty value. In that case
         // `add_arg` stores the variable as the option's CLI11 default text and drops the
         // requirement, and `collect` passes that text to `read_value` as the environment value.
         // An empty variable counts as unset, so the option stays required. "api_key" has no
         // fallback, so its empty default is never mistaken for an environment value.
         return core::TaxiiIngestArgs{m.text("server"), m.text("api_root"), m.text("collection"), m.text("db_path"),
                                      m.text("api_key")};
       }},
      {"ingest-pdf-url",
       "Ingest a PDF report and extract IOCs,TTPs,YARA Rules etc",
       {required_arg("url", text, "PDF URL (e.g. https://.../report.pdf)"),
        optional_arg("source", text, "Optional override for the source label stored in DB")},
       [](const Matches& m) -> Commands {
         // "url" is a required named option here, not a positional as in ingest-single, and
         // "source" is optional.
         return core::IngestPdfUrlArgs{m.text("url"), m.optional_text("source")};
       }},
      {"backfill-tags",
       "Reprocess items to detect and backfill CVE and malware-family tags",
       {positional(optional_arg("days", integer))},
       [](const Matches& m) -> Commands { return core::BackfillTagsArgs{m.optional_integer("days")}; }},
      {"reset-db",
       "Drop all tables and start fresh (DANGEROUS)",
       {},
       [](const Matches&) -> Commands { return core::ResetDbArgs{}; }},
  };
  // The same static vector on every call, so pointers to its rows stay valid for the life of the
  // program.
  return table;
}

} // namespace cti::main
