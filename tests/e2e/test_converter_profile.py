"""The converter's profile folder with the real libreoffice: a job cannot plant
settings or macros in it, a folder that someone else prepared is not used, and
runs that convert at the same moment take turns on it.

Every conversion uses /tmp/LibO_Conversion whatever the temporary folder is;
these tests own that folder while they run and remove it afterwards."""
import os
import shutil
import subprocess
import time
import unittest
import uuid

import pictures
from harness import container, CupsTestCase

PROFILE = "/tmp/LibO_Conversion"
NOBODY = 65534


def single_file(name, data):
    return b"tavPF:" + name + b"|" + data


def rtf(text):
    return b"{\\rtf1\\ansi " + text.encode() + b"\\par}"


def remove_profile():
    if os.path.islink(PROFILE) or os.path.isfile(PROFILE):
        os.unlink(PROFILE)
    elif os.path.isdir(PROFILE):
        shutil.rmtree(PROFILE)


def compatibility_id():
    """What the converter writes as the last version it checked the profile
    with ("40(Build:2)" of "LibreOffice 7.4.7.2 40(Build:2)"): a profile whose
    settings name another version is set up afresh, planted files and all."""
    words = subprocess.run(["libreoffice", "--version"], capture_output=True, text=True).stdout.split()
    return words[2] if len(words) > 2 else ""


def macro_module(marker):
    """The profile's own Basic module, whose Main runs a shell command; its
    macros run without asking, unlike a document's."""
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<!DOCTYPE script:module PUBLIC "-//OpenOffice.org//DTD OfficeDocument 1.0//EN" "module.dtd">\n'
            '<script:module xmlns:script="http://openoffice.org/2000/script" script:name="Module1"'
            ' script:language="StarBasic">Sub Main\n'
            'Shell("/bin/sh", 0, "-c ""echo ran &gt;&gt; %s""", True)\n'
            'End Sub</script:module>\n' % marker).encode()


def start_binding():
    """Settings that bind that Main to the converter's start."""
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<oor:items xmlns:oor="http://openoffice.org/2001/registry"'
            ' xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">\n'
            '<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="FirstRun" oor:op="fuse">'
            '<value>false</value></prop></item>\n'
            '<item oor:path="/org.openoffice.Setup/Office"><prop oor:name="LastCompatibilityCheckID" oor:op="fuse">'
            '<value>%s</value></prop></item>\n'
            '<item oor:path="/org.openoffice.Setup/Office"><prop oor:name="ooSetupInstCompleted" oor:op="fuse">'
            '<value>true</value></prop></item>\n'
            '<item oor:path="/org.openoffice.Office.Events/ApplicationEvents/Bindings">'
            '<node oor:name="OnStartApp" oor:op="replace"><prop oor:name="BindingURL" oor:op="fuse">'
            '<value>vnd.sun.star.script:Standard.Module1.Main?language=Basic&amp;location=application</value>'
            '</prop></node></item>\n'
            '</oor:items>\n' % compatibility_id()).encode()


