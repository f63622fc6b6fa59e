"""Which apt source entries scripts/debian-entries.sh derives from the machine's own Debian entries:
source entries only, for the suites asked for and the -updates/-security/-backports those have,
from Debian's entries only (another archive need not carry the suites, and a missing suite makes
apt-get update fail); and the entries of the later suites alone without the Valid-Until check.

usage: debian_entries_test.py SOURCE_DIR [unittest arguments]
"""
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest
from pathlib import Path

SOURCE = None
KEYRING = "/usr/share/keyrings/debian-archive-keyring.gpg"

# A Debian 12 machine's deb822 stanzas, as its images ship them.
DEBIAN_SOURCES = textwrap.dedent(f"""\
    Types: deb
    URIs: http://mirror.invalid/debian
    Suites: bookworm bookworm-updates bookworm-backports
    Components: main
    Signed-By: {KEYRING}

    Types: deb
    URIs: http://mirror.invalid/debian-security
    Suites: bookworm-security
    Components: main
    Signed-By: {KEYRING}
    """)
# Another archive that names its suites after Debian's codenames.
OTHER_SOURCES = textwrap.dedent("""\
    Types: deb
    URIs: http://other.invalid/linux/debian
    Suites: bookworm
    Components: stable
    Signed-By: /etc/apt/keyrings/other.gpg
    """)
# One-line entries as Debian's installer writes them, and others beside them.
SOURCES_LIST = textwrap.dedent(f"""\
    deb http://mirror.invalid/debian bookworm main
    deb-src http://mirror.invalid/debian bookworm main
    # deb http://mirror.invalid/debian bookworm-proposed-updates main
    deb [arch=amd64 signed-by={KEYRING}] http://mirror.invalid/debian bookworm-updates main
    deb http://mirror.invalid/debian-security bookworm-security main
    deb http://mirror.invalid/debian bookworm-backports main
    deb [signed-by=/etc/apt/keyrings/other.gpg] http://other.invalid/debian bookworm stable
    deb [ arch=amd64 signed-by=/etc/apt/keyrings/third.gpg ] http://third.invalid/ bookworm main
    """)


def derive(call, sources=None, sources_list=None):
    """The output of CALL (a debian_src_* call) with the given machine entries."""
    with tempfile.TemporaryDirectory(prefix="debian-entries-") as work:
        parts = Path(work, "sources.list.d")
        parts.mkdir()
        for name, text in (sources or {}).items():
            Path(parts, name).write_text(text)
        listed = Path(work, "sources.list")
        if sources_list is not None:
            listed.write_text(sources_list)
        script = (f'. {SOURCE}/scripts/debian-entries.sh; parts={parts}; '
                  f'sources_list={listed}; {call}')
        r = subprocess.run(["bash", "-c", script], capture_output=True, text=True, timeout=60)
        if r.returncode != 0:
            raise AssertionError(r.stderr)
        return r.stdout


def stanzas(text):
    """The stanzas of deb822 text, each as {field: value}."""
    out = []
    for block in text.strip().split("\n\n"):
        if block.strip():
            out.append(dict(line.split(":", 1) for line in block.strip().splitlines()
                            if not line.startswith("#")))
    return [{k: v.strip() for k, v in s.items()} for s in out]


class DerivedStanzas(unittest.TestCase):
    def test_the_suites_each_call_derives(self):
        security, main = "http://mirror.invalid/debian-security", "http://mirror.invalid/debian"
        cases = [
            # (what, call, the (URIs, Suites) of every stanza derived)
            ("the next suite takes every suffix", "debian_src_stanzas bookworm trixie",
             [(main, "trixie trixie-updates trixie-backports"), (security, "trixie-security")]),
            ("testing without -backports",
             "debian_src_stanzas bookworm testing '-updates -security'",
             [(main, "testing testing-updates"), (security, "testing-security")]),
            ("unstable alone", "debian_src_stanzas bookworm unstable ''", [(main, "unstable")]),
            ("the machine's own suites", "debian_src_stanzas",
             [(main, "bookworm bookworm-updates bookworm-backports"),
              (security, "bookworm-security")]),
            ("a codename the entries do not name", "debian_src_stanzas bullseye testing", []),
        ]
        for what, call, expected in cases:
            with self.subTest(what):
                got = stanzas(derive(call, {"debian.sources": DEBIAN_SOURCES,
                                            "other.sources": OTHER_SOURCES}))
                self.assertEqual([(s["URIs"], s["Suites"]) for s in got], expected)
                for s in got:
                    self.assertEqual(s["Types"], "deb-src")
                    self.assertEqual(s["Signed-By"], KEYRING)

    def test_a_stanza_that_already_has_sources(self):
        both = DEBIAN_SOURCES.replace("Types: deb\n", "Types: deb deb-src\n", 1)
        self.assertEqual([s["Suites"] for s in stanzas(derive("debian_src_stanzas",
                                                              {"debian.sources": both}))],
                         ["bookworm-security"])
        self.assertEqual([s["Types"] for s in stanzas(derive(
            "debian_src_stanzas bookworm unstable ''", {"debian.sources": both}))], ["deb-src"])


class DerivedLines(unittest.TestCase):
    def test_the_suites_each_call_derives(self):
        keyed = f"[arch=amd64 signed-by={KEYRING}]"
        cases = [
            ("the next suite takes every suffix", "debian_src_lines bookworm trixie",
             ["deb-src http://mirror.invalid/debian trixie main",
              f"deb-src {keyed} http://mirror.invalid/debian trixie-updates main",
              "deb-src http://mirror.invalid/debian-security trixie-security main",
              "deb-src http://mirror.invalid/debian trixie-backports main"]),
            ("testing without -backports",
             "debian_src_lines bookworm testing '-updates -security'",
             ["deb-src http://mirror.invalid/debian testing main",
              f"deb-src {keyed} http://mirror.invalid/debian testing-updates main",
              "deb-src http://mirror.invalid/debian-security testing-security main"]),
            ("unstable alone", "debian_src_lines bookworm unstable ''",
             ["deb-src http://mirror.invalid/debian unstable main"]),
            ("a codename the entries do not name", "debian_src_lines bullseye testing", []),
        ]
        for what, call, expected in cases:
            with self.subTest(what):
                self.assertEqual(derive(call, sources_list=SOURCES_LIST).splitlines(), expected)

    def test_no_sources_list(self):
        self.assertEqual(derive("debian_src_lines bookworm testing"), "")


class NotExpiring(unittest.TestCase):
    def test_the_entries_given_skip_the_valid_until_check(self):
        keyed = f"[arch=amd64 signed-by={KEYRING}]"
        got = stanzas(derive("debian_src_stanzas bookworm unstable '' | not_expiring",
                             {"debian.sources": DEBIAN_SOURCES}))
        self.assertEqual([(s["Suites"], s["Check-Valid-Until"]) for s in got], [("unstable", "no")])
        cases = [
            # (what, call, lines)
            ("one-line entries with and without options",
             "debian_src_lines bookworm testing '-updates -security' | not_expiring",
             ["deb-src [check-valid-until=no] http://mirror.invalid/debian testing main",
              f"deb-src [check-valid-until=no {keyed[1:]} http://mirror.invalid/debian "
              "testing-updates main",
              "deb-src [check-valid-until=no] http://mirror.invalid/debian-security "
              "testing-security main"]),
        ]
        for what, call, expected in cases:
            with self.subTest(what):
                self.assertEqual(derive(call, sources_list=SOURCES_LIST).splitlines(), expected)


if __name__ == "__main__":
    SOURCE = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
