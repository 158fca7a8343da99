/*
 * Checks parse_command_line against whole argument lists, each given a program path in front and
 * an environment lookup backed by a map. An accepted list must yield a core::Cli equal, field for
 * field, to one built from the stated values. A refused list must yield a ParseExit with status 2,
 * nothing on standard output, and an error text carrying the reason, the usage line and a pointer
 * to --help. Further tests cover the help and version exits, and tie the help listing's order and
 * length to subcommand_table and to the alternatives of core::Commands.
 */
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "main/cli.hpp"
#include "main/cli_table.hpp"

namespace cti::main {
namespace {

using Env = std::map<std::string, std::string>;

// Runs the parser the way the process would see it: element zero is the program path, which gives
// "corvane-ti" as the name in usage lines. The lookup lambda holds `env` by reference and is only
// used during this call. A name absent from the map gives nullopt. A name mapped to "" gives a
// present empty text, which the taxii-ingest refusal still treats as no database path.
ParseOutcome parse(std::vector<std::string> args, const Env& env = {}) {
  // `args` is taken by value, so the caller's case vector keeps its own contents.
  args.insert(args.begin(), "/opt/corvane/corvane-ti");
  return parse_command_line(args, [&env](const std::string& name) -> std::optional<std::string> {
    const auto it = env.find(name);
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  });
}

// Brackets each argument so that empty values and values holding blanks show in failure messages:
// {"--db=", "stats"} becomes "[--db=] [stats] ", and the trailing space separates it from the
// message streamed after it.
std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& arg : args) {
    text += "[" + arg + "] ";
  }
  return text;
}

// A parsed command line with the global options at their defaults.
core::Cli with_defaults(core::Commands command) {
  // The field order of core::Cli, as constructed here, is database, command, feeds file, sources
  // file, concurrency, timeout. Every accepted case assumes the defaults ti.db, feeds.yaml,
  // sources.yaml, 6 and 30.
  return core::Cli{"ti.db", std::move(command), "feeds.yaml", "sources.yaml", 6, 30};
}

// Sets four of the globals and keeps the sources file at its default; the --sources case builds
// its core::Cli directly instead.
core::Cli with_globals(std::string db, std::string feeds, std::uint64_t concurrency, std::uint64_t timeout,
                       core::Commands command) {
  return core::Cli{std::move(db), std::move(command), std::move(feeds), "sources.yaml", concurrency, timeout};
}

// One accepted case: the arguments after the program path, the core::Cli they must give, and the
// variables the lookup sees.
struct Accepted {
  std::vector<std::string> args;
  core::Cli expected;
  Env env = {};
};