@unittest.skipUnless(shutil.which("libreoffice"), "LibreOffice is not installed")
class ConverterProfileTest(CupsTestCase):
    QUEUES = ("Office",)

    def setUp(self):
        super().setUp()
        self.office = self.queues["Office"]
        self.before = len(self.office.jobs())
        remove_profile()
        self.addCleanup(remove_profile)
        # Names of this test's own in the shared temporary folder.
        self.tag = "zelt-profile-" + uuid.uuid4().hex[:8]

    def env_with_system_temp(self):
        """The job's files go to /tmp itself, beside the converter's profile."""
        env = dict(self.env)
        for name in ("TEMP", "TMP", "TMPDIR"):
            env.pop(name, None)
        return env

    def in_system_temp(self, name):
        path = os.path.join("/tmp", name)
        self.addCleanup(lambda: os.path.exists(path) and os.unlink(path))
        return path

    def serve(self, name, data):
        route = "/" + uuid.uuid4().hex
        self.web.route(route, body=container(single_file(name, data), b"\x00"))
        return "tavrilo:" + self.web.url(route)

    def finish_pressing_boxes(self, process, timeout=180):
        """Confirms every "Tavrilo Error" box until the run ends; the exit code,
        the number of boxes and the error output."""
        boxes = 0
        deadline = time.time() + timeout
        while process.poll() is None and time.time() < deadline:
            shown = self.xdotool("search", "--onlyvisible", "--pid", str(process.pid),
                                 "--name", "^Tavrilo Error$").stdout.split()
            if not shown:
                time.sleep(0.1)
                continue
            boxes += 1
            self.press_ok(shown[0])
            while process.poll() is None and time.time() < deadline and shown[0] in self.xdotool(
                    "search", "--onlyvisible", "--name", "^Tavrilo Error$").stdout.split():
                time.sleep(0.05)
        code, _, err = self.finish(process, timeout=max(1, deadline - time.time()))
        return code, boxes, err

    def printed(self, count):
        """The texts of the first `count` documents printed by this test, in order of arrival."""
        texts = []
        for data in self.office.wait_for_jobs(self.before + count, timeout=60)[self.before:]:
            with pictures.Pdf(data) as pdf:
                texts.append(pdf.text().strip())
        return texts

    def run_job(self, name, data, env):
        return self.finish_pressing_boxes(self.start(self.serve(name, data), env=env))

    def test_a_job_cannot_plant_a_macro_that_the_next_conversion_runs(self):
        env = self.env_with_system_temp()
        marker = os.path.join(self.work, "macro-ran")
        first, second = self.tag + "-first.rtf", self.tag + "-second.rtf"
        for name in (first, second):
            self.in_system_temp(name)
            self.in_system_temp(name[:-4] + ".pdf")

        self.assertEqual(self.run_job(first.encode(), rtf("first"), env)[:2], (0, 0))
        self.assertEqual(self.printed(1), ["first"])
        module = os.path.join(PROFILE, "user/basic/Standard/Module1.xba")
        settings = os.path.join(PROFILE, "user/registrymodifications.xcu")
        self.assertTrue(os.path.isfile(module) and os.path.isfile(settings), os.listdir(PROFILE))

        planted = [(b"LibO_Conversion/user/basic/Standard/Module1.xba", macro_module(marker), module),
                   (b"LibO_Conversion/user/registrymodifications.xcu", start_binding(), settings)]
        for name, data, path in planted:
            with self.subTest(name=name):
                code, boxes, err = self.run_job(name, data, env)
                self.assertEqual((code, boxes), (1, 1), err)
                with open(path, "rb") as f:
                    self.assertNotEqual(f.read(), data)

        self.assertEqual(self.run_job(second.encode(), rtf("second"), env)[:2], (0, 0))
        self.assertFalse(os.path.exists(marker), "the planted macro ran")
        self.assertEqual(self.printed(2), ["first", "second"])
        time.sleep(1)
        self.assertEqual(len(self.office.jobs()), self.before + 2)

    def test_a_profile_that_another_user_prepared_is_not_used(self):
        target = os.path.join(self.work, "prepared")

        def world_writable():
            os.mkdir(PROFILE)
            os.chmod(PROFILE, 0o777)

        def owned_by_nobody():
            os.mkdir(PROFILE, 0o700)
            os.chown(PROFILE, NOBODY, NOBODY)

        def link_to_a_private_folder():
            os.mkdir(target, 0o700)
            os.symlink(target, PROFILE)

        for prepare in (world_writable, owned_by_nobody, link_to_a_private_folder):
            with self.subTest(prepare.__name__):
                remove_profile()
                shutil.rmtree(target, ignore_errors=True)
                prepare()
                code, boxes, err = self.run_job(b"letter.odt", pictures.odt("a letter"), self.env)
                self.assertEqual((code, boxes), (0, 1), err)
                # The converter would have filled the folder with its profile.
                self.assertEqual(os.listdir(PROFILE), [])
                self.assertFalse(os.path.exists(os.path.join(self.env["TMPDIR"], "letter.pdf")))
        time.sleep(1)
        self.assertEqual(len(self.office.jobs()), self.before)

    def test_runs_that_convert_at_the_same_moment_all_print(self):
        runs = []
        for i in range(4):
            env = dict(self.env, TMPDIR=os.path.join(self.work, "tmp%d" % i))
            os.makedirs(env["TMPDIR"])
            runs.append((self.serve(b"letter.rtf", rtf("letter %d" % i)), env))
        processes = [self.start(link, env=env) for link, env in runs]
        results = [self.finish_pressing_boxes(process) for process in processes]
        self.assertEqual([result[:2] for result in results], [(0, 0)] * 4, [result[2] for result in results])
        self.assertEqual(sorted(self.printed(4)), ["letter 0", "letter 1", "letter 2", "letter 3"])
        self.assertEqual(os.stat(PROFILE).st_mode & 0o777, 0o700)


if __name__ == "__main__":
    unittest.main()
