"""The timing half of bench/unpack.sh (which builds and packs first): the real stub under Wine
against 7zz and xz natively, all on the same LZMA stream, each writing the decoded bytes to a file
in the same folder.

    python3 bench/unpack.py --payload BIG.payload --corpus BIG --tiny-program TINY --programs DIR
        [--rounds 5] [--steps 5] [--own LABEL] [--what TEXT]
        (--label NAME --setup BIG.exe --tiny TINY.exe --template STUB.exe --liblzma TEXT
         --decode-alone EXE|"")...

Several templates can be compared in one run. The stub runs through launch.exe, which points TMP
at a scratch folder and reports the time from CreateProcessA to the stub's exit. The tiny setup
carries only the corpus's first program (TINY), which the big one launches too, so big minus tiny
is the unpack alone (decode, write, clean-up, and what holding the payload costs the launch),
without the process start-up and the launched program. That holds only if Wine starts the 48 MB
program as fast as TINY: both are started directly in every round too, and their paired
difference is printed. Rounds alternate the order of the runs; each figure is the best of the
rounds, and the ratios are also taken round by round. Peak memory is read from /proc (VmHWM) in
one more run of each setup, apart from the timed ones. decode_alone.exe (bench/target), where a
template has one built with it, runs its LoadPayload on the big setup's payload with nothing
around it, five times in one process: its first decode is what a setup makes, the best of five the
decoder's own speed. --steps N more rounds run each template's two setups under Wine's relay trace
of the run's calls (bench/steps.py) and print the run step by step, big beside tiny. With
--nsis-big and --nsis-tiny, NSIS installers that unpack and run the same two programs
(bench/nsis/unpack.nsi) run in the same rounds, through launch.exe like the stub, and their unpack
is set beside each template's.
"""

from __future__ import annotations

import argparse
import filecmp
import os
import statistics
import subprocess
import sys
import threading
import time
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "wine"))
import winelib  # noqa: E402
from e2e_stub import stub_text_range  # noqa: E402

import steps  # noqa: E402  (bench/steps.py, beside this file)


def run_stub(session: winelib.WineSession, setup: str) -> float:
    """Seconds from CreateProcessA to the stub's exit; checks that it left nothing behind."""
    tmp = session.mkdtemp("tmp-")
    r = session.launch(session.to_windows(setup), b"", tmp=session.to_windows(tmp), timeout=300)
    if r.exit_code != 0:
        raise SystemExit(f"{setup}: exit code {r.exit_code}")
    left = os.listdir(tmp)
    if left:
        raise SystemExit(f"{setup}: left {left} in its temporary folder (did it fail?)")
    os.rmdir(tmp)
    return int(r.result.kv["elapsed_us"]) / 1e6


def run_direct(session: winelib.WineSession, program: str) -> float:
    """Seconds from CreateProcessA to the end of a program started directly, as a setup starts
    its wizard (here with no arguments)."""
    r = session.launch(session.to_windows(program), b"", timeout=300)
    return int(r.result.kv["elapsed_us"]) / 1e6


def run_native(argv: list[str], into: str) -> float:
    with open(into, "wb") as out:
        start = time.perf_counter()
        subprocess.run(argv, stdout=out, check=True)
        took = time.perf_counter() - start
    return took


def run_decode_alone(session: winelib.WineSession, exe: str, setup: str,
                     crc: int) -> tuple[float, float]:
    """decode_alone's first decode on this setup's payload and the best of its five, in seconds;
    checks that it decoded the bytes whose CRC-32 is `crc`. The first is what a setup makes, once,
    in a fresh process; the best of five in one process is the decoder's own speed."""
    r = session.run(exe, timeout=300, env={"DECODE_SETUP": session.to_windows(setup)})
    fields = r.stdout.decode().split()
    runs = [int(field.split("=")[1]) for field in fields if field.startswith("decode_us=")]
    if r.returncode != 0 or not runs:
        raise SystemExit(f"decode_alone failed ({r.returncode}): {r.stdout!r} {r.stderr!r}")
    if f"crc32={crc:08x}" not in fields:
        raise SystemExit(f"{exe} did not decode the payload to the corpus: {r.stdout!r}")
    return runs[0] / 1e6, min(runs) / 1e6


