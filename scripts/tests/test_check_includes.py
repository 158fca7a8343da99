"""Tests of scripts/check_includes.py on a small tree, and of the project's own tree."""

import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))

import check_includes  # noqa: E402

TABLES = {
    "common": "util\ndb util",
    "console": "core\nstore core\nmain *",
    "desktop": "gui\nsearch gui\nmain *",
}

# Each tree file with the includes it starts with; the tree as given breaks no rule.
TREE = {
    "common/src/util/error.hpp": [],
    "common/src/db/db.hpp": ["util/error.hpp"],
    "console/src/core/context.hpp": ["db/db.hpp"],
    "console/src/store/list.cpp": ["core/context.hpp", "list.hpp"],
    "console/src/store/list.hpp": [],
    "console/src/store/tests/list_test.cpp": ["store/list.hpp", "sandbox.hpp"],
    "console/src/main/main.cpp": ["store/list.hpp"],
    "desktop/src/gui/links.hpp": [],
    "desktop/src/search/search_model.hpp": ["gui/links.hpp"],
    "desktop/src/search/search_view.hpp": ["search/search_model.hpp"],
    "desktop/src/search/tests/search_view_test.cpp": ["search/search_view.hpp"],
    "desktop/src/main/main.cpp": ["search/search_view.hpp"],
}


class CheckIncludesTest(unittest.TestCase):
    def check(self, extra=None, tables=None):
        with tempfile.TemporaryDirectory() as root:
            for name, includes in {**TREE, **(extra or {})}.items():
                path = Path(root) / name
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_text("".join(f'#include "{i}"\n' for i in includes), encoding="utf-8")
            return check_includes.check(root, {**TABLES, **(tables or {})})

    def test_a_tree_that_keeps_the_rules_passes(self):
        self.assertEqual(self.check(), [])

    def test_each_broken_rule_is_named(self):
        cases = [
            ({"console/src/core/up.cpp": ["store/list.hpp"]}, None, "console/src/core may not include store"),
            ({"common/src/db/up.cpp": ["core/context.hpp"]}, None, "common never includes console"),
            ({"desktop/src/gui/x.cpp": ["core/context.hpp"]}, None, "desktop never includes console"),
            ({"console/src/store/tests/x_test.cpp": ["gui/links.hpp"]}, None, "console never includes desktop"),
            ({"desktop/src/search/search_model.cpp": ["search/search_view.hpp"]}, None,
             "only a *_view file includes a view"),
            ({"console/src/extra/x.cpp": []}, None, "console/src/extra has no row"),
            (None, {"console": "core store\nstore core\nmain *"}, "the row of core names store, which is not a row above"),
            (None, {"desktop": "gui\nsearch gui\nrules gui\nmain *"}, "rules is no folder of desktop/src"),
        ]
        for extra, tables, expected in cases:
            with self.subTest(expected=expected):
                problems = self.check(extra, tables)
                self.assertEqual(len(problems), 1, problems)
                self.assertIn(expected, problems[0])

    def test_the_project_keeps_the_rules(self):
        root = HERE.parent.parent
        tables = {"common": check_includes.COMMON, "console": check_includes.CONSOLE,
                  "desktop": check_includes.DESKTOP}
        self.assertEqual(check_includes.check(str(root), tables), [])


if __name__ == "__main__":
    unittest.main()
