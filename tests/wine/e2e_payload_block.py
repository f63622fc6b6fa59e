#!/usr/bin/env python3
"""The loader's block on the target, under Wine: the stub's own LoadPayload, liblzma and runtime
(decode_alone.exe, bench/target, built as the stub is) decode each case of the table that the
host's block tests decode, and report the CRC of what they decoded, whether it was decoded in
liblzma's dictionary, and the heap blocks that the load and release left. The target's liblzma
copies matches without SSE2, so its dictionary's block is not the host build's. A session of its
own.

usage: e2e_payload_block.py TARGET_BUILD_DIR STUBPACK ARTIFACTS_DIR [unittest arguments]
"""
import os
import random
import subprocess
import sys
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_stub  # noqa: E402
import winelib  # noqa: E402

IN_PLACE_MINIMUM = 64 * 1024  # kInPlaceMinimum (src/payload/payload.h)
WINE_PROGRAMS = "/usr/lib/i386-linux-gnu/wine/i386-windows"


def setUpModule():
    e2e_stub.SESSION = winelib.WineSession(
        programs_dir=os.path.join(e2e_stub.TARGET, "tests/wine/programs")).start()


def tearDownModule():
    e2e_stub.SESSION.close()


def noise(size, seed):
    return random.Random(seed).randbytes(size)


class DecodeOnTarget(unittest.TestCase):
    def decode(self, data):
        """Packs `data` as a setup's payload and has decode_alone.exe decode it: its report."""
        session = e2e_stub.SESSION
        folder = session.mkdtemp("block-")
        raw, resource = os.path.join(folder, "data.bin"), os.path.join(folder, "data.payload")
        with open(raw, "wb") as f:
            f.write(data)
        subprocess.run([e2e_stub.STUBPACK, "-q", "--encode-only", raw, "-o", resource], check=True)
        setup = e2e_stub.pack("Setup.exe", resource=resource, folder=folder)
        exe = os.path.join(e2e_stub.TARGET, "bench/target/decode_alone.exe")
        r = session.run(exe, timeout=120, env={"DECODE_SETUP": session.to_windows(setup)})
        self.assertEqual(r.returncode, 0, r.stdout)
        return dict(f.split("=", 1) for f in r.stdout.decode().split() if "=" in f)

    def test_the_table_of_sizes(self):
        wordpad = open(os.path.join(WINE_PROGRAMS, "wordpad.exe"), "rb").read()
        back_to_zero = noise(70000, 11)
        back_to_zero += back_to_zero[:300]
        cases = [
            ("64 KiB less a byte of noise", noise(IN_PLACE_MINIMUM - 1, 1), False),
            ("64 KiB of noise", noise(IN_PLACE_MINIMUM, 2), True),
            ("64 KiB and a byte of noise", noise(IN_PLACE_MINIMUM + 1, 3), True),
            ("100,003 bytes of noise", noise(100003, 4), True),
            ("a match back to byte 0 at the end", back_to_zero, True),
            ("1 MiB of zeros", bytes(1 << 20), True),
            ("1 MiB and 5 zeros", bytes((1 << 20) + 5), True),
            ("a 1 MB program", wordpad, True),
        ]
        for what, data, in_place in cases:
            with self.subTest(what):
                report = self.decode(data)
                self.assertEqual(report.get("crc32"), "%08x" % zlib.crc32(data),
                                 "decoded bytes differ")
                self.assertEqual(report.get("size"), str(len(data)))
                self.assertEqual(report.get("in_place"), "1" if in_place else "0")
                self.assertEqual(report.get("left_blocks"), "0", "nothing is left allocated")


if __name__ == "__main__":
    e2e_stub.TARGET, e2e_stub.STUBPACK, e2e_stub.ARTIFACTS = (
        os.path.abspath(a) for a in sys.argv[1:4])
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
