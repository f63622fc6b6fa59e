#!/usr/bin/env python3
"""The packages cpack makes of the host build: the Debian package (its fields, its files, its
copyright file, and its stubpack at work after `dpkg-deb -x` into an arbitrary folder) and the
Windows zip.

usage: check_packages.py HOST_BUILD TARGET_BUILD VERSION STUBPACK WIZARD SOURCE_DIR [unittest arguments]
  STUBPACK: the build tree's stubpack, the witness that the packaged one writes the same bytes.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile
from pathlib import Path

BUILD = TARGET = VERSION = STUBPACK = WIZARD = SOURCE = None
WORK: Path


def run(*argv, **kw):
    r = subprocess.run([str(a) for a in argv], capture_output=True, text=True, **kw)
    if r.returncode != 0:
        raise AssertionError(f"{argv} exited with {r.returncode}:\n{r.stdout}{r.stderr}")
    return r


def unpack(deb, root):
    root.mkdir(parents=True)
    run("dpkg-deb", "-x", deb, root)


def cpack(generator):
    """Runs cpack -G generator on the build tree into a folder of its own; the package's path."""
    out = WORK / generator.lower()
    run("cpack", "-G", generator, "-B", out, cwd=BUILD)
    made = [p for p in out.iterdir() if p.is_file()]
    if len(made) != 1:
        raise AssertionError(f"cpack -G {generator} made {made}")
    return made[0]


def setUpModule():
    global WORK
    WORK = Path(tempfile.mkdtemp(prefix="stubpack-packages-"))


def tearDownModule():
    shutil.rmtree(WORK, ignore_errors=True)


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.deb = cpack("DEB")
        cls.arch = run("dpkg", "--print-architecture").stdout.strip()

    def field(self, name):
        return run("dpkg-deb", "-f", self.deb, name).stdout.strip()

    def test_name_and_fields(self):
        self.assertEqual(self.deb.name, f"stubpack_{VERSION}_{self.arch}.deb")
        self.assertEqual(self.field("Package"), "stubpack")
        self.assertEqual(self.field("Version"), VERSION)
        self.assertEqual(self.field("Architecture"), self.arch)
        self.assertRegex(self.field("Maintainer"), r"^\S.* <[^@\s]+@[^@\s>]+>$")
        summary, *long = self.field("Description").split("\n")
        self.assertTrue(summary and long, "a synopsis and a long description")
        # From dpkg-shlibdeps: the libraries the program links, with versions.
        depends = {re.match(r"\S+", d.strip()).group(0): d for d in self.field("Depends").split(",")}
        for library in ("libc6", "libexpat1", "liblzma5", "libstdc++6"):
            self.assertIn(library, depends)
            self.assertRegex(depends[library], r"\(>= [^)]+\)")

    def test_files_under_usr(self):
        listing = run("dpkg-deb", "-c", self.deb).stdout
        files = {line.split()[-1] for line in listing.splitlines() if line.startswith("-")}
        self.assertEqual(files, {
            "./usr/bin/stubpack",
            "./usr/share/stubpack/stub.exe",
            "./usr/share/stubpack/stubpack.exe",
            "./usr/share/stubpack/mingw-i686.cmake",
            "./usr/share/man/man1/stubpack.1",
            "./usr/share/doc/stubpack/README.md",
            "./usr/share/doc/stubpack/LICENSE",
            "./usr/share/doc/stubpack/copyright",
            "./usr/lib/cmake/StubPack/StubPackConfig.cmake",
            "./usr/lib/cmake/StubPack/StubPackConfigVersion.cmake",
            "./usr/lib/cmake/StubPack/StubPack.cmake",
        })
        modes = {line.split()[-1]: line.split()[0] for line in listing.splitlines()}
        self.assertEqual(modes["./usr/bin/stubpack"], "-rwxr-xr-x")
        self.assertEqual(modes["./usr/share/stubpack/stubpack.exe"], "-rwxr-xr-x")

    def test_unpacked_anywhere_it_finds_its_template_and_packs(self):
        root = WORK / "some" / "where"
        unpack(self.deb, root)
        tool, template = root / "usr/bin/stubpack", root / "usr/share/stubpack/stub.exe"
        env = {k: v for k, v in os.environ.items() if k != "STUBPACK_TEMPLATE"}
        version = run(tool, "--version", env=env).stdout.splitlines()
        self.assertEqual(version[0], f"stubpack {VERSION}")
        self.assertRegex(version[1], r"^liblzma \d+\.\d+\.\d+")
        info = dict(line.split("=", 1) for line in
                    Path(TARGET, "deps/liblzma_target/install/build-info").read_text().splitlines())
        self.assertIn(f"stub.exe's liblzma: Debian's xz-utils {info['release']}", version)
        run(tool, "-q", WIZARD, "-o", WORK / "packaged.exe", env=env, cwd=WORK)
        run(STUBPACK, "-q", WIZARD, "-o", WORK / "witness.exe", "--stub", template, env=env)
        self.assertEqual((WORK / "packaged.exe").read_bytes(), (WORK / "witness.exe").read_bytes())
        run(tool, "-q", "--extract", WORK / "packaged.exe", "-o", WORK / "back.exe", env=env)
        self.assertEqual((WORK / "back.exe").read_bytes(), Path(WIZARD).read_bytes())

    def test_the_packaged_program_carries_no_sanitizer(self):
        # The tests' stubpack runs under ASan and UBSan, the one that ships must not: their runtimes
        # slow it down, and ASan's shadow memory keeps it from starting under a limit on address
        # space.
        root = WORK / "runtimes"
        unpack(self.deb, root)
        program = (root / "usr/bin/stubpack").read_bytes()
        for runtime in (b"AddressSanitizer", b"UndefinedBehaviorSanitizer"):
            self.assertFalse(runtime in program, f"{runtime.decode()}'s runtime is linked in")

    def test_man_page_renders_cleanly_and_has_every_option(self):
        root = WORK / "man"
        unpack(self.deb, root)
        page = root / "usr/share/man/man1/stubpack.1"
        lint = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z", str(page)],
                              capture_output=True, text=True)
        self.assertEqual((lint.returncode, lint.stderr), (0, ""))
        text = run("groff", "-man", "-Tascii", "-P", "-cbou", page).stdout
        help_text = run(root / "usr/bin/stubpack", "--help").stdout
        for option in sorted(set(re.findall(r"(?<![\w-])--?[a-z][\w-]*", help_text))):
            self.assertIn(option, text)


    def test_copyright_covers_every_file_and_what_is_linked_into_it(self):
        root = WORK / "copyright"
        unpack(self.deb, root)
        doc = root / "usr/share/doc/stubpack"
        self.assertEqual((doc / "LICENSE").read_bytes(), Path(SOURCE, "LICENSE").read_bytes())
        check_copyright(self, (doc / "copyright").read_text(), root)


