"""Runs tests/tools/qrel_http_probe and reads its event lines.

    res = probe(url, "--redirect", "--header", "A:b", env={"SSL_CERT_FILE": ca})
    res.events   # stdout lines, runs of "data N" merged into one "data TOTAL"
    res.lines    # stdout lines as printed
    res.code, res.stderr, res.seconds
`env` adds to the environment; a value of None removes that variable.

A sanitizer report (on stderr, or its exit code) or a crash fails the test
(AssertionError).
"""

import os
import subprocess
import time

import checks

SANITIZER_MARKS = tuple(m.decode("ascii") for m in checks.SANITIZER_MARKS)
SANITIZER_EXITS = (86, 87)  # the exit codes tests/run gives ASan and UBSan


class Result:
    pass


def merge_data(lines):
    out = []
    for line in lines:
        if line.startswith("data ") and out and out[-1].startswith("data "):
            out[-1] = "data %d" % (int(out[-1][5:]) + int(line[5:]))
        else:
            out.append(line)
    return out


def probe(url, *args, env=None, timeout=120):
    exe = os.path.join(os.environ["QREL_BIN"], "qrel_http_probe")
    full_env = dict(os.environ)
    for key, value in (env or {}).items():
        if value is None:
            full_env.pop(key, None)
        else:
            full_env[key] = value
    start = time.monotonic()
    p = subprocess.run([exe, *args, url], capture_output=True, timeout=timeout, env=full_env)
    res = Result()
    res.seconds = time.monotonic() - start
    res.code = p.returncode
    res.stderr = p.stderr.decode("utf-8", "replace")
    res.lines = p.stdout.decode("utf-8", "replace").splitlines()
    res.events = merge_data(res.lines)
    if checks.sanitizer_report(res.stderr) is not None or p.returncode in SANITIZER_EXITS:
        raise AssertionError("sanitizer report from qrel_http_probe:\n" + res.stderr)
    if p.returncode < 0:
        raise AssertionError("qrel_http_probe killed by signal %d:\n%s" % (-p.returncode, res.stderr))
    return res
