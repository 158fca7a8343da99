#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <date/date.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/db.hpp"
#include "http_stub.hpp"
#include "pdf_document.hpp"
#include "sandbox.hpp"
#include "text/ascii.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"
#include "yara_compile.hpp"

namespace cti::test {
namespace {

// Sixty words and more, so that the selector text of an <article> is kept.
std::string rules_article_page(const std::string& paragraphs) {
  std::string words;
  for (int i = 0; i < 70; ++i) {
    words += "word" + std::to_string(i) + " ";
  }
  return "<html><head><title>Rules</title></head><body><article><p>" + words + "</p>" + paragraphs +
         "</article></body></html>";
}

// An article naming CVE identifiers and malware families, well and badly written.
const std::string k_tagged_paragraph =
    "<p>CVE-2021-44228 again CVE-2021-44228 and CVE-2021-44228; also CVE-2023-4966 but not cve-2024-1111, "
    "CVE-2024-12345678, CVE-2024-123 or XCVE-2024-2222.</p><p>EMOTET and emotets, Emotets, batloader, GuLoader, "
    "AbcLoaders, BatLoader, Win.Trojan.AgentLoader, AsyncRAT, SMOKELoader, ryuk and heodo.</p>";

const std::string k_yara = R"(rule Feed_Rule { strings: $s = "evil" condition: $s })";
const std::string k_snort = R"(alert tcp any any -> any 443 (msg:"Feed beacon"; sid:100;))";

class TagsRules : public ::testing::Test {
protected:
  void SetUp() override {
    stub_.server().Get("/rules.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(rules_article_page("<p>" + k_yara + "</p><p>" + k_snort + "</p>"), "text/html");
    });
    stub_.server().Get("/tagged.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(rules_article_page(k_tagged_paragraph), "text/html");
    });
  }

  std::vector<std::vector<std::string>> tags() {
    return rows("SELECT 'cve', cve FROM item_cves UNION ALL SELECT 'malware', family FROM item_malware ORDER BY 1, 2");
  }

  void serve(const std::string& path, std::string body, std::string type) {
    stub_.server().Get(path, [body = std::move(body), type = std::move(type)](
                                 const httplib::Request&, httplib::Response& res) { res.set_content(body, type); });
  }

  std::string rss(const std::vector<std::string>& links) {
    std::string items;
    for (const auto& link : links) {
      items += "<item><title>t</title><link>" + link + "</link></item>";
    }
    return "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Lab</title>" + items + "</channel></rss>";
  }

  std::vector<std::vector<std::string>> rows(const std::string& sql, const std::string& db_path = "") {
    auto db = db::Db::open(db_path.empty() ? sandbox_.db_path().string() : db_path).value();
    auto stmt = db.prepare(sql).value();
    std::vector<std::vector<std::string>> out;
    while (stmt.step().value()) {
      std::vector<std::string> row;
      for (int i = 0; i < stmt.column_count(); ++i) {
        row.push_back(stmt.column_type(i) == SQLITE_INTEGER ? std::to_string(stmt.get_int(i).value())
                                                            : stmt.get_opt_text(i).value().value_or("NULL"));
      }
      out.push_back(row);
    }
    return out;
  }

  Sandbox sandbox_;
  HttpStub stub_;
};

