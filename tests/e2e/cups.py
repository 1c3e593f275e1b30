"""A private cupsd on loopback for tests, and a listener that plays a printer.

The scheduler gets its own configuration, spool, cache and log folders under a
temporary folder and its own 127.0.0.1 port; clients reach it only through
CUPS_SERVER (see env()), so the machine's print system is never touched.

From Python:

    cupsd = IsolatedCupsd()                 # started and answering
    printer = _RecordingListener()          # a loopback "printer"
    cupsd.add_queue("Office", printer.port, default=True)
    subprocess.run(["lpr", "-P", "Office", "-o", "raw", path], env={**os.environ, **cupsd.env()})
    data = printer.wait_for_jobs(1)[0]      # the bytes of the first connection
    cupsd.stop(); printer.stop()

From any other language, as a child process that serves until its standard
input is closed or it is killed:

    python3 cups.py [--queue NAME:DEVICE_PORT]... [--default NAME]

prints one JSON line, {"port": P, "server": "127.0.0.1:P", "folder": DIR},
once the scheduler answers and the queues exist, or {"error": TEXT} and ends
with status 2 when it cannot run (not root, no cupsd).
"""
import argparse
import ctypes
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

CUPSD = "/usr/sbin/cupsd"

_CUPSD_CONF = """\
Listen 127.0.0.1:{port}
LogLevel warn
Browsing Off
BrowseLocalProtocols none
DefaultAuthType None
WebInterface No
MaxJobs 100
PreserveJobFiles No
PreserveJobHistory No
<Location />
  Order allow,deny
  Allow all
</Location>
<Location /admin>
  Order allow,deny
  Allow all
</Location>
# Without a policy that lets everything through, lpadmin is refused as
# unauthorized: the private scheduler has no local certificate to offer.
<Policy default>
  JobPrivateAccess default
  JobPrivateValues default
  SubscriptionPrivateAccess default
  SubscriptionPrivateValues default
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
"""

_CUPS_FILES_CONF = """\
ServerRoot {root}/etc
RequestRoot {root}/spool
TempDir {root}/tmp
CacheDir {root}/cache
StateDir {root}/state
ErrorLog {root}/log/error_log
AccessLog {root}/log/access_log
PageLog {root}/log/page_log
ServerBin /usr/lib/cups
DataDir /usr/share/cups
"""

_FOLDERS = ("etc", "spool", "tmp", "cache", "state", "log")


def unavailable_reason():
    """Why a private cupsd cannot run here, or None when it can."""
    if os.geteuid() != 0:
        return "a private cupsd must be started as root"
    if not os.access(CUPSD, os.X_OK):
        return CUPSD + " is not installed"
    for tool in ("lpadmin", "lpstat"):
        if shutil.which(tool) is None:
            return tool + " is not installed"
    return None


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _listens(pid, port):
    """Whether the process holds the listening socket of 127.0.0.1:port.

    Something else might answer on the port (a process that took it first);
    only a socket that belongs to our cupsd counts.
    """
    local = "0100007F:%04X" % port
    inodes = set()
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            if fields[1] == local and fields[3] == "0A":  # 0A: listening
                inodes.add("socket:[%s]" % fields[9])
    try:
        descriptors = os.listdir("/proc/%d/fd" % pid)
    except FileNotFoundError:
        return False
    for descriptor in descriptors:
        try:
            if os.readlink("/proc/%d/fd/%s" % (pid, descriptor)) in inodes:
                return True
        except OSError:
            pass
    return False


def _end_with_parent():
    """No cupsd outlives the test process that started it, even a killed one."""
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # 1: PR_SET_PDEATHSIG


def _end(process):
    process.terminate()
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    process.stderr.close()