TEST(CommandLine, AcceptedCommandLinesGiveTheirValues) {
  using namespace core;
  // An option's value is taken even when it names a subcommand ("--db stats list"). A leading "+"
  // is accepted, and UINT64_MAX fits the unsigned timeout. An ingest option named like a global
  // sets only the subcommand's field, so the global concurrency stays at 4. A signed option
  // accepts INT64_MIN in the "=" form. ioc-add reads a second positional as the type text, so "42"
  // alone is a type, and a third as the integer item id, where "--" lets "-5" through.
  // taxii-ingest takes its database from CORVANE_TI_DB when --db-path is absent.
  const std::vector<Accepted> cases{
      // Global options: defaults, both value forms, the empty text, "+", zero, the maximum.
      {{"stats"}, with_defaults(StatsArgs{14, false})},
      {{"--db", "x.db", "stats"}, with_globals("x.db", "feeds.yaml", 6, 30, StatsArgs{14, false})},
      {{"--feeds=f.yaml", "stats"}, with_globals("ti.db", "f.yaml", 6, 30, StatsArgs{14, false})},
      {{"--feeds", "f.yaml", "stats"}, with_globals("ti.db", "f.yaml", 6, 30, StatsArgs{14, false})},
      {{"--db=", "stats"}, with_globals("", "feeds.yaml", 6, 30, StatsArgs{14, false})},
      {{"--db", "stats", "list"}, with_globals("stats", "feeds.yaml", 6, 30, ListArgs{50, false})},
      {{"--concurrency", "0", "--timeout", "0", "stats"},
       with_globals("ti.db", "feeds.yaml", 0, 0, StatsArgs{14, false})},
      {{"--concurrency=+4", "--timeout", "18446744073709551615", "stats"},
       with_globals("ti.db", "feeds.yaml", 4, UINT64_MAX, StatsArgs{14, false})},
      {{"--sources", "s.yaml", "stats"}, core::Cli{"ti.db", StatsArgs{14, false}, "feeds.yaml", "s.yaml", 6, 30}},
      // The subcommand's options of the same names are its own.
      {{"--concurrency", "4", "ingest", "--concurrency", "2"},
       with_globals("ti.db", "feeds.yaml", 4, 30, IngestArgs{"feeds.yaml", "sources.yaml", 2, 20})},

      {{"ingest"}, with_defaults(IngestArgs{"feeds.yaml", "sources.yaml", 8, 20})},
      {{"ingest", "--feeds", "a.yaml", "--sources=b.yaml", "--timeout", "5"},
       with_defaults(IngestArgs{"a.yaml", "b.yaml", 8, 5})},
      {{"list"}, with_defaults(ListArgs{50, false})},
      {{"list", "--include-junk", "--limit", "7"}, with_defaults(ListArgs{7, true})},
      {{"retain"}, with_defaults(RetainArgs{})},
      {{"export"}, with_defaults(ExportArgs{"output.csv", 1000, false})},
      {{"export", "--out", "-", "--limit", "+3", "--include-junk"}, with_defaults(ExportArgs{"-", 3, true})},
      {{"export-iocs"}, with_defaults(ExportIocsArgs{"iocs.csv", 5000, false})},
      {{"stats", "--days", "7", "--include-junk"}, with_defaults(StatsArgs{7, true})},
      {{"stats", "--days=-1"}, with_defaults(StatsArgs{-1, false})},
      {{"stats", "--days=-9223372036854775808"}, with_defaults(StatsArgs{INT64_MIN, false})},
      {{"ingest-twitter"}, with_defaults(IngestTwitterArgs{"twitter.yaml", std::nullopt, 50, "en", 6, 20})},
      {{"ingest-twitter", "--max-results", "255", "--bearer", "tok", "--lang", "de"},
       with_defaults(IngestTwitterArgs{"twitter.yaml", "tok", 255, "de", 6, 20})},
      {{"ingest-twitter-users"},
       with_defaults(IngestTwitterUsersArgs{"twitter.yaml", std::nullopt, 5, true, true, 3, 20})},
      {{"ingest-twitter-users", "--exclude-retweets", "--exclude-replies", "--max-results", "0"},
       with_defaults(IngestTwitterUsersArgs{"twitter.yaml", std::nullopt, 0, true, true, 3, 20})},
      {{"add-tag", "--item-url", "https://a/1", "--name", "APT29"},
       with_defaults(AddTagArgs{"https://a/1", "APT29", "custom"})},
      {{"add-tag", "--item-url=-odd", "--name", "Überwachung", "--kind", "actor"},
       with_defaults(AddTagArgs{"-odd", "Überwachung", "actor"})},
      {{"list-tags", "--item-url", "u"}, with_defaults(ListTagsArgs{"u"})},
      {{"find-by-tag", "--name", "n"}, with_defaults(FindByTagArgs{"n", 14, false})},
      {{"add-artifact", "--item-url", "u", "--kind", "yara"},
       with_defaults(AddArtifactArgs{"u", "yara", "", std::nullopt, std::nullopt})},
      {{"add-artifact", "--item-url", "u", "--kind", "yara", "--name", "r", "--file", "f", "--content", "c"},
       with_defaults(AddArtifactArgs{"u", "yara", "r", "f", "c"})},
      {{"list-artifacts", "--item-url", "u"}, with_defaults(ListArtifactsArgs{"u"})},
      {{"export-artifacts", "--kind", "sigma"},
       with_defaults(ExportArtifactsArgs{"sigma", "artifacts.ndjson", 0, false, 100000})},
      {{"auto-export"},
       with_defaults(AutoExportArgs{"feeds.yaml", "sources.yaml", ".", 14, false, std::nullopt, {}, 8, 20})},
      {{"auto-export", "--webhook-header", "A", "--webhook-url", "http://h", "--webhook-header=B", "--days", "3"},
       with_defaults(AutoExportArgs{"feeds.yaml", "sources.yaml", ".", 3, false, "http://h", {"A", "B"}, 8, 20})},
      {{"ingest-single-feed", "https://f/rss"}, with_defaults(IngestSingleFeedArgs{"https://f/rss"})},
      {{"ingest-single", "https://a/1"}, with_defaults(IngestSingleArgs{"https://a/1", std::nullopt})},
      {{"ingest-single", "https://a/1", "Vendor"}, with_defaults(IngestSingleArgs{"https://a/1", "Vendor"})},
      {{"ioc-add", "1.2.3.4"}, with_defaults(IocAddArgs{"1.2.3.4", std::nullopt, std::nullopt})},
      {{"ioc-add", "1.2.3.4", "42"}, with_defaults(IocAddArgs{"1.2.3.4", "42", std::nullopt})},
      {{"ioc-add", "1.2.3.4", "ip", "42"}, with_defaults(IocAddArgs{"1.2.3.4", "ip", 42})},
      {{"ioc-add", "1.2.3.4", "ip", "--", "-5"}, with_defaults(IocAddArgs{"1.2.3.4", "ip", -5})},
      {{"ioc-import", "iocs.txt", "7"}, with_defaults(IocImportArgs{"iocs.txt", 7})},
      {{"ioc-import", "iocs.txt"}, with_defaults(IocImportArgs{"iocs.txt", std::nullopt})},
      {{"ingest-yesterday-only"}, with_defaults(IngestYesterdayOnlyArgs{})},
      {{"ingest-other", "--dir", "rules", "--kind", "yara"}, with_defaults(IngestOtherArgs{"rules", "yara"})},
      {{"extract-iocs-from-rules"}, with_defaults(ExtractIocsFromRulesArgs{})},
      {{"enrich-iocs"}, with_defaults(EnrichIocsArgs{})},
      {{"export-stix"}, with_defaults(ExportStixArgs{"exports/iocs_stix.json"})},
      {{"export-iocs-csv"}, with_defaults(ExportIocsCsvArgs{"exports/iocs.csv"})},
      {{"export-iocs-csv", "--out", "x.csv"}, with_defaults(ExportIocsCsvArgs{"x.csv"})},
      {{"summarize-batch"}, with_defaults(SummarizeBatchArgs{})},
      {{"summarize-one", "12"}, with_defaults(SummarizeOneArgs{12})},
      {{"update-techniques", "12"}, with_defaults(UpdateTechniquesArgs{12})},
      {{"taxii-serve"}, with_defaults(TaxiiServeArgs{"127.0.0.1:8080", std::nullopt, std::nullopt})},
      {{"taxii-serve", "--bind", "0.0.0.0:9000", "--api-key", "k", "--db-path", "t.db"},
       with_defaults(TaxiiServeArgs{"0.0.0.0:9000", "k", "t.db"})},
      {{"ingest-stix", "bundle.json"}, with_defaults(IngestStixArgs{"bundle.json", "STIX Import", "file://local"})},
      {{"ingest-stix", "bundle.json", "--source="}, with_defaults(IngestStixArgs{"bundle.json", "", "file://local"})},
      // A path is taken as it stands, UTF-8 or not.
      {{"ingest-stix", "b\xff.json"}, with_defaults(IngestStixArgs{"b\xff.json", "STIX Import", "file://local"})},
      {{"bulk-import-iocs", "--source-url", "s", "iocs.csv"},
       with_defaults(BulkImportIocsArgs{"iocs.csv", "IOC Import", "s"})},
      {{"taxii-ingest", "--db-path", "x.db"},
       with_defaults(TaxiiIngestArgs{"https://cti-taxii.mitre.org/taxii/", "/api/", "Enterprise ATT&CK", "x.db", ""})},
      {{"taxii-ingest"},
       with_defaults(
           TaxiiIngestArgs{"https://cti-taxii.mitre.org/taxii/", "/api/", "Enterprise ATT&CK", "/env.db", ""}),
       {{"CORVANE_TI_DB", "/env.db"}}},
      {{"taxii-ingest", "--db-path", "x.db", "--api-key", "k", "--collection", "c"},
       with_defaults(TaxiiIngestArgs{"https://cti-taxii.mitre.org/taxii/", "/api/", "c", "x.db", "k"}),
       {{"CORVANE_TI_DB", "/env.db"}}},
      {{"ingest-pdf-url", "--url", "https://x/r.pdf"},
       with_defaults(IngestPdfUrlArgs{"https://x/r.pdf", std::nullopt})},
      {{"ingest-pdf-url", "--url", "https://x/r.pdf", "--source", "Vendor"},
       with_defaults(IngestPdfUrlArgs{"https://x/r.pdf", "Vendor"})},
      {{"backfill-tags"}, with_defaults(BackfillTagsArgs{std::nullopt})},
      {{"backfill-tags", "30"}, with_defaults(BackfillTagsArgs{30})},
      {{"reset-db"}, with_defaults(ResetDbArgs{})},
  };
  for (const auto& c : cases) {
    // Each case gets its own environment; a case without one sees no variables at all.
    const auto outcome = parse(c.args, c.env);
    // get_if yields null when the parser ended with a ParseExit instead of a core::Cli.
    const auto* cli = std::get_if<core::Cli>(&outcome);
    if (cli == nullptr) {
      // Records the refusal with the parser's error text and moves on, so one failing case does
      // not hide the others.
      ADD_FAILURE() << joined(c.args) << "refused: " << std::get<ParseExit>(outcome).err;
      continue;
    }
    // Comparing the variant index first names a wrong subcommand directly, before the whole-value
    // comparison below.
    EXPECT_EQ(cli->command.index(), c.expected.command.index()) << joined(c.args);
    // Equality covers every global field and every value of the chosen subcommand's arguments.
    EXPECT_TRUE(*cli == c.expected) << joined(c.args);
  }
}