TEST_F(TagsRules, IngestStoresPublishedRulesOnce) {
  stub_.start();
  serve("/rss.xml", rss({stub_.url("/rules.html")}), "application/rss+xml");
  sandbox_.write_file("f.yaml", "feeds:\n  - \"" + stub_.url("/rss.xml") + "\"\n");

  const RunResult first = sandbox_.run({"ingest", "--feeds", "f.yaml"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_TRUE(contains(first.out, "[rules] item_id=1 added=2\n")) << first.out;
  const std::vector<std::vector<std::string>> expected = {{"yara", "Feed_Rule", k_yara},
                                                          {"snort", "Feed beacon", k_snort}};
  EXPECT_EQ(rows("SELECT kind, name, content FROM artifacts ORDER BY id"), expected);
  EXPECT_EQ(yara_compile_errors(k_yara), "");

  const RunResult second = sandbox_.run({"ingest", "--feeds", "f.yaml"});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_FALSE(contains(second.out, "[rules]")) << second.out;
  EXPECT_EQ(rows("SELECT COUNT(*) FROM artifacts"), (std::vector<std::vector<std::string>>{{"2"}}));
}

// The report's lines that read as a rule's keys, outside its rules, give their indicators.
TEST_F(TagsRules, SinglePageAndPdfReportReportTheirRules) {
  serve(
      "/report.pdf",
      pdf_with_lines({"The second stage (reference: hxxp://evil-pdf1[.]com/b.exe) was served again.",
                      "url: http://evil-pdf2.com/x.php", "source: http://evil-pdf3.com/s", "c2: http://evil-pdf4.com/c",
                      "Appendix: detection content", k_yara, "title: PDF Sigma Rule", "logsource: {product: windows}",
                      "detection: {sel: {Image: evil.exe}, condition: sel}", k_snort}),
      "application/pdf");
  stub_.start();

  const RunResult page = sandbox_.run({"ingest-single", stub_.url("/rules.html")});
  ASSERT_EQ(page.exit_code, 0) << page.err;
  EXPECT_TRUE(page.out.starts_with("[ingest:url] extracted 2 detection artifacts for item_id=1\n")) << page.out;

  const RunResult pdf = sandbox_.run({"ingest-pdf-url", "--url", stub_.url("/report.pdf")});
  ASSERT_EQ(pdf.exit_code, 0) << pdf.err;
  EXPECT_TRUE(contains(pdf.out, "[ingest:pdf] item_id=2 extracted_rules=3 ")) << pdf.out;
  EXPECT_EQ(rows("SELECT kind, name FROM artifacts WHERE item_id = 2 ORDER BY id"),
            (std::vector<std::vector<std::string>>{
                {"yara", "Feed_Rule"}, {"sigma", "PDF Sigma Rule"}, {"snort", "Feed beacon"}}));
  EXPECT_EQ(rows("SELECT value FROM iocs WHERE item_id = 2 ORDER BY value"),
            (std::vector<std::vector<std::string>>{{"http://evil-pdf1.com/b.exe"},
                                                   {"http://evil-pdf2.com/x.php"},
                                                   {"http://evil-pdf3.com/s"},
                                                   {"http://evil-pdf4.com/c"}}));
  // Neither command tags its item.
  EXPECT_EQ(rows("SELECT (SELECT COUNT(*) FROM item_cves) + (SELECT COUNT(*) FROM item_malware)"),
            (std::vector<std::vector<std::string>>{{"0"}}));
}

using Rows = std::vector<std::vector<std::string>>;

// A report's rules set in a monospaced font, indented and with blank lines, below a line of prose
// that reads as YAML, and a rule written on one line with runs of blanks, above a line of prose:
// each rule is stored whole, as published, without the prose. The font is told by its glyphs,
// whatever it is named: ghostscript embeds base Courier, not re-encoded (its quote is a right
// quote), as "Anonymous".
TEST_F(TagsRules, APdfReportsRulesKeepTheirLayout) {
  const std::string sigma =
      "title: PDF Loader Start\nlogsource:\n    product: windows\n    category: process_creation\n"
      "detection:\n    selection:\n        Image|endswith: '\\loader.exe'\n"
      "        CommandLine|contains:\n            - ' -k '\n            - 'relay'\n"
      "    condition: selection\nlevel: high";
  const std::string yara = "import \"pe\"\n\nrule Pdf_Loader\n{\n    strings:\n        $a = \"relay_cfg=\" ascii\n\n"
                           "    condition:\n        pe.is_pe and $a\n}";
  std::vector<PdfLine> lines = {{"Appendix: the detection content for the loader campaign."},
                                {"The Sigma rule below flags the loader's start:"}};
  for (const std::string& code : {sigma, std::string(), yara}) {
    for (const auto line : text::lines(code)) {
      lines.push_back({std::string(line), true});
    }
  }
  lines.push_back({"Contact the lab for the full set of indicators."});
  const std::string compact_line = "rule Pdf_Compact {  strings:   $a = \"relay\"  condition:    $a }";
  lines.push_back({compact_line, true});
  lines.push_back({"It flags the relay's configuration."});
  double top = 800;
  const std::string page = drawn(report_lines(lines, top));
  const std::string compact = "import \"pe\"\n\n" + compact_line; // with the report's imports
  serve("/layout.pdf", pdf_of_pages({page}, {k_helvetica, k_courier}), "application/pdf");
  serve("/anonymous.pdf", pdf_of_pages({page}, {k_helvetica, font_of_width("Anonymous", 600)}), "application/pdf");
  stub_.start();

  std::string right_quoted = sigma;
  for (std::size_t at = 0; (at = right_quoted.find('\'', at)) != std::string::npos;) {
    right_quoted.replace(at, 1, "\u2019");
  }
  for (const auto& [path, stored_sigma] : {std::pair{"/layout.pdf", sigma}, {"/anonymous.pdf", right_quoted}}) {
    SCOPED_TRACE(path);
    for (const char* suffix : {"", "-wal", "-shm"}) {
      std::filesystem::remove(sandbox_.db_path().string() + suffix); // each report in a store of its own
    }
    const RunResult pdf = sandbox_.run({"ingest-pdf-url", "--url", stub_.url(path)});
    ASSERT_EQ(pdf.exit_code, 0) << pdf.err;
    EXPECT_EQ(rows("SELECT kind, name, content FROM artifacts ORDER BY id"),
              (Rows{{"yara", "Pdf_Compact", compact},
                    {"yara", "Pdf_Loader", yara},
                    {"sigma", "PDF Loader Start", stored_sigma}}));
  }
  EXPECT_EQ(yara_compile_errors(yara), "");
  EXPECT_EQ(yara_compile_errors(compact), "");
}

// A page of two columns with a rule in each at the same heights, and one whose YARA rule goes on
// from the bottom of the left column to the top of the right: each rule is stored whole, as
// published, the YARA rule compiles. So are short rules down the columns of three pages, one of
// them from the right column of the first to the left of the second, beside another.
TEST_F(TagsRules, RulesInTwoColumnsAreStoredWhole) {
  const std::string yara = "rule Pdf_Columns\n{\n    strings:\n        $a = \"relay_cfg=\" ascii\n"
                           "        $b = { 4D 5A 90 00 }\n    condition:\n        uint16(0) == 0x5A4D and\n"
                           "        ($a or $b)\n}";
  const std::string sigma = "title: PDF Columns Start\nlogsource:\n    category: process_creation\n"
                            "detection:\n    selection:\n        Image|endswith: \\loader.exe\n"
                            "    condition: selection\nlevel: high";
  const auto prose = [](std::size_t count) {
    const std::vector<std::string> texts = {"The loader was seen in several", "intrusions this quarter, and the",
                                            "analysts wrote rules for it."};
    std::vector<PdfLine> lines;
    for (std::size_t i = 0; i < count; ++i) {
      lines.push_back({texts[i % texts.size()]});
    }
    return lines;
  };
  const auto then = [](std::vector<PdfLine> a, const std::vector<PdfLine>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::string side_by_side = drawn(flowed(then(then(prose(6), code_lines(yara)), prose(3)), {40})) +
                                   drawn(flowed(then(then(prose(6), code_lines(sigma)), prose(3)), {310}));
  const std::string across = drawn(
      flowed(then(then(then(then(prose(48), code_lines(yara)), prose(3)), code_lines(sigma)), prose(3)), {40, 310}));
  serve("/side-by-side.pdf", pdf_of_pages({side_by_side}, {k_helvetica, k_courier}), "application/pdf");
  serve("/across.pdf", pdf_of_pages({across}, {k_helvetica, k_courier}), "application/pdf");
  std::vector<PdfLine> short_rules;
  Rows expected;
  for (int n = 0; n < 30; ++n) {
    const std::string name = fmt::format("Col_{:04}", n);
    expected.push_back({"yara", name,
                        fmt::format("rule {}\n{{\n    strings:\n        $a = \"k-{:04}\"  // n\n    condition:\n"
                                    "        $a\n}}",
                                    name, n)});
    short_rules = then(then(short_rules, prose(2)), code_lines(expected.back()[2]));
  }
  std::vector<std::string> three_pages;
  for (const std::vector<PdfText>& page : flowed_pages(short_rules, {50, 310})) {
    three_pages.push_back(drawn(page));
  }
  serve("/across-pages.pdf", pdf_of_pages(three_pages, {k_helvetica, k_courier}), "application/pdf");
  stub_.start();

  for (const char* path : {"/side-by-side.pdf", "/across.pdf"}) {
    SCOPED_TRACE(path);
    for (const char* suffix : {"", "-wal", "-shm"}) {
      std::filesystem::remove(sandbox_.db_path().string() + suffix); // each report in a store of its own
    }
    const RunResult pdf = sandbox_.run({"ingest-pdf-url", "--url", stub_.url(path)});
    ASSERT_EQ(pdf.exit_code, 0) << pdf.err;
    const Rows stored = rows("SELECT kind, name, content FROM artifacts ORDER BY id");
    EXPECT_EQ(stored, (Rows{{"yara", "Pdf_Columns", yara}, {"sigma", "PDF Columns Start", sigma}}));
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(yara_compile_errors(stored[0][2]), "");
  }
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::remove(sandbox_.db_path().string() + suffix);
  }
  ASSERT_EQ(three_pages.size(), 3U);
  const RunResult pdf = sandbox_.run({"ingest-pdf-url", "--url", stub_.url("/across-pages.pdf")});
  ASSERT_EQ(pdf.exit_code, 0) << pdf.err;
  const Rows stored = rows("SELECT kind, name, content FROM artifacts ORDER BY id");
  EXPECT_EQ(stored, expected);
  for (const std::vector<std::string>& rule : stored) {
    EXPECT_EQ(yara_compile_errors(rule[2]), "") << rule[1];
  }
}

// Rules across the pages of a report with running lines (a title, "TLP:CLEAR" and "Page 1 of 2"
// drawn first; or, as other tools draw them, a title left and "Page 1" right of one line and
// "- 1 -" below, after the body; or "- i -" below; or two lines of a header, or of a footer, in the
// code's font): each is stored as from the same report without them, as published, with no blank
// line where the page breaks, and the YARA rule compiles.
TEST_F(TagsRules, RulesAcrossPagesLeaveTheRunningLinesOut) {
  const std::vector<std::vector<PdfLine>> body = {
      {{"The loader campaign, as the lab saw it."},
       {"rule Pdf_Loader", true},
       {"{", true},
       {"    strings:", true},
       {"        $a = \"relay_cfg=\" ascii", true}},
      {{"    condition:", true},
       {"        $a", true},
       {"}", true},
       {"Its start, as Sigma sees it:"},
       {"title: PDF Loader Start", true},
       {"logsource:", true},
       {"    product: windows", true},
       {"detection:", true},
       {"    selection:", true}},
      {{"        Image|endswith: \\loader.exe", true}, {"    condition: selection", true}, {"Contact the lab."}}};
  const auto report = [&](const std::function<std::string(int)>& furniture) {
    std::vector<std::string> pages;
    for (std::size_t page = 0; page < body.size(); ++page) {
      double top = 780;
      pages.push_back(drawn(report_lines(body[page], top)) + furniture(static_cast<int>(page) + 1));
    }
    return pdf_of_pages(pages, {k_helvetica, k_courier, k_helvetica});
  };
  const auto page_of = [&](int n) { return std::to_string(n); };
  serve("/bare.pdf", report([](int) { return std::string(); }), "application/pdf");
  serve("/first.pdf", report([&](int n) {
          return "BT /F3 8 Tf 40 815 Td (ACME Threat Report   TLP:CLEAR) Tj ET\nBT /F3 8 Tf 270 30 Td (Page " +
                 page_of(n) + " of 3) Tj ET\n";
        }),
        "application/pdf");
  serve("/after.pdf", report([&](int n) {
          return drawn({{"Loader campaign report", 40, 815, 3, 8},
                        {"Page " + page_of(n), 520, 815, 3, 8},
                        {"- " + page_of(n) + " -", 290, 30, 3, 8}});
        }),
        "application/pdf");
  serve("/roman.pdf", report([&](int n) {
          return drawn({{"Loader campaign report", 40, 815, 3, 8},
                        {"- " + std::vector<std::string>{"i", "ii", "iii"}.at(static_cast<std::size_t>(n - 1)) + " -",
                         290, 30, 3, 8}});
        }),
        "application/pdf");
  serve("/code-font-header.pdf", report([&](int n) {
          return drawn({{"Kestrel Threat Report", 40, 820, 2, 9},
                        {"TLP:CLEAR", 40, 809, 2, 9},
                        {"Page " + page_of(n) + " of 3", 270, 30, 3, 8}});
        }),
        "application/pdf");
  serve("/code-font-footer.pdf", report([&](int n) {
          return drawn({{"Kestrel Labs - Confidential", 40, 40, 2, 8}, {"Page " + page_of(n) + " of 3", 40, 30, 2, 8}});
        }),
        "application/pdf");
  stub_.start();

  std::vector<Rows> stored;
  for (const char* path :
       {"/bare.pdf", "/first.pdf", "/after.pdf", "/roman.pdf", "/code-font-header.pdf", "/code-font-footer.pdf"}) {
    SCOPED_TRACE(path);
    for (const char* suffix : {"", "-wal", "-shm"}) {
      std::filesystem::remove(sandbox_.db_path().string() + suffix); // each report in a store of its own
    }
    const RunResult pdf = sandbox_.run({"ingest-pdf-url", "--url", stub_.url(path)});
    ASSERT_EQ(pdf.exit_code, 0) << pdf.err;
    stored.push_back(rows("SELECT kind, name, content FROM artifacts ORDER BY id"));
    ASSERT_EQ(stored.back().size(), 2u);
    EXPECT_EQ(stored.back()[0][1], "Pdf_Loader");
    EXPECT_EQ(yara_compile_errors(stored.back()[0][2]), "");
    EXPECT_EQ(stored.back()[1][1], "PDF Loader Start");
    EXPECT_EQ(stored.back()[1][2],
              "title: PDF Loader Start\nlogsource:\n    product: windows\ndetection:\n    selection:\n"
              "        Image|endswith: \\loader.exe\n    condition: selection");
    EXPECT_EQ(rows("SELECT count(*) FROM items WHERE content LIKE '%Page%' OR content LIKE '%TLP%' OR content LIKE "
                   "'%Kestrel%'"),
              Rows{{"0"}});
  }
  for (std::size_t i = 1; i < stored.size(); ++i) {
    EXPECT_EQ(stored[i], stored[0]);
  }
}

// What repeats at the top or the bottom of the pages without standing apart from the body is
// content: a report of a YARA and a Sigma rule a page, under the same line, stores the four whole
// (the YARA rules compile); one whose addresses run over two pages stores all 21.
TEST_F(TagsRules, RulesAndIndicatorsAtThePagesEdgesAreKept) {
  const auto page_of = [](const std::string& name) {
    const std::vector<PdfLine> lines = {{"These rules detect one family of the toolset we found."},
                                        {"title: " + name + " Start", true},
                                        {"logsource:", true},
                                        {"    product: windows", true},
                                        {"detection:", true},
                                        {"    selection:", true},
                                        {"        Image|endswith: \\" + name + ".exe", true},
                                        {"    condition: selection", true},
                                        {"", true},
                                        {"rule " + name + " {", true},
                                        {"    strings:", true},
                                        {"        $s1 = \"" + name + "-mutex\"", true},
                                        {"    condition:", true},
                                        {"        any of them", true},
                                        {"}", true}};
    double top = 800;
    return drawn(report_lines(lines, top));
  };
  serve("/rules.pdf", pdf_of_pages({page_of("Loader_Alpha"), page_of("Dropper_Bravo")}, {k_helvetica, k_courier}),
        "application/pdf");
  std::vector<std::string> pages(2);
  std::vector<std::string> addresses;
  for (int n = 10; n <= 30; ++n) {
    addresses.push_back(fmt::format("45.77.12.{}", n));
  }
  std::vector<PdfLine> first = {{"Appendix A: network indicators observed during the intrusion"}};
  std::vector<PdfLine> second;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    (i < 10 ? first : second).push_back({addresses[i]});
  }
  double top = 800;
  pages[0] = drawn(report_lines(first, top));
  top = 800;
  pages[1] = drawn(report_lines(second, top));
  serve("/addresses.pdf", pdf_of_pages(pages, {k_helvetica}), "application/pdf");
  stub_.start();

  ASSERT_EQ(sandbox_.run({"ingest-pdf-url", "--url", stub_.url("/rules.pdf")}).exit_code, 0);
  const Rows rules = rows("SELECT kind, name, content FROM artifacts ORDER BY kind, name");
  ASSERT_EQ(rules.size(), 4u);
  for (const auto& rule : rules) {
    SCOPED_TRACE(rule[1]);
    if (rule[0] == "yara") {
      EXPECT_TRUE(contains(rule[2], "any of them\n}")) << rule[2];
      EXPECT_EQ(yara_compile_errors(rule[2]), "");
    } else {
      EXPECT_EQ(rule[0], "sigma");
      EXPECT_TRUE(contains(rule[2], "\n    condition: selection")) << rule[2];
    }
  }

  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::remove(sandbox_.db_path().string() + suffix);
  }
  ASSERT_EQ(sandbox_.run({"ingest-pdf-url", "--url", stub_.url("/addresses.pdf")}).exit_code, 0);
  Rows stored_addresses;
  for (const std::string& address : addresses) {
    stored_addresses.push_back({"ip", address});
  }
  EXPECT_EQ(rows("SELECT type, value FROM iocs ORDER BY value"), stored_addresses);
}

