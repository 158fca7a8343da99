#!/usr/bin/env python3
"""Builds the three reference packs in assets/reference/ from public data.

Inputs: the MITRE ATT&CK Enterprise STIX bundle and the MISP galaxy threat-actor cluster.
Outputs:
  actors_mitre_baseline.json  every current ATT&CK group with aliases, techniques, software
                              (as malware) and, where the MISP cluster knows the group, its
                              country, motivation and target sectors;
  mitre_tech_baseline.json    every current technique and sub-technique, the group-uses-
                              technique links and their procedure examples with references;
  malware_families.json       ATT&CK malware and tools with aliases, plus the names the
                              program's malware tagging looks for when no pack is present.

"Current" means neither revoked nor deprecated. The packs are checked before they are
written: every linked technique exists, every linked actor is a canonical name, and the
built-in actor and malware names are covered. Run by hand; commit the output.

Usage: scripts/build_reference_packs.py [--attack FILE] [--misp FILE] [--out DIR]
"""

import argparse
import json
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
# The public data sits in shared/data beside the repository (or beside a worktree's parent).
SHARED_DATA = next((p / "shared" / "data" for p in (ROOT.parent, ROOT.parent.parent) if (p / "shared").is_dir()),
                   ROOT.parent / "shared" / "data")
DEFAULT_ATTACK = SHARED_DATA / "attack" / "enterprise-attack.json"
DEFAULT_MISP = SHARED_DATA / "misp-galaxy" / "threat-actor.json"
DEFAULT_OUT = ROOT / "assets" / "reference"

# The names actor tagging looks for in article text; each must be an actor name or alias.
ACTOR_TAG_NAMES = ["APT29", "Cozy Bear", "Midnight Blizzard", "APT28", "Fancy Bear", "Lazarus", "Kimsuky",
                   "FIN7", "Carbanak"]

# Short names ATT&CK does not list as aliases but articles use, added to the group's aliases.
EXTRA_GROUP_ALIASES = {"Lazarus Group": ["Lazarus"]}

# The names malware tagging falls back to when no pack is found. A pack replaces them, so
# each must appear in malware_families.json as a family name or alias.
BUILTIN_MALWARE_NAMES = [
    "Emotet", "QakBot", "IcedID", "TrickBot", "AsyncRAT", "Remcos", "AgentTesla", "FormBook", "Vidar", "Lumma",
    "RedLine", "SmokeLoader", "Cobalt Strike", "Raspberry Robin", "BlackCat", "LockBit", "Cl0p", "Raccoon",
    "Gootloader", "Infostealer", "Ryuk", "Conti", "Hive", "Mirai", "XWorm", "DCRat", "SnakeKeylogger",
    "PhantomStealer", "DonutLoader", "Rhadamanthys", "Amadey", "Gafgyt", "AlphV", "njRAT", "RagnarLocker",
    "Amaranth", "SystemBC",
]

# Built-in spellings of families ATT&CK lists under another name: added as aliases there.
BUILTIN_ALIAS_OF = {
    "AgentTesla": "Agent Tesla",
    "Lumma": "Lumma Stealer",
    "Cl0p": "Clop",
    "AlphV": "BlackCat",
    "RagnarLocker": "Ragnar Locker",
    "LockBit": "LockBit 3.0",
    "SmokeLoader": "Smoke Loader",
    "Raccoon": "Raccoon Stealer",
    "RedLine": "RedLine Stealer",
}

