#!/usr/bin/env python3
"""The real stub under Wine, on every road a run can take.

Setups are made with stubpack from the built template and small payloads of our own; each run
gets a scratch temporary folder (TMP and TEMP set on the Windows side by launch.exe) and an exact
command line. What the user sees is read with the observer and saved as screenshots.

usage: e2e_stub.py TARGET_BUILD_DIR STUBPACK ARTIFACTS_DIR [unittest arguments, e.g. a test name]
"""
import binascii
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import winelib  # noqa: E402

TARGET = STUBPACK = ARTIFACTS = None
SESSION = None

CAPTION = b"Quorvane 1.1.2 Setup"
CORRUPT = (b"This installation package is corrupt. It could happen if you downloaded it\n"
           b"from the Internet. Redownload it and try again.")
NO_DIR = (b"The Setup could not create a temporary directory:\n\n%s\n\n"
          b"Make sure you have the permissions needed and try again.")
NO_FILE = (b"The Setup could not create a temporary file:\n\n%s\n\n"
           b"Make sure you have the permissions needed and try again.")
PROGRESS_TITLE = b"Preparing the Setup Wizard"
PROGRESS_TEXT = b"Please wait while the Setup Wizard prepares all neccessary data."
MB_ICONERROR_STYLE = 0x10
WS_SYSMENU = 0x00080000
WS_VISIBLE = 0x10000000


def setUpModule():
    global SESSION
    # Wide enough for the box that shows an over-long path on one line.
    SESSION = winelib.WineSession(programs_dir=os.path.join(TARGET, "tests/wine/programs"),
                                  screen="1600x900x24").start()


def tearDownModule():
    SESSION.close()


def pack(name, payload=None, resource=None, extra=(), folder=None, stub=None):
    """A setup executable called `name` in a fresh folder, around `payload` (a file) or a ready
    payload `resource`, from this tree's template or `stub`."""
    folder = folder or SESSION.mkdtemp("setup-")
    out = os.path.join(folder, name)
    args = [STUBPACK, "-q", "-o", out, "--stub", stub or os.path.join(TARGET, "stub.exe"), *extra]
    args += ["--resource", resource] if resource else [payload]
    subprocess.run(args, check=True)
    return out


def screenshot(name):
    os.makedirs(ARTIFACTS, exist_ok=True)
    return SESSION.screenshot(os.path.join(ARTIFACTS, name))


def crc32(path):
    return "%08x" % (binascii.crc32(Path(path).read_bytes()) & 0xFFFFFFFF)


def default_dictionary(size):
    """The dictionary stubpack gives a wizard of `size` bytes: the smallest 2^n or 2^n + 2^(n-1),
    at least 4 KiB, that holds it."""
    d = 4096
    while d < size and d + d // 2 < size:
        d *= 2
    return d if d >= size else d + d // 2


# A payload resource refused as corrupt by its first byte alone (properties 225, out of range);
# zeros after it.
DAMAGED_PAYLOAD = bytes([0xE1]) + bytes(20)


def damaged_payload():
    path = SESSION.path("damaged.payload")
    Path(path).write_bytes(DAMAGED_PAYLOAD)
    return path


class StubRun(unittest.TestCase):
    # The ANSI code page of the session: command lines are bytes in it.
    CODEC = "cp1252"

    def setUp(self):
        self.runs = []
        self.tmp = SESSION.mkdtemp("temp-")
        self.tmp_win = SESSION.to_windows(self.tmp)

    def left_in_tmp(self):
        return sorted(os.listdir(self.tmp))

    def command_line(self, setup, tail):
        return (b'"' + SESSION.to_windows(setup).encode(self.CODEC) + b'"'
                + (b" " + tail if tail else b""))

    def start(self, setup, tail=b"", **settings):
        settings.setdefault("tmp", self.tmp_win)
        run = SESSION.start_launch(SESSION.to_windows(setup), self.command_line(setup, tail),
                                   **settings)
        self.runs.append(run)
        return run

    def formatted(self, box, pattern):
        """The insert of a formatted message, which the platform's formatting gives with CR LF
        line breaks (the catalogue has bare LFs)."""
        text = box.message.replace(b"\r\n", b"\n")
        self.assertNotIn(b"\r", text)
        shown = re.fullmatch(re.escape(pattern).replace(re.escape(b"%s"), b"(.*)"), text, re.S)
        self.assertIsNotNone(shown, box.message)
        return shown.group(1).decode("latin-1")

    def finish(self, run, timeout=60):
        return SESSION.launch_result(run.wait(timeout=timeout)).exit_code

    def run_answering(self, setup, tail=b"", env=None, **settings):
        """Runs a setup whose payload is the reporter, answering any box with OK; returns the
        run (exit code, boxes, first box's text) and the report, or None when none came."""
        report = SESSION.path("report.txt")
        settings.setdefault("tmp", self.tmp_win)
        run = SESSION.launch_answering(
            SESSION.to_windows(setup), self.command_line(setup, tail),
            env={"REPORT_FILE": SESSION.to_windows(report), **(env or {})}, **settings)
        return run, winelib.read_report(report) if os.path.exists(report) else None

    def run_reporting(self, setup, tail=b"", env=None, timeout=60, **settings):
        """Runs a setup whose payload is the reporter; returns the stub's exit code and what the
        payload reported."""
        report = SESSION.path("report.txt")
        run = self.start(setup, tail, env={"REPORT_FILE": SESSION.to_windows(report), **(env or {})},
                         **settings)
        return self.finish(run, timeout=timeout), winelib.read_report(report)

    def tearDown(self):
        # A failed check must not leave a box up for the next test.
        for run in self.runs:
            if run.running:
                try:
                    SESSION.press_ok(title=CAPTION, timeout=2)
                except winelib.WineError:
                    pass
                run.kill()

    def dismiss_box(self, expected_text, shot):
        box = SESSION.wait_window(cls="#32770", title=CAPTION, timeout=30)
        self.assertEqual(box.message, expected_text)
        self.assertEqual(box.icon, "error")
        self.assertEqual([b.text for b in box.buttons], [b"OK"])
        self.assertEqual(box.owner, 0)
        if shot:
            screenshot(shot)
        SESSION.press_ok(title=CAPTION)
        return box


