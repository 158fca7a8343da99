/*
 * Holds the fixed vocabulary of behaviour detection, with each table built once on its first call
 * as a function-local static and returned by reference, so callers keep only views into storage
 * that lasts the whole program. All terms are lower-case, since they are sought in lower-cased,
 * normalised text. The verb, object and tactic tables are merged into one term matcher elsewhere,
 * and each table's winner is the family with the most distinct terms found, then the larger byte
 * sum of those terms, then the earlier one. So both the terms and the order of families decide
 * results.
 */
#include "observables/behavior_tables.hpp"

#include <utility>

namespace cti::observables {

const FamilyTable& verb_families() {
  // Each verb family lists the word forms it accepts. A unit whose verb and object tables both
  // find no term yields no behaviour, so a form missing here can stop a unit from being detected.
  static const FamilyTable table = {
      {"execute",
       {"execute", "executes", "executed", "runs", "running", "launch", "launches", "launched", "spawn", "spawns",
        "spawned", "invoke", "invokes", "invoked"}},
      {"create",
       {"create", "creates", "created", "adds", "install", "installs", "installed", "register", "registers",
        "registered", "write", "writes", "written"}},
      {"modify",
       {"modify", "modifies", "modified", "change", "changes", "changed", "update", "updates", "updated", "set", "sets",
        "setting", "replace", "replaces", "replaced", "increment", "increments", "incremented"}},
      {"query", {"query",     "queries",    "queried",   "enumerate", "enumerates", "enumerated", "discover",
                 "discovers", "discovered", "collect",   "collects",  "collected",  "lists",      "listed",
                 "retrieve",  "retrieves",  "retrieved", "check",     "checks",     "checked"}},
      {"delete",
       {"delete", "deletes", "deleted", "remove", "removes", "removed", "clear", "clears", "cleared", "wipe", "wipes",
        "wiped", "overwrite", "overwrites", "overwritten"}},
      {"connect",
       {"connect", "connects", "connected", "communicate", "communicates", "communicated", "beacon", "beacons",
        "beaconed", "callback", "calls back", "tunnel", "tunnels", "tunneled", "forward", "forwards", "forwarded"}},
      {"transfer",
       {"upload", "uploads", "uploaded", "download", "downloads", "downloaded", "send", "sends", "sent", "transfer",
        "transfers", "transferred", "exfiltrate", "exfiltrates", "exfiltrated", "fetch", "fetches", "fetched"}},
      {"disable",
       {"disable", "disables", "disabled", "stops", "stopped", "terminate", "terminates", "terminated", "bypass",
        "bypasses", "bypassed", "tamper", "tampers", "tampered"}},
      {"encrypt", {"encrypt", "encrypts", "encrypted", "encipher", "enciphers", "enciphered"}},
      {"inject", {"inject", "injects", "injected", "hollow", "hollows", "hollowed", "map into", "mapped into"}},
  };
  return table;
}

// The same term may sit in several families: "binary" and "executable" are in both process and
// file. A unit holding only "binary" gives each family one term of 6 bytes, so the earlier process
// family wins.
const FamilyTable& object_families() {
  // The "\\" in the hive terms is one backslash, so "hkcu\" matches only a hive followed by a path
  // separator.
  static const FamilyTable table = {
      {"scheduled_task", {"scheduled task", "task scheduler", "task scheduler library", "schtasks"}},
      {"registry",
       {"registry key", "registry value", "registry", "hkcu\\", "hklm\\", "hkcr\\", "hkey_current_user",
        "hkey_local_machine"}},
      {"wmi", {"windows management instrumentation", "wmi query", "wmi", "win32_"}},
      {"service", {"windows service", "service control manager", "service name", "sc.exe"}},
      {"process", {"process", "executable", "binary", "powershell", "cmd.exe", "rundll32", "regsvr32"}},
      {"file", {"file", "payload", "binary", "executable", "dll", "archive", "document"}},
      {"event_log", {"event log", "windows event log", "security log", "system log", "wevutil"}},
      {"firewall", {"firewall rule", "windows firewall", "netsh advfirewall", "firewall"}},
      {"remote_desktop", {"remote desktop", "rdp", "remote desktop users", "termsrv.dll", "local rdp port"}},
      {"network_connection",
       {"network connection", "tcp connection", "socket", "command and control", "command-and-control", "c2",
        "reverse ssh", "ssh tunnel", "port forwarding"}},
      {"account", {"user account", "local account", "domain account", "administrator account", "remote desktop users"}},
      {"credential",
       {"credential", "password", "token", "cookie", "authentication data", "wallet", "private key", "seed phrase"}},
      {"browser", {"browser", "browser extension", "chromium", "chrome", "edge", "firefox", ".crx"}},
      {"clipboard", {"clipboard", "cf_hdrop", "cf_dib", "cf_unicodetext"}},
      {"screen_capture", {"screenshot", "screen capture", "captures the screen", "desktop image"}},
      {"command_history", {"consolehost_history.txt", "powershell history", "command history"}},
      {"disk", {"physical disk", "disk drive", "disk", "volume", "win32_diskdrive"}},
  };
  return table;
}

// Tactics are optional: a unit with none still yields a behaviour, and one with a tactic gets its
// name appended to the behaviour type.
const FamilyTable& tactic_families() {
  // "task scheduler" also appears among the object terms, so one occurrence counts for both the
  // scheduled_task object and persistence.
  static const FamilyTable table = {
      {"persistence",
       {"persistence", "persist", "startup", "system startup", "logon", "every hour", "every minute", "task scheduler",
        "maintain a reverse ssh tunnel"}},
      {"discovery",
       {"discovery", "enumerate", "enumerates", "system information", "environment information", "identify"}},
      {"credential_access",
       {"credential access", "steal credentials", "steal passwords", "wallet credentials", "private keys",
        "seed phrase", "browser cookies"}},
      {"defense_evasion",
       {"defense evasion", "avoid detection", "evades", "bypass", "clear logs", "disable security", "tamper",
        "patched"}},
      {"command_and_control",
       {"command and control", "command-and-control", "c2", "receive commands", "reverse ssh", "ssh tunnel",
        "port forwarding"}},
      {"exfiltration",
       {"exfiltration", "exfiltrate", "upload stolen", "send collected", "transfer stolen", "send files"}},
      {"impact", {"destructive", "wipe", "destroy", "overwrite", "encrypt files", "render unusable"}},
  };
  return table;
}

// Each name in the tactic table has a pair here. Changing a family name in one place and not the
// other silently loses the tag.
std::string_view tactic_tag(std::string_view tactic) {
  static const std::vector<std::pair<std::string_view, std::string_view>> tags = {
      {"persistence", "attack.persistence"},
      {"discovery", "attack.discovery"},
      {"credential_access", "attack.credential-access"},
      {"defense_evasion", "attack.defense-evasion"},
      {"command_and_control", "attack.command-and-control"},
      {"exfiltration", "attack.exfiltration"},
      {"impact", "attack.impact"},
  };
  // A linear search over seven pairs; an unknown name gives an empty view instead of failing.
  for (const auto& [name, tag] : tags) {
    if (name == tactic) {
      return tag;
    }
  }
  return {};
}

// The object tests are mutually exclusive, so their order does not matter. The wmi, clipboard,
// scheduled_task and screen_capture objects are tagged whatever the verb, while service needs
// create or modify and event_log needs delete.
std::optional<std::string_view> technique_tag(std::string_view object, std::string_view verb) {
  if (object == "wmi") {
    return "attack.t1047";
  }
  if (object == "service" && (verb == "create" || verb == "modify")) {
    return "attack.t1543.003";
  }
  if (object == "event_log" && verb == "delete") {
    return "attack.t1070.001";
  }
  if (object == "clipboard") {
    return "attack.t1115";
  }
  if (object == "scheduled_task") {
    return "attack.t1053.005";
  }
  if (object == "screen_capture") {
    return "attack.t1113";
  }
  return std::nullopt;
}

// The sources are static, so the returned reference stays valid, and callers copy its fields into
// each behaviour.
const LogSource& log_source(std::string_view object) {
  static const LogSource process{"process_creation", {"Image", "CommandLine", "ParentImage"}};
  static const LogSource file{"file_event", {"TargetFilename", "Image"}};
  static const LogSource registry{"registry_set", {"TargetObject", "Details", "Image"}};
  static const LogSource network{"network_connection",
                                 {"Image", "DestinationHostname", "DestinationIp", "DestinationPort"}};
  // Has no fields, so a rule for credential, clipboard or screen_capture behaviours matches on
  // none.
  static const LogSource other{"other", {}};
  if (object == "file" || object == "browser" || object == "command_history") {
    return file;
  }
  if (object == "registry") {
    return registry;
  }
  if (object == "network_connection" || object == "remote_desktop") {
    return network;
  }
  if (object == "credential" || object == "clipboard" || object == "screen_capture") {
    return other;
  }
  // Any other name falls through to process creation, including scheduled_task, wmi, service,
  // event_log, firewall, account and disk, as well as names not in the object table.
  return process;
}

const std::vector<std::string_view>& specific_markers() {
  // The trailing blanks in "select " and "netsh " require a following blank in the normalised
  // text, so "netshell" does not count. If any marker is found, a unit's score rises by 12.
  static const std::vector<std::string_view> markers = {
      ".exe",    ".dll",    "hkcu\\",       ".sys",           "hklm\\",      "hkey_",
      "win32_",  "select ", " from win32_", "scheduled task", "schtasks",    "powershell",
      "cmd.exe", "wevutil", "netsh ",       "reverse ssh",    "termsrv.dll", "consolehost_history.txt",
  };
  return markers;
}

const std::vector<std::string_view>& generic_phrases() {
  // If a unit holds any of these phrases, its score falls by 25. From a base of 40, that leaves it
  // below the minimum of 45 unless its other signals make up the difference.
  static const std::vector<std::string_view> phrases = {
      "researchers say",       "according to researchers", "the report discusses",   "this article provides",
      "threat actors often",   "could allow attackers",    "may allow attackers",    "can potentially",
      "security teams should", "users are advised",        "the company recommends",
  };
  return phrases;
}

} // namespace cti::observables
