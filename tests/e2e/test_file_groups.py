"""ZIP groups printed by the real program through a private cupsd with several
raw queues, each feeding a loopback listener; archives made here with zipfile."""
import io
import os
import shutil
import struct
import subprocess
import time
import unittest
import zipfile
import zlib

from harness import CupsTestCase


def pdf(text):
    """A small but complete PDF of one page, told apart by `text`."""
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>"]
    out = b"%PDF-1.4\n% " + text.encode() + b"\n"
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (number, body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return out


def png(width=4, height=2):
    """A grey picture in PNG format."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\x00" + b"\x80" * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def archive(*entries, compression=zipfile.ZIP_DEFLATED):
    """A ZIP archive of (name, bytes) pairs or ready ZipInfo/bytes pairs, in this order."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", compression) as z:
        for name, data in entries:
            z.writestr(name, data)
    return buffer.getvalue()


def symlink_entry(name, target):
    info = zipfile.ZipInfo(name)
    info.create_system = 3  # Unix
    info.external_attr = (0o120777 << 16)
    return info, target


RTF = rb"{\rtf1\ansi\deff0 {\fonttbl {\f0 Times;}} \f0\fs24 A letter from a group. \par}"


class FileGroupTest(CupsTestCase):
    QUEUES = ("Office", "Alpha", "Beta")

    def setUp(self):
        super().setUp()
        self.before = {name: len(listener.jobs()) for name, listener in self.queues.items()}

    def print_group(self, zip_bytes, printer_section=b"\x00"):
        return self.print_job(b"tavPFG:" + zip_bytes, printer_section)

    def run_group(self, zip_bytes, printer_section=b"\x00", timeout=120):
        """A group that prints without a box; a box fails the test at once."""
        process = self.print_group(zip_bytes, printer_section)
        deadline = time.time() + timeout
        while process.poll() is None and time.time() < deadline:
            if self.xdotool("search", "--onlyvisible", "--name", "^Tavrilo Error$").stdout.strip():
                process.kill()
                self.fail("an unexpected error box appeared: %s" % self.finish(process)[2])
            time.sleep(0.2)
        code, _, err = self.finish(process, timeout=1)
        self.assertEqual(code, 0, err)

    def refused(self, zip_bytes):
        """A group that ends in the box of an uncaught failure."""
        process = self.print_group(zip_bytes)
        self.press_ok(self.wait_for_window("Tavrilo Error", process))
        code, _, err = self.finish(process)
        self.assertEqual(code, 1, err)

    def press_boxes(self, process, count):
        """Confirms `count` error boxes one after the other; then the run ends well."""
        for _ in range(count):
            window = self.wait_for_window("Tavrilo Error", process)
            self.press_ok(window)
            # The next box may only be looked for once this one is gone.
            deadline = time.time() + 10
            while time.time() < deadline and window in self.xdotool(
                    "search", "--onlyvisible", "--name", "^Tavrilo Error$").stdout.split():
                time.sleep(0.1)
        code, _, err = self.finish(process)
        self.assertEqual(code, 0, err)

    def arrived(self, queue, count):
        """The jobs that reached a queue's device during this test, once there are `count`."""
        before = self.before[queue]
        return self.queues[queue].wait_for_jobs(before + count, timeout=60)[before:]

    def assert_no_more(self, expected, settle=3):
        """Beyond the counts in `expected` ({queue: n}, others 0), nothing arrives."""
        time.sleep(settle)
        for name, listener in self.queues.items():
            self.assertEqual(len(listener.jobs()) - self.before[name], expected.get(name, 0), name)

    def tmp(self, *names):
        return os.path.join(self.env["TMPDIR"], *names)

    def listing(self, folder="TMP00000.tmp.dir"):
        """The extraction folder's top level in the order the directory yields it."""
        return os.listdir(self.tmp(folder))

    def test_a_pdf_and_a_picture_without_marker_print_on_the_jobs_printer(self):
        document = pdf("plain")
        self.run_group(archive(("a.pdf", document), ("b.png", png())), b"\x01Beta")
        jobs = self.arrived("Beta", 2)
        self.assertIn(document, jobs)
        picture = [job for job in jobs if job != document]
        self.assertEqual(len(picture), 1)
        self.assertTrue(picture[0].startswith(b"%PDF"), picture[0][:20])
        self.assert_no_more({"Beta": 2})
        self.assertEqual(sorted(os.listdir(self.tmp())), ["TMP00000.tmp", "TMP00000.tmp.dir"])

    def test_a_marked_printer_holds_for_the_entries_that_follow_in_listing_order(self):
        first, second = pdf("first"), pdf("second")
        self.run_group(archive(("1_PRINT_TO_Alpha.pdf", first), ("2.pdf", second)), b"\x01Beta")
        order = self.listing()
        self.assertCountEqual(order, ["1_PRINT_TO_Alpha.pdf", "2.pdf"])
        if order[0] == "1_PRINT_TO_Alpha.pdf":
            self.assertCountEqual(self.arrived("Alpha", 2), [first, second])
            self.assert_no_more({"Alpha": 2})
        else:
            self.assertEqual(self.arrived("Beta", 1), [second])
            self.assertEqual(self.arrived("Alpha", 1), [first])
            self.assert_no_more({"Alpha": 1, "Beta": 1})

    def test_each_entry_naming_a_missing_printer_shows_a_box_and_printing_goes_on(self):
        first, second = pdf("a"), b"second entry, plain text\n"
        process = self.print_group(
            archive(("a_PRINT_TO_Nowhere.pdf", first), ("b_PRINT_TO_Nowhere.txt", second)), b"\x01Alpha")
        self.press_boxes(process, 2)
        self.assertCountEqual(self.arrived("Alpha", 2), [first, second])
        self.assert_no_more({"Alpha": 2})

    def test_default_selects_the_default_queue(self):
        self.run_group(archive(("_PRINT_TO_Default.png", png())), b"\x01Beta")
        self.assertTrue(self.arrived("Office", 1)[0].startswith(b"%PDF"))
        self.assert_no_more({"Office": 1})

    def test_a_top_level_folder_is_handed_on_as_a_file_and_a_hidden_entry_printed(self):
        notes = b"hidden notes\n"
        # lpr refuses the folder, and says so in a box.
        self.press_boxes(self.print_group(
            archive(("docs/x.pdf", pdf("inside")), (".notes.txt", notes)), b"\x01Alpha"), 1)
        self.assertCountEqual(self.listing(), ["docs", ".notes.txt"])
        self.assertEqual(self.arrived("Alpha", 1), [notes])
        self.assert_no_more({"Alpha": 1})

    def test_entries_that_would_leave_the_folder_refuse_the_whole_group(self):
        outside = os.path.join(self.work, "abs.pdf")
        cases = [
            ("../evil.pdf", (("good.pdf", pdf("good")), ("../evil.pdf", pdf("evil")))),
            ("absolute", (("good.pdf", pdf("good")), (outside, pdf("evil")))),
            ("symbolic link", (("good.pdf", pdf("good")), symlink_entry("link.pdf", outside))),
        ]
        for case, entries in cases:
            with self.subTest(case):
                shutil.rmtree(self.tmp())
                os.mkdir(self.tmp())
                self.refused(archive(*entries))
                self.assertEqual(os.listdir(self.tmp()), ["TMP00000.tmp"])
                self.assertFalse(os.path.lexists(outside))
        self.assert_no_more({}, settle=1)

    def test_a_name_in_use_or_a_left_extraction_folder_is_passed_over(self):
        with open(self.tmp("TMP00000.tmp"), "wb") as f:
            f.write(b"an earlier archive")
        document = pdf("new")
        self.run_group(archive(("new.pdf", document)))
        self.assertEqual(sorted(os.listdir(self.tmp())), ["TMP00000.tmp", "TMP00001.tmp", "TMP00001.tmp.dir"])
        self.assertEqual(os.listdir(self.tmp("TMP00001.tmp.dir")), ["new.pdf"])
        self.assertEqual(self.arrived("Office", 1), [document])

        # Only the folder is left of an earlier group: its file is not printed again.
        shutil.rmtree(self.tmp())
        os.makedirs(self.tmp("TMP00000.tmp.dir"))
        with open(self.tmp("TMP00000.tmp.dir", "old.pdf"), "wb") as f:
            f.write(pdf("old"))
        self.run_group(archive(("newer.pdf", pdf("newer"))))
        self.assertEqual(sorted(os.listdir(self.tmp())), ["TMP00000.tmp.dir", "TMP00001.tmp", "TMP00001.tmp.dir"])
        self.assertEqual(self.arrived("Office", 2), [document, pdf("newer")])
        self.assert_no_more({"Office": 2})

    def test_an_archive_of_a_folder_prints_every_file_of_it(self):
        """Archivers given the folder as "." (bsdtar, the archiver of current
        desktops, writes an entry "./" for it)."""
        document, text = pdf("from a folder"), b"text from a folder\n"
        folder = os.path.join(self.work, "folder")
        made = {
            "bsdtar": ["bsdtar", "-a", "-cf", "../job.zip", "."],
            "Info-ZIP": ["zip", "-qr", "../job.zip", "."],
            "7-Zip": ["7z", "a", "-tzip", "../job.zip", "."],
        }
        printed = 0
        for case, command in made.items():
            with self.subTest(case):
                if not shutil.which(command[0]):
                    self.skipTest(command[0] + " is not installed")
                shutil.rmtree(self.tmp())
                os.mkdir(self.tmp())
                shutil.rmtree(folder, ignore_errors=True)
                os.mkdir(folder)
                for name, data in (("a.pdf", document), ("b_PRINT_TO_Default.txt", text)):
                    with open(os.path.join(folder, name), "wb") as f:
                        f.write(data)
                subprocess.run(command, cwd=folder, check=True, stdout=subprocess.DEVNULL)
                with open(os.path.join(self.work, "job.zip"), "rb") as f:
                    zip_bytes = f.read()
                os.remove(os.path.join(self.work, "job.zip"))
                self.run_group(zip_bytes)
                self.assertCountEqual(self.listing(), ["a.pdf", "b_PRINT_TO_Default.txt"])
                self.assertCountEqual(self.arrived("Office", printed + 2)[printed:], [document, text])
                printed += 2
        self.assert_no_more({"Office": printed})

    @unittest.skipUnless(shutil.which("libreoffice"), "LibreOffice is not installed")
    def test_an_office_document_is_converted_and_its_pdf_printed_once(self):
        self.run_group(archive(("letter.rtf", RTF)), b"\x01Alpha")
        job = self.arrived("Alpha", 1)[0]
        self.assertTrue(job.startswith(b"%PDF"), job[:20])
        self.assertCountEqual(self.listing(), ["letter.rtf", "letter.pdf"])
        with open(self.tmp("TMP00000.tmp.dir", "letter.pdf"), "rb") as f:
            self.assertEqual(f.read(), job)
        self.assert_no_more({"Alpha": 1})

    def test_archives_that_cannot_be_read_print_nothing(self):
        stored = archive(("a.pdf", pdf("a")), ("b.txt", b"the stored words"), compression=zipfile.ZIP_STORED)
        self.assertEqual(stored.count(b"the stored words"), 1)
        cases = [
            ("not a ZIP", b"this is no ZIP archive"),
            ("bzip2 entry", archive(("a.pdf", pdf("a")), ("b.txt", b"bzip2"), compression=zipfile.ZIP_BZIP2)),
            ("bad checksum", stored.replace(b"the stored words", b"the stored wordz")),
        ]
        for case, data in cases:
            with self.subTest(case):
                shutil.rmtree(self.tmp())
                os.mkdir(self.tmp())
                self.refused(data)
        self.assert_no_more({})


if __name__ == "__main__":
    unittest.main()
