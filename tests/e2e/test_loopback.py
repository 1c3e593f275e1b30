"""The TCP sink that network-printer tests rely on, through both of its doors."""
import json
import os
import socket
import subprocess
import sys
import tempfile
import unittest

import loopback


def send(port, data):
    with socket.create_connection((loopback.LOOPBACK, port)) as connection:
        try:
            connection.sendall(data)
        except OSError:
            pass  # a sink that closes early may reset the rest


class TcpSinkTest(unittest.TestCase):
    def test_records_every_byte_of_each_connection(self):
        with loopback.TcpSink() as sink:
            payload = bytes(range(256)) * 1000
            send(sink.port, payload)
            send(sink.port, b"second")
            self.assertTrue(sink.wait_for_connections(2))
            self.assertEqual(sorted(sink.connections, key=len), [b"second", payload])

    def test_close_after_keeps_only_the_first_bytes(self):
        with loopback.TcpSink(close_after=5) as sink:
            send(sink.port, b"0123456789" * 100000)
            self.assertTrue(sink.wait_for_connections(1))
            self.assertEqual(sink.connections, [b"01234"])

    def test_command_line_reports_its_port_and_logs_connections(self):
        with tempfile.TemporaryDirectory() as folder:
            log = os.path.join(folder, "log.jsonl")
            server = subprocess.Popen([sys.executable, loopback.__file__, "tcp", "--log", log],
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            try:
                port = json.loads(server.stdout.readline())["port"]
                send(port, b"\x1b@raw")
                self.assertTrue(loopback._wait_for(lambda: os.path.exists(log) and os.path.getsize(log), 10))
            finally:
                server.stdin.close()  # closing stdin is how a caller stops it
                self.assertEqual(server.wait(timeout=10), 0)
            with open(log) as f:
                self.assertEqual([json.loads(line)["hex"] for line in f], [b"\x1b@raw".hex()])


if __name__ == "__main__":
    unittest.main()
