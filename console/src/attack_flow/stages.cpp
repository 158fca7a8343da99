/*
 * Holds the fixed attack-stage table that flow building reads. It has eleven stages, each with a
 * key, a title, a confidence and a keyword list. A second table maps keywords to the display forms
 * shown for them, and a third list names the terms too generic to head a node. stages() gives the
 * table in flow order, display_form turns a matched keyword into its shown text, and is_weak_term
 * tells which shown terms stay out of a node's title and detail. Both lookups lower-case their
 * argument first, and every key in both tables is lower-case.
 */
#include "attack_flow/stages.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "text/unicode.hpp"

namespace cti::attack_flow {

namespace {

using namespace std::string_view_literals;

// Keywords made only of letters, digits and blanks match as whole words in any case, so "rar"
// finds "RAR" but not "library". Keywords with other characters, such as ".url" or
// "spear-phishing", match anywhere, so ".url" also hits "invoice.url".
constexpr std::array k_delivery{"phishing"sv,
                                "spear-phishing"sv,
                                "spearphishing"sv,
                                "email"sv,
                                "malicious email"sv,
                                "attachment"sv,
                                "rar"sv,
                                "zip"sv,
                                "7z"sv,
                                "iso"sv,
                                "lnk"sv,
                                "shortcut"sv,
                                "url file"sv,
                                ".url"sv,
                                "maldoc"sv};
// A keyword can sit in more than one stage ("wmic" here and in lateral movement; "rdp"; "beacon").
// Each stage matches it on its own, so one mention can give a node for each of those stages.
constexpr std::array k_execution{"powershell"sv, "cmd.exe"sv,         "wscript"sv,      "cscript"sv,
                                 "mshta"sv,      "rundll32"sv,        "regsvr32"sv,     "wmic"sv,
                                 "vbs"sv,        "vbscript"sv,        "jscript"sv,      "macro"sv,
                                 "hta"sv,        "dll sideloading"sv, "side-loading"sv, "sideloading"sv};
// Short keywords such as "dll", "exe" and "msi" are whole words, so "dlls" or "msiexec" does not
// count for them; "msiexec" has its own entry.
constexpr std::array k_payload{
    "downloaded"sv, "downloads"sv, "payload"sv,           "loader"sv, "dropper"sv, "downloader"sv, "curl"sv, "wget"sv,
    "bitsadmin"sv,  "certutil"sv,  "invoke-webrequest"sv, "iwr"sv,    "msiexec"sv, "msi"sv,        "dll"sv,  "exe"sv};
// "brut ratel" is the table's keyword as it stands (without the final "e"); its display form is
// "Brute Ratel".
constexpr std::array k_malware{"etherrat"sv, "tuktuk"sv,        "plugx"sv,      "dc rat"sv, "dcrat"sv,
                               "remcos"sv,   "agent tesla"sv,   "asyncrat"sv,   "njrat"sv,  "quasar"sv,
                               "darkgate"sv, "icedid"sv,        "bumblebee"sv,  "qakbot"sv, "emotet"sv,
                               "trickbot"sv, "cobalt strike"sv, "brut ratel"sv, "sliver"sv, "metasploit"sv,
                               "beacon"sv,   "backdoor"sv,      "rat"sv,        "trojan"sv};
// "c2" and "c&c" share the display form C2, so a text holding both gives one term. Since C2 is
// weak, such a node keeps the stage title unless a strong term such as "ngrok" is also found.
constexpr std::array k_c2{"c2"sv,
                          "c&c"sv,
                          "command and control"sv,
                          "beacon"sv,
                          "beaconing"sv,
                          "trycloudflare"sv,
                          "cloudflare tunnel"sv,
                          "ngrok"sv,
                          "telegram"sv,
                          "discord"sv,
                          "github"sv,
                          "pastebin"sv,
                          "arweave"sv,
                          "ethereum"sv,
                          "etherhiding"sv,
                          "dead drop"sv,
                          "webdav"sv,
                          "ftp"sv,
                          "ssh"sv,
                          "vnc"sv,
                          "rdp"sv,
                          "anydesk"sv,
                          "screenconnect"sv,
                          "atera"sv,
                          "splashtop"sv,
                          "goto resolve"sv};
// Singular and plural are both listed because whole-word matching does not find "run key" inside
// "run keys". Neither has a display form, so a text with both shows two terms.
constexpr std::array k_persistence{"persistence"sv,   "run key"sv,        "run keys"sv,       "registry key"sv,
                                   "registry keys"sv, "scheduled task"sv, "startup folder"sv, "windows service"sv,
                                   "wmi event"sv,     "autorun"sv,        "logon script"sv};
// "ntds.dit" holds a dot, so it matches anywhere, also inside a longer path.
constexpr std::array k_credential_access{
    "credential"sv,  "credentials"sv, "password"sv,           "passwords"sv,           "lsass"sv,   "mimikatz"sv,
    "nanodump"sv,    "procdump"sv,    "dumped credentials"sv, "browser credentials"sv, "cookies"sv, "tokens"sv,
    "token theft"sv, "ntds.dit"sv};
// "discovery" and "reconnaissance" are weak, so a node found only through them is titled and
// detailed "Discovery".
constexpr std::array k_discovery{
    "discovery"sv,         "reconnaissance"sv,    "enumeration"sv,     "whoami"sv, "ipconfig"sv, "systeminfo"sv,
    "net view"sv,          "net user"sv,          "net group"sv,       "nltest"sv, "quser"sv,    "tasklist"sv,
    "process discovery"sv, "network discovery"sv, "domain discovery"sv};
// "pass-the-hash" matches anywhere because of its hyphens, while "pass the hash" must stand as
// whole words.
constexpr std::array k_lateral_movement{
    "lateral movement"sv, "psexec"sv, "wmic"sv,  "remote service"sv, "smb"sv,
    "admin share"sv,      "rdp"sv,    "winrm"sv, "remote desktop"sv, "pass-the-hash"sv,
    "pass the hash"sv};
// Example: "data was exfiltrated via rclone" gives the terms "exfiltrated" and "Rclone".
// "exfiltrate" does not match inside "exfiltrated". Only "Rclone" is strong, so the title is
// "Rclone" and the detail is "Observed: Rclone".
constexpr std::array k_exfiltration{
    "exfiltration"sv, "exfiltrate"sv, "exfiltrated"sv,  "stolen data"sv, "data theft"sv, "rclone"sv,      "wasabi"sv,
    "s3 bucket"sv,    "dropbox"sv,    "google drive"sv, "onedrive"sv,    "ftp upload"sv, "cloud upload"sv};
// "gentleman ransomware" also holds the weak whole word "ransomware", so such a text gives both
// terms, and only "Gentleman Ransomware" reaches the title.
constexpr std::array k_impact{
    "ransomware"sv,  "encrypted files"sv,  "file encryption"sv,      "encryptor"sv, "wiper"sv,     "wipe"sv,
    "destructive"sv, "data destruction"sv, "gentleman ransomware"sv, "lockbit"sv,   "blacksuit"sv, "akira"sv,
    "alphv"sv,       "blackcat"sv,         "play ransomware"sv,      "clop"sv,      "medusa"sv,    "rhysida"sv};

// The array order is the flow order: nodes are numbered in this order whatever order the text
// mentions the stages in. Each entry gives the node's kind, its label (which is also the fallback
// title), its confidence, and its keywords.
constexpr std::array k_stages{
    AttackStage{"delivery", "Initial Delivery", 0.75F, k_delivery},
    AttackStage{"execution", "Execution", 0.82F, k_execution},
    AttackStage{"payload", "Payload Retrieval", 0.78F, k_payload},
    AttackStage{"malware", "Malware / Payload", 0.88F, k_malware},
    AttackStage{"c2", "Remote Access / C2", 0.86F, k_c2},
    AttackStage{"persistence", "Persistence", 0.8F, k_persistence},
    AttackStage{"credential_access", "Credential Access", 0.84F, k_credential_access},
    AttackStage{"discovery", "Discovery", 0.72F, k_discovery},
    AttackStage{"lateral_movement", "Lateral Movement", 0.82F, k_lateral_movement},
    AttackStage{"exfiltration", "Exfiltration", 0.86F, k_exfiltration},
    AttackStage{"impact", "Impact", 0.9F, k_impact},
};

// Entries are found by lower-cased keyword, and a keyword missing here is shown as written in its
// stage list. Keywords sharing a form ("dc rat" and "dcrat", "url file" and ".url") give one term.
// Adding an entry beyond 45 needs the size raised, or the build fails.
constexpr std::array<std::pair<std::string_view, std::string_view>, 45> k_display_forms{{
    {"7z", "7-Zip archive"},
    {"rar", "RAR archive"},
    {"zip", "ZIP archive"},
    {"lnk", "LNK shortcut"},
    {"url file", ".URL file"},
    {".url", ".URL file"},
    {"c2", "C2"},
    {"c&c", "C2"},
    {"rdp", "RDP"},
    {"smb", "SMB"},
    {"wmic", "WMIC"},
    {"psexec", "PsExec"},
    {"powershell", "PowerShell"},
    {"cmd.exe", "cmd.exe"},
    {"wscript", "wscript.exe"},
    {"cscript", "cscript.exe"},
    {"mshta", "mshta.exe"},
    {"rundll32", "rundll32.exe"},
    {"regsvr32", "regsvr32.exe"},
    {"lsass", "LSASS"},
    {"mimikatz", "Mimikatz"},
    {"etherrat", "EtherRAT"},
    {"tuktuk", "TukTuk"},
    {"plugx", "PlugX"},
    {"dc rat", "DCRat"},
    {"dcrat", "DCRat"},
    {"sliver", "Sliver"},
    {"cobalt strike", "Cobalt Strike"},
    {"brut ratel", "Brute Ratel"},
    {"trycloudflare", "TryCloudflare"},
    {"cloudflare tunnel", "Cloudflare Tunnel"},
    {"etherhiding", "EtherHiding"},
    {"ethereum", "Ethereum"},
    {"arweave", "Arweave"},
    {"rclone", "Rclone"},
    {"wasabi", "Wasabi"},
    {"s3 bucket", "S3 bucket"},
    {"gentleman ransomware", "Gentleman Ransomware"},
    {"lockbit", "LockBit"},
    {"blacksuit", "BlackSuit"},
    {"akira", "Akira"},
    {"alphv", "ALPHV"},
    {"blackcat", "BlackCat"},
    {"clop", "Clop"},
    {"rhysida", "Rhysida"},
}};

// Terms are compared in lower case against display forms, so "C2" is weak through "c2". Weak terms
// stay in a node's matched terms and evidence choice but are left out of its title and detail.
constexpr std::array k_weak_terms{"c2"sv,
                                  "rat"sv,
                                  "email"sv,
                                  "loader"sv,
                                  "impact"sv,
                                  "trojan"sv,
                                  "payload"sv,
                                  "dropper"sv,
                                  "malware"sv,
                                  "phishing"sv,
                                  "password"sv,
                                  "backdoor"sv,
                                  "downloads"sv,
                                  "passwords"sv,
                                  "discovery"sv,
                                  "attachment"sv,
                                  "downloaded"sv,
                                  "downloader"sv,
                                  "credential"sv,
                                  "exfiltrate"sv,
                                  "ransomware"sv,
                                  "credentials"sv,
                                  "persistence"sv,
                                  "exfiltrated"sv,
                                  "exfiltration"sv,
                                  "reconnaissance"sv,
                                  "command and control"sv};

// The array sizes are deduced, so these counts stop the build when an entry is added to or dropped
// from a list without its count being updated here.
static_assert(k_delivery.size() == 15 && k_execution.size() == 16 && k_payload.size() == 16 && k_malware.size() == 24 &&
              k_c2.size() == 26 && k_persistence.size() == 11 && k_credential_access.size() == 14 &&
              k_discovery.size() == 15 && k_lateral_movement.size() == 11 && k_exfiltration.size() == 13 &&
              k_impact.size() == 18 && k_weak_terms.size() == 27);

} // namespace

// The span views a namespace-scope constant, so it stays valid for the whole program run.
std::span<const AttackStage> stages() { return k_stages; }

// The result views either the table or, when there is no entry, the caller's own keyword, which
// must then outlive it. Example: "C&C" lower-cases to "c&c" and gives "C2", while "Beacon" has no
// entry and comes back as "Beacon".
std::string_view display_form(std::string_view keyword) {
  const std::string key = text::to_lower(keyword);
  const auto* found =
      std::find_if(k_display_forms.begin(), k_display_forms.end(), [&](const auto& form) { return form.first == key; });
  return found == k_display_forms.end() ? keyword : found->second;
}

// Example: "PowerShell" lower-cases to "powershell", which is not listed, so it is strong, while
// "Payload" lower-cases to a listed term and is weak.
bool is_weak_term(std::string_view term) {
  const std::string key = text::to_lower(term);
  return std::find(k_weak_terms.begin(), k_weak_terms.end(), key) != k_weak_terms.end();
}

} // namespace cti::attack_flow
