"""The installed program as a desktop and a browser meet it: `cmake --install`
of the built tree, its desktop entry, and a tavrilo: link opened through GIO
that ends as a print job on a private cupsd."""
import configparser
import os
import shutil
import subprocess
import tempfile
import time
import unittest

import cups
import loopback
from harness import container, ZeltTestCase, ZELT

SOURCE_DIR = os.environ.get("ZELT_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..")
BUILD_DIR = os.environ.get("ZELT_BUILD_DIR") or os.path.dirname(os.path.abspath(ZELT))
CMAKE = os.environ.get("ZELT_CMAKE") or "cmake"

RAW = b"\x1b@INSTALLED \x00\xff\r\n\x0c"


def install(prefix, destdir=None):
    """Installs the built tree under `prefix` (below `destdir` when given)."""
    env = dict(os.environ)
    env.pop("DESTDIR", None)
    if destdir:
        env["DESTDIR"] = destdir
    result = subprocess.run([CMAKE, "--install", BUILD_DIR, "--prefix", prefix], env=env,
                            capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError("cmake --install failed:\n" + result.stdout + result.stderr)


def read_desktop_entry(path):
    parser = configparser.ConfigParser(interpolation=None, delimiters=("=",))
    parser.optionxform = str  # keys are case-sensitive
    with open(path, encoding="utf-8") as f:
        parser.read_file(f)
    return dict(parser["Desktop Entry"])


class InstallRulesTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="zelt-install-")
        self.addCleanup(shutil.rmtree, self.work, True)

    def configured_prefix(self, *options):
        build = tempfile.mkdtemp(prefix="build-", dir=self.work)
        subprocess.run([CMAKE, "-S", SOURCE_DIR, "-B", build, "-DBUILD_TESTING=OFF", *options],
                       check=True, capture_output=True)
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith("CMAKE_INSTALL_PREFIX:"):
                    return line.split("=", 1)[1].strip()
        self.fail("no install prefix in the cache")

    def test_the_prefix_is_usr_unless_one_is_given(self):
        # The handler registration names /usr/bin/zelt.
        self.assertEqual(self.configured_prefix(), "/usr")
        self.assertEqual(self.configured_prefix("-DCMAKE_INSTALL_PREFIX=/opt/zelt"), "/opt/zelt")

    def test_destdir_stages_the_program_and_an_entry_that_names_it_where_it_will_live(self):
        stage = os.path.join(self.work, "stage")
        install("/usr", destdir=stage)
        program = os.path.join(stage, "usr", "bin", "zelt")
        self.assertTrue(os.path.isfile(program) and os.access(program, os.X_OK))
        entry = os.path.join(stage, "usr", "share", "applications", "zelt.desktop")
        self.assertEqual(read_desktop_entry(entry), {
            "Type": "Application",
            "Name": "Tavrilo for Linux",
            "Exec": "/usr/bin/zelt %U",
            "NoDisplay": "true",
            "MimeType": "x-scheme-handler/tavrilo;",
        })
        self.assertEqual(sorted(os.listdir(stage)), ["usr"])

    def test_the_entry_is_valid_whatever_characters_the_prefix_holds(self):
        if shutil.which("desktop-file-validate") is None:
            self.skipTest("desktop-file-validate is not installed")
        for name in ("plain", "a blank", "it's $HOME \"quoted\" 100%"):
            with self.subTest(prefix=name):
                prefix = os.path.join(self.work, name)
                install(prefix)
                entry = os.path.join(prefix, "share", "applications", "zelt.desktop")
                result = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
                self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))


def _running(program):
    """Ids of the processes that run `program` (found by their executable)."""
    pids = []
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                if os.readlink("/proc/%s/exe" % pid) == program:
                    pids.append(int(pid))
            except OSError:
                pass
    return pids


class BrowserLinkTest(ZeltTestCase):
    """gio open of a tavrilo: link, as a browser hands it to the desktop."""

    @classmethod
    def setUpClass(cls):
        reason = cups.unavailable_reason()
        for tool in ("gio", "update-desktop-database"):
            if reason is None and shutil.which(tool) is None:
                reason = tool + " is not installed"
        if reason:
            raise unittest.SkipTest(reason)
        super().setUpClass()
        cls.cupsd = cups.IsolatedCupsd()
        cls.addClassCleanup(cls.cupsd.stop)
        cls.printer = cups._RecordingListener()
        cls.addClassCleanup(cls.printer.stop)
        cls.cupsd.add_queue("Office", cls.printer.port, default=True)
        cls.root = tempfile.mkdtemp(prefix="zelt-prefix-")
        cls.addClassCleanup(shutil.rmtree, cls.root, True)
        # A blank and shell characters in the prefix: the entry's Exec must
        # still name the program as one argument.
        cls.prefix = os.path.join(cls.root, "it's a $prefix")
        install(cls.prefix)
        cls.program = os.path.join(cls.prefix, "bin", "zelt")
        applications = os.path.join(cls.prefix, "share", "applications")
        subprocess.run(["update-desktop-database", applications], check=True, capture_output=True)

    def setUp(self):
        super().setUp()
        self.addCleanup(self.end_launched_programs)
        self.web = loopback.HttpServer()
        self.web.start()
        self.addCleanup(self.web.stop)
        self.env.update(self.cupsd.env())
        # Only the installed entry may answer for the scheme: no data or
        # configuration folder of the machine or its user is read, and no
        # session bus is asked.
        self.env.update({
            "XDG_DATA_DIRS": os.path.join(self.prefix, "share"),
            "XDG_DATA_HOME": os.path.join(self.work, "data"),
            "XDG_CONFIG_DIRS": os.path.join(self.work, "xdg"),
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(self.work, "no-bus"),
        })

    def end_launched_programs(self):
        """Waits for the programs that GIO started to end by themselves; ends
        any that is still running after that and fails the test."""
        deadline = time.time() + 30
        while _running(self.program) and time.time() < deadline:
            time.sleep(0.1)
        left = _running(self.program)
        for pid in left:
            os.kill(pid, 9)
        self.assertEqual(left, [], "the launched zelt did not end")

    def test_gio_open_of_a_link_prints_the_job_on_the_default_queue(self):
        self.web.route("/jobs/7", body=container(RAW, b"\x00"))
        before = len(self.printer.jobs())
        log_path = os.path.join(self.work, "gio.log")
        with open(log_path, "wb") as log:
            # The handler is started detached and inherits these descriptors:
            # a file, so that nothing waits for it to close a pipe.
            code = subprocess.run(["gio", "open", "tavrilo:" + self.web.url("/jobs/7")], env=self.env,
                                  stdin=subprocess.DEVNULL, stdout=log, stderr=log, timeout=60).returncode
        with open(log_path, errors="replace") as log:
            self.assertEqual(code, 0, log.read())
        self.assertEqual(self.printer.wait_for_jobs(before + 1, timeout=60)[before], RAW)
        self.assertEqual(len(self.web.requests), 1)


if __name__ == "__main__":
    unittest.main()
