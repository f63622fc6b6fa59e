"""Which Debian source revision scripts/debian-source.sh builds: the newest that can be had, from
whichever suite's pool holds it, never one older than the machine's own (an older revision of its
upstream release or an older release), and a stop otherwise.

apt-get and apt-cache are stand-ins on PATH that answer from a table: the records apt lists
(revision, suite) and which of them the archive serves; dpkg is the real one, for Debian's order.

usage: debian_source_test.py SOURCE_DIR [unittest arguments]
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest
from pathlib import Path

SOURCE = None

# The stand-ins. A request is PACKAGE=VERSION (apt's first record of it) or PACKAGE/SUITE (that
# suite's newest). A suite's pool is named after it, so two suites never share a .dsc's address.
FAKE_APT = textwrap.dedent(r'''
    import json, os, sys
    table = json.load(open(os.environ["FAKE_APT_TABLE"]))
    records = [(r["version"], r["suite"]) for r in table["records"]]
    served = {(r["version"], r["suite"]) for r in table["records"] if r["served"]}
    tool, args = sys.argv[1], sys.argv[2:]
    package = table["package"]

    def pick(request):
        if "=" in request:
            version = request.split("=", 1)[1]
            return next(((v, s) for v, s in records if v == version), None)
        suite = request.split("/", 1)[1]
        mine = [v for v, s in records if s == suite]
        if not mine:
            return None
        import subprocess
        newest = mine[0]
        for v in mine[1:]:
            if subprocess.run(["dpkg", "--compare-versions", v, "gt", newest]).returncode == 0:
                newest = v
        return newest, suite

    def uri(version, suite):
        return f"http://archive.invalid/{suite}/pool/{package}_{version.replace('+', '%2b')}.dsc"

    if tool == "apt-cache" and args[0] == "madison":
        for v, s in records:
            print(f" {package} | {v} | http://archive.invalid/{s} {s}/main Sources")
        sys.exit(0)
    if tool == "apt-get" and args[0] == "source":
        request = args[-1]
        record = pick(request)
        if record is None:
            print(f"E: Unable to find a source package for {request}", file=sys.stderr)
            sys.exit(100)
        if "--print-uris" in args:
            print(f"'{uri(*record)}' {package}_{record[0]}.dsc 1 SHA256:0")
            sys.exit(0)
        with open(os.environ["FAKE_APT_FETCHES"], "a") as log:
            print(*record, file=log)
        if record in served:
            os.mkdir(f"{package}-{record[0].split('-')[0]}")
            sys.exit(0)
        print(f"E: Failed to fetch {uri(*record)}  404  Not Found [IP: 192.0.2.1 80]",
              file=sys.stderr)
        sys.exit(100)
    sys.exit(f"unexpected: {tool} {args}")
''')


def run_choice(package, own, records, have=""):
    """choose_source on the table; returns (exit code, its variables, what it said on stderr, the
    revisions whose files it asked the archive for)."""
    work = Path(tempfile.mkdtemp(prefix="debian-source-"))
    try:
        bin_dir, scripts = work / "bin", work / "scripts"
        bin_dir.mkdir()
        scripts.mkdir()
        shutil.copy(Path(SOURCE, "scripts/debian-source.sh"), scripts)
        (work / "fake_apt.py").write_text(FAKE_APT)
        for tool in ("apt-get", "apt-cache"):
            (bin_dir / tool).write_text(
                f"#!/bin/sh\nexec {sys.executable} {work}/fake_apt.py {tool} \"$@\"\n")
            (bin_dir / tool).chmod(0o755)
        table = {"package": package, "records": [
            {"version": v, "suite": s, "served": served} for v, s, served in records]}
        (work / "table.json").write_text(json.dumps(table))
        (work / "fetches").write_text("")
        script = (f'. {scripts}/debian-source.sh; '
                  f'choose_source {package} "{own}" {work}/dir "{have}"; '
                  'printf "%s\\n" "$RELEASE" "$SKIPPED"')
        env = dict(os.environ, PATH=f"{bin_dir}:{os.environ['PATH']}",
                   FAKE_APT_TABLE=str(work / "table.json"), FAKE_APT_FETCHES=str(work / "fetches"))
        (work / "dir").mkdir()
        r = subprocess.run(["bash", "-c", script], env=env, capture_output=True, text=True,
                           timeout=60)
        out = r.stdout.split("\n")
        chosen = dict(zip(("release", "skipped"), out[:2])) if r.returncode == 0 else {}
        fetched = {line.split()[0] for line in (work / "fetches").read_text().splitlines()}
        return r.returncode, chosen, r.stderr, fetched
    finally:
        shutil.rmtree(work)


XZ_OWN = "5.4.1-1+deb12u2"
EXPAT_OWN = "2.5.0-1+deb12u5"
# What this machine's archive lists of expat in the suites that scripts/setup.sh derives entries
# for, and which of them it serves: no source published in the last months, binaries all the same.
EXPAT_TODAY = [("2.5.0-1+deb12u2", "bookworm", True),
               ("2.5.0-1+deb12u5", "bookworm-security", False),
               ("2.9.0-1~deb13u1", "trixie", False), ("2.9.0-1~deb13u1", "trixie-security", False),
               ("2.8.2-1", "testing", True), ("2.8.3-1~deb13u1", "testing", True),
               ("2.9.0-1", "testing", False),
               ("2.8.2-1", "unstable", True), ("2.8.3-1~deb13u1", "unstable", True),
               ("2.9.0-1", "unstable", False)]
# Without the later suites' entries: the machine's own suites and the next one only.
EXPAT_UP_TO_NEXT = [r for r in EXPAT_TODAY if r[1] not in ("testing", "unstable")]


def older_than_own(version, own):
    """Whether VERSION is older than OWN in Debian's order, of OWN's upstream release or not."""
    return subprocess.run(["dpkg", "--compare-versions", version, "lt", own]).returncode == 0


class ChooseSource(unittest.TestCase):
    def test_the_newest_revision_that_can_be_had(self):
        cases = [
            # (what, package, own, records (revision, suite, served), have,
            #  release, words the skipped list holds)
            ("the newest listed, served", "xz-utils", XZ_OWN,
             [("5.8.1-1+deb13u2", "trixie", True), ("5.8.1-1+deb13u1", "trixie", True)], "",
             "5.8.1-1+deb13u2", []),
            ("the newest only in the security suite's pool", "xz-utils", XZ_OWN,
             [("5.8.1-1+deb13u1", "trixie", True), ("5.8.1-1+deb13u2", "trixie", False),
              ("5.8.1-1+deb13u2", "trixie-security", True)], "",
             "5.8.1-1+deb13u2", []),
            ("the newest in no pool: the next one, naming why", "xz-utils", XZ_OWN,
             [("5.8.1-1+deb13u1", "trixie", True), ("5.8.1-1+deb13u2", "trixie", False),
              ("5.8.1-1+deb13u2", "trixie-security", False)], "",
             "5.8.1-1+deb13u1", ["5.8.1-1+deb13u2", "in trixie: 404 Not Found",
                                 "in trixie-security: 404 Not Found"]),
            ("newer upstream releases in the later suites, none served: the next suite's",
             "xz-utils", XZ_OWN,
             [("5.4.1-1+deb12u2", "bookworm-security", True), ("5.8.1-1+deb13u1", "trixie", True),
              ("5.8.1-1+deb13u2", "trixie-security", False), ("5.8.3-1", "testing", False),
              ("5.8.4-1", "unstable", False)], "",
             "5.8.1-1+deb13u1", ["5.8.4-1 (", "5.8.3-1 (", "5.8.1-1+deb13u2 ("]),
            ("the machine's own when nothing newer is served", "xz-utils", XZ_OWN,
             [("5.4.1-1+deb12u1", "bookworm", True), ("5.4.1-1+deb12u2", "bookworm-security", True),
              ("5.8.1-1+deb13u1", "trixie", False)], "",
             XZ_OWN, ["5.8.1-1+deb13u1"]),
            ("today's archive: a newer upstream release from a later suite beats an older revision "
             "of the machine's own", "expat", EXPAT_OWN, EXPAT_TODAY, "",
             "2.8.3-1~deb13u1", ["2.9.0-1 (", "2.9.0-1~deb13u1 ("]),
            ("a newer upstream release is no older revision", "expat", EXPAT_OWN,
             [("2.5.0-1+deb12u5", "bookworm-security", False), ("2.8.3-1", "unstable", True)], "",
             "2.8.3-1", []),
            ("the later suites' newest upstream release, served", "expat", EXPAT_OWN,
             [r if r[0] != "2.9.0-1" else (r[0], r[1], True) for r in EXPAT_TODAY], "",
             "2.9.0-1", []),
            ("the source already at hand is not fetched again", "xz-utils", XZ_OWN,
             [("5.8.1-1+deb13u1", "trixie", False), ("5.8.1-1+deb13u2", "trixie", False)],
             "5.8.1-1+deb13u1", "5.8.1-1+deb13u1", ["5.8.1-1+deb13u2"]),
        ]
        for what, package, own, records, have, release, skipped in cases:
            with self.subTest(what):
                code, chosen, said, _ = run_choice(package, own, records, have)
                self.assertEqual(code, 0, said)
                self.assertEqual(chosen["release"], release)
                for words in skipped:
                    self.assertIn(words, chosen["skipped"])
                if not skipped:
                    self.assertEqual(chosen["skipped"], "")

    def test_nothing_older_than_the_machines_own_is_ever_chosen_or_fetched(self):
        served = lambda records: [(v, s, True) for v, s, _ in records]
        cases = [
            # (what, own, records): the machine's own revision is one of its upstream release's
            ("every listed revision served", EXPAT_OWN, served(EXPAT_TODAY)),
            ("today's archive", EXPAT_OWN, EXPAT_TODAY),
            ("up to the next suite", EXPAT_OWN, EXPAT_UP_TO_NEXT),
            ("a newer revision than any listed is the machine's", "2.8.3-1~deb13u2",
             served(EXPAT_TODAY)),
            ("the machine's own from a point release, an older one from security",
             "2.5.0-1+deb12u3",
             [("2.5.0-1+deb12u3", "bookworm", False),
              ("2.5.0-1+deb12u2", "bookworm-security", True),
              ("2.5.0-1", "bookworm-backports", True)]),
        ]
        for what, own, records in cases:
            with self.subTest(what):
                code, chosen, said, fetched = run_choice("expat", own, records)
                older = {v for v, _, _ in records if older_than_own(v, own)}
                self.assertTrue(older, "the table must list an older revision")
                self.assertFalse(fetched & older, said)
                if code == 0:
                    self.assertNotIn(chosen["release"], older)
                else:
                    self.assertIn("nothing is built", said)

    def test_stops_rather_than_build_older_than_the_machine(self):
        cases = [
            # (what, own, records, words the message holds)
            ("up to the next suite: only an older revision of the machine's upstream is served",
             EXPAT_OWN, EXPAT_UP_TO_NEXT,
             ["expat: nothing is built: no source as new as this machine's own expat "
              "2.5.0-1+deb12u5 can be downloaded",
              "listed but not downloadable: 2.9.0-1~deb13u1 (expat_2.9.0-1~deb13u1.dsc in trixie: "
              "404 Not Found; expat_2.9.0-1~deb13u1.dsc in trixie-security: 404 Not Found); "
              "2.5.0-1+deb12u5 (expat_2.5.0-1+deb12u5.dsc in bookworm-security: 404 Not Found)",
              "older than 2.5.0-1+deb12u5, whose security fixes they lack: 2.5.0-1+deb12u2.",
              "scripts/setup.sh", "testing and unstable"]),
            ("today's archive, the later suites' served revisions gone", EXPAT_OWN,
             [(v, s, served and s not in ("testing", "unstable")) for v, s, served in EXPAT_TODAY],
             ["2.9.0-1 (expat_2.9.0-1.dsc in ", "2.8.3-1~deb13u1 (", "2.8.2-1 (",
              "lack: 2.5.0-1+deb12u2."]),
            ("nothing served at all", EXPAT_OWN, [(v, s, False) for v, s, _ in EXPAT_UP_TO_NEXT],
             ["nothing is built", "2.5.0-1+deb12u5 (", "lack: 2.5.0-1+deb12u2."]),
            ("only older revisions listed", EXPAT_OWN, [("2.5.0-1+deb12u2", "bookworm", True)],
             ["nothing is built", "lack: 2.5.0-1+deb12u2."]),
            ("only an older upstream release than the machine's own is served", "2.8.3-1",
             [("2.8.2-1", "unstable", True), ("2.5.0-1+deb12u2", "bookworm", True)],
             ["no source as new as this machine's own expat 2.8.3-1",
              "lack: 2.8.2-1 2.5.0-1+deb12u2."]),
            ("no package of the machine's own, none served", "",
             [("2.5.0-1+deb12u2", "bookworm", False)],
             ["expat: nothing is built: no listed source can be downloaded",
              "2.5.0-1+deb12u2 (expat_2.5.0-1+deb12u2.dsc in bookworm: 404 Not Found)"]),
        ]
        for what, own, records, words in cases:
            with self.subTest(what):
                code, _, said, _ = run_choice("expat", own, records)
                self.assertEqual(code, 1)
                for w in words:
                    self.assertIn(w, said)


if __name__ == "__main__":
    SOURCE = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
