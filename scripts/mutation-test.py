#!/usr/bin/env python3
"""Measures the test suite: plants the faults of scripts/mutations.txt one at a time in a scratch
copy of the tree, builds what the fault's area needs of the ci-debug configuration, runs the
area's tests, and prints for each fault whether a test caught it, then caught / missed per area.

    scripts/mutation-test.py [--rev REV] [--jobs N] [--parallel K] [--only TEXT] [--work DIR]

The scratch copy is the working tree as it is (tracked and untracked files, uncommitted changes
too), or with --rev the tree of that commit; the faults and this script are always the working
tree's. Nothing in the tree itself is touched. A fault whose lines are not found exactly once
no longer applies: it is reported as such and not counted, and neither is a fault that does
not build. Not part of the test command: it builds and tests once per fault.
"""

import argparse
import concurrent.futures
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
PRESET = "ci-debug"
BUILD = "build-" + PRESET
# A test function that hangs on a fault is ended by QTest after this long (milliseconds); the
# whole test run of a fault after the timeout below (seconds).
FUNCTION_TIMEOUT_MS = 120000
RUN_TIMEOUT_S = 1200


@dataclass
class Fault:
    number: int
    area: str
    file: str
    what: str
    old: list = field(default_factory=list)  # lines as they are, indentation not compared
    new: list = field(default_factory=list)  # the lines that take their place
    also: list = field(default_factory=list)  # tests run besides the area's


def read_faults(path):
    """The areas with their tests, and the faults, from the list file."""
    areas, faults = {}, []
    for number, raw in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        line = raw.rstrip()
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        if line.startswith("area "):
            name, _, tests = line[5:].partition(":")
            areas[name.strip()] = tests.split()
        elif line.startswith("fault "):
            head, _, what = line[6:].partition(":")
            area, file = head.split()
            if area not in areas:
                sys.exit(f"{path}:{number}: unknown area '{area}'")
            faults.append(Fault(len(faults) + 1, area, file, what.strip()))
        elif line.lstrip().startswith("also:"):
            if not faults:
                sys.exit(f"{path}:{number}: 'also' before the first fault")
            faults[-1].also += line.split(":", 1)[1].split()
        elif line.lstrip().startswith(("- ", "+ ")) or line.strip() in ("-", "+"):
            if not faults:
                sys.exit(f"{path}:{number}: a code line before the first fault")
            text = line.lstrip()
            (faults[-1].old if text[0] == "-" else faults[-1].new).append(text[2:])
        else:
            sys.exit(f"{path}:{number}: not an area, a fault or a code line: {line}")
    for fault in faults:
        if not fault.old:
            sys.exit(f"{path}: fault {fault.number} ({fault.what}) names no line to change")
    return areas, faults


def planted(text, fault):
    """The file's text with the fault planted, or why it cannot be."""
    lines = text.split("\n")
    wanted = [line.strip() for line in fault.old]
    starts = [i for i in range(len(lines) - len(wanted) + 1)
              if all(lines[i + k].strip() == wanted[k] for k in range(len(wanted)))]
    if len(starts) != 1:
        return None, f"its lines are found {len(starts)} times in {fault.file}, not once"
    start = starts[0]
    indents = [re.match(r"\s*", lines[start + k]).group(0) for k in range(len(wanted))]
    replacement = [indents[min(k, len(indents) - 1)] + line for k, line in enumerate(fault.new)]
    return "\n".join(lines[:start] + replacement + lines[start + len(wanted):]), None


def run(command, cwd, log, timeout=None, env=None):
    """Runs command, appending its output to log; the exit code, or None after the timeout."""
    with open(log, "a", encoding="utf-8") as out:
        out.write(f"\n$ {' '.join(command)}\n")
        out.flush()
        try:
            return subprocess.run(command, cwd=cwd, stdout=out, stderr=subprocess.STDOUT, timeout=timeout,
                                  env=env).returncode
        except subprocess.TimeoutExpired:
            out.write(f"\n(timed out after {timeout} s)\n")
            return None


