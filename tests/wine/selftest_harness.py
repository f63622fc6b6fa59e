#!/usr/bin/env python3
"""Proves the Wine harness itself: exact command lines and exit codes through launch.exe, the
reporter's report, the observer on real message boxes, screenshots, cleanup.

    python3 tests/wine/selftest_harness.py [--programs DIR] [--artifacts DIR] [-v]

DIR defaults as in winelib.find_programs(). --artifacts keeps the screenshots there. Exits 77
(CTest's usual SKIP_RETURN_CODE) when Wine or Xvfb is not installed.
"""

import argparse
import os
import shutil
import sys
import unittest
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import winelib  # noqa: E402

ARGS = argparse.Namespace(programs=None, artifacts=None)
S: winelib.WineSession  # the one session all cases share (a prefix takes ~15 s to create)

MB_OK, MB_OKCANCEL, MB_YESNO = 0x0, 0x1, 0x4
MB_ICONERROR, MB_ICONQUESTION, MB_ICONWARNING, MB_ICONINFORMATION = 0x10, 0x20, 0x30, 0x40
WS_SYSMENU, WS_CAPTION, WS_POPUP = 0x00080000, 0x00C00000, 0x80000000
IDOK, IDCANCEL, IDYES = 1, 2, 6


def setUpModule():
    global S
    S = winelib.WineSession(programs_dir=ARGS.programs)
    S.start()


def tearDownModule():
    S.close()


class CommandLineAndEnvironment(unittest.TestCase):
    """launch.exe -> reporter.exe: what the child is started with arrives exactly."""

    def run_reporter(self, cmdline, **settings):
        report = S.path("report.txt")
        env = dict(settings.pop("env", {}), REPORT_FILE=S.to_windows(report))
        result = S.launch(S.program_win("reporter.exe"), cmdline, env=env, **settings)
        return result, winelib.read_report(report)

    def test_command_line_arrives_byte_for_byte(self):
        cases = [
            # quotes, backslashes before quotes and at the end, a tab, bytes above 0x7F
            b'"C:\\Program Files\\x.exe" /a "b c" d\\"e\tf \xe9\xff \\\\',
            # no program name at all: a tail as the stub passes it on
            b'/S /D=C:\\Target Dir',
            # leading and trailing blanks, runs of blanks, '%' and '=' (the escape characters)
            b'  a   b  %20=%  ',
            b' ',                               # as near to empty as CreateProcess allows
            b'\x80\x81\x8d\x8f\x90\x9d\xa0',   # cp1252's holes and NBSP
            b'x' * 32000,                       # long: the limit is 32767 characters
        ]
        for cmdline in cases:
            with self.subTest(cmdline=cmdline[:40]):
                _, report = self.run_reporter(cmdline)
                self.assertEqual(report["cmdline"], cmdline)
                self.assertEqual(report["acp"], b"1252")

    def test_empty_and_null_command_line(self):
        # Wine (as Windows) turns an empty lpCommandLine, like NULL, into the quoted program path,
        # so a stub with an empty tail still gives its child a command line.
        program = S.program_win("reporter.exe")
        for cmdline in (b"", None):
            with self.subTest(cmdline=cmdline):
                _, report = self.run_reporter(cmdline)
                self.assertEqual(report["cmdline"], b'"' + program.encode() + b'"')

    def test_exit_code_passes_through_whole(self):
        cases = [0, 1, 255, 256, 0x12345678, 0xC0000005, 0xFFFFFFFF]
        for code in cases:
            with self.subTest(code=hex(code)):
                result, report = self.run_reporter(b"x", env={"REPORT_EXIT_CODE": str(code)})
                self.assertEqual(result.exit_code, code)
                self.assertEqual(int(report["exit_code"]), code)
                # wine's own status is only the low byte (1 if that is 0 but the code is not):
                # why launch.exe prints the code
                self.assertEqual(result.result.returncode, (code & 0xFF) or int(code != 0))
        result, _ = self.run_reporter(b"x", env={"REPORT_EXIT_CODE": "-2"})
        self.assertEqual(result.exit_code, 0xFFFFFFFE)

    def test_process_facts(self):
        work = S.mkdtemp("cwd with space-")
        tmp = S.mkdtemp("tmp-")
        result, report = self.run_reporter(
            b"a", tmp=S.to_windows(tmp), cwd=S.to_windows(work), show=7,
            window_title="Parent\xe9 window")
        self.assertEqual(report["module"].decode(), S.program_win("reporter.exe"))
        self.assertEqual(report["cwd"].decode(), S.to_windows(work))
        self.assertEqual(report["env_tmp"].decode(), S.to_windows(tmp))
        self.assertEqual(report["temp_path"].decode(), S.to_windows(tmp) + "\\")
        self.assertEqual(S.to_unix(report["temp_path"].decode()), tmp)
        self.assertEqual((report["startup_flags"], report["startup_show"]), (b"0x00000001", b"7"))
        self.assertEqual(int(report["pid"]), result.child_pid)
        # launch.exe's window, seen from the child as its parent's
        self.assertEqual(report["parent_windows"], b"1")
        self.assertEqual(report["parent_window.0.title"], "Parent\xe9 window".encode("cp1252"))
        self.assertEqual(report["parent_window.0.class"], b"WineHarnessLaunchWindow")
        data = Path(S.program("reporter.exe")).read_bytes()
        self.assertEqual(int(report["self_size"]), len(data))
        self.assertEqual(int(report["self_crc32"], 16), zlib.crc32(data))

        _, plain = self.run_reporter(b"a")
        self.assertEqual(plain["parent_windows"], b"0")
        self.assertEqual(plain["startup_flags"], b"0x00000000")
        self.assertNotEqual(plain["parent_pid"], report["parent_pid"])

    def test_hold_keeps_it_running_after_the_report(self):
        report = S.path("report.txt")
        bg = S.start_launch(S.program_win("reporter.exe"), b"held",
                            env={"REPORT_FILE": S.to_windows(report), "REPORT_HOLD_MS": "3000"})
        got = winelib.read_report(report, timeout=30)
        self.assertTrue(bg.running, "the reporter should still be holding")
        self.assertEqual(got["cmdline"], b"held")
        self.assertEqual(S.launch_result(bg.wait(30)).exit_code, 0)

    def test_copies_started_together_report_each_by_its_pid(self):
        reports = S.mkdtemp("reports-")
        copies = S.launch_copies(S.program_win("reporter.exe"), b"same line", 6,
                                 env={"REPORT_DIR": S.to_windows(reports), "REPORT_EXIT_CODE": "7"})
        self.assertEqual([(c.exit_code, c.boxes) for c in copies], [(7, 0)] * 6)
        got = [winelib.read_report(os.path.join(reports, f)) for f in sorted(os.listdir(reports))]
        self.assertEqual(sorted(int(r["pid"]) for r in got), sorted(c.pid for c in copies))
        self.assertEqual({r["cmdline"] for r in got}, {b"same line"})

    def test_launch_failure_is_an_error_not_an_exit_code(self):
        with self.assertRaises(winelib.WineError):
            S.launch(S.to_windows(S.path("missing.exe")), b"x")


