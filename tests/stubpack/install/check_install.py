#!/usr/bin/env python3
"""The installed stubpack, moved: `cmake --install` into a scratch prefix, the prefix moved
elsewhere, and then used with nothing pointing at it (no --stub, no STUBPACK_TEMPLATE, and no path
of the build tree built in): from the command line, from an outside CMake project through
find_package(StubPack), and as its Windows build on Wine's PATH. The setups it makes run their
wizards under Wine.

The moved prefix's template is marked (one byte of its DOS stub text), so a setup shows which
template it was made from.

usage: check_install.py HOST_BUILD TARGET_BUILD SOURCE_DIR STUBPACK [unittest arguments]
  STUBPACK: the build tree's stubpack, the witness that the installed one writes the same bytes.
"""
import binascii
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

HOST = TARGET = SOURCE = STUBPACK = None
HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent.parent / "wine"))
import winelib  # noqa: E402

WORK: Path
PREFIX: Path       # the installed prefix, after the move
TEMPLATE: Path     # its template, marked
SESSION = None
ENV = {k: v for k, v in os.environ.items() if k != "STUBPACK_TEMPLATE"}
DOS_TEXT = b"cannot be run in DOS mode."
MARKED = b"cannot be run in DOS mode!"


def run(*argv, **kw):
    r = subprocess.run([str(a) for a in argv], capture_output=True, env=ENV, **kw)
    if r.returncode != 0:
        raise AssertionError(f"{argv} exited with {r.returncode}:\n{r.stdout.decode()}{r.stderr.decode()}")
    return r


def crc32(path):
    return "%08x" % (binascii.crc32(Path(path).read_bytes()) & 0xFFFFFFFF)


def setUpModule():
    global WORK, PREFIX, TEMPLATE, SESSION
    WORK = Path(tempfile.mkdtemp(prefix="stubpack-install-"))
    staged = WORK / "staged"
    run("cmake", "--install", HOST, "--prefix", staged)
    PREFIX = WORK / "moved" / "somewhere else" / "prefix"
    PREFIX.parent.mkdir(parents=True)
    staged.rename(PREFIX)
    TEMPLATE = PREFIX / "share/stubpack/stub.exe"
    original = TEMPLATE.read_bytes()
    assert original.count(DOS_TEXT) == 1, "the template's DOS stub text"
    TEMPLATE.write_bytes(original.replace(DOS_TEXT, MARKED))
    SESSION = winelib.WineSession(programs_dir=Path(TARGET, "tests/wine/programs")).start()


def tearDownModule():
    if SESSION:
        SESSION.close()
    shutil.rmtree(WORK, ignore_errors=True)


def witness(wizard, out):
    """The setup the build tree's stubpack makes from the marked template."""
    run(STUBPACK, "-q", wizard, "-o", out, "--stub", TEMPLATE)
    return Path(out).read_bytes()


