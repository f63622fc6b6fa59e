#!/usr/bin/env python3
"""The real stub under Wine in code page 1252 with paths that the code page cannot hold: a
temporary folder with a Cyrillic and one with a Chinese name, a setup with a Cyrillic name, and an
ASCII-named setup in a Cyrillic folder. Only the wide calls carry such paths, so TMP/TEMP are set
and the setup started through them (launch.exe --wide). A session of its own.

usage: e2e_unicode.py TARGET_BUILD_DIR STUBPACK ARTIFACTS_DIR [unittest arguments]
"""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_stub  # noqa: E402
import winelib  # noqa: E402
from e2e_stub import calls_made_by_the_stub, pack, record  # noqa: E402

TAIL = b'/S "D=C:\\Program Files\\Quorvane" x'
WORKSPACE = r"\\~KT[0-9A-Fa-f]{1,4}\.[Tt][Mm][Pp]"
SHORT = r"[!-~]*~[!-~]*"  # a short name component: printable ASCII with its tilde
RETRY_TEMP = ["GetModuleHandleA", "GetProcAddress", "GetTempPathW", "GetModuleHandleA",
              "GetProcAddress", "GetShortPathNameW", "WideCharToMultiByte"]


def setUpModule():
    e2e_stub.SESSION = winelib.WineSession(
        programs_dir=os.path.join(e2e_stub.TARGET, "tests/wine/programs")).start()


def tearDownModule():
    e2e_stub.SESSION.close()


class UnicodeRoads(e2e_stub.StubRun):
    def run_wide(self, setup, tmp, env=None):
        """Runs `setup` (a reporter inside) with TMP/TEMP at `tmp`, both Unix paths, through the
        wide calls, answering any box; returns the run and the report (None when none came)."""
        session = e2e_stub.SESSION
        report = session.path("report.txt")
        if os.path.exists(report):
            os.remove(report)
        cmdline = ('"' + session.to_windows(setup) + '" ').encode("utf-8") + TAIL
        run = session.launch_answering(session.to_windows(setup), cmdline, wide=True,
                                       tmp=session.to_windows(tmp),
                                       env={"REPORT_FILE": session.to_windows(report), **(env or {})})
        return run, winelib.read_report(report) if os.path.exists(report) else None

    def roads(self):
        """(what, setup, temporary folder, the wizard's own path in wide form as a pattern)."""
        session = e2e_stub.SESSION
        reporter = session.program("reporter.exe")
        ascii_setup = pack("Setup.exe", payload=reporter)
        cyrillic_temp = os.path.join(self.tmp, "Пользователь", "Temp")
        chinese_temp = os.path.join(self.tmp, "用户")
        for folder in (cyrillic_temp, chinese_temp):
            os.makedirs(folder)
        ascii_temps = [session.mkdtemp("temp-") for _ in range(2)]
        in_cyrillic_folder = os.path.join(session.mkdtemp("setup-"), "Пользователь")
        os.makedirs(in_cyrillic_folder)

        def under(tmp, name):
            return "^" + re.escape(session.to_windows(tmp)) + WORKSPACE + r"\\" + name + "$"
        return [
            ("TEMP in a Cyrillic folder", ascii_setup, cyrillic_temp, under(cyrillic_temp, "Setup.exe")),
            ("TEMP in a Chinese folder", ascii_setup, chinese_temp, under(chinese_temp, "Setup.exe")),
            ("a setup with a Cyrillic name", pack("Установка.exe", payload=reporter), ascii_temps[0],
             under(ascii_temps[0], SHORT + r"\.EXE")),
            ("an ASCII-named setup in a Cyrillic folder",
             pack("Setup.exe", payload=reporter, folder=in_cyrillic_folder), ascii_temps[1],
             under(ascii_temps[1], "Setup.exe")),
        ]

    def test_each_road_runs_its_wizard_with_the_exact_tail(self):
        seen = []
        for what, setup, tmp, module in self.roads():
            with self.subTest(road=what):
                run, report = self.run_wide(setup, tmp)
                own = report["module_utf8"].decode("utf-8") if report else None
                seen.append(f"{what}: setup {e2e_stub.SESSION.to_windows(setup)!r}, TEMP "
                            f"{e2e_stub.SESSION.to_windows(tmp)!r}: exit {run.exit_code}, boxes "
                            f"{run.boxes}" + (f" ({run.box_text!r})" if run.boxes else "")
                            + (f"; the wizard's own path {own!r}, in ANSI {report['module']!r}"
                               if report else ""))
                self.assertEqual((run.exit_code, run.boxes), (0, 0), run.box_text)
                self.assertIsNotNone(report, "the wizard ran")
                self.assertEqual(report["cmdline"], TAIL)
                self.assertRegex(own, module)
                self.assertEqual(os.listdir(tmp), [], "nothing left in the temporary folder")
        record("unicode-roads.txt", seen)

    def test_the_retry_makes_its_calls_between_the_temporary_path_and_the_tick_count(self):
        # The wide calls are found at run time, so the imports stay ANSI; the relay trace shows
        # them where the short form is formed, and the rest of the road as it always was.
        what, setup, tmp, _ = self.roads()[0]
        report = e2e_stub.SESSION.path("report.txt")
        bg = e2e_stub.SESSION.start_launch(
            e2e_stub.SESSION.to_windows(setup),
            ('"' + e2e_stub.SESSION.to_windows(setup) + '" a b').encode("utf-8"), wide=True,
            tmp=e2e_stub.SESSION.to_windows(tmp),
            env={"WINEDEBUG": "+relay", "REPORT_FILE": e2e_stub.SESSION.to_windows(report)})
        self.assertEqual(e2e_stub.SESSION.launch_result(bg.wait(timeout=180)).exit_code, 0)
        calls = calls_made_by_the_stub(bg.output()[1])
        self.assertTrue(calls, "no relay trace of the stub")
        self.assertEqual({dll for dll, name in calls
                          if name not in e2e_stub.ADVAPI_CALLS | e2e_stub.NTDLL_CALLS},
                         {"KERNEL32", "USER32"})
        names = [name for _, name in calls if name not in e2e_stub.RealCallSequence.QUIET]
        self.assertEqual(names, e2e_stub.program_ran_road(RETRY_TEMP))
        # The wizard is started by the short form (Wine shortens every long component of it),
        # all of it printable ASCII.
        started = re.search(rb'Call KERNEL32\.CreateProcessA\([0-9a-f]+ "([^"]*)"', bg.output()[1])
        self.assertIsNotNone(started)
        self.assertRegex(started.group(1).decode("ascii").replace("\\\\", "\\"),
                         r"^Z:(\\[!-~]+){3}\\" + SHORT + r"\\Temp" + WORKSPACE + r"\\Setup\.exe$")
        record("unicode-retry-relay.txt", [f"{what}: the stub started {started.group(1)!r}"])
        self.assertEqual(os.listdir(tmp), [])


if __name__ == "__main__":
    e2e_stub.TARGET, e2e_stub.STUBPACK, e2e_stub.ARTIFACTS = (os.path.abspath(a) for a in sys.argv[1:4])
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
