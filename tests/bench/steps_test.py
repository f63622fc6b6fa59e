"""bench/steps.py: a run's steps from a relay trace of its calls, on small hand-made traces in
Wine's format (+timestamp,+relay).

usage: steps_test.py SOURCE_DIR [unittest arguments]
"""
import sys
import unittest
from pathlib import Path

TEXT = (0x401000, 0x409000)  # the setup's code; anything returning elsewhere is not the stub's
STUB, LAUNCHER, OTHER = "0030", "0024", "0031"
OWN, FOREIGN = "00401234", "7bc01000"  # a return address in the stub's code, and in Wine's


def line(ms, tid, kind, name, args="", ret=OWN):
    retval = " retval=00000001" if kind == "Ret" else ""
    tag = "Call" if kind == "Call" else "Ret "
    return f"{ms // 1000}.{ms % 1000:03d}:{tid}:{tag} KERNEL32.{name}({args}){retval} ret={ret}"


def trace(held=True, foreign_open=False):
    """One setup's run as launch.exe starts it; the figures of each span are chosen apart."""
    lines = [
        line(1000, LAUNCHER, "Call", "CreateProcessA", '0,0042a000 "Z:\\\\w\\\\UnpackBench.exe"',
             ret="00501000"),
        line(1085, STUB, "Call", "GetCommandLineA"),
        line(1085, STUB, "Ret", "GetCommandLineA"),
        line(1086, STUB, "Call", "CreateDialogParamA"),
        line(1137, STUB, "Call", "FindResourceExA"),
        line(1300, STUB, "Call", "LocalFree"),  # one of liblzma's own, inside the decode
        line(1607, STUB, "Call", "GetTempPathA"),
        line(1610, STUB, "Call", "CreateFileA"),  # the workspace's handle, held
        line(1614, STUB, "Call", "CreateFileA"),
        line(1615, STUB, "Call", "WriteFile"),
        line(1650, OTHER, "Ret", "WriteFile"),  # another thread's: not the run's
        line(1679, STUB, "Ret", "WriteFile"),
    ]
    if foreign_open:  # Wine's own, on the stub's thread, returning into Wine
        lines.append(line(1684, STUB, "Call", "CreateFileA", ret=FOREIGN))
    if held:
        lines.append(line(1689, STUB, "Call", "CreateFileA"))
    lines += [
        line(1699, STUB, "Call", "DestroyWindow"),
        line(1705, STUB, "Call", "CreateProcessA", ret=OWN),
        line(1722, STUB, "Call", "WaitForSingleObject"),
        line(1791, STUB, "Ret", "WaitForSingleObject"),
        line(1792, STUB, "Call", "CreateFileA"),  # the deletion's handle on the file
        line(1793, STUB, "Call", "DeleteFileA"),
        line(1794, STUB, "Call", "RemoveDirectoryA"),
        line(1795, STUB, "Call", "LocalFree"),
        line(1797, STUB, "Call", "LocalFree"),  # the payload's, the last
        line(1802, STUB, "Call", "ExitProcess"),
        line(1803, LAUNCHER, "Call", "MsgWaitForMultipleObjects", ret="00501000"),
        line(1810, LAUNCHER, "Ret", "MsgWaitForMultipleObjects", ret="00501000"),
        "0030:fixme:something unrelated",
    ]
    return "\n".join(lines) + "\n"


TAIL = [("DestroyWindow", 6), ("CreateProcessA", 17), ("the wizard's run (the wait)", 69),
        ("the file's deletion", 3), ("RemoveDirectoryA", 3),
        ("release (the last LocalFree)", 5), ("process end", 8)]
HEAD = [("start-up", 85), ("progress window", 52), ("LoadPayload", 470),
        ("workspace and file name", 7), ("CreateFileA", 1), ("WriteFile", 64)]


class Steps(unittest.TestCase):
    def test_runs(self):
        cases = [
            ("held and checked", trace(),
             HEAD + [("CloseHandle", 10), ("the file held and checked", 10)] + TAIL),
            ("no check: the close lasts until DestroyWindow", trace(held=False),
             HEAD + [("CloseHandle", 20)] + TAIL),
            ("Wine's own CreateFileA is no check", trace(held=False, foreign_open=True),
             HEAD + [("CloseHandle", 20)] + TAIL),
        ]
        for name, log, expected in cases:
            with self.subTest(name):
                got = steps.steps(log, *TEXT, "unpackbench.exe")
                self.assertEqual(got, expected)
                self.assertEqual(sum(ms for _, ms in got), 810)

    def test_no_run(self):
        log = trace()
        cases = [
            ("another setup", log, "UnpackTiny.exe"),
            ("the stub's code elsewhere", log.replace(f"ret={OWN}", f"ret={FOREIGN}"),
             "UnpackBench.exe"),
            ("no exit", log.replace("ExitProcess", "ExitThread"), "UnpackBench.exe"),
            ("the launcher's wait never returned",
             "\n".join(l for l in log.splitlines() if "Ret  KERNEL32.MsgWait" not in l),
             "UnpackBench.exe"),
        ]
        for name, text, setup in cases:
            with self.subTest(name):
                self.assertEqual(steps.steps(text, *TEXT, setup), [])

    def test_table_pairs_the_runs(self):
        big = [[("a", 10), ("b", 100)], [("a", 30), ("b", 50)], [("a", 20), ("b", 60)]]
        tiny = [[("a", 5), ("b", 1)], [("a", 40), ("b", 2)], [("a", 10)]]
        rows = [r.split() for r in steps.table(big, tiny)[1:]]
        # a: medians 20 and 10; the paired differences 5, -10, 10 have the median 5, not 20 - 10.
        self.assertEqual(rows[0], ["a", "20.0", "10.0", "5.0"])
        # b: a step that a run lacks counts 0 there.
        self.assertEqual(rows[1], ["b", "60.0", "1.0", "60.0"])
        self.assertEqual(rows[2], ["whole", "run", "80.0", "10.0", "70.0"])


if __name__ == "__main__":
    sys.path.insert(0, str(Path(sys.argv[1]) / "bench"))
    import steps  # noqa: E402
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:])