# Software names that are operating-system utilities or ordinary words. Malware tagging
# matches every name and alias of malware_families.json as a whole word in article text, so
# these would tag ordinary prose ("at", "ping", "Play", "Royal"). They stay out of that pack
# (and out of its alias lists); groups still link them in the actor pack.
AMBIGUOUS_NAMES = {name.lower() for name in [
    # Windows and Unix utilities and services listed as ATT&CK tools
    "Arp", "at", "attrib", "BITSAdmin", "certutil", "cipher.exe", "cmd", "dsquery", "esentutl", "Expand",
    "Forfiles", "ftp", "ifconfig", "ipconfig", "nbtstat", "Net", "netsh", "netstat", "Nltest", "Ping",
    "Quick Assist", "Reg", "route", "schtasks", "Systeminfo", "Tasklist", "Wevtutil", "Tor", "meek", "ngrok",
    "Rclone", "ConnectWise",
    # ordinary words and given names
    "Empire", "Donut", "Mythic", "Sliver", "Responder", "Ruler", "Covenant", "Agenda", "Anchor", "Apostle",
    "Aurora", "Avenger", "Cannon", "Carbon", "Chaos", "Crimson", "Cuba", "Denis", "Disco", "Embargo", "Epic",
    "Explosive", "Ferocious", "Flame", "Havoc", "James", "Kevin", "Mango", "Meteor", "Milan", "Mosquito",
    "Ninja", "Octopus", "Page", "Pandora", "Peppy", "Play", "Pony", "Prestige", "Proton", "Royal", "Rover",
    "Samurai", "Scorpion", "Shark", "Snake", "Solar", "Soldier", "Spark", "Trinity", "Wiper", "Lucifer",
]}

BUILTIN_SOURCE_PACK = "builtin_names"

# MISP country codes of the groups' origins, written as names (the desktop filters on them).
COUNTRY_NAMES = {
    "AE": "United Arab Emirates", "AT": "Austria", "BR": "Brazil", "BY": "Belarus", "CN": "China",
    "DZ": "Algeria", "EG": "Egypt", "ES": "Spain", "FR": "France", "ID": "Indonesia", "IL": "Israel",
    "IN": "India", "IQ": "Iraq", "IR": "Iran", "IT": "Italy", "KE": "Kenya", "KP": "North Korea",
    "KR": "South Korea", "KZ": "Kazakhstan", "LB": "Lebanon", "LY": "Libya", "MA": "Morocco",
    "MY": "Malaysia", "NG": "Nigeria", "PK": "Pakistan", "PS": "Palestine", "RO": "Romania", "RU": "Russia",
    "SY": "Syria", "TN": "Tunisia", "TR": "Turkey", "TW": "Taiwan", "UA": "Ukraine", "US": "United States",
    "VN": "Vietnam",
}

GROUP_ID = re.compile(r"\bG\d{4}\b")
CITATION = re.compile(r"\(Citation: ([^)]*)\)")
MD_LINK = re.compile(r"\[([^\]]*)\]\([^)]*\)")
HTML_TAG = re.compile(r"</?code>")


class PackError(Exception):
    pass


def is_current(obj):
    return not obj.get("revoked", False) and not obj.get("x_mitre_deprecated", False)


def attack_id(obj):
    for ref in obj.get("external_references", []):
        if ref.get("source_name") == "mitre-attack" and ref.get("external_id"):
            return ref["external_id"]
    return None


def clean_text(text):
    """ATT&CK prose without citation marks, Markdown links reduced to their text."""
    text = CITATION.sub("", text or "")
    text = MD_LINK.sub(r"\1", text)
    text = HTML_TAG.sub("", text)
    text = re.sub(r"[ \t]+\n", "\n", text)
    text = re.sub(r" {2,}", " ", text)
    return text.strip()


def unique(values):
    """Values in order, trimmed, blanks and case-insensitive repeats dropped."""
    seen, out = set(), []
    for value in values:
        value = value.strip()
        if value and value.lower() not in seen:
            seen.add(value.lower())
            out.append(value)
    return out


def as_list(value):
    if value is None:
        return []
    return value if isinstance(value, list) else [value]