class ProgramRan(StubRun):
    @classmethod
    def setUpClass(cls):
        cls.reporter = SESSION.program("reporter.exe")
        cls.setup = pack("Quorvane-Setup 1.1.2.EXE", payload=cls.reporter)

    def run_reporter(self, tail, exit_code="0", cwd=None, show=None):
        return self.run_reporting(self.setup, tail, env={"REPORT_EXIT_CODE": exit_code},
                                  cwd=cwd, show=show)

    def test_argument_tails_reach_the_program_whole(self):
        tails = [
            b"",
            b"/S /D=C:\\Program Files\\Quorvane",
            b'"quoted arg" \\back\\slash\\ "x\\"y" ""',
            b"tab\tinside and trailing blanks  \t",
            b"caf\xe9 na\xefve",
        ]
        for tail in tails:
            with self.subTest(tail=tail):
                code, report = self.run_reporter(tail)
                self.assertEqual(code, 0)
                expected = tail
                if not tail:
                    # Wine puts the quoted program name in place of an empty command line (Windows
                    # hands it on empty); either way nothing of the stub's own is put in front.
                    expected = b'"' + report["module"] + b'"'
                self.assertEqual(report["cmdline"], expected, "nothing put in front, nothing changed")
                self.assertEqual(self.left_in_tmp(), [])

    def test_program_runs_from_the_workspace_under_the_stubs_name(self):
        cwd = SESSION.mkdtemp("cwd-")
        code, report = self.run_reporter(b"x", exit_code="7", cwd=SESSION.to_windows(cwd), show=2)
        self.assertEqual(code, 0, "the program's exit code does not reach the caller")
        module = report["module"].decode("latin-1")
        self.assertRegex(module, "^" + re.escape(self.tmp_win) + r"\\~KT[0-9A-Fa-f]{1,4}\.[Tt][Mm][Pp]\\"
                         + re.escape("Quorvane-Setup 1.1.2.EXE") + "$")
        self.assertEqual(report["cwd"].decode("latin-1").rstrip("\\").lower(),
                         SESSION.to_windows(cwd).rstrip("\\").lower(), "the stub's directory")
        self.assertEqual(report["self_crc32"].decode(), crc32(self.reporter))
        self.assertEqual(report["parent_windows"], b"0", "the stub has no window while it runs")
        self.assertEqual(int(report["startup_flags"], 16) & 1, 0, "no show state handed on")
        self.assertEqual(self.left_in_tmp(), [])


class WindowsVersions(StubRun):
    """The two roads that need nothing of the temporary folder's state, in each Windows version
    that Wine can pretend to be. The mode is set per program file name (the registry's
    AppDefaults, as winecfg's per-application setting does); the payload file carries the
    stub's name, so the program runs in the same mode as the stub."""

    MODES = {  # mode: what the platform then reports (RtlGetVersion; platform 1 is Windows 9x)
        "win95": (b"4.0.950", b"1"),
        "nt40": (b"4.0.1381", b"2"),
        "winxp": (b"5.1.2600", b"2"),
        "win7": (b"6.1.7601", b"2"),
        "win10": (b"10.0.18362", b"2"),
    }
    TAIL = b'/S "/D=C:\\Program Files\\Quorvane" x'

    @classmethod
    def setUpClass(cls):
        SESSION.import_registry({
            f"HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\Setup-{mode}.exe": {"Version": mode}
            for mode in cls.MODES})

    def test_program_ran_and_corrupt_roads_in_every_mode(self):
        damaged = damaged_payload()
        table = []
        for mode, (version, platform) in self.MODES.items():
            folder = SESSION.mkdtemp(f"{mode}-")
            name = f"Setup-{mode}.exe"
            with self.subTest(mode=mode, road="program ran"):
                run, report = self.run_answering(
                    pack(name, payload=SESSION.program("reporter.exe"), folder=folder), self.TAIL)
                table.append(f"{mode} program ran: exit {run.exit_code}, boxes {run.boxes}, "
                             f"platform says {report and report['os_version'].decode()}/"
                             f"{report and report['os_platform'].decode()}, tail exact "
                             f"{report is not None and report['cmdline'] == self.TAIL}, "
                             f"left {len(self.left_in_tmp())}")
                self.assertEqual((run.exit_code, run.box_text), (0, None))
                self.assertEqual((report["os_version"], report["os_platform"]), (version, platform),
                                 "the program ran in that mode")
                self.assertEqual(report["cmdline"], self.TAIL)
                self.assertEqual(self.left_in_tmp(), [])
            with self.subTest(mode=mode, road="corrupt"):
                os.remove(os.path.join(folder, name))
                run, report = self.run_answering(pack(name, resource=damaged, folder=folder),
                                                 self.TAIL)
                table.append(f"{mode} corrupt: exit {run.exit_code}, boxes {run.boxes}, box text "
                             f"exact {run.box_text == CORRUPT}, program ran {report is not None}, "
                             f"left {len(self.left_in_tmp())}")
                self.assertEqual((run.exit_code, run.boxes), (0, 1))
                self.assertEqual(run.box_text, CORRUPT)
                self.assertIsNone(report)
                self.assertEqual(self.left_in_tmp(), [])
        record("windows-versions.txt", table)


