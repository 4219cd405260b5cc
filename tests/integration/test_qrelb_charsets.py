"""The page's charset: each encoding the browser decodes, declared each way
(the Content-Type header, <meta charset>, <meta http-equiv>, a byte-order
mark), the header winning over a conflicting <meta>, and pages that declare
nothing: valid UTF-8 is UTF-8, anything else windows-1252. Each page comes
from a scripted server and is read back from the screen, its title too;
a few also through --dump."""

import subprocess
import unittest

from pagefake import PageServer
from qrelbkit import env, qrelb
from screenwords import Terminal

# encoding (Python's codec), the label a page declares, a text in its script
ENCODINGS = [
    ("utf-8", "utf-8", "Café crème, Привет, 日本語"),
    ("cp1250", "windows-1250", "Příliš žluťoučký kůň"),
    ("cp1251", "windows-1251", "Привет, мир"),
    ("cp1252", "windows-1252", "Café crème à 5 €"),
    ("cp1253", "windows-1253", "Καλημέρα κόσμε"),
    ("cp1254", "windows-1254", "Günaydın şeker"),
    ("cp1255", "windows-1255", "שלום עולם"),
    ("cp1256", "windows-1256", "مرحبا بالعالم"),
    ("cp1257", "windows-1257", "Labas rytas ąčęėį"),
    ("cp1258", "windows-1258", "Đông Hà"),
    ("iso8859_2", "iso-8859-2", "Zażółć gęślą jaźń"),
    ("iso8859_3", "iso-8859-3", "Ħaġar Qim"),
    ("iso8859_4", "iso-8859-4", "Ļoti ŗūķis"),
    ("iso8859_5", "iso-8859-5", "Привет, мир"),
    ("iso8859_6", "iso-8859-6", "مرحبا"),
    ("iso8859_7", "iso-8859-7", "Καλημέρα"),
    ("iso8859_8", "iso-8859-8", "שלום"),
    ("iso8859_9", "iso-8859-9", "Günaydın şeker"),
    ("iso8859_10", "iso-8859-10", "Þú ŋ ĸ"),
    ("cp874", "iso-8859-11", "ภาษาไทย"),
    ("iso8859_13", "iso-8859-13", "Labas ąčę"),
    ("iso8859_14", "iso-8859-14", "Ŵŷ ẁ"),
    ("iso8859_15", "iso-8859-15", "Œuvre à 5 €"),
    ("iso8859_16", "iso-8859-16", "Școală țară"),
    ("koi8_r", "koi8-r", "Привет, мир"),
    ("koi8_u", "koi8-u", "Привіт, світ"),
    ("cp932", "shift_jis", "日本語のテキスト"),
    ("cp932", "sjis", "カタカナ"),
    ("euc_jp", "euc-jp", "日本語のテキスト"),
    ("iso2022_jp", "iso-2022-jp", "日本語のテキスト"),
    ("cp949", "euc-kr", "안녕하세요"),
    ("gbk", "gbk", "你好世界"),
    ("gbk", "gb2312", "简体中文"),
    ("gb18030", "gb18030", "你好世界"),
    ("big5hkscs", "big5", "繁體中文"),
    ("utf-16-le", "utf-16le", "Café, 日本"),
    ("utf-16-be", "utf-16be", "Café, 日本"),
    ("latin-1", "latin1", "Café crème"),
    ("ascii", "us-ascii", "plain and ascii"),
]


def html(title, text, head=""):
    return "<html><head>%s<title>%s</title></head><body><p>%s</p></body></html>" % (head, title, text)


