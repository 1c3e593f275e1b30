"""Runs the real zelt binary on a real X server and works its message boxes."""
import contextlib
import os
import re
import shutil
import struct
import subprocess
import tempfile
import time
import unittest

ZELT = os.environ.get("ZELT_BINARY") or os.path.join(
    os.path.dirname(__file__), "..", "..", "build", "zelt")


def _display_works(display):
    if not display:
        return False
    return subprocess.run(["xdpyinfo", "-display", display], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


class XServer:
    """A private Xvfb, or with shared=True $DISPLAY when it works. Tests take a
    private one: on a shared display the windows and key presses of tests that
    run at the same time would mix."""

    def __init__(self, shared=False):
        self.process = None
        self.display = os.environ.get("DISPLAY")
        if shared and _display_works(self.display):
            return
        read_fd, write_fd = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            self.display = ":" + f.readline().strip()

    def stop(self):
        if self.process:
            self.process.terminate()
            self.process.wait()


class MapWatcher:
    """Records every window that is mapped on the display (xev on the root window)."""

    def __init__(self, display):
        self.display = display
        self.log = tempfile.NamedTemporaryFile(prefix="xev-", delete=False)
        self.process = subprocess.Popen(
            ["xev", "-display", display, "-root", "-event", "substructure"],
            stdout=self.log, stderr=subprocess.DEVNULL)
        time.sleep(0.3)  # xev has selected its events once it has started

    def mapped_windows(self):
        self.process.terminate()
        self.process.wait()
        with open(self.log.name, errors="replace") as f:
            text = f.read()
        os.unlink(self.log.name)
        return re.findall(r"MapNotify event.*?window (0x[0-9a-f]+)", text, re.S)


def container(data, printer_section):
    """A print job as the web server writes it."""
    return (b"tvj\x02" + struct.pack("<ii", len(data), len(data) + len(printer_section))
            + data + printer_section)


class ZeltTestCase(unittest.TestCase):
    """Base class: one X server per test module, a fresh config and temp folder per test."""

    @classmethod
    def setUpClass(cls):
        cls.x = XServer()

    @classmethod
    def tearDownClass(cls):
        cls.x.stop()

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="zelt-e2e-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.work,
            "DISPLAY": self.x.display,
            "XDG_CONFIG_HOME": os.path.join(self.work, "config"),
            "TMPDIR": os.path.join(self.work, "tmp"),
            "LANG": "C.UTF-8",
            "NO_AT_BRIDGE": "1",
        }
        os.makedirs(self.env["TMPDIR"])
        os.makedirs(self.env["XDG_CONFIG_HOME"])

    def start(self, *args, env=None):
        process = subprocess.Popen([ZELT, *args], env=env or self.env, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        self.addCleanup(_reap, process)
        return process

    def xdotool(self, *args, timeout=20):
        return subprocess.run(["xdotool", *args], env={**os.environ, "DISPLAY": self.x.display},
                              capture_output=True, text=True, timeout=timeout)

    def wait_for_window(self, name, timeout=20):
        """Id of the first window whose title is exactly `name`."""
        deadline = time.time() + timeout
        pattern = "^" + re.escape(name) + "$"
        while time.time() < deadline:
            out = self.xdotool("search", "--onlyvisible", "--name", pattern)
            ids = out.stdout.split()
            if ids:
                return ids[0]
            time.sleep(0.1)
        self.fail("no window named %r appeared" % name)

    def press_ok(self, window_id):
        self.xdotool("windowfocus", "--sync", window_id, "key", "Return")

    def press_escape(self, window_id):
        self.xdotool("windowfocus", "--sync", window_id, "key", "Escape")

    def finish(self, process, timeout=30):
        try:
            out, err = process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            out, err = process.communicate()
            self.fail("zelt did not end; stderr: %s" % err.decode(errors="replace"))
        return process.returncode, out.decode(errors="replace"), err.decode(errors="replace")


def _reap(process):
    if process.poll() is None:
        process.kill()
    process.communicate()


def write_stub(folder, name, script):
    """An executable stub tool in `folder`."""
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + script)
    os.chmod(path, 0o755)
    return path