class Attack:
    """The parts of the ATT&CK bundle the packs need."""

    def __init__(self, bundle):
        objects = [o for o in bundle["objects"] if is_current(o)]
        self.by_id = {o["id"]: o for o in objects}
        self.tactic_names = {o["x_mitre_shortname"]: o["name"] for o in objects if o["type"] == "x-mitre-tactic"}
        self.techniques = {o["id"]: o for o in objects if o["type"] == "attack-pattern" and attack_id(o)}
        self.groups = {o["id"]: o for o in objects if o["type"] == "intrusion-set" and attack_id(o)}
        self.software = {o["id"]: o for o in objects if o["type"] in ("malware", "tool") and attack_id(o)}
        names_by_attack_id = {attack_id(o): o["name"] for o in self.techniques.values()}
        self.technique_names = {}
        for stix_id, tech in self.techniques.items():
            tid = attack_id(tech)
            name = tech["name"]
            if tech.get("x_mitre_is_subtechnique") and tid.split(".")[0] in names_by_attack_id:
                name = f"{names_by_attack_id[tid.split('.')[0]]}: {name}"
            self.technique_names[stix_id] = name
        self.uses = [o for o in objects if o["type"] == "relationship" and o.get("relationship_type") == "uses"]
        self.attributions = [o for o in objects
                             if o["type"] == "relationship" and o.get("relationship_type") == "attributed-to"]

    def tactic(self, tech):
        phases = [p["phase_name"] for p in tech.get("kill_chain_phases", [])
                  if p.get("kill_chain_name") == "mitre-attack"]
        return ", ".join(self.tactic_names.get(p, p) for p in phases) or None

    def group_uses(self, kinds):
        """(group, target, relationship) for each current group-uses-<kind> relationship."""
        for rel in self.uses:
            group = self.groups.get(rel["source_ref"])
            target = kinds.get(rel["target_ref"])
            if group and target:
                yield group, target, rel

    def campaign_periods(self):
        """Group STIX id -> (first seen, last seen) over its attributed campaigns, as YYYY-MM."""
        periods = {}
        for rel in self.attributions:
            campaign = self.by_id.get(rel["source_ref"])
            if not campaign or campaign["type"] != "campaign" or rel["target_ref"] not in self.groups:
                continue
            first, last = campaign.get("first_seen"), campaign.get("last_seen")
            if not first or not last:
                continue
            old = periods.get(rel["target_ref"], (first[:7], last[:7]))
            periods[rel["target_ref"]] = (min(old[0], first[:7]), max(old[1], last[:7]))
        return periods


class Misp:
    """MISP threat-actor entries found by ATT&CK group id, else by name or synonym."""

    def __init__(self, cluster):
        self.by_group_id, self.by_name = {}, {}
        for entry in cluster["values"]:
            meta = entry.get("meta", {})
            texts = as_list(meta.get("synonyms")) + as_list(meta.get("name-attribution")) + as_list(meta.get("refs"))
            for text in texts:
                for gid in GROUP_ID.findall(text):
                    self.by_group_id.setdefault(gid, entry)
            for name in [entry["value"]] + as_list(meta.get("synonyms")):
                self.by_name.setdefault(name.strip().lower(), entry)

    def find(self, group):
        entry = self.by_group_id.get(attack_id(group))
        if entry is None:
            for name in [group["name"]] + group.get("aliases", []):
                entry = self.by_name.get(name.strip().lower())
                if entry:
                    break
        return entry


def misp_facts(entry):
    """(origin country, motivation, sectors) of a MISP entry."""
    if entry is None:
        return None, None, []
    meta = entry.get("meta", {})
    code = (meta.get("country") or "").strip()
    country = COUNTRY_NAMES.get(code, code) or None
    motivation = ", ".join(unique(as_list(meta.get("cfr-type-of-incident")))) or None
    if motivation is None and meta.get("motive"):
        motivation = ", ".join(unique(as_list(meta.get("motive"))))
    sectors = unique(as_list(meta.get("cfr-target-category")) + as_list(meta.get("targeted-sector")))
    return country, motivation, sectors


def first_reference(rel):
    """The first reference cited in a relationship's description, else its first with a URL."""
    refs = {r.get("source_name"): r for r in rel.get("external_references", [])}
    for name in CITATION.findall(rel.get("description", "")):
        if name in refs:
            return refs[name]
    return next((r for r in rel.get("external_references", []) if r.get("url")), None)


