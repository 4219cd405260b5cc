"""FTP conversations with pyftpdlib (started by tests/run): log in, change
folder, list, and the GET retrieval of a file and a folder."""

import os
import unittest

from convprobe import peer_env, probe


def names(listing):
    return sorted(line.split()[-1] for line in listing.decode().splitlines() if line.strip())


class RealFtp(unittest.TestCase):
    def setUp(self):
        self.port, self.user, self.password, self.root = peer_env(
            "QREL_FTP_PORT", "QREL_FTP_USER", "QREL_FTP_PASS", "QREL_FTP_ROOT")

    def login(self, *answers, **kw):
        return probe("ftp", self.port, *answers, user=self.user, password=self.password, **kw)

    def test_log_in_change_folder_and_list(self):
        for folder, path in (("/", "/"), ("/sub", "/sub")):
            with self.subTest(folder=folder):
                run = self.login(f"230=CWD {folder};LIST {path}", "226=!")
                self.assertEqual(run.result, 0)
                self.assertEqual(run.codes[:3], [220, 331, 230])
                self.assertEqual(run.codes[3], 250)
                self.assertEqual(run.codes[-1], 226)
                self.assertEqual(names(run.data), sorted(os.listdir(os.path.join(self.root, folder.lstrip("/")))))

    def test_refused_log_in_and_missing_folder(self):
        run = probe("ftp", self.port, "230=CWD /", user=self.user, password="not-the-password")
        self.assertEqual(run.codes, [220, 331, 530])
        run = self.login("230=CWD /no-such-folder")
        self.assertEqual(run.codes[-1], 550)

    def test_get_retrieves_a_file_and_a_folder(self):
        run = self.login(get="/data.bin")
        with open(os.path.join(self.root, "data.bin"), "rb") as f:
            self.assertEqual(run.data, f.read())
        run = self.login(get="/sub/")
        self.assertEqual(names(run.data), ["inner.txt"])
        run = self.login(get="/sub")  # RETR refused with 550: the listing instead
        self.assertEqual(names(run.data), ["inner.txt"])


if __name__ == "__main__":
    unittest.main()
