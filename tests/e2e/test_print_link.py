"""A print link through the real program against a real web server on loopback."""
import os
import struct
import unittest

import loopback
from harness import container, MapWatcher, ZeltTestCase


class PrintLinkTest(ZeltTestCase):
    def test_job_url_that_answers_404_shows_the_error_box_and_ok_ends_the_run(self):
        with loopback.HttpServer() as web:
            process = self.start("tavrilo:" + web.url("/jobs/get?id=7"))
            box = self.wait_for_window("Tavrilo Error", process)
            self.press_ok(box)
            code, _, err = self.finish(process)
            self.assertEqual(code, 0, err)
            self.assertEqual([r["target"] for r in web.requests], ["/jobs/get?id=7"])

    def test_network_printer_gets_the_data_section_and_no_window_is_mapped(self):
        with loopback.HttpServer() as web, loopback.TcpSink() as printer:
            data = b"tavPF:label.zpl|^XA^FDhello^FS^XZ"
            web.route("/job", body=container(data, b"\x04|127.0.0.1|%d" % printer.port))
            watcher = MapWatcher(self.x.display)
            code, _, err = self.finish(self.start("tavrilo:" + web.url("/job")))
            self.assertEqual(code, 0, err)
            printer.wait_for_connections(1)
            self.assertEqual(printer.connections, [data])
            self.assertEqual(watcher.mapped_windows(), [])

    def test_command_link_stores_the_proxy_then_fetches_through_it(self):
        with loopback.HttpServer() as web, loopback.ProxyServer() as proxy, loopback.TcpSink() as printer:
            web.route("/job", body=container(b"RAW", b"\x04|127.0.0.1|%d" % printer.port))
            link = "tavrilo:-proxyHost:127.0.0.1  -proxyPort:%d tavrilo:%s" % (proxy.port, web.url("/job"))
            code, _, err = self.finish(self.start(link))
            self.assertEqual(code, 0, err)
            printer.wait_for_connections(1)
            self.assertEqual(printer.connections, [b"RAW"])
            self.assertEqual([r["target"] for r in proxy.requests], [web.url("/job")])

    def test_report_whose_reply_never_ends_ends_the_run_without_a_box(self):
        with loopback.HttpServer() as web:
            web.route("/version", body=b"ok", endless=True)  # the server stops by itself only after a GiB
            watcher = MapWatcher(self.x.display)
            code, _, err = self.finish(self.start("-getZeltVersion:" + web.url("/version?shop=1")))
            self.assertEqual(code, 0, err)
            self.assertEqual(watcher.mapped_windows(), [])
            self.assertTrue(loopback._wait_for(lambda: any("reply_sent" in r for r in web.requests), 10))
            ends = [r for r in web.requests if "reply_sent" in r]
            self.assertEqual([r["client_left"] for r in ends], [True])

    def test_a_link_that_points_the_proxy_elsewhere_does_not_take_the_stored_credentials_along(self):
        folder = os.path.join(self.env["XDG_CONFIG_HOME"], "Tavrilo for Linux")
        os.makedirs(folder)
        settings = os.path.join(folder, "zelt.config")
        with open(settings, "w") as f:
            f.write('<?xml version="1.0" encoding="utf-8"?>\n<CONFIG ProxyHost="localhost" ProxyPass="secret"'
                    ' ProxyPort="3128" ProxyUser="me"/>\n')
        # The page's proxy asks for Basic and would take the user's own credentials.
        with loopback.HttpServer() as web, loopback.ProxyServer(credentials="me:secret") as proxy:
            web.route("/job", body=container(b"RAW", b"\x06"))
            link = "tavrilo:-proxyHost:127.0.0.1 -proxyPort:%d tavrilo:%s" % (proxy.port, web.url("/job"))
            process = self.start(link)
            box = self.wait_for_window("Tavrilo Error", process)
            self.press_ok(box)
            code, _, err = self.finish(process)
            self.assertEqual(code, 0, err)
            self.assertTrue(proxy.requests, "the job was not requested through the page's proxy")
            self.assertEqual([r["headers"].get("Proxy-Authorization") for r in proxy.requests],
                             [None] * len(proxy.requests))
            self.assertEqual(web.requests, [])
            port = proxy.port
        with open(settings) as f:
            self.assertEqual(f.read(), '<?xml version="1.0" encoding="utf-8"?>\n'
                                       '<CONFIG ProxyHost="127.0.0.1" ProxyPort="%d"/>\n' % port)

    def test_a_printer_section_longer_than_64_kib_is_refused_before_it_has_all_come(self):
        section = 256 * 1024 * 1024
        with loopback.HttpServer() as web:
            # Kind 7 has no target: on its own it prints nothing and shows nothing.
            header = b"tvj\x02" + struct.pack("<ii", 3, 3 + section)
            web.route("/job", body=header + b"RAW\x07", tail=(b"n", section - 1))
            process = self.start("tavrilo:" + web.url("/job"))
            box = self.wait_for_window("Tavrilo Error", process)
            self.press_ok(box)
            code, _, err = self.finish(process)
            self.assertEqual(code, 0, err)
            route = web.routes["/job"]
            self.assertTrue(route.tail_done.wait(30), "the server is still sending")
            self.assertLess(route.tail_sent, section - 1, "the whole printer section was downloaded")


if __name__ == "__main__":
    unittest.main()
