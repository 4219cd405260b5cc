"""Loaded by every integration test of the Windows stage (this directory is
on PYTHONPATH there only): the programs of QREL_BIN start through
QREL_EMULATOR (wine) as their .exe, and the cases listed in skips.txt are
skipped with their reason.

The tests themselves stay as they are: whatever launches a program goes
through subprocess.Popen, which is where the emulator is put in front."""
import fnmatch
import os
import subprocess
import sys
import unittest

EMULATOR = os.environ.get("QREL_EMULATOR", "")
BIN = os.environ.get("QREL_BIN", "")
SKIPS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "skips.txt")


def read_skips(kind):
    rows = []
    with open(SKIPS, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            k, name, reason = line.split(None, 2)
            if k == kind:
                rows.append((name, reason))
    return rows


def windows_program(arg):
    """The .exe an argument names when it is one of QREL_BIN's programs."""
    if not BIN or not isinstance(arg, (str, bytes, os.PathLike)):
        return None
    path = os.fsdecode(arg)
    if os.path.dirname(os.path.abspath(path)) != os.path.abspath(BIN):
        return None
    exe = path if path.endswith(".exe") else path + ".exe"
    return exe if os.path.exists(exe) else None


_popen_init = subprocess.Popen.__init__


def _init(self, args, *a, **kw):
    if EMULATOR and isinstance(args, (list, tuple)):
        args = list(args)
        exe = windows_program(kw.get("executable"))
        if exe:
            # A chosen argv[0] cannot reach a Windows program: wine gives it
            # the path of its .exe.
            kw["executable"] = None
            args[0:1] = [EMULATOR, exe]
        else:
            for i, arg in enumerate(args):
                exe = windows_program(arg)
                if exe:
                    args[i:i + 1] = [EMULATOR, exe]
                    break
    _popen_init(self, args, *a, **kw)


subprocess.Popen.__init__ = _init

_skips = read_skips("it")
_run = unittest.TestCase.run


def _run_with_skips(self, result=None):
    # The id without the module's path: "test_file.Class.method".
    test_id = self.id()
    if test_id.startswith("__main__."):
        test_id = os.path.splitext(os.path.basename(sys.argv[0]))[0] + test_id[len("__main__"):]
    for pattern, reason in _skips:
        if fnmatch.fnmatchcase(test_id, pattern):
            sys.stderr.write("skipped under wine: %s: %s\n" % (test_id, reason))
            method = getattr(self, self._testMethodName)
            setattr(self, self._testMethodName, unittest.skip("under wine: " + reason)(method))
            break
    return _run(self, result)


unittest.TestCase.run = _run_with_skips
