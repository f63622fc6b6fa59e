"""What the check of the held wizard's file costs (src/launcher/held_file.h), set beside the
decode it follows, in one Wine session, alternating:

    python3 bench/held_check.py [--rounds 3] [CORPUS SETUP]

CORPUS is the decoded payload (default build/bench/corpus48.exe, the 48 MB corpus that
bench/unpack.sh makes) and SETUP a setup carrying it (default build/bench/unpack/after/
UnpackBench.exe, made by `bench/unpack.sh --stub after=build/target/stub.exe`). Each round runs
decode_alone.exe (LoadPayload on SETUP's payload, five times) and held_check.exe (the file written
as the stub writes it, then held and compared, nine times), both from build/target/bench/target;
each figure is the best of all its runs, and the check is given as a share of the decode and of
the write.
"""

from __future__ import annotations

import argparse
import statistics
import sys
from pathlib import Path

root = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(root / "tests" / "wine"))
import winelib  # noqa: E402


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("corpus", nargs="?", default=str(root / "build/bench/corpus48.exe"))
    parser.add_argument("setup", nargs="?", default=str(root / "build/bench/unpack/after/UnpackBench.exe"))
    args = parser.parse_args()
    programs = root / "build/target/bench/target"
    decode, write, check, first_write = [], [], [], []
    with winelib.WineSession(programs_dir=str(root / "build/target/tests/wine/programs")) as session:
        for _ in range(args.rounds):
            r = session.run(programs / "decode_alone.exe", timeout=300,
                            env={"DECODE_SETUP": session.to_windows(args.setup)})
            decode += [int(v.split()[0]) for k, v in _lines(r.stdout) if k == "decode_us"]
            tmp = session.mkdtemp("tmp-")
            r = session.launch(session.to_windows(str(programs / "held_check.exe")),
                               b"held_check.exe " + session.to_windows(args.corpus).encode(),
                               tmp=session.to_windows(tmp), timeout=300)
            writes_before = len(write)
            for k, v in _lines(r.result.stdout):
                if k == "write_us":
                    w, c = v.split(" check_us=")
                    write.append(int(w))
                    check.append(int(c))
            if len(write) > writes_before:
                first_write.append(write[writes_before])
    if not decode or not check:
        print("held_check: no figures", file=sys.stderr)
        return 1
    size = Path(args.corpus).stat().st_size
    print(f"payload {size:,} B; best of {len(decode)} decodes, {len(check)} writes and checks")
    print(f"  LoadPayload alone   {min(decode) / 1000:8.1f} ms")
    print(f"  the write           {min(write) / 1000:8.1f} ms")
    # A setup writes once, in a fresh process; the first write of each process is that one.
    print(f"  the first write     {statistics.median(first_write) / 1000:8.1f} ms   median of each "
          f"process's first ({len(first_write)} processes; a setup writes once)")
    print(f"  the check           {min(check) / 1000:8.1f} ms   "
          f"{min(check) / min(decode):.3f}x the decode, {min(check) / min(write):.2f}x the write")
    return 0


def _lines(text: bytes):
    for line in text.decode("latin-1").splitlines():
        if "=" in line:
            key, value = line.strip().split("=", 1)
            yield key, value


if __name__ == "__main__":
    sys.exit(main())