def cases():
    """(name, body bytes, Content-Type, the text to see, the title to see)."""
    out = []
    for codec, label, text in ENCODINGS:
        title = "T " + text.split(",")[0]
        page = html(title, text)
        out.append(("%s in the header" % label, page.encode(codec), "text/html; charset=" + label, text, title))
        if not codec.startswith("utf-16"):  # a <meta> in UTF-16 is not read as such
            meta = '<meta charset="%s">' % label
            out.append(("%s in meta charset" % label, html(title, text, meta).encode(codec), "text/html",
                        text, title))
            equiv = '<meta http-equiv="Content-Type" content="text/html; charset=%s">' % label.upper()
            out.append(("%s in meta http-equiv" % label, html(title, text, equiv).encode(codec), "text/html",
                        text, title))
    text = "Café, 日本"
    out += [
        ("a UTF-8 byte-order mark", b"\xef\xbb\xbf" + html("T BOM", text).encode(), "text/html", text, "T BOM"),
        # The mark wins over the header.
        ("a UTF-16LE byte-order mark", b"\xff\xfe" + html("T LE", text).encode("utf-16-le"),
         "text/html; charset=iso-8859-2", text, "T LE"),
        ("a UTF-16BE byte-order mark", b"\xfe\xff" + html("T BE", text).encode("utf-16-be"), "text/html", text,
         "T BE"),
        ("the header over a conflicting meta",
         html("T Привет", "Привет", '<meta charset="koi8-r">').encode("cp1251"),
         "text/html; charset=\"Windows-1251\"", "Привет", "T Привет"),
        ("an undeclared Latin-1 page", html("T Café", "Café crème").encode("latin-1"), "text/html",
         "Café crème", "T Café"),
        ("undeclared windows-1252", html("T quotes", "\u201cquoted\u201d \u20ac").encode("cp1252"), "text/html",
         "\u201cquoted\u201d \u20ac", "T quotes"),
        ("undeclared valid UTF-8", html("T Привет", "Привет, 日本").encode(), "text/html", "Привет, 日本",
         "T Привет"),
        ("an unknown label is ignored", html("T Café", "Café").encode("latin-1"), "text/html; charset=bogus",
         "Café", "T Café"),
        ("a byte that does not decode", html("T bad", "a\x81 b").encode("latin-1"),
         "text/html; charset=shift_jis", "a? b", "T bad"),
        # windows-1252's five holes are C1 controls: they never reach the terminal.
        ("undeclared windows-1252 with holes", b"<title>T holes</title><p>a\x81b\x8dc\x9bd\x9de\x85",
         "text/html", "a?b?c\u203ad?e\u2026", "T holes"),
        ("a raw text page", "Привет, мир\n".encode("koi8_r"), "text/plain; charset=koi8-r", "Привет, мир", None),
        ("an undeclared raw Latin-1 page", "Café crème\n".encode("latin-1"), "text/plain", "Café crème", None),
    ]
    return out


class Charsets(unittest.TestCase):
    def test_pages_on_the_screen(self):
        with PageServer() as srv:
            table = cases()
            for i, (name, body, ctype, _, _) in enumerate(table):
                srv.page("/p%d" % i, body, ctype=ctype)
            with Terminal([qrelb(), srv.url("/p0")], 24, 100, env=env()) as t:
                t.wait_prompt()
                for i, (name, body, ctype, text, title) in enumerate(table):
                    with self.subTest(name=name):
                        if i > 0:
                            t.key(b"o " + srv.url("/p%d" % i).encode() + b"\n")
                        shown = "\n".join(t.page_lines())
                        self.assertIn(text, shown)
                        bar = t.lines()[0]
                        if title is not None:
                            self.assertTrue(bar.endswith(" " + title), bar)
                self.assertEqual(t.close()[0], 0)

    def test_dump_writes_utf_8(self):
        with PageServer() as srv:
            srv.page("/l", html("T", "Café crème").encode("latin-1"), ctype="text/html")
            srv.page("/j", html("T", "日本語").encode("euc_jp"), ctype="text/html; charset=EUC-JP")
            for path, want in (("/l", "Café crème\n"), ("/j", "日本語\n")):
                with self.subTest(path=path):
                    proc = subprocess.run([qrelb(), "--dump", srv.url(path)], capture_output=True, env=env(),
                                          timeout=30)
                    self.assertEqual(proc.returncode, 0, proc.stderr)
                    self.assertEqual(proc.stdout.decode(), want)


if __name__ == "__main__":
    unittest.main()
