"""Jobs printed by the real program: through a private cupsd whose queues send
to loopback listeners, and straight to network printers on loopback."""
import os
import socket
import time
import unittest

import loopback
from harness import container, CupsTestCase, ZeltTestCase


RAW = b"\x1b@RAW \x00\xff\r\n\x0c|tail"


class CupsPrintingTest(CupsTestCase):
    # CUPS lists the default second: the program must still put it first.
    QUEUES = ("Office", "Labels")

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.office, cls.labels = (cls.queues[name] for name in cls.QUEUES)

    def test_raw_data_reaches_the_default_queue_and_a_named_queue_unchanged(self):
        office_before, labels_before = len(self.office.jobs()), len(self.labels.jobs())
        code, _, err = self.finish(self.print_job(RAW, b"\x00"))
        self.assertEqual(code, 0, err)
        code, _, err = self.finish(self.print_job(RAW + b"2", b"\x01Labels"))
        self.assertEqual(code, 0, err)
        self.assertEqual(self.office.wait_for_jobs(office_before + 1)[office_before], RAW)
        self.assertEqual(self.labels.wait_for_jobs(labels_before + 1)[labels_before], RAW + b"2")
        saved = os.listdir(self.env["TMPDIR"])
        self.assertEqual(len(saved), 2, saved)
        self.assertRegex(saved[0], r"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")

    def test_refused_targets_show_one_error_box_and_print_nothing(self):
        before = (len(self.office.jobs()), len(self.labels.jobs()))
        # The longest name a printer section can hold, whose box is cut to be
        # laid out, and a name of 16 MiB, refused as a job that is not valid.
        longest_name = b"\x01" + b"N" * (64 * 1024 - 1)
        huge_name = b"\x01" + b"N" * (16 << 20)
        for section in (b"\x01Nowhere", b"\x01labels", b"\x02LPT1", b"\x03COM1", longest_name, huge_name):
            with self.subTest(section=section[:20]):
                process = self.print_job(RAW, section)
                self.press_ok(self.wait_for_window("Tavrilo Error", process))
                code, _, err = self.finish(process)
                self.assertEqual(code, 0, err)
        for section in (b"\x06", b"\xff"):
            with self.subTest(section=section):
                code, _, err = self.finish(self.print_job(RAW, section), timeout=20)
                self.assertEqual(code, 0, err)
        time.sleep(1)
        self.assertEqual((len(self.office.jobs()), len(self.labels.jobs())), before)
        self.assertEqual(os.listdir(self.env["TMPDIR"]), [])

    def test_print_dialog_appears_and_escape_cancels_the_job(self):
        before = len(self.office.jobs())
        process = self.print_job(RAW, b"\x05")
        self.press_escape(self.wait_for_window("Print", process))
        code, _, err = self.finish(process)
        self.assertEqual(code, 0, err)
        self.assertEqual(len(self.office.jobs()), before)
        self.assertEqual(os.listdir(self.env["TMPDIR"]), [])


class NoQueueTest(CupsTestCase):
    """A CUPS server without queues: lpr refuses the job, and says so."""

    def test_raw_job_that_cups_refuses_shows_the_box_and_the_run_goes_on(self):
        with loopback.TcpSink() as printer:
            self.web.route("/job", body=container(RAW, b"\x00"))
            self.web.route("/next", body=container(b"NEXT", b"\x04|127.0.0.1|%d" % printer.port))
            process = self.start("tavrilo:" + self.web.url("/job"), "tavrilo:" + self.web.url("/next"))
            self.press_ok(self.wait_for_window("Tavrilo Error", process))
            code, _, err = self.finish(process)
            self.assertEqual(code, 0, err)
            printer.wait_for_connections(1)
            self.assertEqual(printer.connections, [b"NEXT"])
            self.assertEqual(len(os.listdir(self.env["TMPDIR"])), 1)
            self.assertNotIn("lpr", err)  # its words went to the box


class NetworkPrinterTest(ZeltTestCase):
    def setUp(self):
        super().setUp()
        self.web = loopback.HttpServer()
        self.web.start()
        self.addCleanup(self.web.stop)

    def print_job(self, data, printer_text):
        self.web.route("/job", body=container(data, b"\x04" + printer_text))
        return self.start("tavrilo:" + self.web.url("/job"))

    def test_every_kind_of_data_section_arrives_unchanged(self):
        sections = [RAW, b"tavPF:scan.png|\x89PNG\r\n", b"tavPFG:PK\x03\x04" + bytes(range(256)) * 64]
        for data in sections:
            with self.subTest(data=data[:8]), loopback.TcpSink() as printer:
                code, _, err = self.finish(self.print_job(data, b"|127.0.0.1|%d" % printer.port))
                self.assertEqual(code, 0, err)
                printer.wait_for_connections(1)
                self.assertEqual(printer.connections, [data])

    def test_failures_show_one_error_box(self):
        # The job for the printer that closes early is larger than the socket
        # buffers on both sides can hold, so the send has to notice the close.
        # Bound but never listening: connections are refused, and no other
        # test can take the port meanwhile.
        refused = socket.socket()
        refused.bind(("127.0.0.1", 0))
        self.addCleanup(refused.close)
        closed_port = refused.getsockname()[1]
        with loopback.TcpSink(close_after=4) as early:
            cases = [
                ("connection refused", b"|127.0.0.1|%d" % closed_port, RAW),
                ("two items", b"127.0.0.1|%d" % early.port, RAW),
                ("four items", b"|127.0.0.1|%d|" % early.port, RAW),
                ("printer closes early", b"|localhost|%d" % early.port, RAW * 2000000),
            ]
            for case, text, data in cases:
                with self.subTest(case):
                    process = self.print_job(data, text)
                    self.press_ok(self.wait_for_window("Tavrilo Error", process))
                    code, _, err = self.finish(process)
                    self.assertEqual(code, 0, err)

    def test_port_that_is_not_a_number_ends_the_run_with_status_1(self):
        # The second print link is not carried out.
        with loopback.TcpSink() as printer:
            self.web.route("/job", body=container(RAW, b"\x04|127.0.0.1|port"))
            self.web.route("/next", body=container(RAW, b"\x04|127.0.0.1|%d" % printer.port))
            process = self.start("tavrilo:" + self.web.url("/job"), "tavrilo:" + self.web.url("/next"))
            self.press_ok(self.wait_for_window("Tavrilo Error", process))
            code, _, err = self.finish(process)
            self.assertEqual(code, 1, err)
            self.assertEqual([r["target"] for r in self.web.requests], ["/job"])
            self.assertEqual(printer.connections, [])


if __name__ == "__main__":
    unittest.main()
