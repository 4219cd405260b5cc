"""The installed library is usable by a C program that knows only the
installed headers and qrel.pc; the programs and their manual pages are
installed beside it."""
import os
import subprocess
import tempfile
import unittest

BUILD = os.path.dirname(os.environ["QREL_BIN"])
SOURCE = os.environ["QREL_SOURCE_DIR"]
PROGRAM = os.path.join(SOURCE, "tests/integration/fixtures/uses_every_header.c")


class InstallTest(unittest.TestCase):
    def test_c_program_builds_against_installed_tree(self):
        with tempfile.TemporaryDirectory() as prefix:
            subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix],
                           check=True, capture_output=True)
            for name in ("bin/qrelb", "bin/dirpeek", "bin/newswalk", "include/QrelCore.h",
                         "share/man/man1/qrelb.1", "share/man/man1/dirpeek.1", "share/man/man1/newswalk.1"):
                self.assertTrue(os.path.exists(os.path.join(prefix, name)), name)
            pcdirs = [os.path.join(root) for root, _, files in os.walk(prefix) if "qrel.pc" in files]
            self.assertEqual(len(pcdirs), 1)
            env = dict(os.environ, PKG_CONFIG_PATH=pcdirs[0])
            flags = subprocess.run(["pkg-config", "--cflags", "--libs", "qrel"], env=env,
                                   check=True, capture_output=True, text=True).stdout.split()
            libdir = [f[2:] for f in flags if f.startswith("-L")][0]
            exe = os.path.join(prefix, "uses_every_header")
            # The test build's library carries the sanitizers, so the program links them too.
            subprocess.run(["gcc", "-std=c99", "-Wall", "-Wextra", "-pedantic", "-Werror",
                            "-fsanitize=address,undefined", PROGRAM, *flags,
                            "-Wl,-rpath," + libdir, "-o", exe], check=True)
            out = subprocess.run([exe], check=True, capture_output=True, text=True).stdout
            self.assertEqual(out, "http a.b 8080 /x?y\nabc\n")
            # The installed programs find the installed library.
            ver = subprocess.run([os.path.join(prefix, "bin/qrelb"), "--version"],
                                 check=True, capture_output=True, text=True).stdout
            self.assertEqual(ver, "LibQrel 2.18ZN\n")


if __name__ == "__main__":
    unittest.main()