// One refused case: the arguments, a text the error must contain (not the whole message), and the
// variables the lookup sees.
struct Refused {
  std::vector<std::string> args;
  std::string message;
  Env env = {};
};

TEST(CommandLine, RefusedCommandLinesEndWithUsageError) {
  // A separate value starting with "-" reads as an option, so "--limit -5" and "--days -1" lack a
  // value. The "=" forms reach number parsing instead, where -5 is refused for an unsigned option
  // and -1 is accepted for a signed one. No abbreviation is expanded ("stat", "--lim"). Global
  // options are refused after the subcommand, and "--" is refused before it. 256 is past the
  // --max-results range. An empty CORVANE_TI_DB does not stand in for --db-path. Every text value,
  // including each value of a repeated option, must be valid UTF-8.
  const std::vector<Refused> cases{
      {{"--db", "x.db"}, "a subcommand is required"},
      {{"bogus"}, "unrecognized subcommand 'bogus'"},
      {{"stat"}, "unrecognized subcommand 'stat'"},
      {{"--", "stats"}, "unexpected argument '--'"},
      {{"stats", "--version"}, "unexpected argument '--version'"},
      {{"stats", "--db", "x.db"}, "unexpected argument '--db'"},
      {{"list", "--lim", "5"}, "unexpected argument '--lim'"},
      {{"--help=yes"}, "unexpected value 'yes' for '--help'"},
      // Unsigned values.
      {{"--concurrency=-1", "stats"}, "invalid value '-1' for '--concurrency <CONCURRENCY>'"},
      {{"--timeout", "1.5", "stats"}, "invalid value '1.5' for '--timeout <TIMEOUT>'"},
      {{"--timeout", "abc", "stats"}, "invalid value 'abc'"},
      {{"list", "--limit", "-5"}, "a value is required for '--limit <LIMIT>' but none was supplied"},
      {{"list", "--limit=-5"}, "invalid value '-5'"},
      {{"list", "--limit=18446744073709551616"}, "invalid value '18446744073709551616'"},
      {{"list", "--limit=0x10"}, "invalid value '0x10'"},
      {{"list", "--limit= 5"}, "invalid value ' 5'"},
      {{"list", "--limit="}, "invalid value ''"},
      {{"list", "--limit"}, "a value is required for '--limit <LIMIT>'"},
      // Small unsigned values.
      {{"ingest-twitter", "--max-results", "256"}, "invalid value '256' for '--max-results <MAX_RESULTS>'"},
      {{"ingest-twitter", "--max-results=-1"}, "invalid value '-1'"},
      // Signed values.
      {{"stats", "--days", "abc"}, "invalid value 'abc' for '--days <DAYS>'"},
      {{"stats", "--days", "-1"}, "a value is required for '--days <DAYS>'"},
      {{"stats", "--days=9223372036854775808"}, "invalid value '9223372036854775808'"},
      {{"stats", "--days=+-1"}, "invalid value '+-1'"},
      {{"summarize-one", "1.5"}, "invalid value '1.5' for '<ID>'"},
      {{"ioc-add", "1.2.3.4", "ip", "abc"}, "invalid value 'abc' for '<ITEM_ID>'"},
      {{"backfill-tags", "-5"}, "unexpected argument '-5'"},
      // Flags take no value.
      {{"stats", "--include-junk=true"}, "unexpected value 'true' for '--include-junk'"},
      {{"ingest-twitter-users", "--exclude-retweets=false"}, "unexpected value 'false' for '--exclude-retweets'"},
      // Repeats.
      {{"stats", "--days", "1", "--days", "2"}, "the argument '--days <DAYS>' cannot be used multiple times"},
      {{"list", "--include-junk", "--include-junk"}, "the argument '--include-junk' cannot be used"},
      {{"--db", "a", "--db", "b", "stats"}, "the argument '--db <DB>' cannot be used"},
      {{"auto-export", "--webhook-url", "a", "--webhook-url", "b"}, "'--webhook-url <WEBHOOK_URL>' cannot be used"},
      // Missing required arguments.
      {{"add-tag", "--item-url", "u"}, "the following required argument was not provided: --name <NAME>"},
      {{"list-tags"}, "not provided: --item-url <ITEM_URL>"},
      {{"find-by-tag"}, "not provided: --name <NAME>"},
      {{"add-artifact", "--item-url", "u"}, "not provided: --kind <KIND>"},
      {{"list-artifacts"}, "not provided: --item-url <ITEM_URL>"},
      {{"export-artifacts"}, "not provided: --kind <KIND>"},
      {{"ingest-other", "--dir", "d"}, "not provided: --kind <KIND>"},
      {{"ingest-pdf-url"}, "not provided: --url <URL>"},
      {{"ingest-single-feed"}, "not provided: <URL>"},
      {{"ingest-single"}, "not provided: <URL>"},
      {{"ioc-add"}, "not provided: <VALUE>"},
      {{"ioc-import"}, "not provided: <FILE>"},
      {{"summarize-one"}, "not provided: <ID>"},
      {{"update-techniques"}, "not provided: <ID>"},
      {{"ingest-stix"}, "not provided: <PATH>"},
      {{"taxii-ingest"}, "not provided: --db-path <DB_PATH>"},
      {{"taxii-ingest"}, "not provided: --db-path <DB_PATH>", {{"CORVANE_TI_DB", ""}}},
      // Empty paths.
      {{"ingest-stix", ""}, "a value is required for '<PATH>' but none was supplied"},
      {{"bulk-import-iocs", ""}, "a value is required for '<PATH>' but none was supplied"},
      // Surplus values.
      {{"ingest-single", "a", "b", "c"}, "unexpected argument 'c'"},
      {{"retain", "foo"}, "unexpected argument 'foo'"},
      {{"retain", "++"}, "unexpected argument '++'"},
      {{"enrich-iocs", "x"}, "unexpected argument 'x'"},
      {{"stats", "list"}, "unexpected argument 'list'"},
      {{"ingest-yesterday-only", "--days", "1"}, "unexpected argument '--days'"},
      // Text must be UTF-8.
      {{"add-tag", "--item-url", "u", "--name", "\xff"}, "invalid UTF-8 was detected in the value of '--name <NAME>'"},
      {{"--db", "\xc3", "stats"}, "invalid UTF-8 was detected in the value of '--db <DB>'"},
      {{"auto-export", "--webhook-header", "ok", "--webhook-header", "\xed\xa0\x80"}, "invalid UTF-8"},
      {{"help", "bogus"}, "unrecognized subcommand 'bogus'"},
  };
  for (const auto& c : cases) {
    const auto outcome = parse(c.args, c.env);
    // Only a ParseExit counts here; a parsed core::Cli means the case failed.
    const auto* exit = std::get_if<ParseExit>(&outcome);
    if (exit == nullptr) {
      ADD_FAILURE() << joined(c.args) << "was accepted";
      continue;
    }
    // Status 2 marks a usage error, apart from the 0 of the help and version exits.
    EXPECT_EQ(exit->exit_code, 2) << joined(c.args);
    // A refusal writes nothing to standard output; all of it goes to the error text.
    EXPECT_EQ(exit->out, "") << joined(c.args);
    EXPECT_TRUE(exit->err.starts_with("error: ")) << joined(c.args);
    EXPECT_NE(exit->err.find(c.message), std::string::npos) << joined(c.args) << "\n" << exit->err;
    // The usage line uses the basename of the program path that parse puts first.
    EXPECT_NE(exit->err.find("Usage: corvane-ti"), std::string::npos) << joined(c.args) << "\n" << exit->err;
    // Every refusal also points the user at --help.
    EXPECT_NE(exit->err.find("--help"), std::string::npos) << joined(c.args);
  }
}