def drop_none(record):
    return {k: v for k, v in record.items() if v is not None}


def build_packs(bundle, cluster, attack_version):
    attack = Attack(bundle)
    misp = Misp(cluster)
    pack_name = f"mitre_attack_enterprise_v{attack_version}"

    techniques = sorted(attack.techniques.values(), key=attack_id)
    tech_records = [drop_none({
        "technique_id": attack_id(t),
        "technique_name": attack.technique_names[t["id"]],
        "tactic": attack.tactic(t),
        "platform": ", ".join(t.get("x_mitre_platforms", [])) or None,
        "description": clean_text(t.get("description")) or None,
    }) for t in techniques]

    group_techniques, links, procedures = {}, [], []
    for group, tech, rel in sorted(attack.group_uses(attack.techniques),
                                   key=lambda x: (x[0]["name"], attack_id(x[1]), x[2]["id"])):
        tid = attack_id(tech)
        if tid not in group_techniques.setdefault(group["id"], {}):
            group_techniques[group["id"]][tid] = tech
            links.append({"actor_name": group["name"], "technique_id": tid})
        text = clean_text(rel.get("description"))
        if text:
            ref = first_reference(rel) or {}
            procedures.append(drop_none({
                "actor_name": group["name"],
                "technique_id": tid,
                "procedure_text": text,
                "context_type": "group",
                "context_name": group["name"],
                "reference_name": ref.get("source_name"),
                "reference_url": ref.get("url"),
                "reference_external_id": ref.get("external_id"),
            }))

    group_software = {}
    for group, software, _ in attack.group_uses(attack.software):
        group_software.setdefault(group["id"], {})[software["name"]] = software["type"]

    periods = attack.campaign_periods()
    actors = []
    for group in sorted(attack.groups.values(), key=lambda g: g["name"]):
        country, motivation, sectors = misp_facts(misp.find(group))
        first_seen, last_seen = periods.get(group["id"], (None, None))
        aliases = unique([group["name"]] + group.get("aliases", []) + EXTRA_GROUP_ALIASES.get(group["name"], []))
        group_techs = sorted(group_techniques.get(group["id"], {}).items())
        actors.append(drop_none({
            "mitre_id": attack_id(group),
            "canonical_name": group["name"],
            "description": clean_text(group.get("description")) or None,
            "origin_country": country,
            "motivation": motivation,
            "first_seen": first_seen,
            "last_seen": last_seen,
            "active": True,
            "aliases": aliases,
            "techniques": [drop_none({"technique_id": tid, "technique_name": attack.technique_names[t["id"]],
                                      "tactic": attack.tactic(t)}) for tid, t in group_techs],
            "malware": [{"family_name": name, "malware_type": kind}
                        for name, kind in sorted(group_software.get(group["id"], {}).items())],
            "sectors": [{"sector_name": s} for s in sectors],
        }))

    families = build_families(attack.software.values(), pack_name)
    actor_pack = {"pack_name": pack_name, "actors": actors}
    tech_pack = {"techniques": tech_records, "actor_techniques": links, "actor_technique_procedures": procedures}
    check_packs(actor_pack, tech_pack, families)
    return actor_pack, tech_pack, families


def build_families(software, pack_name):
    families, by_name = [], {}
    for sw in sorted(software, key=lambda s: s["name"]):
        if sw["name"].lower() in AMBIGUOUS_NAMES:
            continue
        aliases = [a for a in unique(sw.get("x_mitre_aliases", []))
                   if a.lower() != sw["name"].lower() and a.lower() not in AMBIGUOUS_NAMES]
        entry = {"name": sw["name"], "aliases": aliases, "malware_type": sw["type"], "source_pack": pack_name}
        families.append(entry)
        by_name[sw["name"].lower()] = entry
    covered = {n.lower() for f in families for n in [f["name"]] + f["aliases"]}
    for name in BUILTIN_MALWARE_NAMES:
        if name.lower() in covered:
            continue
        target = by_name.get(BUILTIN_ALIAS_OF.get(name, "").lower())
        if target is not None:
            target["aliases"].append(name)
        else:
            families.append({"name": name, "aliases": [], "malware_type": "malware",
                             "source_pack": BUILTIN_SOURCE_PACK})
        covered.add(name.lower())
    return families