def traced_steps(session: winelib.WineSession, setup: str, text: tuple[int, int]):
    """One run of the setup under the relay trace of the run's calls: its steps (bench/steps.py)."""
    tmp = session.mkdtemp("tmp-")
    args = session.launch_args(session.to_windows(setup), b"", tmp=session.to_windows(tmp))
    r = session.run_wine(args, timeout=300, env={"WINEDEBUG": steps.WINEDEBUG})
    if session.launch_result(r, setup).exit_code != 0 or os.listdir(tmp):
        raise SystemExit(f"{setup}: the traced run failed or left files behind")
    os.rmdir(tmp)
    found = steps.steps(r.stderr.decode("latin-1"), *text, os.path.basename(setup))
    if not found:
        raise SystemExit(f"{setup}: no relay trace of the stub's run")
    return found


def stub_pids(windows_path: str) -> list[int]:
    """Unix pids of the Wine processes whose program is the setup itself: Wine puts the Windows
    path it started a program by first in its command line. Not launch.exe (whose arguments name
    the setup), not this harness, not the program the setup launched (the same name inside its
    workspace folder)."""
    want = windows_path.lower().encode()
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            argv0 = Path(f"/proc/{entry}/cmdline").read_bytes().split(b"\0", 1)[0]
        except OSError:
            continue
        if argv0.lower() == want:
            pids.append(int(entry))
    return pids


def peak_resident(session: winelib.WineSession, setup: str) -> int:
    """The peak resident set (VmHWM, bytes) of the setup's own process, read while it runs."""
    peak = 0
    seen: set[int] = set()
    done = threading.Event()
    windows_path = session.to_windows(setup)

    def watch() -> None:
        nonlocal peak
        while not done.is_set():
            for pid in stub_pids(windows_path):
                try:
                    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
                        if line.startswith("VmHWM:"):
                            peak = max(peak, int(line.split()[1]) * 1024)
                            seen.add(pid)
                except OSError:
                    pass
            time.sleep(0.005)

    watcher = threading.Thread(target=watch)
    watcher.start()
    try:
        run_stub(session, setup)
    finally:
        done.set()
        watcher.join()
    if len(seen) != 1:
        raise SystemExit(f"found {len(seen)} processes of {setup} in /proc, not one")
    return peak


