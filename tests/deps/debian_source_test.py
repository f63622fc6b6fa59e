"""Which Debian source revision scripts/debian-source.sh builds: the newest that can be had, from
whichever suite's pool holds it, never one older than the machine's own of the same upstream
release unless scripts/accepted-older-sources names that pair, and a stop otherwise.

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
        if record in served:
            os.mkdir(f"{package}-{record[0].split('-')[0]}")
            sys.exit(0)
        print(f"E: Failed to fetch {uri(*record)}  404  Not Found [IP: 192.0.2.1 80]",
              file=sys.stderr)
        sys.exit(100)
    sys.exit(f"unexpected: {tool} {args}")
''')


def run_choice(package, own, records, accepted="", have=""):
    """choose_source on the table; returns (exit code, its variables, what it said on stderr)."""
    work = Path(tempfile.mkdtemp(prefix="debian-source-"))
    try:
        bin_dir, scripts = work / "bin", work / "scripts"
        bin_dir.mkdir()
        scripts.mkdir()
        shutil.copy(Path(SOURCE, "scripts/debian-source.sh"), scripts)
        (scripts / "accepted-older-sources").write_text(accepted)
        (work / "fake_apt.py").write_text(FAKE_APT)
        for tool in ("apt-get", "apt-cache"):
            (bin_dir / tool).write_text(
                f"#!/bin/sh\nexec {sys.executable} {work}/fake_apt.py {tool} \"$@\"\n")
            (bin_dir / tool).chmod(0o755)
        table = {"package": package, "records": [
            {"version": v, "suite": s, "served": served} for v, s, served in records]}
        (work / "table.json").write_text(json.dumps(table))
        script = (f'. {scripts}/debian-source.sh; '
                  f'choose_source {package} "{own}" {work}/dir "{have}"; '
                  'printf "%s\\n" "$RELEASE" "$SKIPPED" "$ACCEPTED"')
        env = dict(os.environ, PATH=f"{bin_dir}:{os.environ['PATH']}",
                   FAKE_APT_TABLE=str(work / "table.json"))
        (work / "dir").mkdir()
        r = subprocess.run(["bash", "-c", script], env=env, capture_output=True, text=True,
                           timeout=60)
        out = r.stdout.split("\n")
        chosen = dict(zip(("release", "skipped", "accepted"), out[:3])) if r.returncode == 0 else {}
        return r.returncode, chosen, r.stderr
    finally:
        shutil.rmtree(work)


XZ_OWN = "5.4.1-1+deb12u2"
EXPAT_OWN = "2.5.0-1+deb12u5"
EXPAT_ACCEPTED = "# a comment\nexpat 2.5.0-1+deb12u5 2.5.0-1+deb12u2 its source is not served\n"


class ChooseSource(unittest.TestCase):
    def test_the_newest_revision_that_can_be_had(self):
        cases = [
            # (what, package, own, records (revision, suite, served), accepted, have,
            #  release, words the skipped list holds, accepted reason)
            ("the newest listed, served", "xz-utils", XZ_OWN,
             [("5.8.1-1+deb13u2", "trixie", True), ("5.8.1-1+deb13u1", "trixie", True)], "", "",
             "5.8.1-1+deb13u2", [], ""),
            ("the newest only in the security suite's pool", "xz-utils", XZ_OWN,
             [("5.8.1-1+deb13u1", "trixie", True), ("5.8.1-1+deb13u2", "trixie", False),
              ("5.8.1-1+deb13u2", "trixie-security", True)], "", "",
             "5.8.1-1+deb13u2", [], ""),
            ("the newest in no pool: the next one, naming why", "xz-utils", XZ_OWN,
             [("5.8.1-1+deb13u1", "trixie", True), ("5.8.1-1+deb13u2", "trixie", False),
              ("5.8.1-1+deb13u2", "trixie-security", False)], "", "",
             "5.8.1-1+deb13u1", ["5.8.1-1+deb13u2", "in trixie: 404 Not Found",
                                 "in trixie-security: 404 Not Found"], ""),
            ("the machine's own when nothing newer is served", "xz-utils", XZ_OWN,
             [("5.4.1-1+deb12u1", "bookworm", True), ("5.4.1-1+deb12u2", "bookworm-security", True),
              ("5.8.1-1+deb13u1", "trixie", False)], "", "",
             XZ_OWN, ["5.8.1-1+deb13u1"], ""),
            ("a newer upstream release is no older revision", "expat", EXPAT_OWN,
             [("2.5.0-1+deb12u5", "bookworm-security", False), ("2.8.3-1", "sid", True)], "", "",
             "2.8.3-1", [], ""),
            ("an older revision that the list accepts for this pair", "expat", EXPAT_OWN,
             [("2.5.0-1+deb12u2", "bookworm", True),
              ("2.5.0-1+deb12u5", "bookworm-security", False)],
             EXPAT_ACCEPTED, "",
             "2.5.0-1+deb12u2", ["2.5.0-1+deb12u5"], "its source is not served"),
            ("the source already at hand is not fetched again", "xz-utils", XZ_OWN,
             [("5.8.1-1+deb13u1", "trixie", False), ("5.8.1-1+deb13u2", "trixie", False)], "",
             "5.8.1-1+deb13u1", "5.8.1-1+deb13u1", ["5.8.1-1+deb13u2"], ""),
        ]
        for what, package, own, records, accepted, have, release, skipped, reason in cases:
            with self.subTest(what):
                code, chosen, said = run_choice(package, own, records, accepted, have)
                self.assertEqual(code, 0, said)
                self.assertEqual(chosen["release"], release)
                for words in skipped:
                    self.assertIn(words, chosen["skipped"])
                if not skipped:
                    self.assertEqual(chosen["skipped"], "")
                self.assertEqual(chosen["accepted"], reason)

    def test_stops_rather_than_build_older_than_the_machine(self):
        served_older = [("2.5.0-1+deb12u2", "bookworm", True),
                        ("2.5.0-1+deb12u5", "bookworm-security", False)]
        cases = [
            ("no list", "", served_older,
             ["this machine's own expat 2.5.0-1+deb12u5", "newest that can is 2.5.0-1+deb12u2",
              "'expat 2.5.0-1+deb12u5 2.5.0-1+deb12u2 REASON'"]),
            ("a line for another machine's revision", EXPAT_ACCEPTED.replace("deb12u5", "deb12u4"),
             served_older, ["newest that can is 2.5.0-1+deb12u2"]),
            ("a line for another revision built",
             EXPAT_ACCEPTED.replace("deb12u2 its", "deb12u1 its"), served_older,
             ["newest that can is 2.5.0-1+deb12u2"]),
            ("nothing served at all", EXPAT_ACCEPTED,
             [(v, s, False) for v, s, _ in served_older],
             ["failed for every listed revision", "2.5.0-1+deb12u2 (", "deb-src"]),
        ]
        for what, accepted, records, words in cases:
            with self.subTest(what):
                code, _, said = run_choice("expat", EXPAT_OWN, records, accepted)
                self.assertEqual(code, 1)
                for w in words:
                    self.assertIn(w, said)


if __name__ == "__main__":
    SOURCE = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