// `code` as HTML text, with entities for the characters that take them and for a brace.
std::string escaped(const std::string& code) {
  std::string html;
  for (const char c : code) {
    html += c == '<'   ? "&lt;"
            : c == '>' ? "&gt;"
            : c == '&' ? "&amp;"
            : c == '"' ? "&quot;"
            : c == '{' ? "&#123;"
                       : std::string(1, c);
  }
  return html;
}

// `code` as HTML text with one <span> per token, as syntax highlighters write it.
std::string highlighted(const std::string& code) {
  std::string html;
  std::string token;
  const auto flush = [&] {
    if (!token.empty()) {
      html += "<span class=\"tok\">" + escaped(token) + "</span>";
      token.clear();
    }
  };
  for (const char c : code) {
    if (c == ' ' || c == '\n' || c == '\t') {
      flush();
      html += c;
    } else {
      token += c;
    }
  }
  flush();
  return html;
}

// `code` with its line numbers inside its lines, each line a <span> of its own.
std::string numbered_lines(const std::string& code) {
  std::string html;
  int number = 0;
  std::size_t from = 0;
  for (std::size_t end = code.find('\n'); from <= code.size(); end = code.find('\n', from)) {
    end = end == std::string::npos ? code.size() : end;
    html += "<span class=\"line\"><span class=\"ln\">" + std::to_string(++number) + "</span><span class=\"cl\">" +
            escaped(code.substr(from, end - from)) + "\n</span></span>";
    from = end + 1;
  }
  return html;
}

// `code` as the rows of a code table, one line per row beside an empty line-number cell.
std::string code_table(const std::string& code) {
  std::string rows;
  std::size_t from = 0;
  for (std::size_t end = code.find('\n'); from <= code.size(); end = code.find('\n', from)) {
    end = end == std::string::npos ? code.size() : end;
    rows += "<tr><td class=\"blob-num\"></td><td class=\"blob-code blob-code-inner\">" +
            highlighted(code.substr(from, end - from)) + "</td></tr>";
    from = end + 1;
  }
  return "<div class=\"blob-wrapper\"><table class=\"highlight\"><tbody>" + rows + "</tbody></table></div>";
}

// `code` as a code host embeds it: a table row per line, written a line of markup per row and
// per cell, the line numbers drawn from attributes.
std::string embedded_table(const std::string& code) {
  std::string rows;
  int number = 0;
  for (const auto line : text::lines(code)) {
    const std::string n = std::to_string(++number);
    rows += "<tr>\n  <td id=\"L" + n + "\" class=\"blob-num js-line-number\" data-line-number=\"" + n +
            "\"></td>\n  <td id=\"LC" + n + "\" class=\"blob-code blob-code-inner js-file-line\">" +
            highlighted(std::string(line)) + "</td>\n</tr>\n";
  }
  return "<div class=\"gist-data\">\n<table class=\"highlight\">\n<tbody>\n" + rows + "</tbody>\n</table>\n</div>";
}

// `code` as static site generators number it: a gutter cell of numbers beside a cell of code,
// each a <pre> of one <span> per line.
std::string gutter_table(const std::string& code) {
  std::string numbers;
  std::string lines;
  int number = 0;
  for (const auto line : text::lines(code)) {
    const std::string br = number++ > 0 ? "<br>" : "";
    numbers += br + "<span class=\"line\">" + std::to_string(number) + "</span>";
    lines += br + "<span class=\"line\">" + highlighted(std::string(line)) + "</span>";
  }
  return "<figure class=\"highlight yara\"><table><tr><td class=\"gutter\"><pre>" + numbers +
         "</pre></td><td class=\"code\"><pre>" + lines + "</pre></td></tr></table></figure>";
}

// `code` as an editor copies it: a <div> per line in a <div> that keeps white space, blanks in a
// <span> of their own.
std::string editor_lines(const std::string& code) {
  std::string lines;
  for (const auto line : text::lines(code)) {
    const std::size_t indent = line.find_first_not_of(' ');
    lines += "<div>" +
             (indent > 0 && indent != std::string_view::npos ? "<span>" + std::string(indent, ' ') + "</span>" : "") +
             "<span class=\"k\">" + escaped(std::string(text::trim(line))) + "</span></div>";
  }
  return "<div style=\"color: #d4d4d4; font-family: Consolas, monospace; white-space: pre;\">" + lines + "</div>";
}

// `code` as a highlighter draws it in a table, laid out a line of markup per element: a gutter
// of numbered <div>s beside a cell of line <div>s, each token a <code>, indentation in no-break
// spaces.
std::string highlighter_table(const std::string& code) {
  std::string numbers;
  std::string lines;
  int number = 0;
  for (const auto line : text::lines(code)) {
    const std::string classes = "line number" + std::to_string(++number);
    const std::size_t indent = std::min(line.find_first_not_of(' '), line.size());
    std::string tokens =
        indent > 0 ? "<code class=\"spaces\">" + text::replace_all(std::string(indent, ' '), " ", "&nbsp;") + "</code>"
                   : "";
    bool first = true;
    for (const auto token : text::split_whitespace(line)) {
      tokens += (first ? "" : " ") + ("<code class=\"plain\">" + escaped(std::string(token)) + "</code>");
      first = false;
    }
    numbers += "  <div class=\"" + classes + "\">" + std::to_string(number) + "</div>\n";
    lines += "  <div class=\"" + classes + "\">" + (tokens.empty() ? "&nbsp;" : tokens) + "</div>\n";
  }
  return "<div class=\"syntaxhighlighter\">\n<table>\n<tbody>\n<tr>\n<td class=\"gutter\">\n" + numbers +
         "</td>\n<td class=\"code\">\n<div class=\"container\">\n" + lines +
         "</div>\n</td>\n</tr>\n</tbody>\n</table>\n</div>";
}

// `code` as one <span> of a line class per line inside a <div>, the markup laid out a line per
// element, indentation in no-break spaces.
std::string span_lines(const std::string& code) {
  std::string lines;
  for (const auto line : text::lines(code)) {
    const std::size_t indent = std::min(line.find_first_not_of(' '), line.size());
    lines += "  <span class=\"line\">\n    " + text::replace_all(std::string(indent, ' '), " ", "&nbsp;") +
             escaped(std::string(line.substr(indent))) + "\n  </span>\n";
  }
  return "<div class=\"code-block\">\n" + lines + "</div>";
}

// `code` a <div> per line in a <code>, without a <pre>, as block editors write it; a <br> for an
// empty line.
std::string code_of_divs(const std::string& code) {
  std::string lines;
  for (const auto line : text::lines(code)) {
    lines += "<div>" + (line.empty() ? std::string("<br>") : escaped(std::string(line))) + "</div>";
  }
  return "<code>" + lines + "</code>";
}

