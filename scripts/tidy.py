#!/usr/bin/env python3
"""Runs clang-tidy with the checked-in .clang-tidy over the programs' sources (their tests and
the benchmarks aside), JOBS at a time; exits 1 when any check reports.

  tidy.py BUILD_DIR SOURCE_ROOT [FILE...]

clang-tidy runs over the build's compile units, the entries of BUILD_DIR/compile_commands.json:
a source compiled alone, or a combined file that includes several sources of one folder
(CTI_UNITY), so the headers every file includes are parsed once a unit instead of once a file.
Findings in the sources a unit includes are reported as in a file alone (HeaderFilterRegex takes
in the sources' folders). Without FILEs every program unit runs, and a program source tracked by
git that no unit compiles is an error; with FILEs, the units holding them run, reporting only in
those files.
"""
import concurrent.futures
import json
import os
import re
import subprocess
import sys
from pathlib import Path

# The targets whose sources make the programs.
PROGRAM_TARGETS = ("cti_common", "cti_console", "cti_desktop_core", "cti_desktop_ui", "corvane-ti",
                   "corvane-ti-ui", "corvane-ti-pdf")
PROGRAM_SOURCES = ("common/src/*.cpp", "console/src/*.cpp", "console/pdf_reader/*.cpp", "desktop/src/*.cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+\.cpp)"', re.MULTILINE)
# clang-tidy counts the warnings it suppressed in library headers; only the findings are news.
NOISE = re.compile(r"^\d+ warnings? (and \d+ errors? )?generated\.$")
EXTRA = [
    # GCC's build enables Boost.Asio's coroutines by itself; clang-tidy's clang has to be told
    # that the standard library it is given has them.
    "--extra-arg=-DBOOST_ASIO_HAS_CO_AWAIT",
    "--extra-arg=-DBOOST_ASIO_HAS_STD_COROUTINE",
    # A combined unit includes .cpp files, which is what this check looks for.
    "--checks=-bugprone-suspicious-include",
]


def target_of(entry):
    match = re.search(r"CMakeFiles/([^/]+)\.dir/", entry.get("output") or entry["command"])
    return match.group(1) if match else None


def sources_of(unit):
    """The sources a unit compiles: those a combined file includes, or the file itself."""
    if "/Unity/" not in unit:
        return [Path(unit).resolve()]
    return [Path(p).resolve() for p in INCLUDE.findall(Path(unit).read_text())]


def program_units(build_dir, root):
    entries = json.loads((build_dir / "compile_commands.json").read_text())
    units = {}
    for entry in entries:
        if target_of(entry) not in PROGRAM_TARGETS:
            continue
        unit = str(Path(entry["directory"], entry["file"]))
        sources = [s for s in sources_of(unit) if root in s.parents and "tests" not in s.parts]
        if sources:
            units[unit] = sources
    return units


def jobs_for(build_dir, root, asked):
    """(unit, line filter or None) for each clang-tidy run."""
    units = program_units(build_dir, root)
    if asked:
        for path in asked:
            if not any(path in sources for sources in units.values()):
                sys.exit(f"tidy: {path} is in no program unit of {build_dir}/compile_commands.json")
        runs = []
        for unit, sources in units.items():
            chosen = [s for s in sources if s in asked]
            if chosen:
                runs.append((unit, json.dumps([{"name": str(s), "lines": [[1, 10**7]]} for s in chosen])))
        return runs
    tracked = subprocess.run(["git", "ls-files", "--", *PROGRAM_SOURCES], cwd=root, check=True,
                             capture_output=True, text=True).stdout.split()
    covered = {s for sources in units.values() for s in sources}
    missing = [f for f in tracked if "/tests/" not in f and (root / f).resolve() not in covered]
    if missing:
        sys.exit("tidy: no unit of the build compiles " + ", ".join(missing))
    return [(unit, None) for unit in units]


def run_one(build_dir, unit, line_filter):
    command = ["clang-tidy", "-p", str(build_dir), "--quiet", *EXTRA, unit]
    if line_filter:
        command.insert(-1, f"--line-filter={line_filter}")
    done = subprocess.run(command, capture_output=True, text=True)
    lines = [l for l in (done.stdout + done.stderr).splitlines() if not NOISE.match(l)]
    return done.returncode, lines


def main():
    build_dir, root = Path(sys.argv[1]), Path(sys.argv[2]).resolve()
    runs = jobs_for(build_dir, root, [Path(f).resolve() for f in sys.argv[3:]])
    jobs = int(os.environ.get("JOBS") or os.cpu_count() or 1)
    failed = 0
    # The largest units first, so that no long one starts last.
    runs.sort(key=lambda run: -len(sources_of(run[0])))
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for status, lines in pool.map(lambda run: run_one(build_dir, *run), runs):
            if lines:
                print("\n".join(lines), flush=True)
            failed += status != 0 or bool(lines)
    if failed:
        print(f"tidy: clang-tidy reported findings in {failed} of {len(runs)} unit(s)", file=sys.stderr)
        return 1
    print(f"tidy: {len(runs)} unit(s) checked, no findings")
    return 0


if __name__ == "__main__":
    sys.exit(main())
