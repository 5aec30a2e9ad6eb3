#!/usr/bin/env python3
"""Runs one table of velmora-cli inputs through the Linux build and the Windows build (under
Wine) and compares standard output, standard error and exit code byte for byte.

Every case runs in a fresh scratch directory of its own (the same relative file names on both
systems), with the files the table gives; subscription cases talk to a loopback HTTP server
this script starts. Each case runs twice, with --lang ru and with --lang en. A difference fails the case unless the table marks it "expected" with the
reason. A case marked "timed" has its measured durations ("12 ms", "ms":12) masked before the
comparison: they are the machines' speed, not the tool's behaviour. Prints one line per failed case with what differed and ends with
"parity: N passed, N failed".

usage: parity_check.py LINUX_CLI WINDOWS_CLI_EXE [CASES_JSON]
"""
import concurrent.futures
import http.server
import json
import os
import re
import shutil
import socketserver
import subprocess
import sys
import tempfile
import threading

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TIMEOUT = 120


def make_handler(routes):
    """The loopback subscription server: the table's "routes" give each path's answer."""

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            route = routes.get(self.path.split("?")[0])
            if route is None:
                route = {"status": 404, "body": "not found"}
            body = route.get("body", "").encode("utf-8")
            length = route.get("content_length", len(body))
            self.send_response(route.get("status", 200))
            for name, value in route.get("headers", {}).items():
                self.send_header(name, value)
            self.send_header("Content-Length", str(length))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)
            self.wfile.flush()
            # A body shorter than announced ends with the connection: a cut download.
            self.close_connection = True

    return Handler


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


DURATIONS = [(re.compile(rb"\b\d+ ms\b"), b"# ms"), (re.compile(rb'"ms":\d+'), b'"ms":#')]


def mask_durations(text):
    for pattern, mask in DURATIONS:
        text = pattern.sub(mask, text)
    return text


def substitute(text, port):
    return text.replace("{port}", str(port))


def run(command, cwd, stdin, env):
    try:
        done = subprocess.run(command, cwd=cwd, input=stdin, capture_output=True, timeout=TIMEOUT, env=env)
        return done.returncode, done.stdout, done.stderr
    except subprocess.TimeoutExpired:
        return "timeout", b"", b""


def prepare(case, port, scratch):
    os.makedirs(scratch)
    for name, content in case.get("files", {}).items():
        path = os.path.join(scratch, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(substitute(content, port).encode("utf-8"))
    for name in case.get("directories", []):
        os.makedirs(os.path.join(scratch, name, "inside"), exist_ok=True)


def main():
    if len(sys.argv) < 3:
        print(__doc__.strip().splitlines()[-1])
        return 2
    linux_cli = os.path.abspath(sys.argv[1])
    windows_cli = os.path.abspath(sys.argv[2])
    cases_file = sys.argv[3] if len(sys.argv) > 3 else os.path.join(ROOT, "tests", "cli", "parity_cases.json")
    with open(cases_file, encoding="utf-8") as f:
        table = json.load(f)

    server = Server(("127.0.0.1", 0), make_handler(table.get("routes", {})))
    port = server.server_address[1]
    threading.Thread(target=server.serve_forever, daemon=True).start()

    work = tempfile.mkdtemp(prefix="velmora-parity-")
    # Both builds keep their per-user data (the device salt) inside the scratch area.
    linux_env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "xdg"), HOME=os.path.join(work, "home"))
    prefix = os.environ.get("WINEPREFIX") or os.path.join(os.path.dirname(windows_cli), "wineprefix")
    wine_env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    os.makedirs(prefix, exist_ok=True)
    subprocess.run(["wineboot", "-i"], env=wine_env, capture_output=True, timeout=300)

    def check(index, case, lang):
        """Runs one case on both systems in one language; returns the list of differences that count."""
        # The language is always chosen: the two systems' environments may name different ones.
        args = ["--lang", lang] + [substitute(a, port) for a in case["args"]]
        stdin = substitute(case["stdin"], port).encode("utf-8") if "stdin" in case else b""
        results = []
        for system, command, env in (("linux", [linux_cli], linux_env), ("windows", ["wine", windows_cli], wine_env)):
            scratch = os.path.join(work, "%03d-%s-%s" % (index, lang, system))
            prepare(case, port, scratch)
            code, out, err = run(command + args, scratch, stdin, env)
            if case.get("timed"):
                out, err = mask_durations(out), mask_durations(err)
            results.append((code, out, err))
        (lcode, lout, lerr), (wcode, wout, werr) = results
        differences = []
        if lcode != wcode:
            differences.append("exit code %s (linux) vs %s (windows)" % (lcode, wcode))
        if lout != wout:
            differences.append("standard output differs:\n  linux:   %r\n  windows: %r" % (lout[:600], wout[:600]))
        if lerr != werr:
            differences.append("standard error differs:\n  linux:   %r\n  windows: %r" % (lerr[:600], werr[:600]))
        timed_out = "timeout" in (lcode, wcode)
        if timed_out:
            differences.append("a run did not finish within %d s" % TIMEOUT)
        want_code = case.get("exit_code")
        if want_code is not None and lcode != want_code:
            differences.append("exit code %s, the table expects %s" % (lcode, want_code))
        expected = case.get("expected")
        if expected and differences and not timed_out:
            return []  # a known difference, explained in the table
        if expected and not differences:
            return ["marked as an expected difference (%s) but both builds agree: remove the mark" % expected]
        return differences

    passed = failed = 0
    try:
        runs = [(i, case, lang) for i, case in enumerate(table["cases"]) for lang in ("ru", "en")]
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            outcomes = list(pool.map(lambda item: check(*item), runs))
        for (_, case, lang), differences in zip(runs, outcomes):
            if differences:
                failed += 1
                print("parity: FAILED %s [%s] (%s)" % (case["name"], lang, " ".join(case["args"])))
                for d in differences:
                    print("  " + d)
            else:
                passed += 1
    finally:
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)
    print("parity: %d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