// Help and version end parsing with a ParseExit. Requested help and the version go to standard
// output with status 0, while an empty command line prints the top help as an error with status 2.
// A global option before "help" is still accepted, and -h after another option of the subcommand
// still takes effect.
TEST(CommandLine, HelpAndVersion) {
  // The expected status and the text each stream must start with; an empty prefix demands an empty
  // stream.
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out_prefix;
    std::string err_prefix;
  };
  // Top help begins with the program's about text and its usage line; a subcommand's help begins
  // with its own about text and usage line.
  const std::string top = "Corvane Cyber Threat Intelligence\n\nUsage: corvane-ti [OPTIONS] SUBCOMMAND\n";
  const std::string stats = "Show high-level stats (last N days)\n\nUsage: corvane-ti stats [OPTIONS]\n";
  const std::vector<Case> cases{
      {{}, 2, "", top},
      {{"--version"}, 0, "corvane-ti v1.4.2\n", ""},
      {{"-V"}, 0, "corvane-ti v1.4.2\n", ""},
      {{"--help"}, 0, top, ""},
      {{"-h"}, 0, top, ""},
      {{"help"}, 0, top, ""},
      {{"--db", "x.db", "help"}, 0, top, ""},
      {{"help", "stats"}, 0, stats, ""},
      {{"stats", "--help"}, 0, stats, ""},
      {{"stats", "--days", "3", "-h"}, 0, stats, ""},
      {{"help", "help"}, 0, "Print this message or the help of the given subcommand\n", ""},
  };
  for (const auto& c : cases) {
    const auto outcome = parse(c.args);
    const auto* exit = std::get_if<ParseExit>(&outcome);
    // ASSERT ends the test at the first case the parser lets through, since the checks below read
    // the ParseExit.
    ASSERT_NE(exit, nullptr) << joined(c.args);
    EXPECT_EQ(exit->exit_code, c.exit_code) << joined(c.args);
    EXPECT_TRUE(exit->out.starts_with(c.out_prefix)) << joined(c.args) << "\n" << exit->out;
    EXPECT_TRUE(exit->err.starts_with(c.err_prefix)) << joined(c.args) << "\n" << exit->err;
    // starts_with always holds for an empty prefix, so these two lines check the empty-stream half
    // of each case.
    EXPECT_EQ(exit->out.empty(), c.out_prefix.empty()) << joined(c.args);
    EXPECT_EQ(exit->err.empty(), c.err_prefix.empty()) << joined(c.args);
  }
  // No arguments prints the same help as --help, on the other stream.
  EXPECT_EQ(std::get<ParseExit>(parse({})).err, std::get<ParseExit>(parse({"--help"})).out);
}