class ProgressWindow(StubRun):
    def test_progress_window_while_a_large_payload_unpacks(self):
        # The reporter with 64 MB of noise behind it, so that unpacking lasts; the observer is
        # waiting before the stub starts.
        big = SESSION.path("big-reporter.exe")
        Path(big).write_bytes(Path(SESSION.program("reporter.exe")).read_bytes() + os.urandom(64 << 20))
        # The encoder's search through a dictionary as large as the input (96 MiB, stubpack's
        # default) took three quarters of a minute on the noise, where it finds nothing; a small
        # one encodes it four times as fast. The header still asks the stub for the default.
        payload = SESSION.path("big-reporter.payload")
        subprocess.run([STUBPACK, "-q", "--encode-only", big, "-o", payload, "--lc", "3", "--lp", "0",
                        "--pb", "2", "--mf", "hc4", "--mode", "fast", "--dict", "256K"], check=True)
        resource = bytearray(Path(payload).read_bytes())
        resource[1:5] = default_dictionary(os.path.getsize(big)).to_bytes(4, "little")
        Path(payload).write_bytes(resource)
        setup = pack("Setup.exe", resource=payload)
        watch = SESSION.start_background(SESSION.program("observer.exe"), "wait", "--title",
                                         winelib.pct_encode(PROGRESS_TITLE), "--timeout", "120000")
        report = SESSION.path("report.txt")
        run = self.start(setup, show=0, env={"REPORT_FILE": SESSION.to_windows(report)})
        seen = watch.wait(timeout=150)
        screenshot("progress-window.png")
        self.assertEqual(seen.returncode, 0, seen.stdout)
        progress = winelib.Window.from_kv(seen.kv)
        self.assertTrue(progress.visible, "shown although the stub was started hidden")
        self.assertEqual(progress.style & (WS_SYSMENU | 0x00C00000), 0x00C00000, "caption, no close box")
        area, (left, top, right, bottom) = progress.workarea, progress.rect
        self.assertLessEqual(abs((left + right) - (area[0] + area[2])), 2, "centred")
        self.assertLessEqual(abs((top + bottom) - (area[1] + area[3])), 2, "centred")
        self.assertEqual(progress.texts("static"), [PROGRESS_TEXT])
        self.assertEqual(self.finish(run, timeout=180), 0)
        self.assertEqual(winelib.read_report(report)["self_crc32"].decode(), crc32(big))
        self.assertEqual(self.left_in_tmp(), [])


class ShippedSetup(StubRun):
    def test_signed_setup_verifies_and_still_runs(self):
        folder = SESSION.mkdtemp("signed-")
        reporter = SESSION.program("reporter.exe")
        setup = pack("Setup.exe", payload=reporter, folder=folder)
        key, cert, signed = (os.path.join(folder, n) for n in ("key.pem", "cert.pem", "Signed.exe"))
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                        "-out", cert, "-days", "2", "-subj", "/CN=Quorvane test signing"],
                       check=True, capture_output=True)
        subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-n", "Quorvane Setup",
                        "-in", setup, "-out", signed], check=True, capture_output=True)
        verify = subprocess.run(["osslsigncode", "verify", "-CAfile", cert, signed],
                                capture_output=True, text=True)
        self.assertEqual(verify.returncode, 0, verify.stdout + verify.stderr)
        self.assertIn("Signature verification: ok", verify.stdout)

        code, got = self.run_reporting(signed, b"/S")
        self.assertEqual(code, 0)
        self.assertEqual(got["self_crc32"].decode(), crc32(reporter))
        self.assertTrue(got["module"].endswith(b"\\Signed.exe"))
        self.assertEqual(self.left_in_tmp(), [])

    def test_windows_build_of_the_packer_writes_the_same_setup(self):
        folder = SESSION.mkdtemp("winpack-")
        reporter, stub = SESSION.program("reporter.exe"), os.path.join(TARGET, "stub.exe")
        made_on_windows = os.path.join(folder, "Setup.exe")
        r = SESSION.run(os.path.join(TARGET, "tools", "stubpack.exe"), "-q",
                        SESSION.to_windows(reporter), "-o", SESSION.to_windows(made_on_windows),
                        "--stub", SESSION.to_windows(stub), timeout=300)
        self.assertEqual(r.returncode, 0, r.stderr)
        made_here = pack("Setup.exe", payload=reporter)
        self.assertEqual(Path(made_on_windows).read_bytes(), Path(made_here).read_bytes())

        code, got = self.run_reporting(made_on_windows, b"x")
        self.assertEqual(code, 0)
        self.assertEqual(got["self_crc32"].decode(), crc32(reporter))


