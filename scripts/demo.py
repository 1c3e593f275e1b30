"""The main job of zelt, end to end, with nothing outside this machine.

A web server on loopback serves print jobs; zelt is started with their
"tavrilo:" links, as a browser would start it, downloads them and prints:
once to a network printer (a loopback listener standing in for a printer's
raw port) and, when CUPS is installed and this runs as root, through a CUPS
queue of the demo's own whose device is another loopback listener: raw
printer data, then a picture that zelt draws into a one-page PDF, and then a
ZIP group whose entries name the queue each is printed on.
"""
import io
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import cups  # noqa: E402
import loopback  # noqa: E402
from harness import XServer, container  # noqa: E402

ZELT = os.path.join(ROOT, "build", "zelt")
OUTPUT = os.path.join(ROOT, "build", "demo")
LOGO = os.path.join(ROOT, "resources", "logo.png")
SAMPLE = (b"\x1b@Tavrilo for Linux demo\r\n"
          b"Raw printer data, passed through unchanged.\r\n\x0c")


def run_zelt(link, env):
    print("$ zelt '%s'" % link)
    result = subprocess.run([ZELT, link], env=env, timeout=120)
    print("  zelt ended with status %d" % result.returncode)
    return result.returncode


def report(title, received, name, expected=SAMPLE):
    os.makedirs(OUTPUT, exist_ok=True)
    path = os.path.join(OUTPUT, name)
    with open(path, "wb") as f:
        f.write(received)
    print("  %s received %d bytes, saved to %s:" % (title, len(received), path))
    for line in received.decode("latin-1").splitlines():
        print("    | " + "".join(c if c.isprintable() else "." for c in line))
    return received == expected


def print_group(web, cupsd, raw_device, env):
    """A ZIP group for the default queue whose entries name the queue each goes to."""
    entries = {
        "invoice_PRINT_TO_Demo_Raw.txt": b"Invoice 1001, from a ZIP group, on Demo_Raw.\r\n\x0c",
        "label_PRINT_TO_Demo_Labels.txt": b"Label for invoice 1001, from the same group, on Demo_Labels.\r\n\x0c",
    }
    archive = io.BytesIO()
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries.items():
            z.writestr(name, data)
    with loopback.TcpSink() as labels:
        print("\n4. A ZIP group for the default queue whose entries name their queues: %s"
              " (\"Demo_Labels\" prints to the listener on 127.0.0.1:%d)" % (", ".join(entries), labels.port))
        cupsd.add_queue("Demo_Labels", labels.port)
        web.route("/jobs/group", body=container(b"tavPFG:" + archive.getvalue(), b"\x00"))
        raw_jobs = len(raw_device.connections)
        ok = run_zelt("tavrilo:" + web.url("/jobs/group"), {**env, **cupsd.env()}) == 0
        for title, device, count, name, entry in (
                ("Demo_Raw", raw_device, raw_jobs + 1, "group-demo-raw.prn", "invoice_PRINT_TO_Demo_Raw.txt"),
                ("Demo_Labels", labels, 1, "group-demo-labels.prn", "label_PRINT_TO_Demo_Labels.txt")):
            if device.wait_for_connections(count, timeout=60):
                ok &= report("The device of " + title, device.connections[-1], name, entries[entry])
            else:
                ok = False
                print("  The device of %s received nothing." % title)
    return ok


def report_pdf(title, received, name):
    os.makedirs(OUTPUT, exist_ok=True)
    path = os.path.join(OUTPUT, name)
    with open(path, "wb") as f:
        f.write(received)
    print("  %s received %d bytes, saved to %s" % (title, len(received), path))
    if not received.startswith(b"%PDF-"):
        print("  That is no PDF.")
        return False
    if not shutil.which("pdfinfo"):
        return True
    info = subprocess.run(["pdfinfo", path], capture_output=True, text=True).stdout
    images = subprocess.run(["pdfimages", "-list", path], capture_output=True, text=True).stdout
    for line in info.splitlines():
        if line.startswith(("Pages:", "Page size:", "Title:", "Producer:")):
            print("    | " + line)
    for line in images.splitlines():
        print("    | " + line)
    return "Pages:           1" in info and len(images.splitlines()) == 3


def main():
    x = XServer(shared=True)
    work = tempfile.mkdtemp(prefix="zelt-demo-")
    env = dict(os.environ, DISPLAY=x.display, TMPDIR=os.path.join(work, "tmp"),
               XDG_CONFIG_HOME=os.path.join(work, "config"))
    # zelt takes TEMP and TMP before TMPDIR: the demo's folder must win.
    env.pop("TEMP", None)
    env.pop("TMP", None)
    os.makedirs(env["TMPDIR"])
    os.makedirs(env["XDG_CONFIG_HOME"])
    ok = True
    try:
        with loopback.HttpServer() as web, loopback.TcpSink() as printer:
            print("\n1. A job for a network printer (the listener on 127.0.0.1:%d)" % printer.port)
            web.route("/jobs/network", body=container(SAMPLE, b"\x04|127.0.0.1|%d" % printer.port))
            ok &= run_zelt("tavrilo:" + web.url("/jobs/network"), env) == 0
            if printer.wait_for_connections(1):
                ok &= report("The network printer", printer.connections[0], "network-printer.prn")
            else:
                ok = False
                print("  The network printer received nothing.")

            reason = cups.unavailable_reason()
            if reason:
                print("\n2. The CUPS queue is skipped: %s" % reason)
            else:
                with loopback.TcpSink() as device, cups.IsolatedCupsd() as cupsd:
                    print("\n2. A job for the CUPS queue \"Demo_Raw\" (device: the listener on 127.0.0.1:%d)"
                          % device.port)
                    cupsd.add_queue("Demo_Raw", device.port, default=True)
                    web.route("/jobs/cups", body=container(SAMPLE, b"\x01Demo_Raw"))
                    ok &= run_zelt("tavrilo:" + web.url("/jobs/cups"), {**env, **cupsd.env()}) == 0
                    saved = sorted(os.listdir(env["TMPDIR"]))
                    print("  zelt saved the job as %s and handed it to lpr"
                          % ", ".join(os.path.join(env["TMPDIR"], s) for s in saved))
                    if device.wait_for_connections(1, timeout=60):
                        ok &= report("The CUPS queue's device", device.connections[0], "cups-queue.prn")
                    else:
                        ok = False
                        print("  The CUPS queue's device received nothing.")

                    print("\n3. A picture for the same queue: the program's logo as a single-file job")
                    with open(LOGO, "rb") as f:
                        web.route("/jobs/picture", body=container(b"tavPF:tavrilo-logo.png|" + f.read(),
                                                                  b"\x01Demo_Raw"))
                    ok &= run_zelt("tavrilo:" + web.url("/jobs/picture"), {**env, **cupsd.env()}) == 0
                    if device.wait_for_connections(2, timeout=60):
                        ok &= report_pdf("The CUPS queue's device", device.connections[1], "picture-job.pdf")
                    else:
                        ok = False
                        print("  The CUPS queue's device received no picture job.")
                    ok &= print_group(web, cupsd, device, env)
    finally:
        x.stop()
    print("\nThe demo %s." % ("succeeded" if ok else "FAILED"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
