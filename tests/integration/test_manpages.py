"""The programs' help: --help prints the usage and the keys or the exit
statuses on standard output and exits 0, before any other argument is
looked at; the manual pages format without a warning, name their program
for whatis, and hold the same keys and exit statuses as --help."""
import os
import re
import subprocess
import unittest

BIN = os.environ.get("QREL_BIN", "build-test/bin")
SOURCE = os.environ.get("QREL_SOURCE_DIR", ".")
PROGRAMS = ("qrelb", "dirpeek", "newswalk")


def page(name):
    return os.path.join(SOURCE, "Example", name, name + ".1")


def formatted(name):
    """The page as man shows it at 80 columns, and man's warnings."""
    proc = subprocess.run(["man", "--warnings", "-l", page(name)], capture_output=True,
                          env=dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING="", LC_ALL="C.UTF-8"),
                          timeout=60)
    return proc, re.sub(r".\x08", "", proc.stdout.decode("utf-8"))


class Help(unittest.TestCase):
    def test_help_goes_to_standard_output_and_exits_0(self):
        # Before other arguments, even ones that would be refused or fetched.
        for name in PROGRAMS:
            for args in (["--help"], ["--help", "ftp://127.0.0.1:1/"], ["http://127.0.0.1:1/", "--help"]):
                with self.subTest(name=name, args=args):
                    proc = subprocess.run([os.path.join(BIN, name)] + args, capture_output=True,
                                          stdin=subprocess.DEVNULL, timeout=30)
                    self.assertEqual((proc.returncode, proc.stderr), (0, b""))
                    self.assertTrue(proc.stdout.startswith(b"usage: " + os.path.join(BIN, name).encode()),
                                    proc.stdout)

    def test_help_that_cannot_be_written_exits_2(self):
        for name in PROGRAMS:
            with self.subTest(name=name), open("/dev/full", "wb") as full:
                proc = subprocess.run([os.path.join(BIN, name), "--help"], stdout=full,
                                      stderr=subprocess.PIPE, timeout=30)
                self.assertEqual(proc.returncode, 2, proc.stderr)


def help_text(name):
    return subprocess.run([os.path.join(BIN, name), "--help"], capture_output=True, check=True,
                          timeout=30).stdout.decode()


class Pages(unittest.TestCase):
    def test_pages_format_cleanly_and_name_their_program(self):
        for name in PROGRAMS:
            with self.subTest(name=name):
                proc, text = formatted(name)
                self.assertEqual((proc.returncode, proc.stderr), (0, b""))
                for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS"):
                    self.assertRegex(text, r"(?m)^%s$" % section)
                whatis = subprocess.run(["lexgrog", page(name)], capture_output=True, text=True, timeout=30)
                self.assertEqual(whatis.returncode, 0, whatis.stderr)
                self.assertRegex(whatis.stdout, r': "%s - \w' % name)

    def test_page_holds_the_keys_of_help(self):
        keys = re.findall(r"(?m)^  (\S) ", help_text("qrelb").split("\nOptions:\n", 1)[0])
        self.assertEqual(len(keys), 15, keys)
        self.assertEqual(len(set(keys)), len(keys), keys)
        _, text = formatted("qrelb")
        section = text.split("\nKEYS\n", 1)[1].split("\nENVIRONMENT\n", 1)[0]
        self.assertEqual(re.findall(r"(?m)^       (\S)(?: |$)", section), keys)

    def test_pages_hold_the_exit_statuses_of_help(self):
        for name in ("dirpeek", "newswalk"):
            with self.subTest(name=name):
                statuses = re.findall(r"(?m)^  (\d)  ", help_text(name))
                self.assertEqual(statuses, ["0", "1", "2"])
                _, text = formatted(name)
                section = text.split("\nEXIT STATUS\n", 1)[1].split("\nEXAMPLES\n", 1)[0]
                self.assertEqual(re.findall(r"(?m)^       (\d)\s", section), statuses)


if __name__ == "__main__":
    unittest.main(verbosity=2)
