#pragma once

// Large pages of different shapes for bench/large_page_run.sh and the worst-case benchmark: each
// shape is a kind of text a threat report may hold many of (varied prose, bare indicator lists,
// rule blocks, table rows...), grown to a size, so that an analyser whose time grows faster than
// the text shows on one of them.

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "bench_text.hpp"

namespace cti::bench {

namespace shapes_detail {

template <std::size_t N> std::string_view pick(const std::array<std::string_view, N>& words, SplitMix& next) {
  return words[next() % N];
}

// clang-format off
constexpr std::array<std::string_view, 64> k_nouns = {
    "actor", "operator", "campaign", "loader", "implant", "backdoor", "server", "network", "victim", "host",
    "payload", "module", "component", "archive", "document", "attachment", "message", "report", "analyst",
    "team", "sample", "variant", "family", "toolkit", "framework", "script", "binary", "library", "channel",
    "request", "response", "certificate", "account", "password", "credential", "session", "browser",
    "extension", "plugin", "driver", "service", "process", "thread", "registry", "folder", "directory",
    "database", "configuration", "infrastructure", "proxy", "tunnel", "beacon", "stager", "dropper",
    "installer", "update", "package", "repository", "organisation", "government", "ministry", "bank",
    "university", "hospital"};
constexpr std::array<std::string_view, 48> k_verbs = {
    "contacted", "queried", "resolved", "reached", "delivered", "installed", "launched", "observed", "reported",
    "deployed", "targeted", "compromised", "uploaded", "downloaded", "encrypted", "decoded", "unpacked",
    "injected", "collected", "exfiltrated", "staged", "renamed", "deleted", "modified", "created", "scanned",
    "enumerated", "abused", "leveraged", "hijacked", "spoofed", "signed", "mimicked", "rotated", "replaced",
    "registered", "hosted", "served", "forwarded", "relayed", "monitored", "tracked", "linked", "attributed",
    "clustered", "identified", "detected", "blocked"};
constexpr std::array<std::string_view, 48> k_adjectives = {
    "new", "previously unknown", "malicious", "legitimate", "compromised", "remote", "local", "hidden",
    "encrypted", "obfuscated", "signed", "unsigned", "modular", "lightweight", "custom", "open-source",
    "commercial", "persistent", "temporary", "secondary", "primary", "initial", "final", "large", "small",
    "regional", "foreign", "domestic", "financial", "industrial", "public", "private", "internal", "external",
    "suspicious", "benign", "rare", "common", "recent", "older", "updated", "patched", "vulnerable", "exposed",
    "critical", "sensitive", "shared", "dedicated"};
constexpr std::array<std::string_view, 24> k_links = {
    "after", "before", "while", "because", "although", "when", "once", "until", "since", "whereas", "and then",
    "but", "so", "yet", "as", "whenever", "unless", "even though", "in order that", "meanwhile", "later",
    "soon after", "shortly before", "at the same time"};
constexpr std::array<std::string_view, 16> k_places = {
    "in Europe", "in the region", "across several sectors", "over the weekend", "during the campaign",
    "in early March", "on the internal network", "through a partner", "from the staging server",
    "via a shared drive", "in the second stage", "on victim machines", "for several weeks", "in late 2024",
    "on the same day", "without user interaction"};
// clang-format on

inline void add_sentence(std::string& text, SplitMix& next) {
  std::string sentence = "The ";
  sentence.append(pick(k_adjectives, next)).append(" ").append(pick(k_nouns, next)).append(" ");
  sentence.append(pick(k_verbs, next)).append(" the ").append(pick(k_adjectives, next)).append(" ");
  sentence.append(pick(k_nouns, next)).append(" ").append(pick(k_places, next));
  if (next() % 2 == 0) {
    sentence.append(" ").append(pick(k_links, next)).append(" a ").append(pick(k_nouns, next)).append(" ");
    sentence.append(pick(k_verbs, next)).append(" ").append(pick(k_adjectives, next)).append(" ");
    sentence.append(pick(k_nouns, next));
  }
  text += sentence + ". ";
}

// The n-th indicator of kind `kind`: an IP address, a domain, a URL, a SHA-256 digest or a CVE.
inline std::string indicator_of_kind(std::size_t kind, std::size_t n, SplitMix& next) {
  switch (kind % 5) {
  case 0:
    return indicator_ip(n);
  case 1:
    return indicator_domain(n);
  case 2:
    return indicator_url(n);
  case 3:
    return indicator_sha256(next);
  default:
    return indicator_cve(n);
  }
}

// One sentence naming the n-th indicator of one kind, in wording drawn at random.
inline void add_indicator_sentence(std::string& text, std::size_t n, SplitMix& next) {
  const std::string indicator = indicator_of_kind(next(), n, next);
  text.append("The ").append(pick(k_nouns, next)).append(" ").append(pick(k_verbs, next)).append(" ");
  text.append(indicator).append(" ").append(pick(k_places, next)).append(". ");
}

} // namespace shapes_detail

// Prose in which no two paragraphs share their wording: sentences drawn from a few hundred words,
// every second one naming an indicator of its own.
inline std::string varied_prose(std::size_t target_bytes) {
  using namespace shapes_detail;
  std::string text;
  SplitMix next;
  std::size_t n = 0;
  while (text.size() < target_bytes) {
    const std::size_t sentences = 3 + next() % 6;
    for (std::size_t s = 0; s < sentences; ++s) {
      add_sentence(text, next);
      if (s % 2 == 1) {
        add_indicator_sentence(text, n++, next);
      }
    }
    text += "\n\n";
  }
  return text;
}

// One indicator per line and nothing else: IP addresses, domains, URLs and SHA-256 digests in turn.
inline std::string indicator_list(std::size_t target_bytes) {
  std::string text;
  SplitMix next;
  for (std::size_t n = 0; text.size() < target_bytes; ++n) {
    text += shapes_detail::indicator_of_kind(n % 4, n, next) + '\n';
  }
  return text;
}

// The indicator appendix as one paragraph: no line break anywhere.
inline std::string one_paragraph(std::size_t target_bytes) {
  std::string text = ioc_appendix(target_bytes);
  for (char& c : text) {
    if (c == '\n') {
      c = ' ';
    }
  }
  return text;
}

// Sentences naming many CVEs, malware families and threat actors.
inline std::string cves_and_names(std::size_t target_bytes) {
  static constexpr std::array<std::string_view, 16> k_families = {
      "Emotet",   "QakBot", "IcedID",        "TrickBot", "AsyncRAT",        "Remcos", "AgentTesla", "LockBit",
      "BlackCat", "Lumma",  "Cobalt Strike", "RedLine",  "Raspberry Robin", "Amadey", "SystemBC",   "XWorm"};
  static constexpr std::array<std::string_view, 9> k_actors = {
      "APT29", "Cozy Bear", "Midnight Blizzard", "APT28", "Fancy Bear", "Lazarus", "Kimsuky", "FIN7", "Carbanak"};
  std::string text;
  SplitMix next;
  for (std::size_t n = 0; text.size() < target_bytes; n += 3) {
    text.append("Operators of ").append(shapes_detail::pick(k_families, next)).append(", linked to ");
    text.append(shapes_detail::pick(k_actors, next)).append(", exploited ").append(indicator_cve(n));
    text.append(", ").append(indicator_cve(n + 1)).append(" and ").append(indicator_cve(n + 2));
    text.append(" before they deployed ").append(shapes_detail::pick(k_families, next)).append(".\n\n");
  }
  return text;
}

// Lines of host behaviour, each with names of its own: commands, registry keys, file paths,
// scheduled tasks, services and process names.
inline std::string behaviour_lines(std::size_t target_bytes) {
  std::string text;
  for (std::size_t n = 0; text.size() < target_bytes; ++n) {
    const std::string id = std::to_string(n);
    switch (n % 8) {
    case 0:
      text += "The loader runs cmd.exe /c copy C:\\Users\\Public\\stage" + id + ".dll C:\\ProgramData\\cache" + id +
              "\\svc.dll and exits.";
      break;
    case 1:
      text += "powershell.exe -nop -w hidden -enc SQBFAFgAIAAoAE4AZQB3" + id + "AC0ATwBiAGoAZQBjAHQA";
      break;
    case 2:
      text += "schtasks /create /tn \"WindowsUpdate" + id + "\" /tr C:\\ProgramData\\upd" + id +
              "\\updater.exe /sc onlogon";
      break;
    case 3:
      text += "reg add HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run /v Helper" + id +
              " /d C:\\Users\\Public\\helper" + id + ".exe";
      break;
    case 4:
      text += "rundll32.exe C:\\Users\\Public\\lib" + id + ".dll,Start" + id;
      break;
    case 5:
      text += "It installs a Windows service named SvcHost" + id + " that starts C:\\Windows\\Temp\\svc" + id + ".exe.";
      break;
    case 6:
      text += "The process winlogon" + id + ".exe writes to %APPDATA%\\Microsoft\\tmp" + id + "\\log.txt.";
      break;
    default:
      text += "It creates a scheduled task named Maintenance" + id + " and loads mod" + id + ".dll from disk.";
    }
    text += "\n\n";
  }
  return text;
}

// Host behaviour told in prose, paragraphs of several sentences with no line break: scheduled
// tasks, services, registry keys, files and commands, each with names of its own.
inline std::string behaviour_prose(std::size_t target_bytes) {
  std::string text;
  SplitMix next;
  for (std::size_t n = 0; text.size() < target_bytes; ++n) {
    const std::string id = std::to_string(n);
    shapes_detail::add_sentence(text, next);
    text += "For persistence the malware creates a scheduled task named Updater" + id +
            " that runs C:\\ProgramData\\upd" + id + "\\svc.exe at logon. ";
    text += "It installs a Windows service named Helper" + id + " and writes the value Run" + id +
            " under HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run. ";
    text += "The dropper then executes cmd /c start C:\\Users\\Public\\stage" + id + ".exe -k netsvcs" + id +
            " and deletes itself. ";
    shapes_detail::add_sentence(text, next);
    text += "\n\n";
  }
  return text;
}

// An encoded payload as reports quote it: base64 in lines of 76 characters, then the same bytes
// as one run of hex digits with no break.
inline std::string encoded_blobs(std::size_t target_bytes) {
  static constexpr char k_base64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  static constexpr char k_hex[] = "0123456789abcdef";
  std::string text = "The decoded payload:\n\n";
  SplitMix next;
  while (text.size() < target_bytes / 2) {
    std::uint64_t bits = next();
    for (int c = 0; c < 76; ++c, bits = c % 10 == 0 ? next() : bits >> 6) {
      text += k_base64[bits & 63];
    }
    text += '\n';
  }
  text += "\nThe same bytes in hex: ";
  while (text.size() < target_bytes) {
    std::uint64_t bits = next();
    for (int digit = 0; digit < 16; ++digit, bits >>= 4) {
      text += k_hex[bits & 0xF];
    }
  }
  return text + "\n";
}

// Sentences with ATT&CK technique phrases, a different filler around each.
inline std::string attack_phrases(std::size_t target_bytes) {
  static constexpr std::array<std::string_view, 32> k_phrases = {"spearphishing attachment",
                                                                 "scheduled task",
                                                                 "process injection",
                                                                 "credential dumping",
                                                                 "lateral movement",
                                                                 "accessing lsass",
                                                                 "disabled the firewall",
                                                                 "dll side",
                                                                 "harvested email addresses",
                                                                 "encoded c2",
                                                                 "set the wallpaper",
                                                                 "searched for antivirus",
                                                                 "remote desktop protocol",
                                                                 "registry run keys",
                                                                 "deleted itself",
                                                                 "decrypts the payload",
                                                                 "enumerated network interfaces",
                                                                 "spreading via usb",
                                                                 "signed with a code signing",
                                                                 "macro enabled",
                                                                 "stolen cookie to",
                                                                 "writes the collected",
                                                                 "ran cloudflared",
                                                                 "chrome extension",
                                                                 "firewall was disabled",
                                                                 "homoglyph domain",
                                                                 "periodically scans for",
                                                                 "short ttl",
                                                                 "exfiltration over c2 channel",
                                                                 "data encrypted for impact",
                                                                 "inhibit system recovery",
                                                                 "pass the hash"};
  std::string text;
  SplitMix next;
  while (text.size() < target_bytes) {
    for (int s = 0; s < 4; ++s) {
      shapes_detail::add_sentence(text, next);
      text.append("Then it used ").append(shapes_detail::pick(k_phrases, next)).append(". ");
    }
    text += "\n\n";
  }
  return text;
}

// A short appendix (a few dozen indicators) again and again: every indicator many times over.
inline std::string repeated_indicators(std::size_t target_bytes) {
  return repeated(ioc_appendix(8 << 10), target_bytes);
}

// Cyrillic, Arabic and Chinese prose around indicators.
inline std::string non_latin_prose(std::size_t target_bytes) {
  static constexpr std::array<std::string_view, 6> k_sentences = {
      "Злоумышленники использовали новый загрузчик для доставки полезной нагрузки на компьютеры жертв, ",
      "Группа атаковала государственные учреждения и банки в нескольких странах региона, ",
      "استخدم المهاجمون خادم القيادة والتحكم لتنزيل الحمولة الخبيثة على أجهزة الضحايا، ",
      "قامت المجموعة باستهداف المؤسسات الحكومية والبنوك في عدة دول، ",
      "攻击者利用鱼叉式钓鱼邮件投递恶意文档，随后下载第二阶段载荷，",
      "该组织长期针对政府机构和金融行业开展网络间谍活动，"};
  std::string text;
  SplitMix next;
  for (std::size_t n = 0; text.size() < target_bytes; ++n) {
    for (int s = 0; s < 3; ++s) {
      text += shapes_detail::pick(k_sentences, next);
    }
    text += indicator_ip(n) + " " + indicator_domain(n) + " " + indicator_url(n) + " " + indicator_sha256(next) + ". ";
    text += shapes_detail::pick(k_sentences, next);
    text += indicator_cve(n) + ".\n\n";
  }
  return text;
}

// A text of a shape, of at least `target_bytes`.
using TextShape = std::string (*)(std::size_t target_bytes);

// The head of the HTML pages made here, up to the article's first element.
inline std::string page_head(std::string_view title) {
  std::string page = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>";
  page.append(title).append("</title></head><body><article><h1>").append(title).append("</h1>\n");
  return page;
}

// Detection rules, each in a <pre> block of its own: YARA, Sigma and Snort in turn.
inline std::string rule_blocks_page(std::size_t target_bytes) {
  std::string page = page_head("Detection rules");
  SplitMix next;
  for (std::size_t n = 0; page.size() < target_bytes; ++n) {
    const std::string id = std::to_string(n);
    page += "<p>The rule below detects stage " + id + " of the loader.</p>\n<pre><code>";
    switch (n % 3) {
    case 0:
      page += "rule Loader_Stage_" + id + " {\n  meta:\n    author = \"research\"\n    hash = \"" +
              indicator_sha256(next) + "\"\n  strings:\n    $a = \"" + indicator_domain(n) +
              "\"\n    $b = { 4D 5A 90 00 " + std::to_string(10 + n % 89) +
              " }\n  condition:\n    uint16(0) == 0x5A4D and all of them\n}";
      break;
    case 1:
      page += "title: Loader stage " + id + " command line\nid: 5f1c" + id +
              "\nstatus: experimental\nlogsource:\n  category: process_creation\n  product: windows\n"
              "detection:\n  selection:\n    CommandLine|contains: 'stage" +
              id + ".dll'\n  condition: selection\nlevel: high";
      break;
    default:
      page += "alert tcp $HOME_NET any -&gt; " + indicator_ip(n) + " 443 (msg:\"Loader stage " + id +
              " beacon\"; content:\"" + indicator_domain(n) + "\"; sid:" + std::to_string(1000000 + n) + "; rev:1;)";
    }
    page += "</code></pre>\n";
  }
  return page + "</article></body></html>\n";
}

// Thousands of small elements: table rows of indicators, list items and links. Past about 4 MB
// the page holds more tags than the program's HTML budget lets it parse, and is refused.
inline std::string small_elements_page(std::size_t target_bytes) {
  std::string page = page_head("Indicators") + "<p>The indicators of the campaign.</p>\n";
  SplitMix next;
  for (std::size_t n = 0; page.size() < target_bytes;) {
    page += "<table><tr><th>IP</th><th>Domain</th><th>URL</th><th>SHA-256</th></tr>\n";
    for (int row = 0; row < 50; ++row, ++n) {
      page += "<tr><td>" + indicator_ip(n) + "</td><td>" + indicator_domain(n) + "</td><td><a href=\"" +
              indicator_url(n) + "\">" + indicator_url(n) + "</a></td><td><code>" + indicator_sha256(next) +
              "</code></td></tr>\n";
    }
    page += "</table>\n<ul>\n";
    for (int item = 0; item < 20; ++item, ++n) {
      page += "<li><a href=\"https://blog.example.com/post-" + std::to_string(n) + "\">" + indicator_cve(n) +
              "</a> <span>" + indicator_domain(n) + "</span></li>\n";
    }
    page += "</ul>\n";
  }
  return page + "</article></body></html>\n";
}

// The indicator appendix's paragraphs, each in a section of its own with a heading, nested
// <div>s, line breaks and inline links, code and emphasis.
inline std::string marked_up_page(std::size_t target_bytes) {
  std::string page = page_head("Indicators of compromise");
  SplitMix next;
  for (std::size_t n = 0; page.size() < target_bytes; ++n) {
    const std::string domain = indicator_domain(n);
    page += "<section id=\"s" + std::to_string(n) + "\"><h2>Stage " + std::to_string(n) +
            "</h2><div class=\"row\"><div class=\"col\"><p>The loader connects to <code>" + indicator_ip(n) +
            "</code> for <em>command and control</em>.<br>It downloads the payload from <a href=\"" + indicator_url(n) +
            "\">" + indicator_url(n) + "</a>.<br>The domain <strong>" + domain +
            "</strong> hosts the C2 panel, see <a href=\"https://blog.example.com/" + std::to_string(n) +
            "\">our earlier post</a>.</p><p>SHA-256 <code>" + indicator_sha256(next) + "</code>, exploits <a href=\"" +
            "https://nvd.example.org/" + indicator_cve(n) + "\">" + indicator_cve(n) +
            "</a>.</p></div></div></section>\n";
  }
  return page + "</article></body></html>\n";
}

// Paragraphs of varied prose between <script>, <style>, <noscript> blocks and comments, as pages
// with many embedded widgets have.
inline std::string scripted_page(std::size_t target_bytes) {
  std::string page = page_head("Threat report");
  SplitMix next;
  for (std::size_t n = 0; page.size() < target_bytes; ++n) {
    std::string paragraph;
    shapes_detail::add_sentence(paragraph, next);
    shapes_detail::add_indicator_sentence(paragraph, n, next);
    shapes_detail::add_sentence(paragraph, next);
    page += "<p>" + paragraph +
            "</p>\n<script>window.dataLayer = window.dataLayer || []; dataLayer.push({'event': "
            "'view', 'id': " +
            std::to_string(n) + "}); if (a < b && c > d) { track('p" + std::to_string(n) + "'); }</script>\n<style>.w" +
            std::to_string(n) + " { color: #333; }</style>\n<!-- widget " + std::to_string(n) +
            " --><noscript><img src=\"/pixel.gif?n=" + std::to_string(n) + "\"></noscript>\n";
  }
  return page + "</article></body></html>\n";
}

// One <pre> block that holds every rule: YARA, Sigma and Snort in turn, no markup between them.
inline std::string one_rule_block_page(std::size_t target_bytes) {
  const std::string blocks = rule_blocks_page(target_bytes);
  std::string page = page_head("Detection rules") + "<p>All rules of the campaign.</p>\n<pre><code>";
  std::string_view rest = blocks;
  for (std::size_t open = rest.find("<pre><code>"); open != std::string_view::npos; open = rest.find("<pre><code>")) {
    const std::size_t close = rest.find("</code></pre>", open);
    page.append(rest.substr(open + 11, close - open - 11)).append("\n\n");
    rest.remove_prefix(close + 13);
  }
  return page + "</code></pre>\n</article></body></html>\n";
}

// Varied prose written with character references (&amp;, &nbsp;, &#8217;, &#x2014;...), each
// paragraph in <div>s nested ten deep, with no <article> or <p> to say where the text is.
inline std::string nested_divs_page(std::size_t target_bytes) {
  std::string page = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Threat report</title></head><body>\n";
  SplitMix next;
  for (std::size_t n = 0; page.size() < target_bytes; ++n) {
    std::string paragraph;
    shapes_detail::add_sentence(paragraph, next);
    shapes_detail::add_indicator_sentence(paragraph, n, next);
    shapes_detail::add_sentence(paragraph, next);
    std::string referenced;
    for (const char c : paragraph) {
      referenced += c == ' ' && next() % 7 == 0   ? std::string("&nbsp;")
                    : c == 'e' && next() % 5 == 0 ? "&#101;"
                                                  : std::string(1, c);
    }
    page +=
        "<div class=\"a\"><div><div><div><div><div><div><div><div><div>" + referenced +
        " R&amp;D&#8217;s &lt;team&gt; &#x2014; &quot;done&quot;.</div></div></div></div></div></div></div></div></div>"
        "</div>\n";
  }
  return page + "</body></html>\n";
}

// The rules of rule_blocks_page drawn as highlighters and editors draw code: lines of a
// paragraph split by <br>, then rows of a table with a line-number cell beside each line.
inline std::string drawn_rules_page(std::size_t target_bytes) {
  const std::string blocks = rule_blocks_page(target_bytes);
  std::string page = page_head("Detection rules");
  std::string_view rest = blocks;
  for (std::size_t n = 0;; ++n) {
    const std::size_t open = rest.find("<pre><code>");
    if (open == std::string_view::npos) {
      break;
    }
    const std::size_t close = rest.find("</code></pre>", open);
    std::string_view code = rest.substr(open + 11, close - open - 11);
    rest.remove_prefix(close + 13);
    page += n % 2 == 0 ? "<p class=\"code\">" : "<table class=\"highlight\">";
    for (std::size_t line = 1; !code.empty(); ++line) {
      const std::size_t end = std::min(code.find('\n'), code.size());
      page += n % 2 == 0 ? std::string(code.substr(0, end)) + "<br>"
                         : "<tr><td class=\"ln\">" + std::to_string(line) + "</td><td>" +
                               std::string(code.substr(0, end)) + "</td></tr>";
      code.remove_prefix(std::min(end + 1, code.size()));
    }
    page += n % 2 == 0 ? "</p>\n" : "</table>\n";
  }
  return page + "</article></body></html>\n";
}

// Text that opens a tag at every turn without closing it: "alert < " again and again in one
// paragraph, each "<" after a Snort action, where a scan that looks for the tag's end from each
// start reads the rest of the page each time.
inline std::string open_angles_page(std::size_t target_bytes) {
  std::string page = page_head("Alerts") + "<p>";
  while (page.size() < target_bytes) {
    page += "alert < ";
  }
  return page + "</p>\n</article></body></html>\n";
}

// A comment full of table cells never closed ("<td" again and again), after a paragraph that names
// a rule, so that the page is searched for code blocks: a scan that reads each cell's tag up to its
// ">" reads the rest of the comment each time.
inline std::string open_cells_page(std::size_t target_bytes) {
  std::string page = page_head("Indicators") + "<p>Its rule: rule Loader_Cells { condition: true }</p>\n<!-- ";
  while (page.size() < target_bytes) {
    page += "<td ";
  }
  return page + "-->\n</article></body></html>\n";
}

// The page of the shape named `shape` of about `target_bytes`; empty when no shape has that name.
inline std::string shaped_page(std::string_view shape, std::size_t target_bytes) {
  struct Named {
    std::string_view name;
    TextShape text; // the text, or for the page shapes below the whole page
  };
  static constexpr std::array<Named, 11> k_text_shapes = {{
      {"appendix", ioc_appendix},
      {"prose", varied_prose},
      {"oneline", one_paragraph},
      {"names", cves_and_names},
      {"behaviours", behaviour_lines},
      {"attack", attack_phrases},
      {"repeated", repeated_indicators},
      {"nonlatin", non_latin_prose},
      {"list", indicator_list},
      {"behaviourprose", behaviour_prose},
      {"encoded", encoded_blobs},
  }};
  for (const Named& named : k_text_shapes) {
    if (named.name == shape) {
      std::string text = named.text(target_bytes);
      if (shape == "list") { // lines kept as lines: a preformatted block
        return page_head("Indicators") + "<p>Indicators of compromise:</p>\n<pre>" + text +
               "</pre>\n</article></body></html>\n";
      }
      return article_page("Indicators of compromise", text);
    }
  }
  static constexpr std::array<Named, 9> k_page_shapes = {{
      {"rules", rule_blocks_page},
      {"onerule", one_rule_block_page},
      {"drawnrules", drawn_rules_page},
      {"elements", small_elements_page},
      {"markup", marked_up_page},
      {"scripts", scripted_page},
      {"divs", nested_divs_page},
      {"openangles", open_angles_page},
      {"opencells", open_cells_page},
  }};
  for (const Named& named : k_page_shapes) {
    if (named.name == shape) {
      return named.text(target_bytes);
    }
  }
  return {};
}

} // namespace cti::bench
