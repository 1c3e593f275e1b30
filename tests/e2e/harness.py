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

import cups
import loopback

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
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
             # Without it the server resets whenever its last client leaves,
             # and a program connecting just then finds no display.
             "-noreset"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            self.display = ":" + f.readline().strip()

    def stop(self):
        if self.process:
            self.process.terminate()
            self.process.wait()
            self.process = None


class MapWatcher:
    """Records every window that is mapped on the display (xev on the root window)."""

    MAPPED = re.compile(r"MapNotify event.*?event 0x[0-9a-f]+, window (0x[0-9a-f]+)", re.S)

    def __init__(self, display, timeout=10):
        self.display = display
        self.log = tempfile.NamedTemporaryFile(prefix="xev-", delete=False)
        # Line-buffered, so that every event is in the log when it is read.
        self.process = subprocess.Popen(
            ["stdbuf", "-oL", "xev", "-display", display, "-root", "-event", "substructure"],
            stdout=self.log, stderr=subprocess.DEVNULL)
        self.start = self._wait_until_watching(timeout)

    def _wait_until_watching(self, timeout):
        """Maps probe windows until the watcher reports one (it sees nothing
        before it has started); returns where the log's own events begin."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            probe = subprocess.Popen(["xev", "-display", self.display, "-name", "zelt-map-probe"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                seen_by = time.time() + 1
                while time.time() < seen_by:
                    text = self._text()
                    if self.MAPPED.search(text):
                        return len(text)
                    time.sleep(0.05)
            finally:
                probe.terminate()
                probe.wait()
        raise RuntimeError("xev did not start watching the display")

    def _text(self):
        with open(self.log.name, errors="replace") as f:
            return f.read()

    def mapped_windows(self):
        self.process.terminate()
        self.process.wait()
        text = self._text()[self.start:]
        os.unlink(self.log.name)
        return self.MAPPED.findall(text)


def container(data, printer_section):
    """A print job as the web server writes it."""
    return (b"tvj\x02" + struct.pack("<ii", len(data), len(data) + len(printer_section))
            + data + printer_section)


class ZeltTestCase(unittest.TestCase):
    """Base class: one X server per test module, a fresh config and temp folder per test."""

    @classmethod
    def setUpClass(cls):
        cls.x = XServer()
        # A class cleanup, not tearDownClass: it also runs when a subclass's
        # setUpClass fails or skips after this one has started the server.
        cls.addClassCleanup(cls.x.stop)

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

    def wait_for_window(self, name, process, timeout=60):
        """Id of the first window whose title is exactly `name`, shown by `process`."""
        deadline = time.time() + timeout
        pattern = "^" + re.escape(name) + "$"
        while time.time() < deadline:
            out = self.xdotool("search", "--onlyvisible", "--name", pattern)
            ids = out.stdout.split()
            if ids:
                return ids[0]
            if process.poll() is not None:
                break
            time.sleep(0.1)
        if process.poll() is None:
            self.fail("no window named %r appeared; zelt is still running:\n%s" % (name, _backtrace(process)))
        code, _, err = self.finish(process, timeout=1)
        self.fail("no window named %r appeared; zelt ended with %s, stderr: %s" % (name, code, err))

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


class CupsTestCase(ZeltTestCase):
    """Base class: a private cupsd per test class whose raw queues send to
    loopback listeners (in `queues`, by name), and per test a web server on
    loopback that serves the job."""

    QUEUES = ()  # names of the queues; the first is the default

    @classmethod
    def setUpClass(cls):
        reason = cups.unavailable_reason()
        if reason:
            raise unittest.SkipTest(reason)
        super().setUpClass()
        # Each service is released by its own class cleanup, which runs also
        # when a later step of this set-up fails.
        cls.cupsd = cups.IsolatedCupsd()
        cls.addClassCleanup(cls.cupsd.stop)
        cls.queues = {}
        for name in cls.QUEUES:
            cls.queues[name] = cups._RecordingListener()
            cls.addClassCleanup(cls.queues[name].stop)
            cls.cupsd.add_queue(name, cls.queues[name].port, default=(name == cls.QUEUES[0]))

    def setUp(self):
        super().setUp()
        self.env.update(self.cupsd.env())
        self.web = loopback.HttpServer()
        self.web.start()
        self.addCleanup(self.web.stop)

    def print_job(self, data, printer_section=b"\x00", env=None):
        """Starts zelt on a link to a job of `data` for `printer_section`."""
        self.web.route("/job", body=container(data, printer_section))
        return self.start("tavrilo:" + self.web.url("/job"), env=env)


def _backtrace(process):
    """Where a process is, for the failure message of a test that waited for it."""
    if not shutil.which("gdb"):
        return "(no gdb to show where)"
    out = subprocess.run(["gdb", "-p", str(process.pid), "-batch", "-ex", "thread apply all bt"],
                         capture_output=True, text=True, timeout=60)
    return "\n".join(line for line in out.stdout.splitlines() if line.startswith(("#", "Thread")))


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