class MessageBoxes(unittest.TestCase):
    """msgbox.exe under the observer: the box is read as a user sees it and answered."""

    CAPTION = b"Quorvane 1.1.2 Setup"

    def show(self, flags, text, *extra):
        return S.start_background(S.program("msgbox.exe"), *extra, hex(flags),
                                  winelib.pct_encode(self.CAPTION), winelib.pct_encode(text))

    def test_boxes_are_read_and_answered(self):
        # flags, text, expected icon, expected buttons (id, text), how to answer, expected result
        cases = [
            (MB_OK | MB_ICONERROR, b"Could not write C:\\Temp\\x.exe:\n100% \"full\" \xe9",
             "error", [(IDOK, b"OK")], "press-ok", IDOK),
            (MB_OKCANCEL | MB_ICONWARNING, b"Warning text", "warning",
             [(IDOK, b"OK"), (IDCANCEL, b"Cancel")], "close", IDCANCEL),
            (MB_YESNO | MB_ICONQUESTION, b"Go on?", "question", [(IDYES, b"&Yes"), (7, b"&No")],
             ("press", IDYES), IDYES),
            (MB_OK | MB_ICONINFORMATION, b"Done.", "information", [(IDOK, b"OK")], "press-ok", IDOK),
            (MB_OK, b"No icon", "none", [(IDOK, b"OK")], "press-ok", IDOK),
        ]
        for flags, text, icon, buttons, answer, expected in cases:
            with self.subTest(flags=hex(flags)):
                bg = self.show(flags, text)
                try:
                    box = S.wait_window(title=self.CAPTION, cls="#32770")
                    self.assertEqual(box.title, self.CAPTION)
                    self.assertEqual(box.message, text)
                    self.assertEqual(box.icon, icon, box.icon_scores)
                    self.assertEqual([(b.id, b.text) for b in box.buttons], buttons)
                    self.assertTrue(box.visible)
                    self.assertTrue(box.sysmenu)
                    self.assertEqual(box.style & WS_CAPTION, WS_CAPTION)
                    self.assertEqual(box.owner, 0)
                    left, top, right, bottom = box.rect
                    wl, wt, wr, wb = box.workarea
                    self.assertTrue(wl <= left < right <= wr and wt <= top < bottom <= wb, box.rect)
                    if answer == "press-ok":
                        S.press_ok(title=self.CAPTION)
                    elif answer == "close":
                        S.close_window(hwnd=box.hwnd)
                    else:
                        S.press(answer[1], hwnd=box.hwnd)
                    self.assertEqual(bg.wait(30).returncode, expected)
                    self.assertTrue(S.wait_gone(hwnd=box.hwnd, include_hidden=True, timeout=5))
                finally:
                    bg.kill()

    def test_box_beside_a_progress_window_with_screenshot(self):
        bg = self.show(MB_OK | MB_ICONERROR, b"Setup failed.", "--window", "Preparing the Setup Wizard")
        try:
            box = S.wait_window(cls="#32770")
            progress = S.wait_window(title="Preparing the Setup Wizard")
            self.assertEqual(box.owner, 0)
            self.assertEqual(progress.pid, box.pid)
            self.assertFalse(progress.sysmenu)
            titles = [w.title for w in S.windows()]
            self.assertIn(self.CAPTION, titles)
            self.assertIn(b"Preparing the Setup Wizard", titles)
            shot = S.screenshot()
            with open(shot, "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
            if ARGS.artifacts:
                os.makedirs(ARGS.artifacts, exist_ok=True)
                shutil.copy(shot, os.path.join(ARGS.artifacts, "messagebox.png"))
            S.press_ok()
            self.assertEqual(bg.wait(30).returncode, IDOK)
        finally:
            bg.kill()

        bg = self.show(MB_OK | MB_ICONERROR, b"Owned.", "--window", "Owner", "--owned")
        try:
            owner = S.wait_window(title="Owner")
            self.assertEqual(S.wait_window(cls="#32770").owner, owner.hwnd)
            S.press_ok()
            bg.wait(30)
        finally:
            bg.kill()

    def test_boxes_of_copies_started_together_are_counted_and_answered(self):
        # Each copy shows one box; a copy that showed none would have exited with 0, not IDOK.
        copies = S.launch_copies(S.program_win("msgbox.exe"), b"msgbox.exe 0x10 Copies Answer%20me",
                                 5)
        self.assertEqual([(c.exit_code, c.boxes, c.box_text) for c in copies],
                         [(IDOK, 1, b"Answer me")] * 5)
        self.assertEqual(len({c.pid for c in copies}), 5)

    def test_caption_buttons_have_their_font(self):
        # Wine draws the minimise, maximise and close glyphs with Marlett; without it they show
        # as the letters 0, 1 and r in every screenshot.
        self.assertEqual(S.observe("font", "Marlett", check=False).returncode, 0)
        self.assertEqual(S.observe("font", "No Such Face", check=False).returncode, 1)

    def test_waiting_for_a_window_that_never_comes_times_out(self):
        with self.assertRaises(winelib.WineTimeout):
            S.wait_window(title="No such window", timeout=1)
        self.assertIsNone(S.find_window(cls="NoSuchClass"))


class Cleanup(unittest.TestCase):
    def test_a_failing_test_leaves_nothing_behind(self):
        with self.assertRaises(ZeroDivisionError):
            with winelib.WineSession(programs_dir=ARGS.programs, wine_decorations=False) as session:
                bg = session.start_background(session.program("msgbox.exe"), "0", "Left", "open")
                session.wait_window(title="Left")
                root, xvfb, server = session.root, session._xvfb, session._wineserver
                self.assertNotEqual(processes_in_prefix(session.prefix), [])
                sockets = [d for d in winelib._server_dirs(session.prefix) if d.exists()]
                self.assertEqual(len(sockets), 1)
                1 / 0
        session.close()  # a second close is harmless
        self.assertFalse(root.exists())
        self.assertIsNotNone(xvfb.poll())
        self.assertIsNotNone(server.poll())
        self.assertIsNotNone(bg.poll())
        self.assertEqual(processes_in_prefix(root / "prefix"), [])
        self.assertFalse(sockets[0].exists(), "the server's socket folder")
        if sockets[0].parent.name.startswith("wine-"):
            self.assertFalse(sockets[0].parent.exists(), "Debian's folder for it")

    def test_a_copied_prefix_is_the_sessions_own(self):
        template = os.environ.get(winelib.TEMPLATE_ENV)
        if not template:
            self.skipTest(f"no prefix template (${winelib.TEMPLATE_ENV}) to copy")
        self.assertFalse(os.path.samefile(S.prefix / "system.reg",
                                          Path(template, "prefix", "system.reg")))
        links = [p for p in (S.prefix / "drive_c" / "users").rglob("*") if p.is_symlink()]
        self.assertNotEqual(links, [])
        for link in links:  # the shell folders, into the session's own HOME
            self.assertEqual(Path(os.readlink(link)), S.root / "home", link)


def processes_in_prefix(prefix):
    """Pids of live processes whose environment names this WINEPREFIX."""
    marker = b"WINEPREFIX=" + os.fsencode(prefix) + b"\0"
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                environ = f.read() + b"\0"
            with open(f"/proc/{entry}/stat", "rb") as f:
                zombie = f.read().rsplit(b")", 1)[1].split()[0] == b"Z"
        except OSError:
            continue
        if marker in environ and not zombie:
            found.append(int(entry))
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    parser.add_argument("--programs", help="directory of the built harness programs")
    parser.add_argument("--artifacts", help="keep screenshots in this directory")
    known, rest = parser.parse_known_args()
    ARGS.programs, ARGS.artifacts = known.programs, known.artifacts
    missing = winelib.missing_tools()
    if missing:
        print("SKIP: not installed: " + ", ".join(missing))
        sys.exit(77)
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
