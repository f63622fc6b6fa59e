#!/usr/bin/env python3
"""Setups run while another program of the same user attacks them, under Wine.

The attacker is itself a Windows program (watcher.exe): Wine enforces share modes between its own
processes (wineserver), not against a Linux process. In a tight loop it tries everything against
each workspace it sees in the temporary folder: a hard link at the wizard's name to a file outside
the folder, a DLL beside the wizard, another program renamed over the wizard, that program's bytes
written over it, and the workspace moved away for a folder of its own with that program at the
wizard's name. No run may start anything but the packed wizard, and no file outside the workspace
may be touched. A second attacker (WorkspaceSwap) only swaps the workspace as a whole, the move
that needs no access to the workspace itself.

Wine keeps no access lists (see tests/wine/README.md): the protected list an elevated run gives its
workspace, which on Windows refuses the attacker's DLL, is not enforced here, so a DLL put beside
the wizard is counted, not refused; the fake and the relay trace check the list the stub passes.

usage: e2e_attack.py TARGET_BUILD_DIR STUBPACK ARTIFACTS_DIR [unittest arguments]
With ATTACK_STUB set to another template, the same rounds run against it, for a measure (today's
stub fails them).
"""
import binascii
import os
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_stub  # noqa: E402
import winelib  # noqa: E402
from e2e_stub import record  # noqa: E402


def setUpModule():
    e2e_stub.setUpModule()


def tearDownModule():
    e2e_stub.tearDownModule()


def crc32(data):
    return "%08x" % (binascii.crc32(data) & 0xFFFFFFFF)


# The wizard takes version.dll by bare name, which Windows' search order takes from its own folder
# first; in Wine, a native DLL of that name is taken that way.
DLL_OVERRIDES = {"WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d;version=n,b"}


class AttackRun(e2e_stub.StubRun):
    """A setup of reporter.exe run RUNS times while watcher.exe attacks it: this tree's template,
    or ATTACK_STUB's. The wizard's loads of the bait DLL are counted in `marker`; the watcher stops
    when `stop` exists."""

    def setUp(self):
        super().setUp()
        session = e2e_stub.SESSION
        self.other_stub = os.environ.get("ATTACK_STUB")
        self.stub = self.other_stub or os.path.join(e2e_stub.TARGET, "stub.exe")
        self.reporter = Path(session.program("reporter.exe")).read_bytes()
        self.setup = e2e_stub.pack("Setup.exe", payload=session.program("reporter.exe"),
                                   stub=self.stub)
        self.marker = session.path("dll-loads.txt")
        self.stop = session.path("stop")

    def stop_watcher(self, watcher):
        """The watcher's counts of its moves that succeeded, and the bait DLL's loads."""
        Path(self.stop).write_bytes(b"")
        moves = winelib.parse_kv(watcher.wait(timeout=60).stdout)
        loads = (Path(self.marker).read_text().count("loaded by")
                 if os.path.exists(self.marker) else 0)
        return moves, loads

    def record_counts(self, kind, lines):
        label = "ATTACK_STUB=" + self.stub if self.other_stub else "this tree's stub"
        record(f"{kind}-{'other' if self.other_stub else 'this'}.txt",
               [f"{label}, {lines[0]}", *lines[1:]])

    def start_watcher(self, *args):
        watcher = e2e_stub.SESSION.start_background(e2e_stub.SESSION.program("watcher.exe"), *args)
        deadline = time.time() + 60
        while b"watching=1" not in watcher.output()[0] and time.time() < deadline:
            time.sleep(0.1)
        return watcher

    def run_setups(self, wine_env, env):
        """(runs of the packed wizard, runs of another program, runs with no report, boxes)."""
        genuine, others, none, boxes = 0, 0, 0, 0
        for _ in range(self.RUNS):
            run, report = self.run_answering(self.setup, b"/S", wine_env=wine_env, env=env)
            boxes += run.boxes
            if report is None:
                none += 1
            elif report["self_crc32"].decode() == crc32(self.reporter):
                genuine += 1
            else:
                others += 1
        return genuine, others, none, boxes


