#!/usr/bin/env python3
"""Setups that deployment scripts drive, on the real stub under Wine: --wizard-name-first, with
which a real installer made by another installer system (a tiny one that NSIS's makensis builds
at test time, tests/wine/installer/tiny.nsi) installs silently when its setup is started as
`Setup.exe /S /D=...`, and --pass-exit-code, with the exit code of each road with and without it.
A session of its own.

usage: e2e_deploy.py TARGET_BUILD_DIR STUBPACK ARTIFACTS_DIR [unittest arguments]
"""
import os
import shutil
import subprocess
import sys
import unittest
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_stub  # noqa: E402
import winelib  # noqa: E402
from e2e_stub import pack  # noqa: E402

HERE = Path(__file__).resolve().parent
INSTALLER = None  # the tiny NSIS installer, built in setUpModule

ERROR_FILE_CORRUPT = 1392
ERROR_DIRECTORY = 267           # Wine's GetTempFileNameA in a folder that does not exist
ERROR_FILENAME_EXCED_RANGE = 206
ERROR_BAD_EXE_FORMAT = 193


def setUpModule():
    global INSTALLER
    e2e_stub.SESSION = winelib.WineSession(
        programs_dir=os.path.join(e2e_stub.TARGET, "tests/wine/programs")).start()
    if shutil.which("makensis"):
        INSTALLER = e2e_stub.SESSION.path("tiny-installer.exe")
        subprocess.run(["makensis", "-V2", "-DOUTFILE=" + INSTALLER, str(HERE / "installer/tiny.nsi")],
                       check=True)


def tearDownModule():
    e2e_stub.SESSION.close()


def packed_with(options, name="Setup.exe", **kw):
    """pack() with the setup options given as a list of stubpack options."""
    return pack(name, extra=list(options), **kw)


class SilentInstall(e2e_stub.StubRun):
    def setUp(self):
        super().setUp()
        if INSTALLER is None:
            self.skipTest("makensis (Debian's nsis) is not installed")

    def install(self, setup, folder):
        """Starts `setup` as `Setup.exe /S /D=FOLDER`, as a deployment script would; the exit code.
        An installer that showed its pages instead would wait for a user until the timeout."""
        session = e2e_stub.SESSION
        cmdline = self.command_line(setup, b"/S /D=" + session.to_windows(folder).encode())
        return session.launch(session.to_windows(setup), cmdline, tmp=self.tmp_win, timeout=120).exit_code

    def test_a_real_installer_installs_silently_and_passes_its_exit_code(self):
        setup = packed_with(["--wizard-name-first", "--pass-exit-code"], payload=INSTALLER)
        folder = os.path.join(self.tmp, "Program Files", "Tiny Product")
        self.assertEqual(self.install(setup, folder), 0)
        installed = Path(folder, "installed.txt").read_text(encoding="utf-8", errors="replace")
        self.assertIn("silent", installed)
        self.assertIn("folder=" + e2e_stub.SESSION.to_windows(folder), installed)
        # The installer's own exit code reaches the caller, and the workspace is gone.
        Path(folder, "exit-with-7.txt").write_text("x")
        self.assertEqual(self.install(setup, folder), 7)
        self.assertEqual([p for p in self.left_in_tmp() if not p.startswith("Program Files")], [])

    def test_the_wizard_gets_its_name_in_front_only_when_asked(self):
        reporter = e2e_stub.SESSION.program("reporter.exe")
        for options, expected in ((["--wizard-name-first"], '"{module}" /S /D=C:\\x y'),
                                  ([], "/S /D=C:\\x y")):
            with self.subTest(options=options):
                setup = packed_with(options, payload=reporter)
                code, report = self.run_reporting(setup, b"/S /D=C:\\x y")
                self.assertEqual(code, 0)
                module = report["module"].decode("latin-1")
                self.assertEqual(report["cmdline"].decode("latin-1"), expected.format(module=module))
                self.assertEqual(self.left_in_tmp(), [])