// The help lists the subcommands in subcommand_table's order with "help" after them, and the table
// has one row per alternative of core::Commands.
TEST(CommandLine, HelpListsSubcommandsInDispatchOrderThenHelp) {
  const std::string help = std::get<ParseExit>(parse({"--help"})).out;
  // Starts at 0. Each row's listing lies after the header, so the first comparison holds once the
  // row is found.
  std::size_t previous = 0;
  for (const auto& row : subcommand_table()) {
    // The leading newline with a two-space indent and the trailing space match only the listing
    // line for exactly this name, so "ingest" does not match "ingest-twitter" or a mention in
    // running text.
    const auto at = help.find("\n  " + std::string(row.name) + " ");
    ASSERT_NE(at, std::string::npos) << row.name;
    // Strictly after the previous row, so the listing follows the table's order.
    EXPECT_GT(at, previous) << row.name;
    previous = at;
  }
  EXPECT_GT(help.find("\n  help "), previous);
  // Ties the table to the variant: a Commands alternative without a row, or a row too many, fails
  // here.
  EXPECT_EQ(subcommand_table().size(), std::variant_size_v<core::Commands>);
}

// Help texts are compared character for character, including spacing and the wording of the about
// texts, so any change to them must be matched here.
TEST(CommandLine, HelpShowsTextsDefaultsAndValueNames) {
  const std::string top = std::get<ParseExit>(parse({"--help"})).out;
  for (const char* text : {"Corvane TI read-only local  TAXII 2.1 API", "(junk IOCs do not get encriched)",
                           "(Defaults to MITRE's TAXII server')", "--db <DB>", "SQLite DB path [default: ti.db]",
                           "--timeout <TIMEOUT>", "-V, --version"}) {
    EXPECT_NE(top.find(text), std::string::npos) << text;
  }
  const std::string auto_export = std::get<ParseExit>(parse({"help", "auto-export"})).out;
  // Options with a short form start two spaces in; long-only ones start six, lining up their long
  // forms.
  EXPECT_NE(auto_export.find("\n  -h, --help"), std::string::npos);
  EXPECT_NE(auto_export.find("\n      --webhook-header <WEBHOOK_HEADER>"), std::string::npos);
  EXPECT_NE(auto_export.find("e.g. --webhook-header \"Authorization: Splunk <token>\""), std::string::npos);
  // An option with a default shows it in brackets after its help text, even when that text already
  // names it.
  EXPECT_NE(auto_export.find("Days cutoff for exports (default 14) [default: 14]"), std::string::npos);
  const std::string ioc_add = std::get<ParseExit>(parse({"ioc-add", "-h"})).out;
  // Optional positionals show in brackets after the required <VALUE>.
  EXPECT_NE(ioc_add.find("Usage: corvane-ti ioc-add [OPTIONS] <VALUE> [TYPE] [ITEM_ID]"), std::string::npos);
  // An option filled from the environment names its variable in the help.
  EXPECT_NE(std::get<ParseExit>(parse({"help", "taxii-ingest"})).out.find("[env: CORVANE_TI_DB]"), std::string::npos);
}