def failed_tests(log):
    """The tests CTest names as failed in the last run that log holds, each with the test
    functions that failed in it."""
    text = Path(log).read_text(encoding="utf-8", errors="replace")
    last = text[text.rfind("$ ctest"):]
    # QTest names a test by its class (tst_CopyFiles), CTest by its file (tst_copy_files).
    def key(name):
        return name.lower().replace("_", "")

    functions = {}
    for test, function in re.findall(r"^FAIL!\s+: (\w+)::(\w+)", last, re.MULTILINE):
        names = functions.setdefault(key(test), [])
        if function not in names:
            names.append(function)
    failed = []
    for test in re.findall(r"^\s*\d+ - (\S+) \(", last, re.MULTILINE):
        names = functions.get(key(test), [])
        failed.append(test + (": " + ", ".join(names) if names else ""))
    return failed


class Scratch:
    """One copy of the tree with its build, where the faults are planted one after the other."""

    def __init__(self, work, index, rev, jobs):
        self.dir = work / f"tree-{index}"
        self.log = work / f"tree-{index}.log"
        self.jobs = jobs
        if self.dir.exists():
            shutil.rmtree(self.dir)
        self.dir.mkdir(parents=True)
        if rev:
            archive = subprocess.run(["git", "archive", rev], cwd=ROOT, check=True, capture_output=True).stdout
            subprocess.run(["tar", "-x", "-C", str(self.dir)], input=archive, check=True)
        else:
            listed = subprocess.run(["git", "ls-files", "-z", "-co", "--exclude-standard"], cwd=ROOT, check=True,
                                    capture_output=True).stdout.decode().split("\0")
            for name in filter(None, listed):
                source = ROOT / name
                if source.is_file() or source.is_symlink():
                    target = self.dir / name
                    target.parent.mkdir(parents=True, exist_ok=True)
                    shutil.copy2(source, target, follow_symlinks=False)
        self.log.write_text("", encoding="utf-8")

    def configure(self):
        # A fault may leave a parameter or a variable unused: a warning, not what is measured.
        return run(["cmake", "--preset", PRESET, "-DZEL_WARNINGS_AS_ERRORS=OFF"], self.dir, self.log) == 0

    def build(self, tests):
        return run(["cmake", "--build", BUILD, "-j", str(self.jobs), "--target", *tests], self.dir, self.log) == 0

    def test(self, tests):
        """True when every test passed, False when one failed, None after the timeout."""
        env = dict(os.environ, QTEST_FUNCTION_TIMEOUT=str(FUNCTION_TIMEOUT_MS))
        pattern = "^(" + "|".join(re.escape(t) for t in tests) + ")$"
        code = run(["ctest", "--test-dir", BUILD, "-R", pattern, "-j", str(self.jobs), "--no-tests=error",
                    "--output-on-failure"],
                   self.dir, self.log, timeout=RUN_TIMEOUT_S, env=env)
        return None if code is None else code == 0

    def plant(self, fault):
        """Plants the fault; the original text to put back, or why it does not apply."""
        path = self.dir / fault.file
        if not path.is_file():
            return None, f"{fault.file} does not exist"
        original = path.read_text(encoding="utf-8")
        text, reason = planted(original, fault)
        if text is None:
            return None, reason
        path.write_text(text, encoding="utf-8")
        return original, None

    def restore(self, fault, original):
        (self.dir / fault.file).write_text(original, encoding="utf-8")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rev", help="measure the tests of this commit instead of the working tree")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2,
                        help="jobs of each build and test run (default: the processors)")
    parser.add_argument("--parallel", type=int, default=1,
                        help="scratch trees that take faults at the same time (default 1)")
    parser.add_argument("--only", action="append", default=[],
                        help="only the faults whose number, area or text contains this (repeatable)")
    parser.add_argument("--work", type=Path, default=Path(tempfile.gettempdir()) / "zel-mutation-test",
                        help="where the scratch trees and their logs go (default %(default)s)")
    parser.add_argument("--list", action="store_true", help="list the faults and end")
    parser.add_argument("--check", action="store_true",
                        help="only say of each fault whether it still applies to the tree, and end")
    args = parser.parse_args()

    areas, faults = read_faults(ROOT / "scripts" / "mutations.txt")
    if args.only:
        faults = [f for f in faults if any(o == str(f.number) or o in f.area or o in f.what for o in args.only)]
    if args.list:
        for fault in faults:
            print(f"{fault.number:3} {fault.area:18} {fault.file}: {fault.what}")
        return 0
    if not faults:
        sys.exit("no fault selected")
    if args.check:
        stale = 0
        for fault in faults:
            path = ROOT / fault.file
            _, reason = planted(path.read_text(encoding="utf-8"), fault) if path.is_file() else (None, "no such file")
            stale += reason is not None
            print(f"{'does not apply' if reason else 'applies':14} {fault.number:3} {fault.area:18} {fault.what}"
                  f"{' (' + reason + ')' if reason else ''}")
        return 1 if stale else 0

    started = time.monotonic()
    args.work.mkdir(parents=True, exist_ok=True)
    parallel = max(1, min(args.parallel, len(faults)))
    print(f"Measuring {'commit ' + args.rev if args.rev else 'the working tree'} with {len(faults)} faults, "
          f"{parallel} tree(s) of {args.jobs} jobs in {args.work}", flush=True)
    trees = [Scratch(args.work, i + 1, args.rev, args.jobs) for i in range(parallel)]

    # Every tree is built and tested once as it is: a test that fails without a fault cannot
    # tell whether it caught one.
    def tests_of(fault):
        return areas[fault.area] + [t for t in fault.also if t not in areas[fault.area]]

    needed = sorted({t for f in faults for t in tests_of(f)})
    with concurrent.futures.ThreadPoolExecutor(parallel) as pool:
        built = list(pool.map(lambda tree: tree.configure() and tree.build(needed), trees))
    for tree, ok in zip(trees, built):
        if not ok:
            sys.exit(f"the tree does not build as it is; see {tree.log}")
    if not trees[0].test(needed):
        sys.exit(f"tests fail without a fault: {'; '.join(failed_tests(trees[0].log))}; see {trees[0].log}")
    print(f"Built and passed without a fault in {time.monotonic() - started:.0f} s: {' '.join(needed)}",
          flush=True)

    outcomes = {}
    lock = threading.Lock()
    queue = list(faults)

    def measure(tree):
        while True:
            with lock:
                if not queue:
                    return
                fault = queue.pop(0)
            began = time.monotonic()
            original, reason = tree.plant(fault)
            if original is None:
                outcome, detail = "does not apply", reason
            else:
                tests = tests_of(fault)
                if not tree.build(tests):
                    outcome, detail = "does not build", f"see {tree.log}"
                else:
                    passed = tree.test(tests)
                    if passed is None:
                        outcome, detail = "caught", "the tests did not end"
                    elif passed:
                        outcome, detail = "MISSED", ""
                    else:
                        outcome, detail = "caught", "; ".join(failed_tests(tree.log))
                tree.restore(fault, original)
            with lock:
                outcomes[fault.number] = outcome
                print(f"{outcome:14} {fault.number:3} {fault.area:18} {fault.what}"
                      f"{' (' + detail + ')' if detail else ''} [{time.monotonic() - began:.0f} s]", flush=True)

    with concurrent.futures.ThreadPoolExecutor(parallel) as pool:
        for done in [pool.submit(measure, tree) for tree in trees]:
            done.result()

    print()
    print(f"{'area':18} {'caught':>6} {'missed':>6} {'counted':>7} {'share':>6}  not counted")
    for area in areas:
        mine = [f for f in faults if f.area == area]
        if not mine:
            continue
        caught = sum(outcomes[f.number] == "caught" for f in mine)
        missed = sum(outcomes[f.number] == "MISSED" for f in mine)
        counted = caught + missed
        share = f"{100 * caught / counted:.0f}%" if counted else "-"
        print(f"{area:18} {caught:6} {missed:6} {counted:7} {share:>6}  {len(mine) - counted}")
    caught = sum(o == "caught" for o in outcomes.values())
    counted = sum(o in ("caught", "MISSED") for o in outcomes.values())
    print(f"{'all':18} {caught:6} {counted - caught:6} {counted:7} "
          f"{(f'{100 * caught / counted:.0f}%' if counted else '-'):>6}  {len(faults) - counted}")
    used = resource.getrusage(resource.RUSAGE_CHILDREN)
    print(f"\n{len(faults)} faults in {(time.monotonic() - started) / 60:.1f} minutes, "
          f"{(used.ru_utime + used.ru_stime) / 60:.1f} minutes of processor time; logs in {args.work}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