class SetupsStartedTogether:
    """Copies of one setup started at the same instant in one temporary folder: those that read
    the same tick count form the same first workspace name. ROUNDS rounds, each a class (and so
    a session) of its own, SetupsStartedTogether1 and on, so that they run side by side."""

    COPIES = 50
    ROUND = 0

    def test_every_copy_runs_its_program_and_leaves_nothing(self):
        setup = pack("Setup.exe", payload=SESSION.program("reporter.exe"))
        reports = SESSION.mkdtemp("reports-")
        # The programs hold on for a moment, so that every workspace is still taken while the
        # later copies form their names.
        copies = SESSION.launch_copies(
            SESSION.to_windows(setup), self.command_line(setup, b"/S"), self.COPIES,
            tmp=self.tmp_win, child_timeout_ms=240000,
            env={"REPORT_DIR": SESSION.to_windows(reports), "REPORT_HOLD_MS": "500"})
        ran = [winelib.read_report(os.path.join(reports, f))
               for f in sorted(os.listdir(reports)) if f.endswith(".txt")]
        left = self.left_in_tmp()
        record(f"concurrency-{self.ROUND}.txt", [
            "round %d: copies started %d, payloads run %d, boxes %d, leftovers %d"
            % (self.ROUND, len(copies), len(ran), sum(c.boxes for c in copies), len(left))])
        self.assertEqual([c.box_text for c in copies if c.boxes], [], "no box")
        self.assertEqual([c.exit_code for c in copies], [0] * self.COPIES)
        self.assertEqual(len(ran), self.COPIES, "every copy ran its program")
        self.assertEqual(len({r["module"].lower() for r in ran}), self.COPIES,
                         "each in a workspace of its own")
        self.assertEqual({r["cmdline"] for r in ran}, {b"/S"})
        self.assertEqual(left, [])


ROUNDS = 5
for _round in range(1, ROUNDS + 1):
    _name = f"SetupsStartedTogether{_round}"
    globals()[_name] = type(_name, (SetupsStartedTogether, StubRun), {"ROUND": _round})


def record(name, lines):
    """Figures for the record: printed, and kept in the artifacts folder."""
    os.makedirs(ARTIFACTS, exist_ok=True)
    Path(ARTIFACTS, name).write_text("".join(line + "\n" for line in lines))
    sys.stderr.write("".join(line + "\n" for line in lines))


WORKSPACE_TRIES = 100  # the stub's bound on names tried

# Every workspace name the platform can form for a nonzero unique number, in the letter case
# Wine gives them: a name in another case is found only by reading the whole folder, which for
# 65,535 entries makes every lookup slow.
WORKSPACE_NAMES = ["~KT%x.tmp" % n for n in range(1, 0x10000)]


def take_every_workspace_name(folder):
    for name in WORKSPACE_NAMES:
        os.mkdir(os.path.join(folder, name))


def stub_text_range(stub=None):
    """Where the stub's own code (this tree's, or `stub`'s) lies when loaded at its preferred
    base."""
    out = subprocess.run(["i686-w64-mingw32-objdump", "-h", stub or os.path.join(TARGET, "stub.exe")],
                         check=True, capture_output=True, text=True).stdout
    size, vma = re.search(r"\.text\s+([0-9a-f]+)\s+([0-9a-f]+)", out).groups()
    return int(vma, 16), int(vma, 16) + int(size, 16)


RELAY_CALL = re.compile(rb"^([0-9a-f]+):Call ([A-Za-z0-9_]+)\.([A-Za-z0-9_]+)\((.*)\) ret=([0-9a-f]{8})$",
                        re.M)


def stub_thread_calls(relay_log, stub=None):
    """(thread, dll, name, arguments) of each call that returns into the stub's .text (this
    tree's, or `stub`'s), and the thread that began with the stub's GetCommandLineA (None if
    none did)."""
    low, high = stub_text_range(stub)
    ours = [(tid, dll.upper().decode(), name.decode(), args.decode("latin-1"))
            for tid, dll, name, args, ret in RELAY_CALL.findall(relay_log) if low <= int(ret, 16) < high]
    starts = [tid for tid, _, name, _ in ours if name == "GetCommandLineA"]
    return ours, (starts[0] if starts else None)