class IsolatedCupsd:
    """A cupsd of its own, answering on 127.0.0.1:port once the constructor returns.

    cupsd is ended when the thread that started it ends (or the process dies),
    so start it from the thread that runs the tests, not from a helper thread.
    """

    def __init__(self, start_timeout=30):
        reason = unavailable_reason()
        if reason:
            raise RuntimeError(reason)
        self.folder = tempfile.mkdtemp(prefix="zelt-cupsd-")
        # Jobs run as the user lp, which must reach the spool below this folder.
        os.chmod(self.folder, 0o755)
        for name in _FOLDERS:
            path = os.path.join(self.folder, name)
            os.mkdir(path)
            os.chmod(path, 0o777)
        self.process = None
        self.port = None
        deadline = time.monotonic() + start_timeout
        # Another process may take the free port before cupsd binds it: try again.
        while self.process is None:
            self._start(free_port(), deadline)

    def _start(self, port, deadline):
        # The log of an attempt that lost its port must not speak for this one.
        shutil.rmtree(os.path.join(self.folder, "log"))
        os.mkdir(os.path.join(self.folder, "log"))
        os.chmod(os.path.join(self.folder, "log"), 0o777)
        with open(os.path.join(self.folder, "cupsd.conf"), "w") as f:
            f.write(_CUPSD_CONF.format(port=port))
        with open(os.path.join(self.folder, "cups-files.conf"), "w") as f:
            f.write(_CUPS_FILES_CONF.format(root=self.folder))
        process = subprocess.Popen(
            [CUPSD, "-f", "-c", os.path.join(self.folder, "cupsd.conf"),
             "-s", os.path.join(self.folder, "cups-files.conf")],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            preexec_fn=_end_with_parent)
        self.port = port
        while time.monotonic() < deadline:
            if process.poll() is not None:
                raise RuntimeError("cupsd ended with status %s: %s%s" % (
                    process.returncode, process.stderr.read().decode(errors="replace"), self.error_log()))
            if "Unable to open listen socket" in self.error_log():
                # Another process took the port first; cupsd would run on without it.
                _end(process)
                return
            if _listens(process.pid, port) and self._answers():
                self.process = process
                return
            time.sleep(0.05)
        _end(process)
        raise RuntimeError("cupsd did not answer on port %d: %s" % (port, self.error_log()))

    def _answers(self):
        result = subprocess.run(["lpstat", "-r"], env=self._client_env(), stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)
        return result.returncode == 0 and "not running" not in result.stdout

    def error_log(self):
        try:
            with open(os.path.join(self.folder, "log", "error_log"), errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    @property
    def server(self):
        return "127.0.0.1:%d" % self.port

    def env(self):
        """What a client needs in its environment to reach this scheduler."""
        return {"CUPS_SERVER": self.server}

    def _client_env(self):
        env = dict(os.environ)
        # A default chosen outside the scheduler would hide the one set here.
        env.pop("LPDEST", None)
        env.pop("PRINTER", None)
        env.update(self.env())
        return env

    def lpadmin(self, *args):
        result = subprocess.run(["lpadmin", *args], env=self._client_env(), capture_output=True, text=True)
        if result.returncode != 0:
            raise RuntimeError("lpadmin %s failed: %s" % (" ".join(args), result.stderr))

    def add_queue(self, name, device_port, default=False):
        """A raw queue whose device is a TCP listener on 127.0.0.1:device_port."""
        self.lpadmin("-p", name, "-E", "-v", "socket://127.0.0.1:%d" % device_port, "-m", "raw")
        if default:
            self.lpadmin("-d", name)

    def stop(self):
        if self.process is not None:
            _end(self.process)
            self.process = None
        shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class _RecordingListener:
    """A TCP listener on 127.0.0.1 that keeps the bytes of each connection.

    A connection counts as one job once its peer has closed it, which is when
    CUPS's socket backend has sent everything.
    """

    def __init__(self):
        self._server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._server.bind(("127.0.0.1", 0))
        self._server.listen()
        self.port = self._server.getsockname()[1]
        self._jobs = []
        self._changed = threading.Condition()
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    def _accept(self):
        while True:
            try:
                connection, _ = self._server.accept()
            except OSError:
                return
            threading.Thread(target=self._receive, args=(connection,), daemon=True).start()

    def _receive(self, connection):
        chunks = []
        with connection:
            while True:
                chunk = connection.recv(65536)
                if not chunk:
                    break
                chunks.append(chunk)
        with self._changed:
            self._jobs.append(self._record(b"".join(chunks)))
            self._changed.notify_all()

    def _record(self, data):
        """What jobs() holds for a finished connection: all its bytes."""
        return data

    def jobs(self):
        with self._changed:
            return list(self._jobs)

    def wait_for_jobs(self, count, timeout=30):
        """The first `count` finished connections' bytes; fails after `timeout` seconds."""
        with self._changed:
            if not self._changed.wait_for(lambda: len(self._jobs) >= count, timeout):
                raise TimeoutError("%d of %d print jobs arrived" % (len(self._jobs), count))
            return list(self._jobs[:count])

    def stop(self):
        # Closing alone would leave the accepting thread blocked on the old
        # descriptor, and it would then take the connections of whatever socket
        # the number is given to next. Shutting down wakes it first.
        try:
            self._server.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._thread.join(5)
        self._server.close()


def _serve(argv):
    parser = argparse.ArgumentParser(description="Runs a private cupsd until stdin closes.")
    parser.add_argument("--queue", action="append", default=[], metavar="NAME:DEVICE_PORT",
                        help="a raw queue printing to socket://127.0.0.1:DEVICE_PORT")
    parser.add_argument("--default", metavar="NAME", help="the queue CUPS marks as default")
    args = parser.parse_args(argv)
    try:
        cupsd = IsolatedCupsd()
    except RuntimeError as error:
        print(json.dumps({"error": str(error)}), flush=True)
        return 2
    try:
        for queue in args.queue:
            name, _, port = queue.rpartition(":")
            cupsd.add_queue(name, int(port))
        if args.default:
            cupsd.lpadmin("-d", args.default)
        print(json.dumps({"port": cupsd.port, "server": cupsd.server, "folder": cupsd.folder}), flush=True)
        sys.stdin.read()
        return 0
    except Exception as error:  # the caller waits for one line whatever happens
        print(json.dumps({"error": str(error)}), flush=True)
        return 2
    finally:
        cupsd.stop()


if __name__ == "__main__":
    # Killed rather than closed: stop cupsd all the same.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    sys.exit(_serve(sys.argv[1:]))