# Where the code in each archive a Windows file links comes from: the licence its notice must name.
# An archive missing here is one nobody has written a notice for yet. Import libraries give only
# import table entries (the names of the system DLL's functions that the file calls), no code.
RUNTIME_LICENCES = {
    "liblzma.a": "0BSD",
    "libexpat.a": "MIT",
    "libgcc.a": "GPL-3+ with GCC-exception-3.1",
    "libgcc_eh.a": "GPL-3+ with GCC-exception-3.1",
    "libstdc++.a": "GPL-3+ with GCC-exception-3.1",
    "libmingw32.a": "ZPL-2.1",
    "libmingwex.a": "ZPL-2.1",
    "libmoldname.a": "ZPL-2.1",
    "libmsvcrt.a": None, "libkernel32.a": None, "libuser32.a": None, "libadvapi32.a": None,
    "libshell32.a": None,
}
# The packer's own layers, built in this tree from its sources: the project's code, under its
# licence.
OWN_ARCHIVE = re.compile(r"libstubpack_win_\w+\.a")


def linked_archives(link_map):
    """The archives (by file name) from which the linker took at least one member."""
    members = re.findall(r"([^\s/()]+\.a)\([^)]+\)", Path(link_map).read_text())
    return set(members)


def check_copyright(test, text, root):
    """The copyright file parses as Debian's machine-readable format; each installed file has a
    paragraph naming its licences, and each archive linked into a Windows file is among them."""
    try:
        from debian.copyright import Copyright
    except ImportError:
        sys.path.append("/usr/lib/python3/dist-packages")  # python3-debian beside another Python
        from debian.copyright import Copyright
    c = Copyright(text.splitlines(keepends=True), strict=True)
    licences = {p.license.synopsis: p.license.text for p in c.all_license_paragraphs()}
    zlib = Path(SOURCE, "LICENSE").read_text().split("\n", 2)[2]
    test.assertEqual(licences["Zlib"].split(), zlib.split(), "the Zlib paragraph is LICENSE's text")
    xz = sorted(Path(TARGET, "deps/liblzma_target/source").glob("xz-utils-*/COPYING.0BSD"))
    if xz:
        test.assertEqual(licences["0BSD"].split(), xz[-1].read_text().split())
    expat = sorted(Path(TARGET, "deps/expat_target/source").glob("expat-*/expat/COPYING"))
    if expat:  # the licence after the copyright lines, which the packer's paragraph names
        holders, licence = expat[-1].read_text().split("\n\n", 1)
        test.assertEqual(licences["MIT"].split(), licence.split())
        given = c.find_files_paragraph("usr/share/stubpack/stubpack.exe").copyright.splitlines()
        for holder in holders.splitlines():
            test.assertIn(re.sub(r"^Copyright \([cC]\)\s*", "", holder).strip(),
                          [line.strip() for line in given])
    named = {}
    for f in (p for p in root.rglob("*") if p.is_file()):
        paragraph = c.find_files_paragraph(str(f.relative_to(root)))
        test.assertIsNotNone(paragraph, f)
        parts = set(paragraph.license.synopsis.split(" and "))
        test.assertTrue(parts <= set(licences), f"{f}: {parts - set(licences)} has no text")
        named[str(f.relative_to(root))] = parts
    for file, link_map in (("usr/share/stubpack/stub.exe", Path(TARGET, "stub.map")),
                           ("usr/share/stubpack/stubpack.exe", Path(TARGET, "tools/stubpack.map"))):
        for archive in sorted(linked_archives(link_map)):
            with test.subTest(file=file, archive=archive):
                if OWN_ARCHIVE.fullmatch(archive):
                    test.assertIn("Zlib", named[file])
                    continue
                test.assertIn(archive, RUNTIME_LICENCES, "linked in, but no notice written for it")
                if RUNTIME_LICENCES[archive]:
                    test.assertIn(RUNTIME_LICENCES[archive], named[file])


