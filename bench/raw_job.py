#!/usr/bin/env python3
"""Raw jobs through zelt, measured against downloading and printing by hand.

Time: a 256 MiB raw job from a loopback web server to a private cupsd queue,
`zelt tavrilo:URL` against `curl -s -o f URL && lpr -P QUEUE -o raw f`, the
two alternating run by run under hyperfine; the ratio of their medians.
Memory: zelt's peak RSS (/usr/bin/time -f %M) for a 1 GiB raw job against the
same program printing a 1 KiB job.

The queue's device is a loopback listener that reads and drops what arrives,
so the printer never holds the spooler back. zelt runs on a private Xvfb. Runs
as root (it starts the private cupsd); the build must exist (scripts/build).

    bench/raw_job.py [--rounds N] [--size-mib N] [--large-mib N]

Prints the figures and ends with status 1 when a goal is missed.
"""
import argparse
import http.server
import json
import os
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import cups  # noqa: E402  (the private cupsd of the end-to-end tests)
from harness import XServer  # noqa: E402

ZELT = os.environ.get("ZELT_BINARY") or os.path.join(ROOT, "build", "zelt")
QUEUE = "Bench"
MIB = 1024 * 1024
TIME_GOAL = 1.0  # zelt's wall time at most this many times the pipeline's
RSS_GOAL_MIB = 16  # a 1 GiB job may cost at most this much more than 1 KiB


# ---- helper processes: a web server and a printer that drains ----

