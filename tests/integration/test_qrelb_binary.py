"""Replies that are not text: a PNG and a .tar.gz from nginx, a typed page
with a NUL near its top, are not drawn but named with their size; "s FILE"
saves a page's bytes as they arrived (a gzip reply decoded, a Latin-1 page
as Latin-1), byte for byte; an existing file is left as it was, and a failed
write says why."""

import io
import os
import shutil
import struct
import subprocess
import tarfile
import tempfile
import unittest
import zlib

import ptyrun
from pagefake import PageServer
from qrelbkit import Screens, closed, env, qrelb
from screenwords import Terminal


def png(width=16, height=16):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + bytes((x * 16, y * 16, 128)) * 1 * width for y in range(height) for x in [y])
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def tar_gz():
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w:gz") as tar:
        data = b"inside the archive\n" * 50
        info = tarfile.TarInfo("a.txt")
        info.size = len(data)
        tar.addfile(info, io.BytesIO(data))
    return buf.getvalue()


def notice(ctype, n):
    return "Binary content: %s, %d bytes" % (ctype, n)


class Binary(Screens):
    def setUp(self):
        port, root = ptyrun.peer_env("QREL_NGINX_HTTP_PORT", "QREL_NGINX_ROOT")
        self.site = tempfile.mkdtemp(prefix="qrelb-bin-", dir=root)
        os.chmod(self.site, 0o755)
        self.addCleanup(shutil.rmtree, self.site, True)
        self.base = "http://127.0.0.1:%s/%s/" % (port, os.path.basename(self.site))
        self.files = {"image.png": png(), "archive.tar.gz": tar_gz(),
                      "text.txt": b"".join(b"line %06d\n" % i for i in range(5000))}
        for name, data in self.files.items():
            with open(os.path.join(self.site, name), "wb") as f:
                f.write(data)
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.out = tmp.name

    def test_notice_and_saved_byte_for_byte(self):
        with Terminal([qrelb(), self.base + "image.png"], 24, 80, env=env()) as t:
            t.wait_prompt()
            for name in ("image.png", "archive.tar.gz", "text.txt"):
                with self.subTest(name=name):
                    if name != "image.png":
                        t.key(b"o " + (self.base + name).encode() + b"\n")
                    data = self.files[name]
                    rows = [r for r in t.page_lines() if r]
                    if name == "text.txt":  # text, served compressed: drawn, and saved as on disk
                        self.assertEqual(rows[0], "line 000000")
                    else:
                        # Its first row is narrowed by the title bar.
                        self.assertEqual(" ".join(rows), notice("application/octet-stream", len(data))
                                         + ' "s FILE" saves them to FILE.')
                    target = os.path.join(self.out, name)
                    t.key(b"s " + target.encode() + b"\n")
                    self.assertEqual(t.lines()[22], "Saved %d bytes to %s" % (len(data), target))
                    with open(target, "rb") as f:
                        self.assertEqual(f.read(), data)
            # An existing file stays as it was; a write that fails says why.
            kept = os.path.join(self.out, "kept")
            with open(kept, "wb") as f:
                f.write(b"mine")
            t.key(b"s " + kept.encode() + b"\n")
            self.assertEqual(t.lines()[22], kept + " exists: not overwritten")
            with open(kept, "rb") as f:
                self.assertEqual(f.read(), b"mine")
            missing = os.path.join(self.out, "no-such-dir", "x")
            t.key(b"s " + missing.encode() + b"\n")
            self.assertEqual(t.lines()[22], "Not saved: %s: No such file or directory" % missing)
            closed(self, t)

    def test_latin_1_page_saved_as_it_came(self):
        latin = b"<title>T</title><p>Caf\xe9"
        with PageServer() as srv:
            srv.page("/l", latin, ctype="text/html")
            with Terminal([qrelb(), srv.url("/l")], 24, 80, env=env()) as t:
                t.wait_prompt()
                self.assertIn("Café", t.page_lines())  # drawn decoded
                target = os.path.join(self.out, "latin.html")
                t.key(b"s " + target.encode() + b"\n")
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), latin)
                closed(self, t)

    def test_what_is_binary(self):
        latin = b"<title>T</title><p>Caf\xe9"
        with PageServer() as srv:
            cases = [
                # body, type, drawn as text
                (b"plain\0text", "text/plain", False),
                (b"<p>html" + b"\0" * 3, "text/html", False),
                (b"x" * 1024 + b"\0", "text/plain", True),   # the NUL lies beyond the first 1024 bytes
                (b'{"a": 1}', "application/json", True),
                (b"<svg/>", "image/svg+xml", True),
                (b"var a;", "application/javascript", True),
                (b"\x7fELF", "application/octet-stream", False),
                (latin, "text/html", True),
            ]
            for i, (body, ctype, drawn) in enumerate(cases):
                with self.subTest(ctype=ctype, body=body[:10]):
                    srv.page("/%d" % i, body, ctype=ctype)
                    proc = subprocess.run([qrelb(), "--dump", srv.url("/%d" % i)], capture_output=True,
                                          env=env(), timeout=30)
                    self.assertEqual(proc.returncode, 0)
                    shown = proc.stdout.decode("utf-8", "replace")
                    self.assertEqual(shown.startswith(notice(ctype, len(body))), not drawn, shown[:80])


if __name__ == "__main__":
    unittest.main()