class ExitCodes(e2e_stub.StubRun):
    """Each road, run with --pass-exit-code and without any option; boxes answered with OK."""

    def road(self, name, options):
        """(setup, settings for the run) for the road `name`, packed with `options`."""
        session = e2e_stub.SESSION
        reporter = session.program("reporter.exe")
        if name == "the wizard ran and exited with 7":
            return packed_with(options, payload=reporter), {"env": {"REPORT_EXIT_CODE": "7"}}
        if name == "corrupt package":
            # The stream damaged in its middle, whatever follows it.
            payload = session.path("damaged-%d.payload" % len(options))
            subprocess.run([e2e_stub.STUBPACK, "-q", "--encode-only", reporter, "-o", payload, *options],
                           check=True)
            data = bytearray(Path(payload).read_bytes())
            data[len(data) // 2] ^= 0xFF
            Path(payload).write_bytes(bytes(data))
            return pack("Setup.exe", resource=payload), {}
        if name == "no temporary folder":
            return (packed_with(options, payload=reporter),
                    {"tmp": session.to_windows(os.path.join(self.tmp, "no such folder"))})
        if name == "payload file path too long":
            folder = session.mkdtemp("s-")
            name_len = 259 - (len(self.tmp_win) + len("\\~KTffff.TMP")) + 1
            return packed_with(options, name="L" * (name_len - 4) + ".exe", payload=reporter,
                               folder=folder), {}
        if name == "the wizard is no program":
            text = session.path("readme.txt")
            Path(text).write_bytes(b"not a program\r\n" * 100)
            return packed_with(options + ["--allow-any-payload"], payload=text), {}
        raise AssertionError(name)

    def test_each_road_with_and_without_pass_exit_code(self):
        roads = [("the wizard ran and exited with 7", 7, 0),
                 ("corrupt package", ERROR_FILE_CORRUPT, 1),
                 ("no temporary folder", ERROR_DIRECTORY, 1),
                 ("payload file path too long", ERROR_FILENAME_EXCED_RANGE, 1),
                 ("the wizard is no program", ERROR_BAD_EXE_FORMAT, 0)]
        figures = []
        for name, code, boxes in roads:
            for options, expected in ((["--pass-exit-code"], code), ([], 0)):
                with self.subTest(road=name, options=options):
                    setup, settings = self.road(name, options)
                    settings.setdefault("tmp", self.tmp_win)
                    run = e2e_stub.SESSION.launch_answering(
                        e2e_stub.SESSION.to_windows(setup), self.command_line(setup, b"/S"),
                        **settings)
                    figures.append(f"{name}: {' '.join(options) or 'no option'}: exit code "
                                   f"{run.exit_code}, {run.boxes} box(es)")
                    self.assertEqual(run.exit_code, expected)
                    self.assertEqual(run.boxes, boxes)
                    self.assertEqual(self.left_in_tmp(), [])
        e2e_stub.record("deploy-exit-codes.txt", figures)


class SilentSwitch(e2e_stub.StubRun):
    """A damaged package packed with --pass-exit-code --silent-switch /S: started as `Setup.exe /S`
    it shows no window and no box and exits with 1392; started as `Setup.exe` it shows the
    progress window and the corrupt box, as every setup does."""

    def damaged_setup(self):
        session = e2e_stub.SESSION
        payload = session.path("silent-damaged.payload")
        subprocess.run([e2e_stub.STUBPACK, "-q", "--encode-only", session.program("reporter.exe"),
                        "-o", payload, "--pass-exit-code", "--silent-switch", "/S"], check=True)
        data = bytearray(Path(payload).read_bytes())
        data[len(data) // 2] ^= 0xFF  # the stream's middle; the words and the block stay whole
        Path(payload).write_bytes(bytes(data))
        return pack("Setup.exe", resource=payload)

    def test_silent_only_when_the_tail_holds_the_word(self):
        session = e2e_stub.SESSION
        setup = self.damaged_setup()
        figures = []

        # What the stub calls: nothing of a window, a text or a box.
        run = self.start(setup, b"/S", env={"WINEDEBUG": "+relay"})
        self.assertEqual(self.finish(run, timeout=180), ERROR_FILE_CORRUPT)
        calls = [name for _, name in e2e_stub.calls_made_by_the_stub(run.output()[1])]
        self.assertTrue(calls, "no relay trace of the stub")
        shown = [c for c in calls if c in ("CreateDialogParamA", "ShowWindow", "UpdateWindow",
                                           "DestroyWindow", "LoadStringA", "MessageBoxA")]
        self.assertEqual(shown, [])
        figures.append("Setup.exe /S (relay trace): calls %s; window and box calls: none"
                       % " ".join(calls))

        # Answered by the launcher, which presses OK on any box: none comes, in either case.
        for tail in (b"/S", b"/s /D=C:\\x"):
            r = session.launch_answering(session.to_windows(setup), self.command_line(setup, tail),
                                         tmp=self.tmp_win)
            figures.append(f"Setup.exe {tail.decode()}: exit code {r.exit_code}, {r.boxes} box(es)")
            self.assertEqual((r.exit_code, r.boxes), (ERROR_FILE_CORRUPT, 0))
            self.assertEqual(self.left_in_tmp(), [])

        # Without the word: the window, then the box on top of it.
        run = self.start(setup, b"")
        progress = session.wait_window(title=e2e_stub.PROGRESS_TITLE, timeout=30)
        box = session.wait_window(cls="#32770", title=e2e_stub.CAPTION, timeout=30)
        self.assertTrue(progress.visible)
        self.assertEqual(progress.pid, box.pid)
        self.dismiss_box(e2e_stub.CORRUPT, "silent-switch-without-the-word.png")
        code = self.finish(run)
        figures.append(f"Setup.exe: the progress window and the corrupt box shown "
                       f"(silent-switch-without-the-word.png), exit code {code}")
        self.assertEqual(code, ERROR_FILE_CORRUPT)
        e2e_stub.record("silent-switch.txt", figures)


if __name__ == "__main__":
    e2e_stub.TARGET, e2e_stub.STUBPACK, e2e_stub.ARTIFACTS = (os.path.abspath(a) for a in sys.argv[1:4])
    if winelib.missing_tools():
        print("skipped: missing " + ", ".join(winelib.missing_tools()))
        sys.exit(77)
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:], verbosity=2)