// `code` as an editor draws it: a <div> per line deep inside the editor's <div>s, beside a margin of
// line numbers and a layer of empty <div>s, blanks as no-break spaces.
std::string editor_view(const std::string& code) {
  std::string numbers;
  std::string layer;
  std::string lines;
  int number = 0;
  for (const auto line : text::lines(code)) {
    numbers += "<div style=\"top:" + std::to_string(number * 19) + "px\"><div class=\"line-numbers\">" +
               std::to_string(number + 1) + "</div></div>";
    layer += "<div style=\"top:" + std::to_string(number * 19) + "px\"></div>";
    lines += "<div style=\"top:" + std::to_string(number++ * 19) +
             "px\" class=\"view-line\"><span><span class=\"mtk1\">" +
             text::replace_all(escaped(std::string(line)), " ", "&nbsp;") + "</span></span></div>";
  }
  return "<div class=\"monaco-editor\"><div class=\"overflow-guard\"><div class=\"margin\"><div "
         "class=\"margin-view-overlays\">" +
         numbers +
         "</div></div><div class=\"monaco-scrollable-element\"><div class=\"lines-content\"><div "
         "class=\"view-overlays\">" +
         layer + "</div><div class=\"view-lines\">" + lines + "</div></div></div></div></div>";
}

// `code` an element `tag` per line inside `holder`, indented with no-break spaces, as posts print
// it; an empty line holds one no-break space.
std::string element_lines(const std::string& holder, const std::string& tag, const std::string& code) {
  std::string lines;
  for (const auto line : text::lines(code)) {
    const std::size_t indent = std::min(line.find_first_not_of(' '), line.size());
    lines += "<" + tag + ">" + text::replace_all(std::string(indent, ' '), " ", "&nbsp;") +
             (line.empty() ? "&nbsp;" : escaped(std::string(line.substr(indent)))) + "</" + tag + ">";
  }
  return "<" + holder + ">" + lines + "</" + holder + ">";
}

// `code` as a highlighter draws it in <pre><code>: a <div> per line holding a <div> of its code, an
// empty one for a blank line.
std::string highlighted_line_divs(const std::string& code) {
  std::string lines;
  for (const auto line : text::lines(code)) {
    lines += "<div class=\"ec-line\"><div class=\"code\">" + highlighted(std::string(line)) + "</div></div>";
  }
  return "<pre data-language=\"yara\"><code>" + lines + "</code></pre>";
}

// Each two lines of `code` run together, as a page's text that joins its lines gives them.
std::vector<std::string> lines_run_together(const std::string& code) {
  std::vector<std::string> joined;
  std::string_view before;
  for (const auto line : text::lines(code)) {
    if (!text::is_blank(before) && !text::is_blank(line)) {
      joined.push_back(std::string(text::trim(before)) + std::string(text::trim(line)));
    }
    before = line;
  }
  return joined;
}

