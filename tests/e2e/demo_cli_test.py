#!/usr/bin/python3
"""The demo's command line, as a user meets it: help, mistakes in the options, and a port that
another program holds. Every case ends before the demo starts anything.
    demo_cli_test.py EVENKEEL_DEMO_BINARY"""
import socket
import subprocess
import sys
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
              "POD_EVICTION_INTERVAL=5", "CPU_OVERLOAD_THRESHOLD=70"], False),
            (["--bogus"], 2, "stderr", ["unknown option '--bogus'"], True),
            (["--port"], 2, "stderr", ["--port needs a value"], True),
            (["--nodes", "50", "--drift"], 2, "stderr", ["--drift needs a value"], True),
            (["--port", "http"], 2, "stderr", ["--port takes a whole number from 1 to 65535, not 'http'"], True),
            (["--nodes=0"], 2, "stderr", ["--nodes takes a whole number from 1"], True),
            (["--pods-per-node", "10"], 2, "stderr", ["--pods-per-node needs --nodes"], True),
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


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
