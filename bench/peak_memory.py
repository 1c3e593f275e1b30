#!/usr/bin/env python3
"""Peak memory of zelt for jobs that cost little to send and could cost much
to hold, side by side in one run:

- a small job: 1 KiB of raw printer data for the default printer;
- a printer section of 256 MiB (kind 7, so nothing is printed);
- a single file `rle.bmp`: 60 bytes of 8-bit RLE BMP declaring 16384 x 16384
  pixels of one colour;
- a group (ZIP of about 1 MB) whose entry `pad.png` is a 20 x 10 PNG followed
  by 1 GiB of zeros, deflated.

Each job is served from loopback and runs `zelt tavrilo:URL` under
/usr/bin/time -f %M. Printing goes to a raw queue of a private cupsd (root)
whose device is a loopback listener that keeps only the size of each job, so nothing
reaches a real printer. A box that a run shows is answered with Return on the
private Xvfb, so a refused job ends too. With --baseline (a second zelt, for
instance one built from an older commit) a second column and the ratio of
the two are printed.

    bench/peak_memory.py [--baseline PATH-TO-ANOTHER-ZELT]
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import cups  # noqa: E402  (the private cupsd of the end-to-end tests)
import loopback  # noqa: E402
import pictures  # noqa: E402
from harness import XServer, container  # noqa: E402

ZELT = os.environ.get("ZELT_BINARY") or os.path.join(ROOT, "build", "zelt")
QUEUE = "Bench"
MIB = 1024 * 1024
RUN_TIMEOUT = 900


class SizePrinter(cups._RecordingListener):
    """A printer's raw port on loopback: keeps only the size of each job."""

    def _record(self, data):
        return len(data)


def rle_bmp(width, height):
    """8-bit RLE: one colour in the table, and "end of bitmap" at once."""
    pixels = b"\x00\x01"
    offset = 14 + 40 + 4
    return (b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset)
            + struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 1, len(pixels), 2835, 2835, 1, 0)
            + struct.pack("<I", 0x00ff0000) + pixels)


def padded_png_group(path):
    """The ZIP with pad.png, made once and kept (deflating a GiB takes a while)."""
    if not os.path.exists(path):
        print("Making the padded PNG group (once; kept in %s) ..." % path, flush=True)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        zeros = bytes(MIB)
        with zipfile.ZipFile(path + ".part", "w", zipfile.ZIP_DEFLATED) as archive:
            info = zipfile.ZipInfo("pad.png")
            info.compress_type = zipfile.ZIP_DEFLATED
            with archive.open(info, "w", force_zip64=True) as entry:
                entry.write(pictures.flat_png(20, 10, (0, 0, 0)))
                for _ in range(1024):
                    entry.write(zeros)
        os.rename(path + ".part", path)
    with open(path, "rb") as f:
        return f.read()


def answer_boxes(display, process):
    """Presses Return on every box the run shows until it ends; the number of
    boxes answered."""
    env = dict(os.environ, DISPLAY=display)
    answered = set()
    deadline = time.time() + RUN_TIMEOUT
    while process.poll() is None and time.time() < deadline:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."], env=env,
                               capture_output=True, text=True).stdout.split()
        for window in found:
            subprocess.run(["xdotool", "windowfocus", "--sync", window, "key", "Return"], env=env,
                           capture_output=True, timeout=20)
            answered.add(window)
        time.sleep(0.2)
    if process.poll() is None:
        process.kill()
        process.wait()
        raise SystemExit("a run did not end within %d s" % RUN_TIMEOUT)
    return len(answered)


class Run:
    def __init__(self, rss_kib, boxes, printed):
        self.rss_kib = rss_kib
        self.boxes = boxes
        self.printed = printed

    def outcome(self):
        parts = []
        if self.printed:
            parts.append("printed %s bytes" % "+".join(str(size) for size in self.printed))
        if self.boxes:
            parts.append("%d box%s" % (self.boxes, "es" if self.boxes > 1 else ""))
        return ", ".join(parts) or "nothing printed, no box"