def calls_made_by_the_stub(relay_log, stub=None, arguments=False):
    """The Windows calls that the stub's own code made, in order, from Wine's relay trace: the
    calls returning into its .text, on the thread that began with GetCommandLineA. Each is
    (dll, name), or (dll, name, arguments as the trace prints them)."""
    ours, thread = stub_thread_calls(relay_log, stub)
    return [(dll, name, args) if arguments else (dll, name)
            for tid, dll, name, args in ours if tid == thread]


# The calls of a setup packed without options, in parts, the quiet ones (QUIET) left out. First the
# DLL search, then the start-up and the payload's lookup in US English.
ENTRY = ["GetModuleHandleA", "GetProcAddress", "SetDefaultDllDirectories",
         "GetCommandLineA", "GetStartupInfoA", "GetModuleHandleA", "CreateDialogParamA",
         "ShowWindow", "UpdateWindow", "FindResourceExA", "LoadResource", "LockResource",
         "SizeofResource"]
# Is the token elevated? Under Wine every process's is: ADVAPI32 from the system directory, the
# token, then the protected access list's descriptor, and NTDLL's calls that create the workspace
# held. (GetCurrentProcess and SetLastError leave no relay trace.)
ELEVATED_CHECK = ["GetSystemDirectoryA", "LoadLibraryA", "GetProcAddress", "GetProcAddress",
                  "OpenProcessToken", "GetTokenInformation", "CloseHandle", "GetProcAddress",
                  "ConvertStringSecurityDescriptorToSecurityDescriptorA",
                  "GetModuleHandleA", "GetProcAddress", "GetModuleHandleA", "GetProcAddress"]
# The elevated run's workspace, created and held in one call, by its NT name.
CREATE_HELD_WORKSPACE = ["GetFullPathNameA", "MultiByteToWideChar", "NtCreateFile"]
# The wizard's file written new, then held and checked against what was written.
WRITE_AND_HOLD = ["CreateFileA", "GetFileInformationByHandle", "WriteFile", "CloseHandle",
                  "CreateFileA", "GetFileInformationByHandle", "CreateFileMappingA",
                  "MapViewOfFile", "UnmapViewOfFile", "CloseHandle"]
# After the wizard: the held handle closed, the file deleted through a handle that is on it.
DELETE_OWN_FILE = ["CloseHandle", "GetModuleHandleA", "GetProcAddress", "CreateFileA",
                   "GetFileInformationByHandle", "SetFileInformationByHandle", "CloseHandle"]
# The calls found at run time in ADVAPI32; everything else comes from KERNEL32 and USER32.
ADVAPI_CALLS = {"OpenProcessToken", "GetTokenInformation",
                "ConvertStringSecurityDescriptorToSecurityDescriptorA"}
# ...and in NTDLL.
NTDLL_CALLS = {"NtCreateFile", "RtlNtStatusToDosError"}
# The relay trace, and the file channel's, which prints the name and the descriptor that each
# NtCreateFile is given.
WINEDEBUG = "+relay,+file"


def program_ran_road(after_temp_path=()):
    # The workspace is held from its creation (NtCreateFile) until just before its removal.
    return ENTRY + ["GetTempPathA", *after_temp_path] + ELEVATED_CHECK + [
        "GetTickCount", "GetTempFileNameA", *CREATE_HELD_WORKSPACE, "FreeLibrary",
        "GetModuleFileNameA", "GetCPInfo"] + WRITE_AND_HOLD + [
        "DestroyWindow", "CreateProcessA", "WaitForSingleObject"] + DELETE_OWN_FILE + [
        "CloseHandle", "RemoveDirectoryA", "ExitProcess"]


def traced_nt_names(relay_log):
    """The NT name, object attributes and descriptor (an address, or "(nil)") of each NtCreateFile
    on the stub's thread, in order, as the file channel prints them: the stub's own and those the
    file calls make for it (names without a quote; the channel doubles each backslash)."""
    thread = stub_thread_calls(relay_log)[1]
    if thread is None:
        return []
    line = re.compile(rb"^" + thread + rb':trace:file:NtCreateFile .* name=L"([^"]*)" '
                      rb"objattr=([0-9a-f]+) root=\(nil\) sec=(\S+) ", re.M)
    return [(name.decode("latin-1").replace("\\\\", "\\"), attributes.decode(), sec.decode())
            for name, attributes, sec in line.findall(relay_log)]


def stub_calls_with_arguments(relay_log, name):
    """The arguments, as the relay trace prints them, of each call of `name` by the stub's code,
    on the thread that began with GetCommandLineA (the wizard's own code lies at the same place)."""
    return [args for _, called, args in calls_made_by_the_stub(relay_log, arguments=True)
            if called == name]


