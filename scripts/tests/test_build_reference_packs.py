"""Tests of scripts/build_reference_packs.py on a tiny bundle, and of the shipped packs."""

import json
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))

import build_reference_packs as packs  # noqa: E402

DATA = HERE / "data"
SHIPPED = HERE.parent.parent / "assets" / "reference"


def load(folder):
    return (json.loads((folder / "actors_mitre_baseline.json").read_text(encoding="utf-8")),
            json.loads((folder / "mitre_tech_baseline.json").read_text(encoding="utf-8")),
            json.loads((folder / "malware_families.json").read_text(encoding="utf-8")))


class ConverterTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        out = Path(cls.tmp.name)
        code = packs.main(["--attack", str(DATA / "mini-attack.json"), "--misp", str(DATA / "mini-misp.json"),
                           "--out", str(out)])
        assert code == 0
        cls.actors, cls.tech, cls.families = load(out)
        cls.by_name = {a["canonical_name"]: a for a in cls.actors["actors"]}

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_current_groups_with_misp_facts(self):
        self.assertEqual(self.actors["pack_name"], "mitre_attack_enterprise_v18.1")
        self.assertNotIn("Revoked Group", self.by_name)
        apt28 = self.by_name["APT28"]
        self.assertEqual(apt28["mitre_id"], "G0007")
        self.assertEqual(apt28["origin_country"], "Russia")
        self.assertEqual(apt28["motivation"], "Espionage")
        self.assertEqual([s["sector_name"] for s in apt28["sectors"]], ["Government", "Military", "Defense"])
        self.assertEqual(apt28["description"], "APT28 is a group.")
        self.assertEqual(apt28["malware"], [{"family_name": "Zebrocy", "malware_type": "malware"},
                                            {"family_name": "at", "malware_type": "tool"}])
        self.assertEqual(apt28["techniques"], [{"technique_id": "T1566.001",
                                                "technique_name": "Phishing: Spearphishing Attachment",
                                                "tactic": "Initial Access, Execution"}])
        apt29 = self.by_name["APT29"]
        self.assertEqual((apt29["origin_country"], apt29["motivation"]), ("XX", "Espionage, Sabotage"))
        self.assertEqual((apt29["first_seen"], apt29["last_seen"]), ("2019-11", "2021-07"))
        self.assertIn("Lazarus", self.by_name["Lazarus Group"]["aliases"])
        self.assertNotIn("origin_country", self.by_name["Kimsuky"])

    def test_techniques_links_and_procedures(self):
        self.assertEqual([t["technique_id"] for t in self.tech["techniques"]], ["T1566", "T1566.001"])
        self.assertEqual(self.tech["techniques"][0]["description"], "Adversaries may send phishing messages.")
        self.assertEqual(self.tech["techniques"][0]["platform"], "Windows, Linux")
        self.assertEqual(self.tech["techniques"][1]["description"], "Attach x.")
        self.assertEqual(self.tech["actor_techniques"], [{"actor_name": "APT28", "technique_id": "T1566.001"},
                                                         {"actor_name": "APT29", "technique_id": "T1566"}])
        self.assertEqual(self.tech["actor_technique_procedures"], [{
            "actor_name": "APT28", "technique_id": "T1566.001", "procedure_text": "APT28 sent mails.",
            "context_type": "group", "context_name": "APT28", "reference_name": "Rep A",
            "reference_url": "https://a"}])

    def test_families_cover_the_builtin_names_and_leave_out_ambiguous_ones(self):
        by_name = {f["name"]: f for f in self.families}
        self.assertNotIn("at", by_name)
        self.assertEqual(by_name["Agent Tesla"]["aliases"], ["AgentTesla"])  # "Play" is dropped
        self.assertEqual(by_name["Zebrocy"]["aliases"], ["Zekapab"])
        self.assertEqual(by_name["Vidar"]["source_pack"], packs.BUILTIN_SOURCE_PACK)
        terms = {n.lower() for f in self.families for n in [f["name"]] + f["aliases"]}
        self.assertTrue(all(n.lower() in terms for n in packs.BUILTIN_MALWARE_NAMES))

    def test_refuses_links_that_would_not_import(self):
        actors = {"actors": [{"canonical_name": "A", "aliases": packs.ACTOR_TAG_NAMES}]}
        tech = {"techniques": [], "actor_techniques": [{"actor_name": "B", "technique_id": "T1"}],
                "actor_technique_procedures": []}
        with self.assertRaisesRegex(packs.PackError, "unknown technique T1.*unknown actor B"):
            packs.check_packs(actors, tech, [{"name": n, "aliases": []} for n in packs.BUILTIN_MALWARE_NAMES])


@unittest.skipUnless((SHIPPED / "actors_mitre_baseline.json").exists(), "no shipped packs")
class ShippedPacksTest(unittest.TestCase):
    def test_shipped_packs_import_cleanly(self):
        actors, tech, families = load(SHIPPED)
        packs.check_packs(actors, tech, families)
        names = [a["canonical_name"] for a in actors["actors"]]
        self.assertEqual(len(names), len(set(names)))


if __name__ == "__main__":
    unittest.main()