def peak_rss(zelt, url, env, display, printer, work):
    out = os.path.join(work, "rss")
    before = len(printer.jobs())
    process = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", out, zelt, "tavrilo:" + url], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    boxes = answer_boxes(display, process)
    # What the run submitted reaches the listener once CUPS has sent it.
    subprocess.run(["sh", "-c", "while [ -n \"$(lpstat -o)\" ]; do sleep 0.1; done"], env=env, timeout=RUN_TIMEOUT)
    time.sleep(0.5)
    with open(out) as f:
        rss = int(f.read().split()[-1])
    for name in os.listdir(env["TMPDIR"]):
        path = os.path.join(env["TMPDIR"], name)
        shutil.rmtree(path, ignore_errors=True) if os.path.isdir(path) else os.unlink(path)
    return Run(rss, boxes, printer.jobs()[before:])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--baseline", help="a second zelt binary, measured in a second column")
    args = parser.parse_args()
    reason = cups.unavailable_reason()
    if reason:
        sys.exit("cannot run: " + reason)
    for tool in ("Xvfb", "xdotool", "lpstat"):
        if not shutil.which(tool):
            sys.exit("cannot run: %s is not installed (scripts/setup installs it)" % tool)
    binaries = [("zelt", ZELT)] + ([("baseline", args.baseline)] if args.baseline else [])
    for _, binary in binaries:
        if not os.access(binary, os.X_OK):
            sys.exit("cannot run: %s is not built (scripts/build)" % binary)

    group = padded_png_group(os.path.join(ROOT, "build", "bench", "padded-png-group.zip"))
    jobs = [
        ("small job (1 KiB raw)", container(os.urandom(1024), b"\x00")),
        ("printer section of 256 MiB (kind 7)", container(b"raw", b"\x07" + bytes(256 * MIB))),
        ("60-byte BMP declaring 16384 x 16384", container(b"tavPF:rle.bmp|" + rle_bmp(16384, 16384), b"\x00")),
        ("group: pad.png + 1 GiB of zeros (%d KB ZIP)" % (len(group) // 1000), container(b"tavPFG:" + group, b"\x00")),
    ]

    work = tempfile.mkdtemp(prefix="zelt-bench-")
    x = XServer()
    printer = SizePrinter()
    cupsd = cups.IsolatedCupsd()
    web = loopback.HttpServer()
    web.start()
    try:
        cupsd.add_queue(QUEUE, printer.port, default=True)
        env = dict(os.environ, DISPLAY=x.display, HOME=work, TMPDIR=os.path.join(work, "tmp"),
                   XDG_CONFIG_HOME=os.path.join(work, "config"), NO_AT_BRIDGE="1", **cupsd.env())
        for name in ("TEMP", "TMP", "LPDEST", "PRINTER"):
            env.pop(name, None)
        os.makedirs(env["TMPDIR"])
        os.makedirs(env["XDG_CONFIG_HOME"])
        # A first run of each binary fills the caches of the libraries it
        # loads (fonts, picture readers), which would otherwise count for
        # the first job measured.
        web.route("/warm-up", body=jobs[0][1])
        for _, binary in binaries:
            peak_rss(binary, web.url("/warm-up"), env, x.display, printer, work)
        results = []
        for number, (title, body) in enumerate(jobs):
            web.route("/job%d" % number, body=body)
            row = [peak_rss(binary, web.url("/job%d" % number), env, x.display, printer, work)
                   for _, binary in binaries]
            results.append((title, row))

        print()
        print("Peak RSS (/usr/bin/time -f %%M), MiB: %s" % ", ".join("%s = %s" % pair for pair in binaries))
        header = "%-46s" % "job" + "".join("%12s" % name for name, _ in binaries)
        if len(binaries) == 2:
            header += "%10s" % "ratio"
        print(header)
        for title, row in results:
            line = "%-46s" % title + "".join("%12.1f" % (run.rss_kib / 1024) for run in row)
            if len(row) == 2:
                line += "%10.2f" % (row[0].rss_kib / row[1].rss_kib)
            print(line)
        print()
        print("What each run did:")
        for title, row in results:
            print("  %s: %s" % (title, "; ".join("%s %s" % (name, run.outcome())
                                                 for (name, _), run in zip(binaries, row))))
    finally:
        web.stop()
        cupsd.stop()
        printer.stop()
        x.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