// Pages that publish their rules in code blocks or in prose, reached by every road that reads an
// article page: each road stores every rule as the page shows it, whichever text it stores for the
// item, once, with the imports above it, and every YARA rule stored compiles unless the page's
// does not. The roads that store the indicators of the page's text store none of its rules'
// references.
TEST_F(TagsRules, EveryRoadStoresThePagesRulesAsPublished) {
  const std::string yara = "rule Pre_Loader\n{\n    meta:\n        author = \"lab\"\n    strings:\n"
                           "        $s1 = \"evil.dll\"\n    condition:\n        $s1\n}";
  // No condition: the rule ends with its body, not with the page.
  const std::string hashes = "rule Pre_Hashes\n{\n    meta:\n        sha256 = "
                             "\"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\"\n}";
  const std::string sigma = "title: Pre Loader Start\nlogsource:\n    product: windows\ndetection:\n"
                            "    selection:\n        Image|endswith: '\\evil.exe'\n    condition: selection";
  const std::string beacon = R"(alert tcp any any -> any 443 (msg:"Pre beacon"; sid:1001;))";
  const std::string download =
      "alert http any any -> any any (msg:\"Pre download\";\n    content:\"evil.dll\"; sid:1002;)";
  const auto pre = [](const std::string& code) {
    std::string escaped;
    for (const char c : code) {
      escaped += c == '>' ? std::string("&gt;") : std::string(1, c);
    }
    return "<pre><code>" + escaped + "</code></pre>";
  };
  // A vendor report's shapes: highlighted tokens and entities, <br> lines in code and in a
  // paragraph, a code table, a text area, line numbers inside the lines, a quote; "condition:"
  // and "}" inside meta values and comments; a rule followed by prose in its block; rules
  // continued over lines and a rule commented out.
  const std::string dropper = "rule Vendor_Dropper : apt loader\n{\n\tmeta:\n\t\tnote = \"condition: see } below\"\n"
                              "\tstrings:\n\t\t$h = { 4D 5A [2-4] 90 }  // MZ }\n\t\t$r = /evil\\.(top|xyz)/\n"
                              "\t\t/* { } condition: */\n\tcondition:\n\t\tuint16(0) == 0x5A4D and ($h or $r)\n}";
  // Written with line numbers inside its lines, as static site generators do.
  const std::string numbered = "rule Vendor_Numbered\n{\n    strings:\n        $a = \"stage2\"\n    condition:\n"
                               "        $a\n}";
  const std::string helper = "private rule Vendor_Helper\n{\n    condition:\n        filesize < 2MB\n}";
  const std::string beacons = "title: Vendor Beacon\nlogsource:\n    category: network_connection\n"
                              "detection:\n    selection:\n        DestinationHostname|endswith:\n"
                              "            - '.top'\n            - '.xyz'\n    condition: selection\nlevel: high";
  const std::string launch = "title: Vendor Launch\nlogsource:\n    category: process_creation\ndetection:\n"
                             "    selection:\n        CommandLine|contains|all:\n            - 'rundll32'\n"
                             "            - ',Start'\n    condition: selection\nfalsepositives:\n    - Unknown";
  const std::string sni = "alert tls $HOME_NET any -> $EXTERNAL_NET 443 (msg:\"Vendor SNI\"; \\\n"
                          "    tls.sni; content:\"evil.top\"; \\\n    sid:2001;)";
  const std::string quoted = R"(alert smtp any any -> any 25 (msg:"Vendor Quote"; content:"invoice"; sid:2006;))";
  // Two rules in a paragraph, a <br> between them.
  const std::string post =
      R"(alert http any any -> any any (msg:"Vendor POST"; http.method; content:"POST"; sid:2004;))";
  const std::string get = R"(alert http any any -> any any (msg:"Vendor GET"; http.method; content:"GET"; sid:2005;))";
  const std::string dns =
      R"(alert dns any any -> any any (msg:"Vendor DNS"; dns.query; content:"evil.xyz"; sid:2002;))";
  // The usual shapes of highlighted code on blogs and code hosts: a table written a line of
  // markup per row and cell, a gutter of line numbers, a <div> or <span> per line; rules that use
  // modules imported above them, two rules under one import.
  const std::string gist = "import \"pe\"\n\nrule Shape_Embedded\n{\n    strings:\n        $s = \"stage.bin\" ascii\n"
                           "    condition:\n        pe.is_pe and $s\n}";
  const std::string entropy = "rule Shape_Entropy\n{\n    condition:\n        math.entropy(0, filesize) > 7.0\n}";
  const std::string entropy_small =
      "rule Shape_Entropy_Small\n{\n    condition:\n        filesize < 1MB and math.entropy(0, filesize) > 7.5\n}";
  const std::string highlighter = "rule Shape_Highlighter : apt\n{\n    strings:\n        $a = \"beacon\" wide\n"
                                  "\n    condition:\n        $a\n}";
  const std::string editor = "title: Shape Editor Copy\nlogsource:\n    category: process_creation\n"
                             "    product: windows\ndetection:\n    selection:\n        Image|endswith: '\\mshta.exe'\n"
                             "    condition: selection";
  const std::string spans = "alert http $HOME_NET any -> $EXTERNAL_NET any (msg:\"Shape gate\"; \\\n"
                            "    http.uri; content:\"/gate.php\"; \\\n    sid:4001; rev:1;)";
  const std::string shapes =
      "<p>The loader's operators publish nothing, but the analysts wrote these rules for it.</p>" +
      embedded_table(gist) +
      "<p>Packed stages of the loader are caught by their entropy, as the two rules below show.</p>" +
      gutter_table("import \"math\"\n\n" + entropy + "\n\n" + entropy_small) +
      "<p>The beacon's strings, as the highlighter on the analysts' blog draws them:</p>" +
      highlighter_table(highlighter) + "<p>A Sigma rule for its start, copied from the editor:</p>" +
      editor_lines(editor) + "<p>And its gate on the network:</p>" + span_lines(spans);

  // Lines that are blocks inside whatever holds them: a <div> per line in a <code> (written with
  // no <pre>, or in a paragraph, which the parser splits), an editor's lines, a <p> per line in a
  // quote or a <div>, a <div> per line in <pre><code>; blank lines drawn by empty lines.
  const std::string relay_beacon =
      R"(alert tcp $HOME_NET any -> $EXTERNAL_NET 8443 (msg:"Lines relay beacon"; content:"|4b 45|"; sid:6001; rev:1;))";
  const std::string relay_task =
      R"(alert tcp $HOME_NET any -> $EXTERNAL_NET 8443 (msg:"Lines relay task"; content:"GET /task/"; sid:6002; rev:1;))";
  const std::string packed = "import \"pe\"\nimport \"math\"\n\nrule Lines_Packed\n{\n    strings:\n"
                             "        $stub = { 8B 45 08 33 C9 }\n    condition:\n"
                             "        pe.is_pe and $stub and math.entropy(0, filesize) > 7.2\n}";
  const std::string in_editor = "rule Lines_Editor\n{\n    strings:\n        $cfg = \"relay_cfg=\" ascii\n\n"
                                "    condition:\n        $cfg\n}";
  const std::string quoted_sigma =
      "title: Lines Quoted Start\nlogsource:\n    category: process_creation\n    product: windows\ndetection:\n"
      "    selection:\n        Image|endswith: '\\relay.exe'\n        CommandLine|contains: '-relay'\n"
      "    condition: selection\nlevel: high";
  const std::string quoted_yara = "rule Lines_Quoted\n{\n    strings:\n        $a = \"kestrel-relay\" ascii wide\n\n"
                                  "    condition:\n        $a\n}";
  const std::string in_pre_lines =
      "import \"pe\"\n\nrule Lines_Highlighted\n{\n    strings:\n"
      "        $name = \"RelayMain\" ascii\n\n    condition:\n        pe.is_pe and $name\n}";
  const std::string upload = "alert http $HOME_NET any -> $EXTERNAL_NET any (msg:\"Lines relay upload\"; \\\n"
                             "    http.method; content:\"POST\"; \\\n    sid:6003;)";
  const std::string line_blocks =
      "<p>The relay module beacons and pulls its tasks; two signatures catch both, one per line:</p>"
      "<div class=\"wp-block-code\">" +
      code_of_divs(relay_beacon + "\n" + relay_task) +
      "</div><p>Its packed stage, as the post's editor wrote it:</p><p>" + code_of_divs(packed) +
      "</p><p>Its configuration, straight from the analysts' editor:</p>" + editor_view(in_editor) +
      "<p>A Sigma rule and a YARA rule for the relay, quoted from the advisory:</p>" +
      element_lines("blockquote", "p", quoted_sigma) + element_lines("blockquote", "p", quoted_yara) +
      "<p>Its export, as the documentation site highlights it:</p>" + highlighted_line_divs(in_pre_lines) +
      "<p>And its upload on the network:</p>" + element_lines("div", "p", upload);
  std::vector<std::string> line_joins;
  for (const std::string& code :
       {relay_beacon + "\n" + relay_task, packed, in_editor, quoted_sigma, quoted_yara, in_pre_lines, upload}) {
    const auto joins = lines_run_together(code);
    line_joins.insert(line_joins.end(), joins.begin(), joins.end());
  }

  // A post without any code block, long enough that the feed roads store its selector text: rules
  // in paragraphs, one with a line break of the markup's layout inside, a short one, one with
  // inline markup, and rules printed a paragraph per line, indented with no-break spaces.
  const std::string prose_wrapped =
      R"(alert http $HOME_NET any -> $EXTERNAL_NET any (msg:"Prose wrapped"; content:"/gate.php"; sid:7001;))";
  const std::string prose_short = "alert ip any any -> any any (sid:7002;)";
  const std::string prose_marked = R"(alert tcp any any -> any 443 (msg:"Prose marked"; content:"kestrel"; sid:7003;))";
  const std::string prose_yara = "rule Prose_Lines\n{\n    strings:\n        $a = \"kestrel-prose\" ascii\n"
                                 "    condition:\n        $a\n}";
  const std::string prose_sigma = "title: Prose Lines Start\nlogsource:\n    category: process_creation\ndetection:\n"
                                  "    selection:\n        Image|endswith: '\\kestrel.exe'\n    condition: selection";
  const auto paragraphs = [](const std::string& code) {
    std::string html;
    for (const auto line : text::lines(code)) {
      const std::size_t indent = line.find_first_not_of(' ');
      html += "<p>" + text::replace_all(std::string(indent, ' '), " ", "&nbsp;") +
              escaped(std::string(line.substr(indent))) + "</p>";
    }
    return html;
  };
  // Each line of a rule printed a paragraph per line is a paragraph of its own.
  const auto as_paragraphs = [](const std::string& code) { return text::replace_all(code, "\n", "\n\n"); };
  std::string prose_words;
  for (int i = 0; i < 70; ++i) {
    prose_words += " and word" + std::to_string(i);
  }
  const std::string prose =
      "<h2>The kestrel campaign</h2><p>Its operators were tracked for months" + prose_words +
      ".</p><p>Its beacon is caught by this rule:</p><p>" +
      text::replace_all(escaped(prose_wrapped), "; content", ";\n  content") + "</p><p>" + escaped(prose_short) +
      "</p><p>alert tcp any any -&gt; any 443 (msg:\"<em>Prose</em> marked\"; content:\"<strong>kestrel</strong>\";"
      " sid:7003;)</p><p>Its stage on disk, and its start on Windows hosts:</p>" +
      paragraphs(prose_yara) + "<p>The process rule follows, for the hunting team.</p>" + paragraphs(prose_sigma);

  std::string br_lines;
  for (const char c : "import \"pe\"\n\n" + helper) {
    br_lines += c == '\n' ? std::string("<br />\n") : c == '"' ? std::string("&quot;") : std::string(1, c);
  }
  const std::string report =
      "<p>The vendor's analysts describe the dropper and publish detection content for it below.</p>"
      "<div class=\"highlight\"><pre><code class=\"language-yara\">\n\n" +
      highlighted(dropper) + "\n</code></pre></div><p>A helper rule, as the editor of the post wrote it:</p><p><code>" +
      br_lines + "</code></p>" + code_table(beacons) +
      "<p>The launch rule follows; tune it for your own environment before use.</p><pre class=\"wp-block-code\">" +
      highlighted(launch) + "\n\nThis rule flags the loader's start through rundll32.</pre><textarea readonly>" +
      escaped(sni + "\n# alert tcp any any -> any any (msg:\"Disabled\"; sid:2003;)\n" + dns) +
      "</textarea><div class=\"highlight\"><pre class=\"chroma\"><code>" + numbered_lines(numbered) +
      "</code></pre></div><blockquote>" + escaped(quoted) + "</blockquote><p>" + escaped(post) + "<br>" + escaped(get) +
      "</p>";

  // A vendor's rules with their references, as pages print them: a paragraph or an item per line,
  // lines broken in one paragraph, one paragraph, code blocks; a Sigma rule's block list and flow
  // list; defanged or not. The page is long enough that the feed roads store its selector text,
  // which runs each rule's lines together, or its article text, which drops their short lines.
  // Compact rules stand in code blocks, any blanks beside their section words: each as written.
  const std::string ref_paragraphs =
      "rule Kestrel_Ref_Paragraphs\n{\n    meta:\n        references = \"https://vendor-blog.net/a1, "
      "https://vendor-blog.net/a2\"\n    strings:\n        $c2 = \"https://kestrel-c2.net/a\"\n    condition:\n"
      "        $c2\n}";
  const std::string ref_items =
      "rule Kestrel_Ref_Items\n{\n    meta:\n        references = \"hxxps://vendor-blog[.]net/b1, "
      "https://vendor-blog.net/b2\"\n    strings:\n        $c2 = \"https://kestrel-c2.net/b\"\n    condition:\n"
      "        $c2\n}";
  const std::string ref_breaks =
      "rule Kestrel_Ref_Breaks\n{\n    meta:\n        author = \"lab\"\n        reference = "
      "\"https://vendor-blog.net/c1\"\n    strings:\n        $c2 = \"https://kestrel-c2.net/c\"\n    condition:\n"
      "        $c2\n}";
  const std::string ref_paragraph = "rule Kestrel_Ref_Paragraph { meta: references = \"https://vendor-blog.net/d1 "
                                    "https://vendor-blog.net/kestrel\" strings: $c2 = \"https://kestrel-c2.net/d\" "
                                    "condition: $c2 }";
  const std::string ref_pre =
      "rule Kestrel_Ref_Pre\n{\n    meta:\n        reference = \"https://vendor-blog.net/e1\"\n"
      "    strings:\n        $c2 = \"https://kestrel-c2.net/e\"\n    condition:\n        $c2\n}";
  const std::string ref_block = "title: Kestrel Ref Block\nreferences:\n    - https://vendor-blog.net/s1\n"
                                "    - 'hxxps://vendor-blog[.]net/s2'\nlogsource:\n    category: proxy\ndetection:\n"
                                "    selection:\n        c-uri|contains: 'https://kestrel-c2.net/s'\n"
                                "    condition: selection";
  const std::string ref_flow = "title: Kestrel Ref Flow\nreferences: [https://vendor-blog.net/s3, "
                               "'https://vendor-blog.net/s4']\nlogsource:\n    category: proxy\ndetection:\n"
                               "    selection:\n        c-uri|contains: 'https://kestrel-c2.net/f'\n"
                               "    condition: selection";
  const std::string compact_blanks = "rule Kestrel_C5 { strings:  $a = \"kestrel\"  condition:   $a }";
  const std::string compact_tabs = "rule Kestrel_C6 {\tstrings:\t\t$a = \"kestrel\"\tcondition:\t\t$a}";
  const std::string compact_inline = "rule Kestrel_C7 {  condition:   filesize < 1MB }";
  // `code` in one paragraph, a <br> ending each line, indented with no-break spaces.
  const auto broken_lines = [](const std::string& code) {
    std::string html;
    for (const auto line : text::lines(code)) {
      const std::size_t indent = line.find_first_not_of(' ');
      html += (html.empty() ? "" : "<br>") + text::replace_all(std::string(indent, ' '), " ", "&nbsp;") +
              escaped(std::string(line.substr(indent)));
    }
    return "<p>" + html + "</p>";
  };
  // Written over lines in the markup; drawn as one line.
  const std::string ref_paragraph_source =
      text::replace_all(text::replace_all(text::replace_all(ref_paragraph, " meta: ", "\n    meta:\n        "),
                                          " strings: ", "\n    strings:\n        "),
                        " condition: ", "\n    condition:\n        ");
  const std::string references =
      "<h2>Kestrel rules</h2><p>The kestrel loader was tracked for months" + prose_words +
      ".</p><p>It fetches http://45.33.2.1/stage.bin and beacons to https://kestrel-gate.net/b.php, as the "
      "vendor's analysis at https://vendor-blog.net/kestrel tells.</p>" +
      paragraphs(ref_paragraphs) + element_lines("ul", "li", ref_items) + broken_lines(ref_breaks) + "<p>" +
      escaped(ref_paragraph_source) + "</p><pre>" + escaped(ref_pre) + "</pre>" + pre(ref_block) +
      paragraphs(ref_flow) + "<p>The same samples, caught by compact rules:</p><pre>" + escaped(compact_blanks) +
      "</pre><pre><code>" + escaped(compact_tabs) + "</code></pre><p><code>" + escaped(compact_inline) + "</code></p>";

  const struct {
    std::string path;
    std::string body;
    Rows rules;
    std::vector<std::string> joins = {};    // lines that the stored text never runs together
    Rows iocs = {};                         // among the indicators of each road that stores them
    std::vector<std::string> not_iocs = {}; // never stored as an indicator
  } pages[] = {
      {"/code.html",
       "<p>Researchers published detection content for the loader campaign that this post describes.</p>" + pre(yara) +
           "<p>The Sigma rule below flags the start of the loader on Windows hosts.</p>" + pre(sigma) +
           "<p>Two network signatures catch its beacon and its download of the second stage.</p>" + pre(beacon) +
           pre(download) + "<p>The hashes of the samples close the set {see the appendix}.</p>" + pre(hashes) +
           "<p>Contact the lab for the full set of indicators seen in the campaign.</p>",
       {{"yara", "Pre_Hashes", hashes},
        {"yara", "Pre_Loader", yara},
        {"sigma", "Pre Loader Start", sigma},
        {"snort", "Pre beacon", beacon},
        {"snort", "Pre download", download}}},
      {"/report.html",
       report,
       {{"yara", "Vendor_Helper", "import \"pe\"\n\n" + helper},
        {"yara", "Vendor_Dropper", dropper},
        {"yara", "Vendor_Numbered", numbered},
        {"sigma", "Vendor Beacon", beacons},
        {"sigma", "Vendor Launch", launch},
        {"snort", "Vendor SNI", sni},
        {"snort", "Vendor DNS", dns},
        {"snort", "Vendor Quote", quoted},
        {"snort", "Vendor POST", post},
        {"snort", "Vendor GET", get}}},
      {"/shapes.html",
       shapes,
       {{"yara", "Shape_Entropy", "import \"math\"\n\n" + entropy},
        {"yara", "Shape_Entropy_Small", "import \"math\"\n\n" + entropy_small},
        {"yara", "Shape_Embedded", gist},
        {"yara", "Shape_Highlighter", highlighter},
        {"sigma", "Shape Editor Copy", editor},
        {"snort", "Shape gate", spans}}},
      {"/lines.html",
       line_blocks,
       {{"yara", "Lines_Highlighted", in_pre_lines},
        {"yara", "Lines_Packed", packed},
        {"yara", "Lines_Editor", in_editor},
        {"yara", "Lines_Quoted", quoted_yara},
        {"sigma", "Lines Quoted Start", quoted_sigma},
        {"snort", "Lines relay beacon", relay_beacon},
        {"snort", "Lines relay task", relay_task},
        {"snort", "Lines relay upload", upload}},
       line_joins},
      {"/prose.html",
       prose,
       {{"yara", "Prose_Lines", as_paragraphs(prose_yara)},
        {"sigma", "Prose Lines Start", as_paragraphs(prose_sigma)},
        {"snort", "Prose wrapped", prose_wrapped},
        {"snort", "sid:7002", prose_short},
        {"snort", "Prose marked", prose_marked}}},
      {"/references.html",
       references,
       {{"yara", "Kestrel_C5", compact_blanks},
        {"yara", "Kestrel_C6", compact_tabs},
        {"yara", "Kestrel_C7", compact_inline},
        {"yara", "Kestrel_Ref_Breaks", ref_breaks},
        {"yara", "Kestrel_Ref_Items", as_paragraphs(ref_items)},
        {"yara", "Kestrel_Ref_Paragraph", ref_paragraph},
        {"yara", "Kestrel_Ref_Paragraphs", as_paragraphs(ref_paragraphs)},
        {"yara", "Kestrel_Ref_Pre", ref_pre},
        {"sigma", "Kestrel Ref Block", ref_block},
        {"sigma", "Kestrel Ref Flow", as_paragraphs(ref_flow)}},
       {},
       // The article's own, a reference among them that its prose gives too, and the rules' own
       // that the stored texts hold.
       {{"ip", "45.33.2.1"},
        {"url", "http://45.33.2.1/stage.bin"},
        {"url", "https://kestrel-c2.net/c"},
        {"url", "https://kestrel-c2.net/d"},
        {"url", "https://kestrel-c2.net/e"},
        {"url", "https://kestrel-gate.net/b.php"},
        {"url", "https://vendor-blog.net/kestrel"}},
       {"https://vendor-blog.net/a1", "https://vendor-blog.net/a2", "https://vendor-blog.net/b1",
        "https://vendor-blog.net/b2", "https://vendor-blog.net/c1", "https://vendor-blog.net/d1",
        "https://vendor-blog.net/e1", "https://vendor-blog.net/s1", "https://vendor-blog.net/s2",
        "https://vendor-blog.net/s3", "https://vendor-blog.net/s4"}},
  };
  // Each stored YARA rule compiles as scanners take it, but for the one that the page publishes
  // without a condition: it is stored as published all the same.
  const std::vector<std::string> published_broken = {"Pre_Hashes"};
  for (const auto& page : pages) {
    for (const auto& rule : page.rules) {
      if (rule[0] == "yara") {
        const bool broken =
            std::find(published_broken.begin(), published_broken.end(), rule[1]) != published_broken.end();
        EXPECT_EQ(yara_compile_errors(rule[2]).empty(), !broken) << rule[2] << "\n" << yara_compile_errors(rule[2]);
      }
    }
  }
  for (const auto& page : pages) {
    serve(page.path,
          "<html><head><title>Rules in code</title></head><body><article>" + page.body + "</article></body></html>",
          "text/html");
  }
  stub_.start();
  // Published an hour before today began, inside the window of ingest-yesterday-only.
  const auto published = std::chrono::floor<date::days>(std::chrono::system_clock::now()) - std::chrono::hours(1);
  for (const auto& page : pages) {
    serve("/rss" + page.path,
          "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Lab</title><item><title>Rules</title><link>" +
              stub_.url(page.path) + "</link><pubDate>" +
              date::format("%a, %d %b %Y %H:%M:%S GMT", std::chrono::floor<std::chrono::seconds>(published)) +
              "</pubDate></item></channel></rss>",
          "application/rss+xml");
  }
  std::filesystem::create_directories(sandbox_.dir() / "out");

  for (const auto& page : pages) {
    sandbox_.write_file("config/feeds.yaml", "feeds:\n  - \"" + stub_.url("/rss" + page.path) + "\"\n");
    const std::string feed_line = fmt::format("[rules] item_id=1 added={}\n", page.rules.size());
    const std::string page_line =
        fmt::format("[ingest:url] extracted {} detection artifacts for item_id=1\n", page.rules.size());
    const struct {
      std::vector<std::string> args;
      const std::string& line;
      bool stores_iocs; // the indicators of the page's text
    } roads[] = {
        {{"ingest", "--feeds", "config/feeds.yaml"}, feed_line, true},
        {{"auto-export", "--feeds", "config/feeds.yaml", "--out-dir", "out"}, feed_line, true},
        {{"ingest-yesterday-only"}, feed_line, true},
        {{"ingest-single-feed", stub_.url("/rss" + page.path)}, page_line, true},
        {{"ingest-single", stub_.url(page.path)}, page_line, false},
    };
    for (const auto& road : roads) {
      const std::string label = page.path + " " + road.args[0];
      const std::string db_path = (sandbox_.dir() / (page.path.substr(1) + "-" + road.args[0] + ".db")).string();
      std::vector<std::string> args = {"--db", db_path};
      args.insert(args.end(), road.args.begin(), road.args.end());
      const RunResult run = sandbox_.run(args);
      ASSERT_EQ(run.exit_code, 0) << label << "\n" << run.err;
      EXPECT_TRUE(contains(run.out, road.line)) << label << "\n" << run.out;
      EXPECT_EQ(rows("SELECT kind, name, content FROM artifacts ORDER BY id", db_path), page.rules) << label;
      // The stored text is the road's article text: the code blocks' fences are the rule finders' alone.
      const Rows content = rows("SELECT content FROM items", db_path);
      ASSERT_EQ(content.size(), 1u) << label;
      EXPECT_FALSE(contains(content[0][0], "```")) << label << "\n" << content[0][0];
      for (const std::string& join : page.joins) {
        EXPECT_FALSE(contains(content[0][0], join)) << label << ": " << join << "\n" << content[0][0];
      }
      const Rows iocs = rows("SELECT type, value FROM iocs ORDER BY type, value", db_path);
      for (const auto& ioc : road.stores_iocs ? page.iocs : Rows{}) {
        EXPECT_NE(std::find(iocs.begin(), iocs.end(), ioc), iocs.end()) << label << ": " << ioc[1];
      }
      for (const std::string& value : page.not_iocs) {
        EXPECT_EQ(std::count_if(iocs.begin(), iocs.end(), [&](const auto& ioc) { return ioc[1] == value; }), 0)
            << label << ": " << value;
      }
    }
  }
}

