"""The real program on a real X server: start-up, the hidden window, the about box."""
import os
import unittest

from harness import MapWatcher, ZeltTestCase, write_stub


class StartupTest(ZeltTestCase):
    def test_no_arguments_ends_at_once_without_mapping_any_window(self):
        watcher = MapWatcher(self.x.display)
        code, _, err = self.finish(self.start(), timeout=10)
        self.assertEqual(code, 0, err)
        self.assertEqual(watcher.mapped_windows(), [])

    def test_about_box_is_the_only_window_ever_mapped_and_ok_ends_the_run(self):
        watcher = MapWatcher(self.x.display)
        process = self.start("-about")
        box = self.wait_for_window("About Tavrilo for Linux", process)
        self.press_ok(box)
        code, _, err = self.finish(process)
        self.assertEqual(code, 0, err)
        mapped = watcher.mapped_windows()
        self.assertEqual(len(mapped), 1, mapped)

    def test_without_display_one_line_on_stderr_and_status_1(self):
        env = dict(self.env)
        del env["DISPLAY"]
        code, _, err = self.finish(self.start("-about", env=env), timeout=10)
        self.assertEqual(code, 1)
        self.assertEqual(len(err.strip().splitlines()), 1, err)
        self.assertIn("display", err)

    def test_register_protocol_with_stub_tools_exits_0_silently(self):
        bin_dir = os.path.join(self.work, "bin")
        os.makedirs(bin_dir)
        log = os.path.join(self.work, "calls.log")
        for tool in ("gconftool-2", "update-desktop-database"):
            write_stub(bin_dir, tool, 'echo "%s $*" >> %s\n' % (tool, log))
        self.env["PATH"] = bin_dir + ":" + self.env["PATH"]
        watcher = MapWatcher(self.x.display)
        code, _, err = self.finish(self.start("-regProtocol"), timeout=20)
        self.assertEqual(code, 0, err)
        self.assertEqual(watcher.mapped_windows(), [])
        with open(log) as f:
            self.assertEqual(f.read().splitlines(), [
                "gconftool-2 -t string -s /desktop/gnome/url-handlers/tavrilo/command /usr/bin/zelt %U",
                "gconftool-2 -t bool -s /desktop/gnome/url-handlers/tavrilo/needs_terminal false",
                "gconftool-2 -t bool -s /desktop/gnome/url-handlers/tavrilo/enabled true",
                "update-desktop-database ",
            ])

    def test_uncaught_failure_shows_one_error_box_and_exits_1(self):
        # The settings folder's parent is a file, so storing a proxy host fails
        # and nothing handles it; the print link after it is not carried out.
        blocker = os.path.join(self.work, "blocker")
        open(blocker, "w").close()
        self.env["XDG_CONFIG_HOME"] = blocker
        process = self.start("-proxyHost:proxy.local", "-about")
        box = self.wait_for_window("Tavrilo Error", process)
        self.press_ok(box)
        code, _, err = self.finish(process)
        self.assertEqual(code, 1, err)
        self.assertEqual(self.xdotool("search", "--onlyvisible", "--name", "About Tavrilo").stdout, "")


if __name__ == "__main__":
    unittest.main()