def serve_web(folder):
    """Serves the files of `folder` over HTTP/1.0, each body by sendfile."""

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            path = os.path.join(folder, os.path.basename(self.path))
            try:
                body = open(path, "rb")
            except OSError:
                self.send_error(404)
                return
            with body:
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(os.fstat(body.fileno()).st_size))
                self.end_headers()
                self.wfile.flush()
                self.connection.sendfile(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


def serve_drain(log_path):
    """Accepts connections and reads them as fast as they come; the size of
    each finished connection is appended to `log_path`."""
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    print(server.getsockname()[1], flush=True)
    lock = threading.Lock()

    def drain(connection):
        buffer = bytearray(4 * MIB)
        total = 0
        with connection:
            while True:
                count = connection.recv_into(buffer)
                if not count:
                    break
                total += count
        with lock, open(log_path, "a") as log:
            log.write("%d\n" % total)

    while True:
        connection, _ = server.accept()
        threading.Thread(target=drain, args=(connection,), daemon=True).start()


def start_helper(*args):
    """Runs this script in a helper mode; returns the process and the port it printed."""
    process = subprocess.Popen([sys.executable, os.path.abspath(__file__), *args], stdout=subprocess.PIPE,
                               stdin=subprocess.DEVNULL)
    return process, int(process.stdout.readline())


# ---- the measurement ----

def write_job(path, data_size, printer_section=b"\x00"):
    """A container whose data section is `data_size` bytes of printer data."""
    block = os.urandom(MIB)
    with open(path, "wb") as f:
        f.write(b"tvj\x02" + struct.pack("<ii", data_size, data_size + len(printer_section)))
        left = data_size
        while left:
            f.write(block[:min(left, len(block))])
            left -= min(left, len(block))
        f.write(printer_section)


class Bench:
    def __init__(self, work):
        self.work = work
        self.jobs = os.path.join(work, "jobs")
        self.tmp = os.path.join(work, "tmp")
        self.download = os.path.join(work, "f")
        self.drain_log = os.path.join(work, "printer.log")
        for folder in (self.jobs, self.tmp, os.path.join(work, "config"), os.path.join(work, "home")):
            os.makedirs(folder)
        open(self.drain_log, "w").close()
        self.helpers = []

    def start(self):
        web, self.web_port = start_helper("--serve-web", self.jobs)
        drain, drain_port = start_helper("--serve-drain", self.drain_log)
        self.helpers += [web, drain]
        self.cupsd = cups.IsolatedCupsd()
        self.cupsd.add_queue(QUEUE, drain_port, default=True)
        self.x = XServer()
        self.env = {k: v for k, v in os.environ.items() if k not in ("TEMP", "TMP", "LPDEST", "PRINTER")}
        self.env.update(self.cupsd.env())
        self.env.update({"DISPLAY": self.x.display, "TMPDIR": self.tmp, "HOME": os.path.join(self.work, "home"),
                         "XDG_CONFIG_HOME": os.path.join(self.work, "config"), "NO_AT_BRIDGE": "1"})

    def stop(self):
        for process in self.helpers:
            process.terminate()
            process.wait()
        if hasattr(self, "cupsd"):
            self.cupsd.stop()
        if hasattr(self, "x"):
            self.x.stop()

    def url(self, name):
        return "http://127.0.0.1:%d/%s" % (self.web_port, name)

    def prepare_command(self):
        """Before every run: no saved file left, the spooler idle, the disk written back."""
        return ("rm -f %s/* %s; while [ -n \"$(lpstat -o)\" ]; do sleep 0.05; done; sync"
                % (self.tmp, self.download))

    def prepare(self):
        subprocess.run(["sh", "-c", self.prepare_command()], env=self.env, check=True)

    def printed_sizes(self):
        with open(self.drain_log) as log:
            return [int(line) for line in log]

    def zelt_command(self, name):
        return "%s tavrilo:%s" % (ZELT, self.url(name))

    def pipeline_command(self, name):
        return "curl -s -o %s %s && lpr -P %s -o raw %s" % (self.download, self.url(name), QUEUE, self.download)

    def check_once(self, name, data_size):
        """One run of each, untimed: both must print the whole job."""
        for command, expected in ((self.zelt_command(name), data_size),
                                  (self.pipeline_command(name), data_size + 13)):
            self.prepare()
            before = len(self.printed_sizes())
            subprocess.run(["sh", "-c", command], env=self.env, check=True, timeout=600)
            self.prepare()
            sizes = self.printed_sizes()[before:]
            if sizes != [expected]:
                raise SystemExit("%r printed %s bytes, not %d" % (command, sizes, expected))

    def time_side_by_side(self, name, rounds):
        report = os.path.join(self.work, "hyperfine.json")
        subprocess.run(
            ["hyperfine", "--runs", "1", "--style", "basic", "-L", "round", ",".join(map(str, range(1, rounds + 1))),
             "--prepare", self.prepare_command(), "--export-json", report,
             self.zelt_command(name) + " # round {round}", self.pipeline_command(name) + " # round {round}"],
            env=self.env, check=True, stdout=subprocess.DEVNULL)
        with open(report) as f:
            results = json.load(f)["results"]
        zelt = [t for r in results if r["command"].startswith(ZELT) for t in r["times"]]
        pipeline = [t for r in results if r["command"].startswith("curl") for t in r["times"]]
        return zelt, pipeline

    def peak_rss_kib(self, name, data_size):
        """zelt's peak RSS for one job, which must print whole."""
        out = os.path.join(self.work, "rss")
        self.prepare()
        before = len(self.printed_sizes())
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", out, ZELT, "tavrilo:" + self.url(name)], env=self.env,
                       check=True, timeout=600)
        self.prepare()
        if self.printed_sizes()[before:] != [data_size]:
            raise SystemExit("zelt did not print the whole %s" % name)
        with open(out) as f:
            return int(f.read().split()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=11, help="timed runs of each command (default 11)")
    parser.add_argument("--size-mib", type=int, default=256, help="the timed job's size (default 256)")
    parser.add_argument("--large-mib", type=int, default=1024, help="the large job for memory (default 1024)")
    parser.add_argument("--serve-web", help=argparse.SUPPRESS)
    parser.add_argument("--serve-drain", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.serve_web:
        return serve_web(args.serve_web)
    if args.serve_drain:
        return serve_drain(args.serve_drain)

    reason = cups.unavailable_reason()
    if reason:
        raise SystemExit("cannot run: " + reason)
    for tool in ("hyperfine", "curl", "lpr", "Xvfb"):
        if not shutil.which(tool):
            raise SystemExit("cannot run: %s is not installed" % tool)
    if not os.access(ZELT, os.X_OK):
        raise SystemExit("cannot run: %s is not built (scripts/build)" % ZELT)

    bench = Bench(tempfile.mkdtemp(prefix="zelt-bench-"))
    try:
        bench.start()
        timed, large, small = "timed.job", "large.job", "small.job"
        # The large job is written only for the memory measurement: writing a
        # GiB just before the timed runs disturbs the first of them.
        write_job(os.path.join(bench.jobs, timed), args.size_mib * MIB)
        write_job(os.path.join(bench.jobs, small), 1024)

        bench.check_once(timed, args.size_mib * MIB)
        zelt_runs, pipeline_runs = bench.time_side_by_side(timed, args.rounds)
        zelt, pipeline = statistics.median(zelt_runs), statistics.median(pipeline_runs)
        ratio = zelt / pipeline
        print("Raw job of %d MiB, %d runs each, alternating (medians; every run in brackets):"
              % (args.size_mib, args.rounds))
        print("  zelt            %.3f s  [%s]" % (zelt, " ".join("%.2f" % t for t in zelt_runs)))
        print("  curl + lpr      %.3f s  [%s]" % (pipeline, " ".join("%.2f" % t for t in pipeline_runs)))
        print("  time ratio      %.2f (goal <= %.2f)" % (ratio, TIME_GOAL))

        write_job(os.path.join(bench.jobs, large), args.large_mib * MIB)
        large_kib = bench.peak_rss_kib(large, args.large_mib * MIB)
        small_kib = bench.peak_rss_kib(small, 1024)
        extra = (large_kib - small_kib) / 1024
        print("Peak RSS of zelt:")
        print("  %d MiB raw job  %.1f MiB" % (args.large_mib, large_kib / 1024))
        print("  1 KiB raw job   %.1f MiB" % (small_kib / 1024))
        print("  difference      %.1f MiB (goal <= %d MiB)" % (extra, RSS_GOAL_MIB))
        return 0 if ratio <= TIME_GOAL and extra <= RSS_GOAL_MIB else 1
    finally:
        bench.stop()
        shutil.rmtree(bench.work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