// Two rules printed an element per line, the second repeating lines of the first ("{",
// "condition:", "detection:"), the first before any long paragraph: both are stored whole and
// once, a line per paragraph as printed, and each YARA rule compiles.
TEST_F(TagsRules, RulesPrintedAnElementPerLineKeepTheLinesTheyRepeat) {
  const std::string first = "rule Pair_First\n{\n    strings:\n        $a = \"kestrel-one\" ascii\n"
                            "    condition:\n        $a\n}";
  const std::string second = "rule Pair_Second\n{\n    strings:\n        $a = \"kestrel-two\" ascii\n"
                             "    condition:\n        $a\n}";
  const std::string start = "title: Pair Start\nlogsource:\n    category: process_creation\ndetection:\n"
                            "    selection:\n        Image|endswith: '\\one.exe'\n    condition: selection";
  const std::string stop = "title: Pair Stop\nlogsource:\n    category: process_creation\ndetection:\n"
                           "    selection:\n        Image|endswith: '\\two.exe'\n    condition: selection";
  // `code` an element `tag` per line, indented with no-break spaces.
  const auto per_line = [](const std::string& tag, const std::string& code) {
    std::string html;
    for (const auto line : text::lines(code)) {
      const std::size_t indent = std::min(line.find_first_not_of(' '), line.size());
      html += "<" + tag + ">" + text::replace_all(std::string(indent, ' '), " ", "&nbsp;") +
              escaped(std::string(line.substr(indent))) + "</" + tag + ">";
    }
    return html;
  };
  // Each line of a rule printed an element per line is a block of its own.
  const auto as_printed = [](const std::string& code) { return text::replace_all(code, "\n", "\n\n"); };
  std::string words;
  for (int i = 0; i < 70; ++i) {
    words += " word" + std::to_string(i);
  }
  const std::string lead = "<h2>Detection</h2>";
  const std::string prose = "<p>The loader's operators were tracked for months" + words + ".</p>";
  const struct {
    std::string name;
    std::string body;
    Rows rules;
  } cases[] = {
      {"YARA rules a <p> per line",
       lead + per_line("p", first) + prose + "<p>The second stage:</p>" + per_line("p", second),
       {{"yara", "Pair_First", as_printed(first)}, {"yara", "Pair_Second", as_printed(second)}}},
      {"YARA rules a <li> per line",
       lead + prose + "<ul>" + per_line("li", first) + per_line("li", second) + "</ul>",
       {{"yara", "Pair_First", as_printed(first)}, {"yara", "Pair_Second", as_printed(second)}}},
      {"Sigma rules a <p> per line",
       lead + per_line("p", start) + per_line("p", stop) + prose,
       {{"sigma", "Pair Start", as_printed(start)}, {"sigma", "Pair Stop", as_printed(stop)}}},
      {"Sigma rules a <li> per line",
       lead + prose + "<ol>" + per_line("li", start) + per_line("li", stop) + "</ol>",
       {{"sigma", "Pair Start", as_printed(start)}, {"sigma", "Pair Stop", as_printed(stop)}}},
      // A block of a label and a line per element is read once, its lines as drawn.
      {"YARA rules a <div> per line beside a button",
       prose + "<div class=\"code-block\"><button>Copy</button>" + per_line("div", first) +
           "</div><div class=\"code-block\"><button>Copy</button>" + per_line("div", second) + "</div>",
       {{"yara", "Pair_First", first}, {"yara", "Pair_Second", second}}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    serve("/pair" + std::to_string(i) + ".html",
          "<html><head><title>Pairs</title></head><body><article>" + cases[i].body + "</article></body></html>",
          "text/html");
  }
  stub_.start();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string db_path = (sandbox_.dir() / ("pair" + std::to_string(i) + ".db")).string();
    const RunResult run =
        sandbox_.run({"--db", db_path, "ingest-single", stub_.url("/pair" + std::to_string(i) + ".html")});
    ASSERT_EQ(run.exit_code, 0) << cases[i].name << "\n" << run.err;
    const Rows stored = rows("SELECT kind, name, content FROM artifacts ORDER BY id", db_path);
    EXPECT_EQ(stored, cases[i].rules) << cases[i].name;
    for (const auto& rule : stored) {
      if (rule[0] == "yara") {
        EXPECT_EQ(yara_compile_errors(rule[2]), "") << cases[i].name << "\n" << rule[2];
      }
    }
  }
}