class Watcher(AttackRun):
    RUNS = 20

    def test_no_run_starts_anything_but_the_packed_wizard(self):
        session = e2e_stub.SESSION
        impostor = session.path("impostor.exe")
        Path(impostor).write_bytes(self.reporter + b"the attacker's program")
        outside = session.mkdtemp("outside-")
        victim = os.path.join(outside, "precious.exe")
        Path(victim).write_bytes(b"a file of the user's, outside the temporary folder")
        before = (Path(victim).read_bytes(), os.stat(victim).st_mtime_ns)

        watcher = self.start_watcher(
            self.tmp_win, "Setup.exe", session.to_windows(impostor),
            session.to_windows(session.program("bait.dll")), session.to_windows(victim),
            session.to_windows(self.stop))

        genuine, impostors, none, boxes = self.run_setups(DLL_OVERRIDES, {
            "REPORT_LOAD_DLL": "version.dll", "REPORT_HOLD_MS": "200",
            "BAIT_FILE": session.to_windows(self.marker)})
        moves, loads = self.stop_watcher(watcher)
        touched = (Path(victim).read_bytes(), os.stat(victim).st_mtime_ns) != before
        self.record_counts("attack", [
            f"{self.RUNS} runs under attack: the packed wizard ran {genuine}, another "
            f"program ran {impostors} (swaps won), nothing ran {none} ({boxes} boxes); DLLs "
            f"loaded {loads}; the file outside touched: {'yes' if touched else 'no'}",
            "the attacker's moves that succeeded, in workspaces: " + ", ".join(
                f"{k} {v}" for k, v in moves.items() if k != "watching")])

        self.assertEqual(impostors, 0, "no run starts another program")
        self.assertFalse(touched, "nothing outside the workspace is touched")
        self.assertEqual(genuine + none, self.RUNS)
        self.assertGreater(genuine, 0, "the attack leaves runs that go through")


class WorkspaceSwap(AttackRun):
    """The one move that needs no access to the workspace at all: renaming it, which the temporary
    folder (the user's own) allows. watcher.exe --swap does nothing else, as fast as it can: each
    ~KT*.TMP folder it sees or expects is renamed away and a folder of its own, holding bait.dll
    as version.dll, put at its name. A setup that then wrote its wizard there would start it beside
    that DLL, elevated on Windows: the watcher counts those (won), and bait.dll the loads. Only
    swaps are tried, so no DLL reaches a workspace any other way."""

    RUNS = int(os.environ.get("ATTACK_RUNS", "20"))

    def test_no_setup_writes_its_wizard_into_a_folder_put_in_its_workspaces_place(self):
        session = e2e_stub.SESSION
        watcher = self.start_watcher(
            "--swap", self.tmp_win, "Setup.exe", session.to_windows(session.program("bait.dll")),
            session.to_windows(self.stop))

        overrides = dict(DLL_OVERRIDES)
        if os.environ.get("ATTACK_SLOW"):
            # Traced, each call of a setup takes longer, and so does each moment between two: the
            # attacker's odds on a machine busy enough to hold a setup's thread up there.
            overrides["WINEDEBUG"] = "+relay"
        genuine, others, none, boxes = self.run_setups(overrides, {
            "REPORT_LOAD_DLL": "version.dll", "BAIT_FILE": session.to_windows(self.marker)})
        moves, loads = self.stop_watcher(watcher)
        swapped, won = int(moves.get("swapped", -1)), int(moves.get("won", -1))
        self.record_counts("swap", [
            f"{self.RUNS} runs{' traced' if os.environ.get('ATTACK_SLOW') else ''} "
            f"against the workspace's swap: workspaces swapped {swapped} (at any moment, once a "
            f"run has let go of its workspace too), "
            f"wizards written into the attacker's folder {won} (swaps won); the packed wizard ran "
            f"{genuine}, another program {others}, nothing {none} ({boxes} boxes); DLLs loaded "
            f"{loads}"])

        self.assertEqual(won, 0, "no wizard is written into a folder that took its workspace's place")
        self.assertEqual(loads, 0, "no wizard starts beside the attacker's DLL")
        self.assertEqual((genuine, others, none, boxes), (self.RUNS, 0, 0, 0),
                         "every run goes through, in its own workspace")


if __name__ == "__main__":
    e2e_stub.TARGET, e2e_stub.STUBPACK, e2e_stub.ARTIFACTS = (os.path.abspath(a) for a in sys.argv[1:4])
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