def crc32_of(path: str) -> int:
    """CRC-32 of a file, read a MiB at a time."""
    crc = 0
    with open(path, "rb") as f:
        while chunk := f.read(1 << 20):
            crc = zlib.crc32(chunk, crc)
    return crc


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--label", action="append", required=True, help="one per template, in order")
    ap.add_argument("--setup", action="append", required=True)
    ap.add_argument("--tiny", action="append", required=True)
    ap.add_argument("--template", action="append", required=True)
    ap.add_argument("--liblzma", action="append", required=True)
    ap.add_argument("--payload", required=True)
    ap.add_argument("--corpus", required=True)
    ap.add_argument("--programs", required=True)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--decode-alone", action="append", required=True,
                    help="one per template: its decode_alone.exe, or empty for none")
    ap.add_argument("--own", default=None, help="the label of the template built from this tree")
    ap.add_argument("--what", default="Wine's rundll32.exe, then its other i386 programs and DLLs",
                    help="what the corpus is made of, for the report")
    ap.add_argument("--nsis-big", default=None, help="the NSIS installer of the corpus")
    ap.add_argument("--nsis-tiny", default=None, help="the NSIS installer of the tiny program")
    ap.add_argument("--work", default=None, help="folder for the Wine prefix and the outputs")
    ap.add_argument("--tiny-program", required=True,
                    help="the program the tiny setups carry (the corpus's first program)")
    ap.add_argument("--steps", type=int, default=5,
                    help="rounds of each template's setups under the relay trace, step by step")
    a = ap.parse_args()
    stubs = list(zip(a.label, a.setup, a.tiny, a.template, a.liblzma))
    alone = {label: exe for label, exe in zip(a.label, a.decode_alone) if exe}

    size = os.path.getsize(a.corpus)
    mb = size / 1e6
    print(f"corpus: {size:,} B ({a.what}); "
          f"payload resource {os.path.getsize(a.payload):,} B; tiny setups: rundll32.exe alone")
    for label, _, _, template, liblzma in stubs:
        print(f"{label}: template {template}, {os.path.getsize(template):,} B; liblzma {liblzma}")

    with winelib.WineSession(programs_dir=a.programs, base_dir=a.work) as session:
        # WineSession sets it (with Decorated=N): without it, Wine's X11 driver waits 2 s in
        # DestroyWindow for the progress window under Xvfb, which has no window manager.
        print("Wine: HKCU\\Software\\Wine\\X11 Driver Managed=N (and Decorated=N) in the prefix; "
              "the stub shows its progress window")
        out_dir = session.mkdtemp("native-")
        natives = {
            "7zz": ["7zz", "e", "-so", "-tlzma", a.payload],
            "xz": ["xz", "-dc", "--format=lzma", a.payload],
        }
        # The natives must give back the corpus, or the comparison means nothing.
        for name, argv in natives.items():
            into = os.path.join(out_dir, name + ".out")
            run_native(argv, into)
            if not filecmp.cmp(into, a.corpus, shallow=False):
                raise SystemExit(f"{name} did not decode the payload to the corpus")
            os.remove(into)
        run_stub(session, stubs[0][2])  # the first run of a prefix pays for things the others do not

        runs = {}
        for label, setup, tiny, _, _ in stubs:
            runs[label] = lambda setup=setup: run_stub(session, setup)
            runs[label + " tiny"] = lambda tiny=tiny: run_stub(session, tiny)
        if a.nsis_big and a.nsis_tiny:
            runs["nsis"] = lambda: run_stub(session, a.nsis_big)
            runs["nsis tiny"] = lambda: run_stub(session, a.nsis_tiny)
        for name, argv in natives.items():
            runs[name] = lambda argv=argv, name=name: run_native(argv, os.path.join(out_dir, name))
        # The two programs the setups launch, started directly: whether Wine takes longer to
        # start the 48 MB one (rundll32.exe with the rest of the corpus as overlay) than the
        # corpus's first program alone, which big minus tiny would charge to the unpack.
        runs["wizard"] = lambda: run_direct(session, a.corpus)
        runs["wizard tiny"] = lambda: run_direct(session, a.tiny_program)
        crc = crc32_of(a.corpus)
        first_decode: dict[str, list[float]] = {label: [] for label in alone}

        def decode_alone(label: str, exe: str) -> float:
            first, best_of_five = run_decode_alone(session, exe, stubs[0][1], crc)
            first_decode[label].append(first)
            return best_of_five

        for label, exe in alone.items():
            runs[label + " decode alone"] = lambda label=label, exe=exe: decode_alone(label, exe)
        times: dict[str, list[float]] = {k: [] for k in runs}
        order = list(runs)
        for round_no in range(a.rounds):
            for name in order if round_no % 2 == 0 else reversed(order):
                times[name].append(runs[name]())
            for leftover in os.listdir(out_dir):
                os.remove(os.path.join(out_dir, leftover))
        best = {k: min(v) for k, v in times.items()}
        traced: dict[str, tuple[list, list]] = {}
        if a.steps > 0:
            session.import_registry({"HKEY_CURRENT_USER\\Software\\Wine\\Debug":
                                     {"RelayInclude": steps.RELAY_INCLUDE}})
            for label, setup, tiny, template, _ in stubs:
                text = stub_text_range(template)
                traced[label] = ([], [])
                for round_no in range(a.steps):
                    pair = [(0, setup), (1, tiny)]
                    for which, exe in pair if round_no % 2 == 0 else reversed(pair):
                        traced[label][which].append(traced_steps(session, exe, text))
        peaks = {label: (peak_resident(session, setup), peak_resident(session, tiny))
                 for label, setup, tiny, _, _ in stubs}

    def row(label: str, seconds: float, rate: bool = True) -> str:
        text = f"  {label:<46} {seconds * 1000:8.1f} ms"
        if rate:
            text += (f"  {mb / seconds:6.1f} MB/s  {best['7zz'] / seconds:5.2f}x of 7zz"
                     f"  {best['xz'] / seconds:5.2f}x of xz")
        return text

    print(f"best of {a.rounds} rounds, alternating; all runs in ms:")
    for k, v in times.items():
        print(f"  {k:<46} " + " ".join(f"{t * 1000:.0f}" for t in v))
    for label, _, _, _, _ in stubs:
        unpack = best[label] - best[label + " tiny"]
        big, tiny = peaks[label]
        print(row(f"{label}: whole run under Wine, big setup", best[label], False))
        print(row(f"{label}: whole run under Wine, tiny setup", best[label + " tiny"], False))
        print(row(f"{label}: unpack (big - tiny)", unpack))
        # The same round's runs side by side: what load came and went touched all of them.
        rounds = [b - t for b, t in zip(times[label], times[label + " tiny"])]
        for native in natives:
            ratios = [n / r for n, r in zip(times[native], rounds)]
            print(f"  {label}: per round, {native}'s time over the unpack: median "
                  f"{statistics.median(ratios):.2f}x, best round {max(ratios):.2f}x, "
                  f"worst {min(ratios):.2f}x")
        if "nsis" in times:
            nsis = [b - t for b, t in zip(times["nsis"], times["nsis tiny"])]
            ratios = [n / r for n, r in zip(nsis, rounds)]
            nsis_best = best["nsis"] - best["nsis tiny"]
            print(f"  {label}: NSIS's unpack over this one: best {nsis_best / unpack:.2f}x, "
                  f"per round median {statistics.median(ratios):.2f}x")
        print(f"  {label}: peak memory (VmHWM) {big / 1e6:.1f} MB, tiny setup {tiny / 1e6:.1f} MB; "
              f"the difference is {(big - tiny) / size:.2f}x the payload")
        if label in traced:
            print(f"  {label}: the run step by step, {a.steps} rounds under the relay trace of its "
                  "calls (bench/steps.py), medians in ms:")
            for line in steps.table(*traced[label]):
                print("  " + line)
    wizard = [b - t for b, t in zip(times["wizard"], times["wizard tiny"])]
    print(row("the 48 MB wizard started directly", best["wizard"], False))
    print(row("its first program alone started directly", best["wizard tiny"], False))
    print(f"  the 48 MB wizard's start over its first program's, per round: median "
          f"{statistics.median(wizard) * 1000:+.1f} ms, from {min(wizard) * 1000:+.1f} to "
          f"{max(wizard) * 1000:+.1f} ms (what big minus tiny charges the unpack for Wine starting "
          "the larger file)")
    for label in alone:
        print(row(f"{label}: LoadPayload alone under Wine, best of 5",
                  best[label + " decode alone"]))
        print(row(f"{label}: LoadPayload alone under Wine, first decode",
                  min(first_decode[label])))
        ratios = [n / d for n, d in zip(times["7zz"], times[label + " decode alone"])]
        firsts = [n / d for n, d in zip(times["7zz"], first_decode[label])]
        print(f"  {label}: per round, 7zz's time over LoadPayload alone: median "
              f"{statistics.median(ratios):.2f}x best of 5, {statistics.median(firsts):.2f}x the "
              "first decode (a setup decodes once, in a fresh process)")
    if a.own in alone:
        beyond = best[a.own] - best[a.own + " tiny"] - best[a.own + " decode alone"]
        print(f"  {a.own}: the unpack spends {beyond * 1000:.1f} ms beyond the decode "
              "(directory, write, clean-up, the larger image)")
    if "nsis" in times:
        print(row("NSIS installer under Wine: unpack (big - tiny)",
                  best["nsis"] - best["nsis tiny"]))
    print(row("7zz e -so -tlzma > file (native)", best["7zz"]))
    print(row("xz -dc --format=lzma > file (native)", best["xz"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