// `text` (UTF-8) in `encoding` ("UTF-16LE", "UTF-16BE" or "UTF-8", characters of the BMP) behind
// its byte-order mark.
std::string with_byte_order_mark(const std::string& text, std::string_view encoding) {
  if (encoding == "UTF-8") {
    return "\xEF\xBB\xBF" + text;
  }
  const bool big = encoding == "UTF-16BE";
  std::string bytes;
  const auto unit = [&](char32_t c) {
    const auto high = static_cast<char>((c >> 8) & 0xFF);
    const auto low = static_cast<char>(c & 0xFF);
    bytes += big ? high : low;
    bytes += big ? low : high;
  };
  unit(0xFEFF);
  for (std::size_t at = 0; at < text.size();) {
    unit(text::decode_at(text, at));
  }
  return bytes;
}

// A page in UTF-16 of either byte order, or in UTF-8 behind its mark, that names no charset in its
// markup, served without one: every page road reads it in the encoding its byte-order mark names
// and stores its title (where the road takes the page's), its text and its rule.
TEST_F(TagsRules, EveryRoadReadsAPageInTheEncodingItsByteOrderMarkNames) {
  const std::string yara = "rule Marked_Page\n{\n    strings:\n        $a = \"kestrel-caf\u00e9\" wide\n"
                           "    condition:\n        $a\n}";
  std::string words;
  for (int i = 0; i < 70; ++i) {
    words += " word" + std::to_string(i);
  }
  const std::string sentence = "The kestrel loader reached the caf\u00e9 network";
  const std::string page = "<html><head><title>Kestrel caf\u00e9 report</title></head><body><article><p>" + sentence +
                           words + ".</p><pre>" + escaped(yara) + "</pre></article></body></html>";
  const std::vector<std::string_view> encodings = {"UTF-16LE", "UTF-16BE", "UTF-8"};
  for (std::size_t i = 0; i < encodings.size(); ++i) {
    serve("/marked" + std::to_string(i) + ".html", with_byte_order_mark(page, encodings[i]), "text/html");
  }
  stub_.start();
  // Published an hour before today began, inside the window of ingest-yesterday-only.
  const auto published = std::chrono::floor<date::days>(std::chrono::system_clock::now()) - std::chrono::hours(1);
  for (std::size_t i = 0; i < encodings.size(); ++i) {
    serve("/rss/marked" + std::to_string(i),
          "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Lab</title><item><title>t</title><link>" +
              stub_.url("/marked" + std::to_string(i) + ".html") + "</link><pubDate>" +
              date::format("%a, %d %b %Y %H:%M:%S GMT", std::chrono::floor<std::chrono::seconds>(published)) +
              "</pubDate></item></channel></rss>",
          "application/rss+xml");
  }
  std::filesystem::create_directories(sandbox_.dir() / "out");
  for (std::size_t i = 0; i < encodings.size(); ++i) {
    const std::string feed = stub_.url("/rss/marked" + std::to_string(i));
    sandbox_.write_file("config/feeds.yaml", "feeds:\n  - \"" + feed + "\"\n");
    const struct {
      std::vector<std::string> args;
      std::string title; // the feed entry's, or the page's
    } roads[] = {
        {{"ingest", "--feeds", "config/feeds.yaml"}, "t"},
        {{"auto-export", "--feeds", "config/feeds.yaml", "--out-dir", "out"}, "t"},
        {{"ingest-yesterday-only"}, "t"},
        {{"ingest-single-feed", feed}, "t"},
        {{"ingest-single", stub_.url("/marked" + std::to_string(i) + ".html")}, "Kestrel caf\u00e9 report"},
    };
    for (const auto& road : roads) {
      const std::string label = std::string(encodings[i]) + " " + road.args[0];
      const std::string db_path =
          (sandbox_.dir() / ("marked" + std::to_string(i) + "-" + road.args[0] + ".db")).string();
      std::vector<std::string> args = {"--db", db_path};
      args.insert(args.end(), road.args.begin(), road.args.end());
      const RunResult run = sandbox_.run(args);
      ASSERT_EQ(run.exit_code, 0) << label << "\n" << run.err;
      const Rows items = rows("SELECT title, content FROM items", db_path);
      ASSERT_EQ(items.size(), 1U) << label;
      EXPECT_EQ(items[0][0], road.title) << label;
      EXPECT_TRUE(contains(items[0][1], sentence)) << label << "\n" << items[0][1];
      EXPECT_EQ(rows("SELECT kind, name, content FROM artifacts", db_path), (Rows{{"yara", "Marked_Page", yara}}))
          << label;
    }
  }
}

