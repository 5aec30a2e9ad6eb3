#!/usr/bin/env python3
"""Runs the CTest tests of one build and judges them without forgiveness.

  ctest_strict.py BUILD_DIR LABEL [extra ctest arguments...]

A test fails the run when it failed, crashed, timed out, or printed a sanitizer report (ASan,
LSan, UBSan, TSan) even though it passed. Only a test that failed plainly and said in its own
output that a port it needed was held by another program (the marker text of
tests/support/port_taken.h) runs once more, alone; every such rerun is named, and a second
failure, crash, time-out or sanitizer report stands. Prints one line per judged failure or
rerun, and last "LABEL: N passed, N failed". The full console log and the JUnit file (every
test's output, passed ones included) are kept beside the build as BUILD_DIR-ctest.log,
BUILD_DIR-ctest.xml (and -rerun.* for the rerun).

CTest starts the longest tests first when it knows their times from an earlier run of the build
folder. A fresh build folder takes those times from the last run of a folder of the same name
on this machine (kept under ~/.cache/velmora/ctest-times, or VELMORA_CACHE), so a fresh clone's
long tests do not start last and hold up the end of the run.
"""
import os
import re
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET

# The texts by which the sanitizers open a report.
SANITIZER_SIGNS = (
    "ERROR: AddressSanitizer",
    "ERROR: LeakSanitizer",
    "WARNING: ThreadSanitizer",
    "ERROR: ThreadSanitizer",
    "runtime error:",
    "ERROR: UndefinedBehaviorSanitizer",
)
# Must equal kPortTakenMarker in tests/support/port_taken.h.
PORT_TAKEN = "port taken by another program"
# Keep every byte a test prints, passed tests included: a report may come after long output.
OUTPUT_LIMIT = str(64 * 1024 * 1024)


def times_record(build):
    cache = os.environ.get("VELMORA_CACHE") or os.path.join(os.path.expanduser("~"), ".cache", "velmora")
    return os.path.join(cache, "ctest-times", os.path.basename(os.path.abspath(build)) + ".txt")


def cost_data(build):
    return os.path.join(build, "Testing", "Temporary", "CTestCostData.txt")


def borrow_times(build):
    """A build folder without test times of its own starts from the last run's on this machine."""
    record, own = times_record(build), cost_data(build)
    if os.path.exists(own) or not os.path.exists(record):
        return
    try:
        os.makedirs(os.path.dirname(own), exist_ok=True)
        shutil.copyfile(record, own)
    except OSError:
        pass  # only the order of the tests is lost


def keep_times(build):
    record, own = times_record(build), cost_data(build)
    if not os.path.exists(own):
        return
    try:
        os.makedirs(os.path.dirname(record), exist_ok=True)
        part = f"{record}.{os.getpid()}"
        shutil.copyfile(own, part)
        os.replace(part, record)
    except OSError:
        pass


def run_ctest(build, base, extra):
    log, junit = base + ".log", base + ".xml"
    if os.path.exists(junit):
        os.remove(junit)
    cmd = ["ctest", "--test-dir", build, "--output-on-failure", "--timeout", "600",
           "--output-junit", os.path.abspath(junit),
           "--test-output-size-passed", OUTPUT_LIMIT, "--test-output-size-failed", OUTPUT_LIMIT] + extra
    with open(log, "w") as out:
        subprocess.run(cmd, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    with open(log, errors="replace") as f:
        text = f.read()
    # "The following tests did not run:" and "The following tests FAILED:" list
    # "NN - name (Skipped|Failed|Timeout|SEGFAULT|...)".
    reasons = {}
    for line in text.splitlines():
        m = re.match(r"\s*\d+ - (\S+) \(([^()]+)\)\s*$", line)
        if m:
            reasons[m.group(1)] = m.group(2)
    cases = {}
    if os.path.exists(junit):
        try:
            root = ET.parse(junit).getroot()
        except ET.ParseError as e:
            # Judged as no tests at all: the run fails and says why.
            print(f"cannot read {junit}: {e}", file=sys.stderr)
            return log, {}, reasons
        for tc in root.iter("testcase"):
            output = "".join(e.text or "" for e in tc.iter("system-out"))
            cases[tc.get("name")] = (tc.get("status"), output)
    return log, cases, reasons


def sanitizer_lines(output):
    return [l for l in output.splitlines() if any(s in l for s in SANITIZER_SIGNS)]


def judge(name, status, output, reasons):
    """-> ("pass" | "rerun" | "fail", why)"""
    found = sanitizer_lines(output)
    if found:
        return "fail", "sanitizer report: " + found[0].strip()[:200]
    reason = reasons.get(name, "Failed" if status == "fail" else status or "not run")
    if status == "disabled" or reason in ("Skipped", "Disabled"):
        return "skip", ""
    if status == "run" and name not in reasons:
        return "pass", ""
    if reason == "Timeout":
        return "fail", "timed out"
    if reason != "Failed":
        return "fail", "crashed or did not run (" + reason + ")"
    if PORT_TAKEN in output:
        return "rerun", PORT_TAKEN
    return "fail", "failed"


def main():
    if len(sys.argv) < 3:
        print("usage: ctest_strict.py BUILD_DIR LABEL [ctest arguments...]", file=sys.stderr)
        return 2
    build, label, extra = sys.argv[1].rstrip("/"), sys.argv[2], sys.argv[3:]
    borrow_times(build)
    log, cases, reasons = run_ctest(build, build + "-ctest", extra)
    keep_times(build)
    if not cases:
        with open(log, errors="replace") as f:
            sys.stdout.write("".join(f.readlines()[-30:]))
        print(f"{label}: no tests ran (log: {log})")
        print(f"{label}: 0 passed, 1 failed")
        return 1

    failed, reruns, skipped = [], [], []
    for name, (status, output) in cases.items():
        verdict, why = judge(name, status, output, reasons)
        if verdict == "skip":
            skipped.append(name)
        elif verdict == "fail":
            failed.append(name)
            print(f"{label}: FAILED {name}: {why}")
        elif verdict == "rerun":
            reruns.append(name)

    if reruns:
        pattern = "^(" + "|".join(re.escape(n) for n in reruns) + ")$"
        relog, recases, rereasons = run_ctest(build, build + "-ctest-rerun", extra + ["-j", "1", "-R", pattern])
        for name in reruns:
            status, output = recases.get(name, ("not run", ""))
            verdict, why = judge(name, status, output, rereasons)
            if verdict == "pass":
                print(f"{label}: rerun {name} (it said: {PORT_TAKEN}): passed the second time")
            else:
                failed.append(name)
                if verdict == "rerun":
                    why = "failed"
                print(f"{label}: rerun {name} (it said: {PORT_TAKEN}): {why} the second time; FAILED (log: {relog})")

    counted = [n for n in cases if n not in skipped]
    if skipped:
        print(f"{label}: skipped (not counted): {' '.join(skipped)}")
    if failed:
        print(f"{label}: failures in detail: {log}")
    print(f"{label}: {len(counted) - len(failed)} passed, {len(failed)} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
