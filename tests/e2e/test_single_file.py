"""Single-file jobs ("tavPF:" name "|" bytes) through the real program: pictures
drawn into a PDF for a private cupsd's queue, documents handed to lpr after
the real converter made a PDF of them, and the failures a user can meet."""
import os
import random
import shutil
import subprocess
import tempfile
import time
import unittest

import pictures
from harness import container, write_stub, CupsTestCase

NOBODY = 65534

_GET_JOBS = """{
  OPERATION Get-Jobs
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR name requesting-user-name $user
  ATTR keyword which-jobs not-completed
  ATTR keyword requested-attributes job-id,job-name
  DISPLAY job-name
}
"""


def single_file(name, data):
    return b"tavPF:" + name + b"|" + data


class SingleFileTest(CupsTestCase):
    QUEUES = ("Office", "Labels", "Held")

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.office, cls.labels, cls.held = (cls.queues[name] for name in cls.QUEUES)
        # A stopped queue keeps its jobs, and with them their names.
        subprocess.run(["cupsdisable", "Held"], env={**os.environ, **cls.cupsd.env()}, check=True)

    def print_and_finish(self, data, printer_section=b"\x00", env=None, timeout=60):
        code, _, err = self.finish(self.print_job(data, printer_section, env), timeout=timeout)
        self.assertEqual(code, 0, err)

    def printed_pdf(self, listener, before):
        data = listener.wait_for_jobs(before + 1)[before]
        pdf = pictures.Pdf(data)
        self.addCleanup(pdf.close)
        return pdf

    def saved(self, name):
        with open(os.path.join(self.env["TMPDIR"], name), "rb") as f:
            return f.read()

    def test_png_arrives_as_one_page_fitted_in_its_proportions_top_left(self):
        before = len(self.office.jobs())
        picture = pictures.flat_png(200, 100)
        self.print_and_finish(single_file(b"photo.png", picture))
        self.assertEqual(self.saved("photo.png"), picture)
        pdf = self.printed_pdf(self.office, before)
        self.assertEqual(pdf.pages(), 1)
        page_width, page_height = (points / 72 for points in pdf.page_size())
        self.assertIn((round(page_width, 2), round(page_height, 2)), [(8.27, 11.69), (8.5, 11.0)])
        [image] = pdf.images()
        self.assertEqual((image["width"], image["height"]), ("200", "100"))
        # The whole width of the page (a raw queue has no margins), half as high.
        self.assertLessEqual(abs(int(image["x-ppi"]) - int(image["y-ppi"])), 1, image)
        box, _ = pdf.inked_box(dpi=20)
        self.assertAlmostEqual(box[0], 0, delta=0.06)
        self.assertAlmostEqual(box[1], 0, delta=0.06)
        self.assertAlmostEqual(box[2], page_width, delta=0.06)
        self.assertAlmostEqual(box[3], page_width / 2, delta=0.06)

    def test_size_keys_stretch_the_picture_to_inches_on_a_named_queue(self):
        before = len(self.labels.jobs())
        # A portrait picture, stretched into a landscape box of 2 x 1 inch.
        self.print_and_finish(single_file(b"label_PW=2_PH=1.png", pictures.flat_png(50, 100)), b"\x01Labels")
        pdf = self.printed_pdf(self.labels, before)
        [image] = pdf.images()
        self.assertEqual((image["x-ppi"], image["y-ppi"]), ("25", "100"))
        box, _ = pdf.inked_box(dpi=20)
        for got, want in zip(box, (0, 0, 2, 1)):
            self.assertAlmostEqual(got, want, delta=0.06)

    def test_a_comma_locale_still_reads_the_point_as_decimal_point(self):
        locales = tempfile.mkdtemp(prefix="zelt-locale-")
        self.addCleanup(shutil.rmtree, locales, True)
        made = subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8", os.path.join(locales, "de_DE.UTF-8")],
                              capture_output=True)
        if not os.path.isdir(os.path.join(locales, "de_DE.UTF-8")):
            self.skipTest("localedef could not make de_DE.UTF-8: %s" % made.stderr.decode(errors="replace"))
        env = dict(self.env, LOCPATH=locales, LC_ALL="de_DE.UTF-8")
        before = len(self.office.jobs())
        self.print_and_finish(single_file(b"label_PW=2.5_PH=0.5.png", pictures.flat_png(50, 50)), env=env)
        [image] = self.printed_pdf(self.office, before).images()
        self.assertEqual((image["x-ppi"], image["y-ppi"]), ("20", "100"))

    def test_jpeg_reaches_the_pdf_with_its_original_bytes(self):
        before = len(self.office.jobs())
        picture = pictures.jpeg(320, 240)
        self.print_and_finish(single_file(b"Scan.JPG", picture))
        self.assertEqual(self.saved("Scan.JPG"), picture)
        pdf = self.printed_pdf(self.office, before)
        self.assertEqual(pdf.images()[0]["enc"], "jpeg")
        self.assertEqual(list(pdf.image_files().values()), [picture])

    def test_the_print_job_is_named_after_the_file(self):
        self.print_and_finish(single_file(b"scan 2013.PNG", pictures.flat_png(8, 8)), b"\x01Held")
        env = {**os.environ, **self.cupsd.env()}
        self.addCleanup(subprocess.run, ["cancel", "-a", "Held"], env=env)
        jobs = os.path.join(self.work, "get-jobs.test")
        with open(jobs, "w") as f:
            f.write(_GET_JOBS)
        listed = subprocess.run(["ipptool", "-c", "ipp://%s/printers/Held" % self.cupsd.server, jobs],
                                env=env, capture_output=True, text=True)
        self.assertEqual(listed.stdout.splitlines(), ["job-name", "scan 2013.PNG"], listed.stderr)

    def test_pictures_that_cannot_be_printed_end_in_the_failure_box_with_nothing_printed(self):
        before = len(self.office.jobs())
        cases = [
            (b"broken.png", b"\x89PNG\r\n\x1a\nnot really a picture"),
            (b"png-named.jpg", pictures.flat_png(4, 4)),
            (b"scan PW=.png", pictures.flat_png(4, 4)),
        ]
        for name, data in cases:
            with self.subTest(name=name):
                process = self.print_job(single_file(name, data))
                self.press_ok(self.wait_for_window("Tavrilo Error", process))
                code, _, err = self.finish(process)
                self.assertEqual(code, 1, err)
                self.assertEqual(self.saved(name.decode()), data)
        time.sleep(1)
        self.assertEqual(len(self.office.jobs()), before)

    def test_sections_that_cannot_be_saved_end_in_the_failure_box(self):
        before = len(self.office.jobs())
        for section in (b"tavPF:|bytes", b"tavPF:no-separator.pdf"):
            with self.subTest(section=section):
                process = self.print_job(section)
                self.press_ok(self.wait_for_window("Tavrilo Error", process))
                code, _, err = self.finish(process)
                self.assertEqual(code, 1, err)
        self.assertEqual(os.listdir(self.env["TMPDIR"]), [])
        time.sleep(1)
        self.assertEqual(len(self.office.jobs()), before)

    def test_other_files_go_to_lpr_unchanged_under_their_own_name(self):
        before = len(self.labels.jobs())
        self.print_and_finish(b"tavPF:a|b|c", b"\x01Labels")
        self.assertEqual(self.saved("a"), b"b|c")
        self.assertEqual(self.labels.wait_for_jobs(before + 1)[before], b"b|c")

    def start_at_once(self, jobs, printer_section=b"\x00"):
        """Starts a run for each job's data at once, all saving into the one
        temporary folder."""
        links = []
        for i, data in enumerate(jobs):
            route = "/job%d" % i
            self.web.route(route, body=container(data, printer_section))
            links.append("tavrilo:" + self.web.url(route))
        return [self.start(link) for link in links]

    def test_runs_that_save_the_same_name_at_once_each_print_their_own_bytes(self):
        before = len(self.labels.jobs())
        orders = [b"order %02d for the packer\n" % i for i in range(20)]
        processes = self.start_at_once([single_file(b"label.txt", order) for order in orders], b"\x01Labels")
        # A box would hold its run until the timeout.
        results = [self.finish(process, timeout=120) for process in processes]
        self.assertEqual([code for code, _, _ in results], [0] * len(orders), [err for _, _, err in results])
        printed = self.labels.wait_for_jobs(before + len(orders), timeout=60)[before:]
        self.assertEqual(sorted(printed), sorted(orders))
        self.assertEqual(os.stat(os.path.join(self.env["TMPDIR"], "label.txt")).st_mode & 0o777, 0o600)

    def test_pictures_saved_under_the_same_name_at_once_each_print_their_own(self):
        before = len(self.office.jobs())
        # Noise does not compress: each file is large enough to be read for a
        # while, and its own width tells which run's picture was printed.
        widths = [400 + 10 * i for i in range(6)]
        noise = random.Random(7)
        processes = self.start_at_once([
            single_file(b"photo.png", pictures.png(width, 600, lambda x, y: tuple(noise.randbytes(3))))
            for width in widths])
        results = [self.finish(process, timeout=120) for process in processes]
        self.assertEqual([code for code, _, _ in results], [0] * len(widths), [err for _, _, err in results])
        printed = []
        for data in self.office.wait_for_jobs(before + len(widths), timeout=60)[before:]:
            with pictures.Pdf(data) as pdf:
                printed += [int(image["width"]) for image in pdf.images()]
        self.assertEqual(sorted(printed), widths)

    def test_another_users_file_of_the_name_is_left_as_it_is_and_nothing_printed(self):
        # A shared temporary folder, sticky like /tmp, where another user
        # made the name first, readable and writable by all.
        os.chmod(self.env["TMPDIR"], 0o1777)
        theirs = os.path.join(self.env["TMPDIR"], "label.pdf")
        with open(theirs, "wb") as f:
            f.write(b"theirs")
        os.chown(theirs, NOBODY, NOBODY)
        os.chmod(theirs, 0o666)
        before = len(self.office.jobs())
        process = self.print_job(single_file(b"label.pdf", b"%PDF-1.4 ours"))
        box = self.wait_for_window("Tavrilo Error", process)
        shown = self.xdotool("search", "--onlyvisible", "--pid", str(process.pid), "--name", "^Tavrilo Error$")
        self.assertEqual(shown.stdout.split(), [box])
        self.press_ok(box)
        code, _, err = self.finish(process)
        self.assertEqual(code, 1, err)
        with open(theirs, "rb") as f:
            self.assertEqual(f.read(), b"theirs")
        entry = os.stat(theirs)
        self.assertEqual((entry.st_uid, entry.st_mode & 0o7777), (NOBODY, 0o666))
        time.sleep(1)
        self.assertEqual(len(self.office.jobs()), before)

    @unittest.skipUnless(shutil.which("libreoffice"), "LibreOffice is not installed")
    def test_office_document_is_converted_and_its_pdf_printed(self):
        before = len(self.office.jobs())
        document = pictures.odt("A letter printed from a web page")
        self.print_and_finish(single_file(b"letter.odt", document), timeout=180)
        self.assertEqual(self.saved("letter.odt"), document)
        pdf = self.printed_pdf(self.office, before)
        self.assertIn("A letter printed from a web page", pdf.text())
        self.assertEqual(pdf.data, self.saved("letter.pdf"))

    def test_without_converter_one_box_and_the_job_ends_as_usual(self):
        stubs = os.path.join(self.work, "bin")
        os.makedirs(stubs)
        write_stub(stubs, "libreoffice", "exit 127\n")
        env = dict(self.env, PATH=stubs + ":" + self.env["PATH"])
        before = len(self.office.jobs())
        process = self.print_job(single_file(b"Report.DOCX", b"PK\x03\x04"), env=env)
        self.press_ok(self.wait_for_window("Tavrilo Error", process))
        code, _, err = self.finish(process)
        self.assertEqual(code, 0, err)
        time.sleep(1)
        self.assertEqual(len(self.office.jobs()), before)


if __name__ == "__main__":
    unittest.main()