TEST_F(TagsRules, IngestTagsItemsWithTheBuiltInNamesOrThoseOfAPackAndReplacesTheirRows) {
  stub_.start();
  serve("/rss.xml", rss({stub_.url("/tagged.html")}), "application/rss+xml");
  sandbox_.write_file("f.yaml", "feeds:\n  - \"" + stub_.url("/rss.xml") + "\"\n");

  ASSERT_EQ(sandbox_.run({"ingest", "--feeds", "f.yaml"}).exit_code, 0);
  const Rows builtin = {{"cve", "CVE-2021-44228"},  {"cve", "CVE-2023-4966"},   {"malware", "AsyncRAT"},
                        {"malware", "BatLoader"},   {"malware", "Emotet"},      {"malware", "Ryuk"},
                        {"malware", "SMOKELoader"}, {"malware", "SmokeLoader"}, {"malware", "Win.Trojan.AgentLoader"}};
  EXPECT_EQ(tags(), builtin);

  // With a pack in the working folder its names and aliases are the known families; a
  // built-in name that it lacks is no longer found. A row added by hand goes at the next tagging.
  sandbox_.write_file("work/f.yaml", "feeds:\n  - \"" + stub_.url("/rss.xml") + "\"\n");
  sandbox_.write_file("work/assets/reference/malware_families.json",
                      R"([{"name": "Emotet", "aliases": ["Heodo"]}, {"name": "SmokeLoader", "aliases": []}])");
  {
    auto db = db::Db::open(sandbox_.db_path().string()).value();
    ASSERT_TRUE(db.exec("INSERT INTO item_malware VALUES (1, 'ByHand')"));
  }
  const RunResult run =
      sandbox_.run({"--db", sandbox_.db_path().string(), "ingest", "--feeds", "f.yaml"}, {}, sandbox_.dir() / "work");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const Rows from_pack = {
      {"cve", "CVE-2021-44228"},  {"cve", "CVE-2023-4966"},   {"malware", "AsyncRAT"},
      {"malware", "BatLoader"},   {"malware", "Emotet"},      {"malware", "Heodo"},
      {"malware", "SMOKELoader"}, {"malware", "SmokeLoader"}, {"malware", "Win.Trojan.AgentLoader"}};
  EXPECT_EQ(tags(), from_pack);
}

TEST_F(TagsRules, OnlyTheFeedIngestTags) {
  stub_.start();
  serve("/rss.xml", rss({stub_.url("/tagged.html")}), "application/rss+xml");
  ASSERT_EQ(sandbox_.run({"ingest-single-feed", stub_.url("/rss.xml")}).exit_code, 0);
  ASSERT_EQ(sandbox_.run({"ingest-single", stub_.url("/tagged.html")}).exit_code, 0);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM items"), (Rows{{"1"}}));
  EXPECT_EQ(tags(), Rows{});
}

// A page that publishes rules of every header form, compact and drawn, several on a line, with
// references in every layout: each rule is stored with the rules and imports it needs from the
// code blocks above and compiles, and neither the page's IOCs nor those taken from its stored
// rules hold a reference; the rules' indicators and the article's own are stored, those of its
// lines that read as keys outside any rule too.
TEST_F(TagsRules, RulesReferencesAreNoIocsOnThePageRoadOrTheRuleRoad) {
  const std::string helper = "global private rule Kestrel_Pe\n{\n    condition:\n        uint16(0) == 0x5A4D\n}";
  const std::string gate = "rule Kestrel_Gate\n{\n    meta:\n"
                           "        references = \"https://vendor-blog.net/a, hxxps://vendor-blog[.]net/b\"\n"
                           "    strings:\n        $c2 = \"https://kestrel-c2.net/gate\"\n    condition:\n"
                           "        Kestrel_Pe and $c2\n}";
  const std::string compact = "rule Kestrel_Small {condition: filesize < 1MB}";
  const std::string flow =
      "title: Kestrel Relay\nreferences: [https://vendor-blog.net/c, 'hxxps://vendor-blog[.]net/d']\n"
      "logsource:\n    category: proxy\ndetection:\n    selection:\n"
      "        c-uri|contains: 'https://kestrel-c2.net/relay'\n    condition: selection";
  const std::string block = "title: Kestrel Start\nreferences:\n    - hxxps://vendor-blog[.]net/e\n"
                            "    - 'https://vendor-blog.net/f'\nauthor: https://vendor-blog.net/team\n"
                            "logsource:\n    category: process_creation\ndetection:\n    selection:\n"
                            "        CommandLine|contains: 'http://45.33.2.9/k.ps1'\n    condition: selection";
  const std::string snort = "alert http any any -> any any (msg:\"Kestrel gate\"; content:\"/gate\"; "
                            "reference:url,https://vendor-blog.net/g; sid:9001;)";
  // Rules that name rules and use modules of the code blocks above, and rules on one line.
  const std::string pe_gate = "rule Kestrel_Pe_Gate { condition: pe.is_pe and Kestrel_Pe }";
  const std::string h1 = "private rule Kestrel_H1 { condition: filesize < 10 }";
  const std::string u1 = "rule Kestrel_U1 { condition: Kestrel_H1 }";
  const std::string c12 = "import \"pe\" rule Kestrel_C12 { condition: pe.is_pe }";
  std::string code;
  for (const std::string& rule : {helper + "\n\n" + gate, flow, block, snort, std::string("import \"pe\"")}) {
    code += "<pre><code>" + escaped(rule) + "</code></pre>";
  }
  code += "<p>The gate below needs the loader's helper above.</p><pre>" + escaped(pe_gate) + "</pre><pre>" +
          escaped(h1 + " " + u1) + "</pre><pre>" + escaped(c12) + "</pre>";
  // Lines of the article that read as a rule's keys, outside any rule.
  const std::string keys =
      "<p>The second stage (reference: hxxp://evil-a[.]com/b.exe) was served from the same host as before.</p>"
      "<p>url: http://evil-b.com/x.php</p><pre>source.ip: 45.33.2.11\ndestination.ip: 45.33.2.12</pre>"
      "<ul><li>url: http://evil-c.com/li.php</li></ul>"
      "<table><tr><td>author: lab</td><td>http://evil-d.com/t</td></tr></table>";
  serve("/kestrel.html",
        rules_article_page("<p>The loader fetches http://45.33.2.1/stage.bin and beacons to "
                           "https://kestrel-gate.net/b.php.</p>" +
                           code + "<p>" + escaped(compact) + "</p>" + keys),
        "text/html");
  stub_.start();
  serve("/rss.xml", rss({stub_.url("/kestrel.html")}), "application/rss+xml");
  sandbox_.write_file("f.yaml", "feeds:\n  - \"" + stub_.url("/rss.xml") + "\"\n");

  const RunResult feed = sandbox_.run({"ingest", "--feeds", "f.yaml"});
  ASSERT_EQ(feed.exit_code, 0) << feed.err;
  const Rows yara = rows("SELECT name, content FROM artifacts WHERE kind = 'yara' ORDER BY name");
  EXPECT_EQ(yara, (Rows{{"Kestrel_C12", c12},
                        {"Kestrel_Gate", helper + "\n\n" + gate},
                        {"Kestrel_H1", h1},
                        {"Kestrel_Pe", helper},
                        {"Kestrel_Pe_Gate", "import \"pe\"\n\n" + helper + "\n\n" + pe_gate},
                        {"Kestrel_Small", compact},
                        {"Kestrel_U1", h1 + " " + u1}}));
  for (const auto& rule : yara) {
    EXPECT_EQ(yara_compile_errors(rule[1]), "") << rule[1];
  }
  EXPECT_EQ(rows("SELECT kind, name FROM artifacts WHERE kind <> 'yara' ORDER BY id"),
            (Rows{{"sigma", "Kestrel Relay"}, {"sigma", "Kestrel Start"}, {"snort", "Kestrel gate"}}));
  EXPECT_EQ(rows("SELECT type, value FROM iocs ORDER BY type, value"),
            (Rows{{"ip", "45.33.2.1"},
                  {"ip", "45.33.2.11"},
                  {"ip", "45.33.2.12"},
                  {"ip", "45.33.2.9"},
                  {"url", "http://45.33.2.1/stage.bin"},
                  {"url", "http://45.33.2.9/k.ps1"},
                  {"url", "http://evil-a.com/b.exe"},
                  {"url", "http://evil-b.com/x.php"},
                  {"url", "http://evil-c.com/li.php"},
                  {"url", "http://evil-d.com/t"},
                  {"url", "https://kestrel-c2.net/gate"},
                  {"url", "https://kestrel-c2.net/relay"},
                  {"url", "https://kestrel-gate.net/b.php"}}));

  const RunResult rule_road = sandbox_.run({"extract-iocs-from-rules"});
  ASSERT_EQ(rule_road.exit_code, 0) << rule_road.err;
  EXPECT_EQ(rows("SELECT type, value FROM iocs WHERE type = 'domain' ORDER BY value"),
            (Rows{{"domain", "kestrel-c2.net"}}));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM iocs WHERE value LIKE '%vendor-blog%'"), (Rows{{"0"}}));
}

// Many tagging jobs and feed tasks write at once; none may lose its rows to a busy database.
TEST_F(TagsRules, EveryItemOfAConcurrentRunIsTagged) {
  stub_.server().Get(R"(/cve/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(rules_article_page("<p>Emotet exploits CVE-2024-" + std::string(req.matches[1]) + ".</p>"),
                    "text/html");
  });
  stub_.start();
  constexpr int k_feeds = 8;
  constexpr int k_entries = 25;
  std::string feeds = "feeds:\n";
  for (int f = 0; f < k_feeds; ++f) {
    std::vector<std::string> links;
    for (int e = 0; e < k_entries; ++e) {
      links.push_back(stub_.url("/cve/" + std::to_string(10000 + f * k_entries + e)));
    }
    serve("/feed" + std::to_string(f) + ".xml", rss(links), "application/rss+xml");
    feeds += "  - \"" + stub_.url("/feed" + std::to_string(f) + ".xml") + "\"\n";
  }
  sandbox_.write_file("f.yaml", feeds);

  const RunResult run = sandbox_.run({"ingest", "--feeds", "f.yaml", "--concurrency", "8"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string items = std::to_string(k_feeds * k_entries);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM items"), (Rows{{items}}));
  EXPECT_EQ(rows("SELECT COUNT(DISTINCT item_id) FROM item_cves"), (Rows{{items}}));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM item_malware WHERE family = 'Emotet'"), (Rows{{items}}));
}

} // namespace
} // namespace cti::test
