"""The calls a setup's own code makes, in order, for one or more templates side by side, from
Wine's relay trace of one run each in one Wine session; and what the workspace's creation
reached the wineserver as (its request trace, access list included):

    python3 bench/relay_calls.py [--wizard EXE] [--stubpack P] OUTDIR LABEL=STUB.exe...

Each template packs the same wizard (default: build/target/tests/wine/programs/reporter.exe)
without options, and the setup runs with the tail `a b`. For each LABEL, OUTDIR/LABEL-calls.txt
holds the calls that return into the template's .text on the thread that called
GetCommandLineA, one a line with its arguments (LocalAlloc, LocalFree and the lstr calls left
out), and OUTDIR/LABEL-relay.log the whole trace; OUTDIR/wineserver.log is the server's trace of
the session. To compare two:

    diff <(sed 's/(.*//' OUTDIR/old-calls.txt) <(sed 's/(.*//' OUTDIR/new-calls.txt)
    grep -a 'create=2, options=00000021' OUTDIR/wineserver.log | grep '~KT'
"""

from __future__ import annotations

import argparse
import subprocess
import sys
from pathlib import Path

root = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(root / "tests" / "wine"))
import e2e_stub  # noqa: E402
import winelib  # noqa: E402


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--wizard", default=str(root / "build/target/tests/wine/programs/reporter.exe"))
    parser.add_argument("--stubpack", default=str(root / "build/host/tools/stubpack/release/stubpack"))
    parser.add_argument("out")
    parser.add_argument("stubs", nargs="+", metavar="LABEL=STUB")
    args = parser.parse_args()
    out = Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    templates = [s.split("=", 1) for s in args.stubs]
    if any(len(t) != 2 for t in templates):
        parser.error("each template is LABEL=STUB.exe")

    programs = root / "build/target/tests/wine/programs"
    with winelib.WineSession(programs_dir=programs, server_log=out / "wineserver.log") as session:
        for label, stub in templates:
            setup = Path(session.mkdtemp("setup-")) / f"Setup-{label}.exe"
            subprocess.run([args.stubpack, "-q", "-o", str(setup), "--stub", stub, args.wizard],
                           check=True)
            win = session.to_windows(str(setup))
            run = session.start_launch(win, b'"%s" a b' % win.encode(),
                                       tmp=session.to_windows(session.mkdtemp("temp-")),
                                       env={"WINEDEBUG": "+relay,+file"})
            run.wait(timeout=180)
            log = run.output()[1]
            (out / f"{label}-relay.log").write_bytes(log)
            lines = [f"{dll}.{name}({argv})\n"
                     for dll, name, argv in e2e_stub.calls_made_by_the_stub(log, stub, arguments=True)
                     if name not in e2e_stub.RealCallSequence.QUIET]
            (out / f"{label}-calls.txt").write_text("".join(lines))
            print(f"{label}: {len(lines)} calls, {out / (label + '-calls.txt')}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