class RealCallSequence(StubRun):
    """Wine's relay trace shows which calls the real executable makes, and in which order."""

    QUIET = {"LocalAlloc", "LocalFree", "lstrcpyA", "lstrlenA", "lstrcatA"}

    def trace(self, setup, payload_env=None, answer_box=False):
        run = self.start(setup, b"a b", env={"WINEDEBUG": WINEDEBUG, **(payload_env or {})})
        if answer_box:
            SESSION.press_ok(title=CAPTION, timeout=60)
        self.assertEqual(self.finish(run, timeout=180), 0)
        self.log = run.output()[1]
        calls = calls_made_by_the_stub(self.log)
        self.assertTrue(calls, "no relay trace of the stub")
        for dll, name in calls:
            # The imports stay KERNEL32 and USER32; the ADVAPI32 calls are found at run time.
            self.assertIn(dll, ("ADVAPI32",) if name in ADVAPI_CALLS else
                          ("NTDLL",) if name in NTDLL_CALLS else ("KERNEL32", "USER32"), name)
            self.assertFalse(name.endswith("W"), name)
        return [name for _, name in calls]

    def test_program_ran_road(self):
        report = SESSION.path("report.txt")
        setup = pack("Setup.exe", payload=SESSION.program("reporter.exe"))
        calls = self.trace(setup, {"REPORT_FILE": SESSION.to_windows(report)})
        self.assertEqual([c for c in calls if c not in self.QUIET], program_ran_road())
        self.assertEqual(calls[-2:], ["LocalFree", "ExitProcess"], "the payload buffer goes last")
        self.assertEqual(self.left_in_tmp(), [])

        # What the calls are given: the DLL search down to the system directory, the payload in
        # US English, ADVAPI32 by its full path, the token's TokenElevation, the protected list.
        args = lambda name: stub_calls_with_arguments(self.log, name)  # noqa: E731
        self.assertEqual(args("SetDefaultDllDirectories"), ["00000800"])
        self.assertEqual(args("FindResourceExA"), ["00400000,0000000a,00000001,00000409"])
        (library,) = args("LoadLibraryA")
        self.assertRegex(library, r'^[0-9a-f]+ "C:\\\\windows\\\\system32\\\\ADVAPI32\.DLL"$')
        (token,) = args("OpenProcessToken")
        self.assertRegex(token, r"^ffffffff,00000008,")
        (elevation,) = args("GetTokenInformation")
        self.assertRegex(elevation, r"^[0-9a-f]+,00000014,[0-9a-f]+,00000004,")
        (made,) = args("ConvertStringSecurityDescriptorToSecurityDescriptorA")
        self.assertRegex(made, r'^[0-9a-f]+ "O:BAD:P\(A;OICI;FA;;;SY\)\(A;OICI;FA;;;BA\)",00000001,'
                               r"[0-9a-f]+,00000000$")
        # The workspace created and held in one call: FILE_LIST_DIRECTORY | SYNCHRONIZE, no
        # allocation size, FILE_ATTRIBUTE_NORMAL, sharing read and write (no deletion),
        # FILE_CREATE, FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, no extended attributes.
        (directory,) = args("NtCreateFile")
        self.assertRegex(directory, r"^[0-9a-f]+,00100001,[0-9a-f]+,[0-9a-f]+,00000000,00000080,"
                                    r"00000003,00000002,00000021,00000000,00000000$")
        # By the name the file calls form for the same path (the wizard's file is made in the
        # folder it names), case-insensitive, with the protected descriptor, which is released
        # once the directory exists, before ADVAPI32 is.
        names = traced_nt_names(self.log)
        described = [n for n in names if n[2] != "(nil)"]
        self.assertEqual(len(described), 1, "the workspace's alone has a descriptor")
        name, attributes, descriptor = described[0]
        self.assertRegex(name, r"^\\\?\?\\" + re.escape(self.tmp_win) + r"\\~KT[0-9a-f]{1,4}\.tmp$")
        self.assertEqual(attributes, "00000040", "OBJ_CASE_INSENSITIVE")
        self.assertIn((name + "\\Setup.exe", "00000040", "(nil)"), names)
        loud = [c for c in calls if c not in {"lstrcpyA", "lstrlenA", "lstrcatA"}]
        at = loud.index("NtCreateFile")
        self.assertEqual(loud[at + 1:at + 3], ["LocalFree", "FreeLibrary"])
        freed = [a for a in args("LocalFree") if a != "00000000"]
        self.assertIn(descriptor.replace("0x", "").rjust(8, "0"), freed, "the descriptor made")
        self.assertEqual(args("MultiByteToWideChar")[0].split(",")[:2], ["00000000", "00000000"],
                         "CP_ACP, no flags")
        # The wizard written new with no sharing; held for reading, sharing read only, a link at
        # its name not followed; at the end opened for deletion alone, sharing everything.
        opened = [a.split(",", 1)[1] for a in args("CreateFileA")]
        self.assertEqual(opened, ["40000000,00000000,00000000,00000001,00000100,00000000",
                                  "80000000,00000001,00000000,00000003,00200000,00000000",
                                  "00010080,00000007,00000000,00000003,00200000,00000000"])
        (disposition,) = args("SetFileInformationByHandle")
        self.assertRegex(disposition, r"^[0-9a-f]+,00000004,[0-9a-f]+,00000001$")

    def test_corrupt_road(self):
        calls = self.trace(pack("Setup.exe", resource=damaged_payload()), answer_box=True)
        self.assertEqual([c for c in calls if c not in self.QUIET], ENTRY + [
            "LoadStringA", "LoadStringA", "FormatMessageA", "MessageBoxA", "ExitProcess"])
        self.assertNotIn("LocalAlloc", calls, "refused before any allocation")