class BuildTree(unittest.TestCase):
    def test_the_release_stubpack_packs_as_the_readme_says(self):
        # build/host/tools/stubpack/release/stubpack WIZARD.exe -o SETUP.exe: no --stub, no
        # environment, started from elsewhere.
        env = {k: v for k, v in os.environ.items() if k != "STUBPACK_TEMPLATE"}
        tool = Path(BUILD, "tools/stubpack/release/stubpack")
        run(tool, WIZARD, "-o", WORK / "release.exe", env=env, cwd="/")
        run(STUBPACK, "-q", WIZARD, "-o", WORK / "release-witness.exe", "--stub", Path(TARGET, "stub.exe"))
        self.assertEqual((WORK / "release.exe").read_bytes(), (WORK / "release-witness.exe").read_bytes())


class WindowsZip(unittest.TestCase):
    def test_the_tool_and_its_template_side_by_side_with_the_licence(self):
        archive = cpack("ZIP")
        self.assertEqual(archive.name, f"stubpack-{VERSION}-win32.zip")
        top = f"stubpack-{VERSION}-win32/"
        with zipfile.ZipFile(archive) as z:
            self.assertEqual(sorted(z.namelist()),
                             [top + n for n in ("COPYRIGHT.txt", "LICENSE.txt", "README.md",
                                                "stub.exe", "stubpack.exe")])
            self.assertEqual(z.read(top + "LICENSE.txt"), Path(SOURCE, "LICENSE").read_bytes())
            self.assertEqual(z.read(top + "COPYRIGHT.txt"),
                             Path(SOURCE, "tools/stubpack/dist/copyright").read_bytes())
            self.assertEqual(z.read(top + "stub.exe"), Path(TARGET, "stub.exe").read_bytes())
            self.assertEqual(z.read(top + "stubpack.exe"), Path(TARGET, "tools", "stubpack.exe").read_bytes())


if __name__ == "__main__":
    BUILD, TARGET, VERSION, STUBPACK, WIZARD, SOURCE = (os.path.abspath(a) for a in sys.argv[1:7])
    VERSION = sys.argv[3]
    unittest.main(argv=[sys.argv[0]] + sys.argv[7:], verbosity=2)
