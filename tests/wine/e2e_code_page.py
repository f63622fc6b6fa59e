#!/usr/bin/env python3
"""The real stub under Wine in code page 932 (Japanese), whose double-byte characters may have
0x5C, the backslash, as their second byte: the setup's own file name must reach the payload
whole. A session of its own, since the code page comes from the locale of every Wine process.

usage: e2e_code_page.py TARGET_BUILD_DIR STUBPACK ARTIFACTS_DIR [unittest arguments]
"""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_stub  # noqa: E402
import winelib  # noqa: E402
from e2e_stub import pack, record  # noqa: E402


def setUpModule():
    e2e_stub.SESSION = winelib.WineSession(
        programs_dir=os.path.join(e2e_stub.TARGET, "tests/wine/programs"), locale="ja_JP.UTF-8").start()


def tearDownModule():
    e2e_stub.SESSION.close()


class CodePage932(e2e_stub.StubRun):
    CODEC = "cp932"
    NAMES = [
        "ソフト.exe",               # 83 5C: the first character ends in 0x5C
        "表示",                     # 95 5C, and no extension
        "予定表 セットアップ.EXE",  # 97 5C and 95 5C before a blank
        "予定表",                   # ends in 0x5C, no extension
    ]

    def test_program_runs_under_exactly_the_setups_name(self):
        session = e2e_stub.SESSION
        seen = []
        for name in self.NAMES:
            with self.subTest(name=name):
                run, report = self.run_answering(pack(name, payload=session.program("reporter.exe")),
                                                 b"/S")
                # The module path as the program saw it: the workspace, then the rest.
                module = report["module"] if report else b""
                workspace = re.match(re.escape(self.tmp_win.encode("ascii"))
                                     + rb"\\~KT[0-9A-Fa-f]{1,4}\.[Tt][Mm][Pp]", module)
                rest = module[workspace.end():] if workspace else module
                seen.append(f"{name} ({name.encode('cp932').hex(' ')}): exit {run.exit_code}, "
                            f"boxes {run.boxes}, module {module.decode('cp932', 'replace')!r}, "
                            f"after the workspace: {rest.hex(' ')}"
                            + (f", box: {run.box_text!r}" if run.boxes else ""))
                self.assertEqual((run.exit_code, run.box_text), (0, None))
                self.assertEqual(report["acp"], b"932")
                self.assertIsNotNone(workspace, module)
                self.assertEqual(rest, b"\\" + name.encode("cp932"))
                self.assertEqual(report["cmdline"], b"/S")
                self.assertEqual(self.left_in_tmp(), [])
        record("code-page-932.txt", seen)


if __name__ == "__main__":
    e2e_stub.TARGET, e2e_stub.STUBPACK, e2e_stub.ARTIFACTS = (os.path.abspath(a) for a in sys.argv[1:4])
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