def check_packs(actor_pack, tech_pack, families):
    """Refuses packs that would not import cleanly or would lose built-in coverage."""
    problems = []
    technique_ids = {t["technique_id"] for t in tech_pack["techniques"]}
    actor_names = {a["canonical_name"] for a in actor_pack["actors"]}
    for entry in tech_pack["actor_techniques"] + tech_pack["actor_technique_procedures"]:
        if entry["technique_id"] not in technique_ids:
            problems.append(f"unknown technique {entry['technique_id']} linked to {entry['actor_name']}")
        if entry["actor_name"] not in actor_names:
            problems.append(f"unknown actor {entry['actor_name']}")
    actor_terms = {n.lower() for a in actor_pack["actors"] for n in [a["canonical_name"]] + a.get("aliases", [])}
    problems += [f"actor tag name {n} not covered" for n in ACTOR_TAG_NAMES if n.lower() not in actor_terms]
    malware_terms = {n.lower() for f in families for n in [f["name"]] + f["aliases"]}
    problems += [f"built-in malware name {n} not covered" for n in BUILTIN_MALWARE_NAMES
                 if n.lower() not in malware_terms]
    if problems:
        raise PackError("; ".join(problems))


def write_lines(path, head, lists):
    """Writes an object whose list members hold one record per line (readable diffs)."""
    def dump(value):
        return json.dumps(value, ensure_ascii=False, separators=(",", ":"))

    parts = [dump(k) + ":" + dump(v) for k, v in head.items()]
    for key, records in lists.items():
        body = ",\n".join(dump(r) for r in records)
        parts.append(dump(key) + ":[\n" + body + "\n]" if records else dump(key) + ":[]")
    path.write_text("{" + ",\n".join(parts) + "}\n", encoding="utf-8")


def write_packs(out_dir, actor_pack, tech_pack, families):
    out_dir.mkdir(parents=True, exist_ok=True)
    write_lines(out_dir / "actors_mitre_baseline.json", {"pack_name": actor_pack["pack_name"]},
                {"actors": actor_pack["actors"]})
    write_lines(out_dir / "mitre_tech_baseline.json", {}, tech_pack)
    body = ",\n".join(json.dumps(f, ensure_ascii=False, separators=(",", ":")) for f in families)
    (out_dir / "malware_families.json").write_text("[\n" + body + "\n]\n", encoding="utf-8")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--attack", type=Path, default=DEFAULT_ATTACK, help="ATT&CK Enterprise STIX bundle")
    parser.add_argument("--misp", type=Path, default=DEFAULT_MISP, help="MISP galaxy threat-actor cluster")
    parser.add_argument("--out", type=Path, default=DEFAULT_OUT, help="folder for the three packs")
    parser.add_argument("--attack-version", default="18.1", help="ATT&CK release named in pack_name")
    args = parser.parse_args(argv)
    try:
        bundle = json.loads(args.attack.read_text(encoding="utf-8"))
        cluster = json.loads(args.misp.read_text(encoding="utf-8"))
        actor_pack, tech_pack, families = build_packs(bundle, cluster, args.attack_version)
    except (OSError, ValueError, KeyError, PackError) as e:
        print(f"build_reference_packs: {e}", file=sys.stderr)
        return 1
    write_packs(args.out, actor_pack, tech_pack, families)
    print(f"{len(actor_pack['actors'])} groups, {len(tech_pack['techniques'])} techniques, "
          f"{len(tech_pack['actor_techniques'])} links, {len(tech_pack['actor_technique_procedures'])} procedures, "
          f"{len(families)} families -> {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
