#!/usr/bin/env python3
"""A 24-megapixel JPEG printed as a single-file job, side by side with the
pipeline a user could script for the same result:

    zelt "tavrilo:URL-of-the-job"
    curl -o f.jpg URL-of-the-picture && img2pdf f.jpg -o f.pdf && lp -d QUEUE f.pdf

Both fetch from one web server on loopback and submit to one raw queue of a
private cupsd (as root), whose device is a listener that counts what arrives.
hyperfine times the two in rounds that alternate which goes first. Prints the
median wall time of each, their ratio (goal: at most 1.2) and the size of the
PDF that zelt submitted against the JPEG's (goal: at most 1.02).

    bench/single_file_jpeg.py [--rounds N] [--runs-per-round N]
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import cups  # noqa: E402
import loopback  # noqa: E402
import pictures  # noqa: E402
from harness import XServer, container  # noqa: E402

ZELT = os.environ.get("ZELT_BINARY") or os.path.join(ROOT, "build", "zelt")
WIDTH, HEIGHT = 6000, 4000
QUEUE = "Bench"


class CountingPrinter(cups._RecordingListener):
    """A printer's raw port on loopback: keeps only the size of each job, and
    the bytes of the job it is asked to keep."""

    def __init__(self):
        self.kept = None
        self.keep_next = False
        super().__init__()

    def _record(self, data):
        if self.keep_next:
            self.kept = data
        return len(data)


def photo_like_jpeg(path):
    """A 6000 x 4000 JPEG with the grain of a photograph, made once and kept."""
    if os.path.exists(path):
        with open(path, "rb") as f:
            return f.read()
    print("Making a %d x %d JPEG (once; kept in %s) ..." % (WIDTH, HEIGHT, path), flush=True)
    rows = []
    for y in range(HEIGHT):
        # A gradient with fine noise on it: random bytes folded into a narrow
        # band whose level follows the row.
        base = 40 + 160 * y // HEIGHT
        table = bytes(base + (i % 48) for i in range(256))
        rows.append(b"\x00" + os.urandom(WIDTH * 3).translate(table))
    source = pictures._png_from_rows(WIDTH, HEIGHT, b"".join(rows))
    data = pictures.jpeg(WIDTH, HEIGHT, png_bytes=source, quality=90)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    return data


def peak_rss_kib(command, env):
    result = subprocess.run(["/usr/bin/time", "-f", "%M", "sh", "-c", command], env=env, capture_output=True,
                            text=True, check=True)
    return int(result.stderr.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=4, help="rounds of hyperfine, alternating the order")
    parser.add_argument("--runs-per-round", type=int, default=3)
    args = parser.parse_args()
    reason = cups.unavailable_reason()
    if reason:
        sys.exit("cannot run: " + reason)
    for tool in ("hyperfine", "curl", "img2pdf", "lp", "pdfimages", "Xvfb"):
        if not shutil.which(tool):
            sys.exit("cannot run: %s is not installed (scripts/setup installs it)" % tool)

    jpeg = photo_like_jpeg(os.path.join(ROOT, "build", "bench", "photo-24mp.jpg"))
    work = tempfile.mkdtemp(prefix="zelt-bench-")
    x = XServer()
    printer = CountingPrinter()
    cupsd = cups.IsolatedCupsd()
    web = loopback.HttpServer()
    web.start()
    try:
        cupsd.add_queue(QUEUE, printer.port, default=True)
        web.route("/job", body=container(b"tavPF:photo.jpg|" + jpeg, b"\x01" + QUEUE.encode()))
        web.route("/photo.jpg", body=jpeg)
        env = dict(os.environ, DISPLAY=x.display, HOME=work, TMPDIR=os.path.join(work, "tmp"),
                   XDG_CONFIG_HOME=os.path.join(work, "config"), NO_AT_BRIDGE="1", **cupsd.env())
        for name in ("TEMP", "TMP", "LPDEST", "PRINTER"):
            env.pop(name, None)
        os.makedirs(env["TMPDIR"])
        os.makedirs(env["XDG_CONFIG_HOME"])
        zelt = "%s 'tavrilo:%s'" % (ZELT, web.url("/job"))
        pipeline = ("cd %s && curl -s -o f.jpg %s && img2pdf f.jpg -o f.pdf && lp -d %s f.pdf >/dev/null"
                    % (work, web.url("/photo.jpg"), QUEUE))

        # One run of each alone: what zelt submits, checked and measured.
        printer.keep_next = True
        subprocess.run(["sh", "-c", zelt], env=env, check=True)
        printer.wait_for_jobs(1, timeout=120)
        printer.keep_next = False
        submitted = printer.kept
        with pictures.Pdf(submitted) as pdf:
            if pdf.pages() != 1 or list(pdf.image_files().values()) != [jpeg]:
                sys.exit("zelt's PDF does not hold the JPEG unchanged on one page")
        zelt_rss = peak_rss_kib(zelt, env)
        pipeline_rss = peak_rss_kib(pipeline, env)
        printer.wait_for_jobs(3, timeout=120)
        img2pdf_size = os.path.getsize(os.path.join(work, "f.pdf"))

        # Each run starts with the queue idle, so neither pays for the other's job.
        idle = "while [ -n \"$(lpstat -o %s)\" ]; do sleep 0.05; done; rm -f %s/tmp/*" % (QUEUE, work)
        times = {"zelt": [], "pipeline": []}
        commands = [("zelt", zelt), ("pipeline", pipeline)]
        for round_number in range(args.rounds):
            order = commands if round_number % 2 == 0 else commands[::-1]
            export = os.path.join(work, "round-%d.json" % round_number)
            hyperfine = ["hyperfine", "--style", "basic", "--warmup", "1", "--runs", str(args.runs_per_round),
                         "--prepare", idle, "--export-json", export]
            for name, command in order:
                hyperfine += ["--command-name", name, command]
            subprocess.run(hyperfine, env=env, check=True)
            with open(export) as f:
                for result in json.load(f)["results"]:
                    times[result["command"]] += result["times"]

        zelt_time = statistics.median(times["zelt"])
        pipeline_time = statistics.median(times["pipeline"])
        print()
        print("JPEG: %d x %d pixels, %d bytes" % (WIDTH, HEIGHT, len(jpeg)))
        print("wall time, median of %d runs each: zelt %.3f s, pipeline %.3f s" %
              (len(times["zelt"]), zelt_time, pipeline_time))
        print("wall-time ratio zelt / pipeline: %.3f (goal <= 1.2)" % (zelt_time / pipeline_time))
        print("PDF size: zelt %d bytes, img2pdf %d bytes" % (len(submitted), img2pdf_size))
        print("submitted PDF / JPEG size ratio: %.4f (goal <= 1.02)" % (len(submitted) / len(jpeg)))
        print("peak RSS: zelt %d KiB, pipeline (largest process) %d KiB" % (zelt_rss, pipeline_rss))
    finally:
        web.stop()
        cupsd.stop()
        printer.stop()
        x.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
