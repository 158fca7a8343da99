#!/usr/bin/env python3
"""Checks the include rules between the source folders (CI's format step runs it).

  scripts/check_includes.py [ROOT]   exits 1, naming each include that breaks a rule

The rules:
- common/ includes neither program; console/ and desktop/ never include each other.
- Inside each of common/src, console/src and desktop/src, a folder includes only the folders its
  row below names. Rows go bottom-up and a row names only rows above it, so no two folders include
  each other, directly or through others; "*" names every row above. Any folder of a program may
  include any folder of common/src.
- In desktop/src, a file that does not draw (not *_view) includes no *_view header: views build
  on the models, never the other way. The program's entry, main/main.cpp, starts the drawing.

A new folder gets a row in its program's table, placed above the first folder that includes it.
"""

import os
import re
import sys

COMMON = """
util
text              util
check_note        util
db                util
yara              text
env               text
net               text util
paths             env text util
keystore          env paths text util
"""

# store reads and serves stored data: what writes items with their IOCs lives in ingest.
CONSOLE = """
actors
attack_flow
config
extractor
observables
ref_intel
core              config
sites             extractor
tagging           ref_intel
MITRETech         config core
cvebackfill       core tagging
enrich            core
feeds             extractor sites
ioc               core
store             core
summarizer        core extractor sites
taxii             core
taxii_ingest      core
offline_ingestion core store
rules             config core ioc store
ingest            actors attack_flow config core extractor feeds ioc observables rules sites store tagging
twitter           config core ingest ioc store
main              *
"""

# gui/ is what every other folder builds on; main/ starts the program and nothing includes it.
DESKTOP = """
gui
attack_flow_ui    gui
mitretech         gui
ref_intel_ui      gui
rules             gui
search            gui
summary           gui
update            gui
weekly_report     gui
panel             gui attack_flow_ui mitretech ref_intel_ui search summary
ingest            gui panel
main              *
"""

PROGRAMS = ("common", "console", "desktop")
SOURCE_SUFFIXES = (".cpp", ".hpp", ".h")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]', re.M)


def parse_table(text):
    """The rows of a table as {folder: allowed folders}, and the problems of the table itself."""
    allowed, problems = {}, []
    for line in text.strip().splitlines():
        folder, *names = line.split()
        if names == ["*"]:
            names = list(allowed)
        for name in names:
            if name not in allowed:
                problems.append(f"the row of {folder} names {name}, which is not a row above it")
        if folder in allowed:
            problems.append(f"{folder} has two rows")
        allowed[folder] = set(names)
    return allowed, problems


def source_files(directory):
    for parent, _, files in os.walk(directory):
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.join(parent, name)


def resolve(root, program, source, include):
    """The (program, path under its src/) an include of `program`'s `source` names, or None for a
    header from outside. The compiler looks beside the file, then in the program's own src/ and
    in common/src; the other program's src/ comes last, where only a broken rule finds a file."""
    beside = os.path.normpath(os.path.join(os.path.dirname(source), include))
    order = [program, "common"] + [p for p in PROGRAMS if p not in (program, "common")]
    candidates = [beside] + [os.path.join(root, p, "src", include) for p in order]
    for candidate in candidates:
        if os.path.isfile(candidate):
            relative = os.path.relpath(candidate, root).split(os.sep)
            if relative[0] in PROGRAMS and len(relative) > 2 and relative[1] == "src":
                return relative[0], "/".join(relative[2:])
            return None
    return None


def check(root, tables):
    """Every broken rule under `root`, one line each; `tables` maps a program to its table text."""
    problems = []
    for program in PROGRAMS:
        allowed, table_problems = parse_table(tables[program])
        problems += [f"{program} table: {p}" for p in table_problems]
        src = os.path.join(root, program, "src")
        folders = {f for f in os.listdir(src) if os.path.isdir(os.path.join(src, f))} if os.path.isdir(src) else set()
        problems += [f"{program}/src/{f} has no row in the {program} table" for f in sorted(folders - set(allowed))]
        problems += [f"{program} table: {f} is no folder of {program}/src" for f in sorted(set(allowed) - folders)]

        for source in source_files(os.path.join(root, program)):
            where = os.path.relpath(source, root).split(os.sep)
            in_src = len(where) > 3 and where[1] == "src" and "tests" not in where
            folder = where[2] if in_src else None
            with open(source, encoding="utf-8", errors="replace") as text:
                includes = INCLUDE.findall(text.read())
            for include in includes:
                target = resolve(root, program, source, include)
                if target is None:
                    continue
                name = "/".join(where)
                target_program, target_path = target
                if target_program != program and target_program != "common":
                    problems.append(f"{name} includes {target_program}/src/{target_path}: "
                                    f"{program} never includes {target_program}")
                    continue
                if target_program != program or not in_src:
                    continue
                target_folder = target_path.split("/")[0]
                if target_folder != folder and target_folder not in allowed.get(folder, set()):
                    problems.append(f"{name} includes {target_path}: {program}/src/{folder} may not "
                                    f"include {target_folder} (its row: {' '.join(sorted(allowed.get(folder, ()))) or 'nothing'})")
                draws = where[-1].rsplit(".", 1)[0].endswith("_view") or where[2:] == ["main", "main.cpp"]
                if program == "desktop" and not draws and target_path.endswith("_view.hpp"):
                    problems.append(f"{name} includes {target_path}: only a *_view file includes a view")
    return problems


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    problems = check(root, {"common": COMMON, "console": CONSOLE, "desktop": DESKTOP})
    for problem in problems:
        print(f"includes: {problem}")
    if problems:
        print(f"includes: {len(problems)} broken rule(s); the tables are in scripts/check_includes.py", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
