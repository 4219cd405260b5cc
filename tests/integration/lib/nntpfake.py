"""A scripted NNTP server on 127.0.0.1 (port 0) for tests.

    from nntpfake import NntpFake, Seq, CLOSE, HANG
    with NntpFake(groups={"misc.test": [article, ...]}) as srv:
        run_client(f"news://127.0.0.1:{srv.port}/misc.test")
        srv.wait_idle()
        assert srv.commands == ["LIST", "GROUP misc.test", "HEAD", ...]

An article is (head, body): two str without the terminating "." line, each
line ended by "\\r\\n"; the server dot-stuffs them. Built-in answers with
`groups`: LIST (215 + "name last first y"), GROUP (211 count first last name,
411), HEAD/BODY/ARTICLE of the current article (221/222/220 + block, 420,
412 before GROUP), NEXT (223, 421), STAT, QUIT (205, then close); anything
else 500.

`script` maps a full command line (e.g. "GROUP misc.test") or a verb
("HEAD") to an action overriding the built-in answer; the greeting is the
`greeting` action (default "200 nntpfake ready\\r\\n"). Actions are described
in scripted.py: strings (one send each), lists (split writes), numbers
(sleeps), CLOSE, HANG, Seq(...) and callables f(line, server).
`tls`: an ssl.SSLContext to speak TLS from the first byte (nntps).
`block(lines)` builds a dot-stuffed, terminated block from a list of lines.
"""

from scripted import CLOSE, HANG, LineServer, Seq  # noqa: F401


def stuff(text):
    """Dot-stuffs a text of "\\r\\n"-ended lines."""
    out = []
    for line in text.split("\r\n"):
        out.append("." + line if line.startswith(".") else line)
    return "\r\n".join(out)


def block(lines):
    """A block of the given lines (no line ends), stuffed and terminated."""
    return "".join(("." + l if l.startswith(".") else l) + "\r\n" for l in lines) + ".\r\n"


def article(n, group="misc.test"):
    """A small article numbered n."""
    head = (f"From: poster{n}@example.invalid\r\nNewsgroups: {group}\r\n"
            f"Subject: article {n}\r\nMessage-ID: <{n}@fake.invalid>\r\n")
    body = f"Body of article {n}.\r\n"
    return head, body


class NntpFake(LineServer):
    def __init__(self, groups=None, script=None, greeting="200 nntpfake ready\r\n", tls=None):
        self.groups = groups or {}
        super().__init__(script=script, greeting=greeting, tls=tls)

    def on_connect(self, conn):
        conn.nntp_group = None
        conn.nntp_index = 0
        return self.greeting

    def _current(self, conn):
        if conn.nntp_group is None:
            return None, "412 no newsgroup selected\r\n"
        arts = self.groups[conn.nntp_group]
        if not arts:
            return None, "420 no current article\r\n"
        return arts[conn.nntp_index], None

    def builtin(self, line, conn):
        verb, _, arg = line.partition(" ")
        verb = verb.upper()
        if verb == "QUIT":
            return ["205 bye\r\n", CLOSE]
        if verb == "LIST":
            rows = "".join(f"{g} {len(a)} 1 y\r\n" for g, a in self.groups.items())
            return "215 list follows\r\n" + rows + ".\r\n"
        if verb == "GROUP":
            if arg not in self.groups:
                return "411 no such group\r\n"
            conn.nntp_group, conn.nntp_index = arg, 0
            n = len(self.groups[arg])
            return f"211 {n} {1 if n else 0} {n} {arg}\r\n"
        if verb in ("HEAD", "BODY", "ARTICLE", "STAT"):
            art, err = self._current(conn)
            if err:
                return err
            num = conn.nntp_index + 1
            mid = f"<{num}@fake.invalid>"
            head, body = art
            if verb == "HEAD":
                return [f"221 {num} {mid}\r\n", stuff(head) + ".\r\n"]
            if verb == "BODY":
                return [f"222 {num} {mid}\r\n", stuff(body) + ".\r\n"]
            if verb == "ARTICLE":
                return [f"220 {num} {mid}\r\n", stuff(head + "\r\n" + body) + ".\r\n"]
            return f"223 {num} {mid}\r\n"
        if verb == "NEXT":
            if conn.nntp_group is None:
                return "412 no newsgroup selected\r\n"
            if conn.nntp_index + 1 >= len(self.groups[conn.nntp_group]):
                return "421 no next article\r\n"
            conn.nntp_index += 1
            num = conn.nntp_index + 1
            return f"223 {num} <{num}@fake.invalid>\r\n"
        return "500 unknown command\r\n"
