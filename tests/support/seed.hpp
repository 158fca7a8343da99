#pragma once

#include <array>
#include <string_view>

namespace cti::test {

// One item (id 1) with a row in every table that refers to it, plus a tag and an enrichment
// row that outlive it.
inline constexpr std::string_view k_item_with_every_child_row = R"sql(
  INSERT INTO items (source, source_url, item_url) VALUES ('s', 'https://s/', 'https://s/1');
  INSERT INTO tags (name, kind) VALUES ('APT1', 'actor');
  INSERT INTO iocs (item_id, type, value) VALUES (1, 'ip', '1.2.3.4');
  INSERT INTO item_tags (item_id, tag_id) VALUES (1, 1);
  INSERT INTO artifacts (item_id, kind, content) VALUES (1, 'yara', 'rule x {}');
  INSERT INTO item_techniques (item_id, technique_id, technique_name) VALUES (1, 'T1566', 'Phishing');
  INSERT INTO item_cves (item_id, cve) VALUES (1, 'CVE-2024-0001');
  INSERT INTO item_malware (item_id, family) VALUES (1, 'Emotet');
  INSERT INTO item_attack_flows (item_id, flow_json, generated_at) VALUES (1, '[]', 'now');
  INSERT INTO item_observables (item_id, kind, value) VALUES (1, 'process', 'cmd.exe');
  INSERT INTO item_behaviors (item_id, behavior_type, logsource_category, sigma_fields, confidence)
    VALUES (1, 'b', 'process_creation', '{}', 0.5);
  INSERT INTO ioc_enrichment (ioc, ioc_type) VALUES ('1.2.3.4', 'ip');
)sql";

// The tables whose rows go with their item.
inline constexpr std::array<std::string_view, 9> k_item_child_tables{
    "iocs",         "item_tags",         "artifacts",        "item_techniques", "item_cves",
    "item_malware", "item_attack_flows", "item_observables", "item_behaviors"};

} // namespace cti::test