// Each subcommand's help starts with its table row's help text and a line end, and no line of it
// ends in a blank.
TEST(CommandLine, EverySubcommandHasItsOwnHelp) {
  for (const auto& row : subcommand_table()) {
    // `--help` after the subcommand name asks for that subcommand's help.
    const auto outcome = parse({std::string(row.name), "--help"});
    const auto& exit = std::get<ParseExit>(outcome);
    EXPECT_EQ(exit.exit_code, 0) << row.name;
    EXPECT_TRUE(exit.out.starts_with(std::string(row.help) + "\n")) << row.name;
    EXPECT_EQ(exit.out.find(" \n"), std::string::npos) << "a line ends in a blank:\n" << exit.out;
  }
}

// The program name in usage lines follows the path given as element zero, here "cti", while the
// version line always reads corvane-ti.
TEST(CommandLine, UsageLinesNameTheProgramAsInvoked) {
  const auto outcome = parse_command_line({"/usr/local/bin/cti", "stats", "--days", "x"},
                                          [](const std::string&) { return std::nullopt; });
  EXPECT_NE(std::get<ParseExit>(outcome).err.find("Usage: cti stats [OPTIONS]"), std::string::npos);
  const auto version =
      parse_command_line({"/usr/local/bin/cti", "-V"}, [](const std::string&) { return std::nullopt; });
  EXPECT_EQ(std::get<ParseExit>(version).out, "corvane-ti v1.4.2\n");
}

} // namespace
} // namespace cti::main