class FailureRoads(StubRun):
    def test_corrupt_package_box_with_the_progress_window_behind_it(self):
        setup = pack("Setup.exe", resource=damaged_payload())
        # Started hidden: the progress window is shown all the same.
        run = self.start(setup, b"a b", show=0)
        progress = SESSION.wait_window(title=PROGRESS_TITLE, timeout=30)
        box = SESSION.wait_window(cls="#32770", title=CAPTION, timeout=30)
        screenshot("corrupt-package.png")

        self.assertTrue(progress.visible)
        self.assertEqual(progress.style & WS_SYSMENU, 0, "no system menu, no close box")
        self.assertEqual(progress.pid, box.pid)
        area, (left, top, right, bottom) = progress.workarea, progress.rect
        self.assertLessEqual(abs((left + right) - (area[0] + area[2])), 2, "centred")
        self.assertLessEqual(abs((top + bottom) - (area[1] + area[3])), 2, "centred")
        statics = [c for c in progress.children if c.cls.lower() == "static"]
        self.assertEqual([c.text for c in statics], [PROGRESS_TEXT])
        self.assertEqual(self.left_in_tmp(), [], "no folder is created for a corrupt package")

        # The user cannot close it.
        SESSION.close_window(title=PROGRESS_TITLE)
        self.assertIsNotNone(SESSION.find_window(title=PROGRESS_TITLE))

        self.dismiss_box(CORRUPT, None)
        self.assertEqual(self.finish(run), 0)

    def test_missing_temporary_folder_is_named(self):
        missing = os.path.join(self.tmp, "no such folder")
        missing_win = SESSION.to_windows(missing)
        # The temporary path that the platform gives for it, as a program sees it.
        report = SESSION.path("report.txt")
        SESSION.launch(SESSION.program_win("reporter.exe"), b"x", tmp=missing_win,
                       env={"REPORT_FILE": SESSION.to_windows(report)})
        temp_path = winelib.read_report(report)["temp_path"].decode("latin-1")
        self.assertEqual(temp_path.rstrip("\\"), missing_win)

        run = self.start(pack("Setup.exe", payload=SESSION.program("reporter.exe")), tmp=missing_win)
        box = SESSION.wait_window(cls="#32770", title=CAPTION, timeout=30)
        self.assertEqual(self.formatted(box, NO_DIR), temp_path)
        screenshot("no-temp-dir-missing-folder.png")
        self.dismiss_box(box.message, None)
        self.assertEqual(self.finish(run), 0)
        self.assertEqual(self.left_in_tmp(), [], "the folder is not created, nor anything else")

    def test_payload_file_that_cannot_be_created(self):
        # A file name that fits beside the stub but not inside the workspace.
        folder = SESSION.mkdtemp("s-")
        workspace_max = len(self.tmp_win) + len("\\~KTffff.TMP")
        name_len = 259 - workspace_max + 1
        self.assertLess(len(SESSION.to_windows(folder)) + 1 + name_len, 259)
        name = ("L" * (name_len - 4)) + ".exe"
        setup = pack(name, payload=SESSION.program("reporter.exe"), folder=folder)
        run = self.start(setup)
        box = SESSION.wait_window(cls="#32770", title=CAPTION, timeout=30)
        path = self.formatted(box, NO_FILE)
        self.assertTrue(path.endswith("\\" + name), path)
        self.assertGreater(len(path), 259, "the whole path that would not fit")
        workspaces = self.left_in_tmp()
        self.assertEqual(len(workspaces), 1, "the directory exists while the box is shown")
        screenshot("no-temp-file.png")
        self.dismiss_box(box.message, None)
        self.assertEqual(self.finish(run), 0)
        self.assertEqual(self.left_in_tmp(), [])

    def test_payload_that_is_not_a_program_ends_quietly(self):
        text = SESSION.path("readme.txt")
        Path(text).write_bytes(b"not a program\r\n" * 100)
        setup = pack("Setup.exe", payload=text, extra=["--allow-any-payload"])
        run = self.start(setup, b"a")
        # No box: the run ends by itself.
        self.assertEqual(self.finish(run, timeout=60), 0)
        self.assertEqual(self.left_in_tmp(), [])
        self.assertIsNone(SESSION.find_window(cls="#32770", title=CAPTION))


