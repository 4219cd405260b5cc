"""Loaded by every integration test of the Windows stage (this directory is
on PYTHONPATH there only): the programs of QREL_BIN start through
QREL_EMULATOR (wine) as their .exe, and the cases listed in skips.txt are
skipped with their reason.

The tests themselves stay as they are: whatever launches a program goes
through subprocess.Popen, which is where the emulator is put in front."""
import fnmatch
import importlib.abc
import importlib.machinery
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
            k, rest = line.split(None, 1)
            name, reason = rest.split(" :: ", 1)
            if k == kind:
                rows.append((name.strip(), reason.strip()))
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
    reason = _skip_reason(test_id)
    if reason:
        sys.stderr.write("skipped under wine: %s: %s\n" % (test_id, reason))
        method = getattr(self, self._testMethodName)
        setattr(self, self._testMethodName, unittest.skip("under wine: " + reason)(method))
    return _run(self, result)


unittest.TestCase.run = _run_with_skips


def _this_file():
    return os.path.splitext(os.path.basename(sys.argv[0]))[0]


def _skip_reason(test_id):
    for pattern, reason in _skips:
        if fnmatch.fnmatchcase(test_id, pattern):
            return reason
    return None


def _with_table_skips(cases_main):
    """hostile.cases_main with the listed cases of its table left out."""
    def run(table, *a, **kw):
        kept = []
        for case in table:
            reason = _skip_reason("%s/%s" % (_this_file(), case[0]))
            if reason:
                print("skip %s: under wine: %s" % (case[0], reason))
            else:
                kept.append(case)
        return cases_main(kept, *a, **kw)
    return run


class _PatchHostile(importlib.abc.MetaPathFinder):
    """Wraps hostile.cases_main once the module is loaded."""
    def find_spec(self, name, path, target=None):
        if name != "hostile":
            return None
        spec = importlib.machinery.PathFinder.find_spec(name, path)
        if spec is None or spec.loader is None:
            return spec
        exec_module = spec.loader.exec_module

        def patched(module):
            exec_module(module)
            module.cases_main = _with_table_skips(module.cases_main)
        spec.loader.exec_module = patched
        return spec


sys.meta_path.insert(0, _PatchHostile())
