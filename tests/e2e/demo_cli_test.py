#!/usr/bin/python3
"""The demo's command line, as a user meets it: help, mistakes in the options, and a port that
another program holds (these end before the demo starts anything); then the demo stopped by a
signal: it exits 0 and leaves no folder holding the simulated cluster's key and token.
    demo_cli_test.py EVENKEEL_DEMO_BINARY"""
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

DEMO = sys.argv[1]


def run(args):
    return subprocess.run([DEMO, *args], capture_output=True, text=True, timeout=20)


class CommandLine(unittest.TestCase):
    def test_cases(self):
        # A listener of our own on loopback: the demo's port on all interfaces includes it.
        holder = socket.socket()
        holder.bind(("127.0.0.1", 0))
        holder.listen()
        taken = str(holder.getsockname()[1])
        # (arguments, exit status, stream, texts it must contain, whether the usage follows)
        cases = [
            (["--help"], 0, "stdout",
             ["usage: evenkeel-demo", "--web DIR", "--port N", "--nodes N", "--pods-per-node K", "--drift SECONDS",
              "--listen ADDRESS", "POD_EVICTION_INTERVAL=5", "CPU_OVERLOAD_THRESHOLD=70"], False),
            (["--bogus"], 2, "stderr", ["unknown option '--bogus'"], True),
            (["--port"], 2, "stderr", ["--port needs a value"], True),
            (["--nodes", "50", "--drift"], 2, "stderr", ["--drift needs a value"], True),
            (["--port", "http"], 2, "stderr", ["--port takes a whole number from 1 to 65535, not 'http'"], True),
            (["--nodes=0"], 2, "stderr", ["--nodes takes a whole number from 1"], True),
            (["--pods-per-node", "10"], 2, "stderr", ["--pods-per-node needs --nodes"], True),
            (["--listen", "localhost"], 2, "stderr", ["--listen needs an IP address such as 127.0.0.1, not 'localhost'"], True),
            (["--port", taken], 1, "stderr", [f"port {taken} is already in use", "choose another with --port"], False),
        ]
        try:
            for args, status, stream, texts, usage in cases:
                with self.subTest(args=args):
                    r = run(args)
                    self.assertEqual(r.returncode, status, r.stdout + r.stderr)
                    out = r.stdout if stream == "stdout" else r.stderr
                    other = r.stderr if stream == "stdout" else r.stdout
                    for t in texts:
                        self.assertIn(t, out)
                    self.assertEqual(other, "")
                    self.assertEqual("usage: evenkeel-demo" in out, usage or status == 0)
        finally:
            holder.close()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Stopping(unittest.TestCase):
    def test_a_signal_ends_it_cleanly(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                port = free_port()
                demo = subprocess.Popen([DEMO, "--port", str(port), "--listen", "127.0.0.1"], stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
                try:
                    first = demo.stdout.readline()
                    self.assertEqual(first, f"evenkeel demo: open http://127.0.0.1:{port}  (Ctrl-C stops)\n")
                    self.assertIn("simulated cluster on https://127.0.0.1:", demo.stdout.readline())
                    folder = os.path.join(tempfile.gettempdir(), f"evenkeel-demo-{demo.pid}")
                    self.assertEqual(demo.stdout.readline(),
                                     f"evenkeel demo: kubectl reaches the simulated cluster with KUBECONFIG={folder}/kubeconfig\n")
                    self.assertTrue(os.path.isfile(os.path.join(folder, "token")))
                    # Serving: the page answers on the one address it was given.
                    for _ in range(200):
                        try:
                            socket.create_connection(("127.0.0.1", port), timeout=1).close()
                            break
                        except OSError:
                            time.sleep(0.05)
                    else:
                        self.fail("the page never listened")
                    demo.send_signal(sig)
                    self.assertEqual(demo.wait(timeout=30), 0)
                    self.assertFalse(os.path.exists(folder), os.listdir(folder) if os.path.exists(folder) else "")
                finally:
                    if demo.poll() is None:
                        demo.kill()
                        demo.wait()
                    demo.stdout.close()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