def tail_flips(resource, count):
    """Single-bit flips in the last 64 bytes of a payload resource (header and stream, nothing
    after it) that a decoder stopping as soon as its buffer is full takes without an error, each
    to other bytes than the payload and than the flips before: what the loader let through before
    it required the stream to end at the declared size. (offset, bit) pairs, from the end."""
    import lzma
    props, size = resource[0], int.from_bytes(resource[5:9], "little")
    filters = [{"id": lzma.FILTER_LZMA1, "dict_size": max(size, 4096),
                "lc": props % 45 % 9, "lp": props % 45 // 9, "pb": props // 45}]

    def until_full(data):
        try:
            out = lzma.LZMADecompressor(lzma.FORMAT_RAW, filters=filters).decompress(
                data[13:], max_length=size)
        except lzma.LZMAError:
            return None
        return out if len(out) == size else None

    seen, found = {until_full(resource)}, []
    for back in range(1, 65):
        for bit in range(8):
            flipped = bytearray(resource)
            flipped[-back] ^= 1 << bit
            out = until_full(bytes(flipped))
            if out is not None and out not in seen:
                seen.add(out)
                found.append((len(resource) - back, bit))
                if len(found) == count:
                    return found
    return found


class DamagedDownload(StubRun):
    def test_tail_flips_that_once_launched_another_program_give_the_corrupt_box(self):
        setup = pack("Setup.exe", payload=SESSION.program("reporter.exe"))
        resource = subprocess.run(["wrestool", "-x", "--raw", "-t", "10", "-n", "1", setup],
                                  check=True, capture_output=True).stdout
        image = Path(setup).read_bytes()
        at = image.find(resource)
        self.assertGreater(at, 0, "the payload resource lies whole in the file")
        flips = tail_flips(resource, 3)
        self.assertEqual(len(flips), 3, "tail flips that a decoder stopping when full takes")
        for offset, bit in flips:
            with self.subTest(from_end=len(resource) - offset, bit=bit):
                damaged = bytearray(image)
                damaged[at + offset] ^= 1 << bit
                Path(setup).write_bytes(damaged)
                run, report = self.run_answering(setup, b"a")
                self.assertEqual((run.exit_code, run.boxes, run.box_text), (0, 1, CORRUPT))
                self.assertIsNone(report, "nothing was started")
                self.assertEqual(self.left_in_tmp(), [], "nothing was written")


class EveryWorkspaceNameTaken(StubRun):
    """In a class of its own, so that it runs beside the other roads; its temporary folder is in
    memory where the machine has a tmpfs at /dev/shm (removing 65,535 directories took this disk
    45 s, a tmpfs 2 s)."""

    def setUp(self):
        super().setUp()
        if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK):
            self.tmp = tempfile.mkdtemp(prefix="wine-harness-temp-", dir="/dev/shm")
            self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
            self.tmp_win = SESSION.to_windows(self.tmp)

    def test_every_workspace_name_taken(self):
        # Every name the platform can form is taken by an empty directory. The run tries
        # consecutive numbers, reading why each failed, and gives up after its bound, naming the
        # last one it tried and removing none; the relay trace shows the tries. (One test for all
        # of it: 65,535 directories take this disk half a minute to remove.)
        take_every_workspace_name(self.tmp)
        setup = pack("Setup.exe", payload=SESSION.program("reporter.exe"))
        run = self.start(setup, env={"WINEDEBUG": "+relay"})
        box = SESSION.wait_window(cls="#32770", title=CAPTION, timeout=60)
        path = self.formatted(box, NO_DIR)
        self.assertRegex(path, "^" + re.escape(self.tmp_win) + r"\\~KT[0-9a-fA-F]{1,4}\.[Tt][Mm][Pp]$")
        screenshot("no-temp-dir.png")
        self.dismiss_box(box.message, None)
        self.assertEqual(self.finish(run, timeout=180), 0)
        # Every one of them another run's or a left-over: the run removed none, empty as they are.
        self.assertEqual(set(self.left_in_tmp()), set(WORKSPACE_NAMES))

        log = run.output()[1]
        calls = [name for _, name in calls_made_by_the_stub(log)]
        loud = [c for c in calls if c not in RealCallSequence.QUIET]
        self.assertEqual(loud, ENTRY + ["GetTempPathA"] + ELEVATED_CHECK + [
            "GetTickCount",
            *["GetTempFileNameA", *CREATE_HELD_WORKSPACE, "GetLastError"] * WORKSPACE_TRIES,
            "FreeLibrary", "LoadStringA", "FormatMessageA", "LoadStringA", "FormatMessageA",
            "MessageBoxA", "ExitProcess"])
        numbers = [int(n, 16) & 0xFFFF for n in re.findall(
            rb"Call KERNEL32\.GetTempFileNameA\([0-9a-f]+ [^,]*,[0-9a-f]+ [^,]*,([0-9a-f]+),", log)]
        self.assertEqual(len(numbers), WORKSPACE_TRIES)
        self.assertEqual([(b - a) & 0xFFFF for a, b in zip(numbers, numbers[1:])],
                         [2 if b == 1 else 1 for b in numbers[1:]], "consecutive, never 0")
        self.assertEqual(path.lower(), (self.tmp_win + "\\~KT%x.tmp" % numbers[-1]).lower())


if __name__ == "__main__":
    TARGET, STUBPACK, ARTIFACTS = (os.path.abspath(a) for a in sys.argv[1:4])
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