class MovedPrefix(unittest.TestCase):
    def run_reporting(self, setup):
        report = SESSION.path("report.txt")
        result = SESSION.launch(SESSION.to_windows(setup), b'"' + SESSION.to_windows(setup).encode() + b'"',
                                env={"REPORT_FILE": SESSION.to_windows(report)}, timeout=120)
        self.assertEqual(result.exit_code, 0)
        return winelib.read_report(report)

    def test_packs_from_the_command_line_with_the_template_beside_it(self):
        reporter = SESSION.program("reporter.exe")
        setup = WORK / "cli" / "Setup.exe"
        setup.parent.mkdir()
        # From another folder, by the path of the moved prefix, with nothing else to go by.
        run(PREFIX / "bin/stubpack", "-q", reporter, "-o", setup, cwd=WORK)
        self.assertEqual(setup.read_bytes(), witness(reporter, WORK / "cli" / "witness.exe"))
        self.assertIn(MARKED, setup.read_bytes())
        self.assertEqual(self.run_reporting(setup)["self_crc32"].decode(), crc32(reporter))

    def test_nothing_of_the_build_tree_is_a_fallback(self):
        hidden = TEMPLATE.with_name("stub.exe.hidden")
        TEMPLATE.rename(hidden)
        try:
            r = subprocess.run([PREFIX / "bin/stubpack", SESSION.program("reporter.exe"), "-o",
                                WORK / "none.exe"], capture_output=True, text=True, env=ENV)
        finally:
            hidden.rename(TEMPLATE)
        self.assertEqual(r.returncode, 3, r.stderr)
        self.assertIn("no stub template", r.stderr)

    def test_an_outside_cmake_project_finds_the_package_and_builds_a_setup(self):
        # The cross build as the README shows it: the toolchain file installed with stubpack, and
        # one of the usual kind that looks for packages only in the cross root.
        for toolchain in (PREFIX / "share/stubpack/mingw-i686.cmake",
                          HERE / "outside/usual-mingw-i686.cmake"):
            with self.subTest(toolchain=toolchain.name):
                build = WORK / ("outside-" + toolchain.stem)
                wizard_source = Path(SOURCE, "tests/stubpack/fixture/wizard.c")
                run("cmake", "-S", HERE / "outside", "-B", build, "-G", "Ninja",
                    "-DCMAKE_TOOLCHAIN_FILE=" + str(toolchain),
                    "-DCMAKE_PREFIX_PATH=" + str(PREFIX), "-DWIZARD_SOURCE=" + str(wizard_source))
                run("cmake", "--build", build)
                setup, wizard = build / "ProductSetup.exe", build / "wizard.exe"
                self.assertEqual(setup.read_bytes(), witness(wizard, build / "witness.exe"))
        marker = SESSION.path("marker.txt")
        result = SESSION.launch(SESSION.to_windows(setup),
                                b'"' + SESSION.to_windows(setup).encode() + b'" ' + SESSION.to_windows(marker).encode())
        self.assertEqual(result.exit_code, 0)
        self.assertEqual(Path(marker).read_bytes(), b"wizard ran, %d bytes" % wizard.stat().st_size)

    def test_the_windows_build_on_the_path_finds_the_template_beside_it(self):
        # Started by cmd.exe from Wine's PATH, its argv[0] is a bare "stubpack" and the current
        # folder is elsewhere: only its own module's path leads to the stub.exe beside it.
        reporter = SESSION.program("reporter.exe")
        out = WORK / "windows" / "Setup.exe"
        out.parent.mkdir()
        r = SESSION.run("cmd", "/c", "stubpack", "-q", SESSION.to_windows(reporter), "-o",
                        SESSION.to_windows(out), timeout=300,
                        env={"WINEPATH": SESSION.to_windows(PREFIX / "share/stubpack")},
                        cwd=str(WORK))
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(out.read_bytes(), witness(reporter, WORK / "windows" / "witness.exe"))
        # The help under the spellings a Windows user tries.
        for spelling in ("/?", "-?"):
            r = SESSION.run("cmd", "/c", "stubpack", spelling, timeout=120,
                            env={"WINEPATH": SESSION.to_windows(PREFIX / "share/stubpack")})
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertIn(b"usage:", r.stdout)

    def test_the_windows_build_names_the_revisions_it_was_built_from(self):
        r = SESSION.run(PREFIX / "share/stubpack/stubpack.exe", "--version", timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        lines = r.stdout.decode().splitlines()
        for label, dep in (("liblzma", "liblzma_full_target"), ("expat", "expat_target"),
                           ("stub.exe's liblzma", "liblzma_target")):
            info = dict(line.split("=", 1) for line in
                        Path(TARGET, "deps", dep, "install/build-info").read_text().splitlines())
            self.assertIn(f"{label}: Debian's {info['source']} {info['release']}", lines)


if __name__ == "__main__":
    HOST, TARGET, SOURCE, STUBPACK = (os.path.abspath(a) for a in sys.argv[1:5])
    if winelib.missing_tools():
        print("skipped: missing " + ", ".join(winelib.missing_tools()))
        sys.exit(77)
    unittest.main(argv=[sys.argv[0]] + sys.argv[5:], verbosity=2)
