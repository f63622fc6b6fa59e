#!/usr/bin/env python3
"""Checks for make_icon.py: run with `python3 -m unittest discover res/icon`."""

import os
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import make_icon  # noqa: E402

SCRIPT = os.path.join(HERE, "make_icon.py")
GRID = os.path.join(HERE, "icon.txt")


def decode_ico(data):
    """Read the icon back the way a shell would, written from the file format rather than from
    the generator, so a transposed, flipped or mis-packed image shows up as a wrong pixel."""
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    width, height, colours, zero, planes, bits, size, offset = struct.unpack_from("<BBBBHHII",
                                                                                  data, 6)
    assert (reserved, kind, count) == (0, 1, 1)
    assert (width, height, colours, zero, planes, bits) == (32, 32, 16, 0, 1, 4)
    assert (size, offset, len(data)) == (744, 22, 766)
    header = struct.unpack_from("<IiiHHIIiiII", data, offset)
    assert header == (40, 32, 64, 1, 4, 0, 640, 0, 0, 0, 0), header
    palette = [struct.unpack_from("<BBBB", data, offset + 40 + 4 * i) for i in range(16)]
    xor = offset + 40 + 64
    mask = xor + 32 * 16
    rows = []
    for y in range(32):
        stored = 31 - y  # bottom-up
        row = []
        for x in range(32):
            byte = data[xor + stored * 16 + x // 2]
            index = byte >> 4 if x % 2 == 0 else byte & 15
            transparent = data[mask + stored * 4 + x // 8] >> (7 - x % 8) & 1
            assert not (transparent and index), f"transparent pixel ({x},{y}) has colour {index}"
            row.append(None if transparent else index)
        rows.append(row)
    return palette, rows


def read_png(data):
    """Chunks with their CRCs checked, and the raw scanlines."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    chunks, pos = {}, 8
    while pos < len(data):
        length, = struct.unpack_from(">I", data, pos)
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
        crc, = struct.unpack_from(">I", data, pos + 8 + length)
        assert crc == zlib.crc32(kind + body) & 0xFFFFFFFF, kind
        chunks[kind] = chunks.get(kind, b"") + body
        pos += 12 + length
    width, height, depth, colour_type = struct.unpack_from(">IIBB", chunks[b"IHDR"])
    return width, height, depth, colour_type, zlib.decompress(chunks[b"IDAT"])


def run(grid_text, tmp):
    grid = os.path.join(tmp, "grid.txt")
    with open(grid, "w") as f:
        f.write(grid_text)
    ico, png = os.path.join(tmp, "out.ico"), os.path.join(tmp, "out.png")
    result = subprocess.run([sys.executable, SCRIPT, "--grid", grid, "--ico", ico, "--png", png],
                            capture_output=True, text=True)
    return result, ico, png


class IcoLayout(unittest.TestCase):
    def test_round_trip(self):
        # A grid using every colour and transparency, with no symmetry a layout bug could hide in.
        chars = "0123456789ABCDEF."
        synthetic = "\n".join("".join(chars[(3 * x + 5 * y + x * y) % 17] for x in range(32))
                              for y in range(32))
        with open(GRID) as f:
            committed = f.read()
        for name, text in (("synthetic", synthetic), ("icon.txt", committed)):
            with self.subTest(name):
                rows = make_icon.parse_grid(text)
                palette, decoded = decode_ico(make_icon.build_ico(rows))
                self.assertEqual(decoded, rows)
                self.assertEqual(palette[9], (0, 0, 0xFF, 0))     # red, stored blue-green-red
                self.assertEqual(palette[6], (0x80, 0x80, 0, 0))  # teal


class CommandLine(unittest.TestCase):
    def test_outputs_are_stable_and_well_formed(self):
        with open(GRID) as f:
            text = f.read()
        with tempfile.TemporaryDirectory() as tmp:
            first, ico, png = run(text, tmp)
            self.assertEqual(first.returncode, 0, first.stderr)
            with open(ico, "rb") as f1, open(png, "rb") as f2:
                ico_bytes, png_bytes = f1.read(), f2.read()
            again, _, _ = run(text, tmp)
            self.assertEqual(again.returncode, 0, again.stderr)
            with open(ico, "rb") as f1, open(png, "rb") as f2:
                self.assertEqual((f1.read(), f2.read()), (ico_bytes, png_bytes))
        self.assertEqual(len(ico_bytes), 766)
        width, height, depth, colour_type, raw = read_png(png_bytes)
        self.assertEqual((depth, colour_type), (8, 2))
        self.assertEqual(len(raw), height * (1 + 3 * width))
        self.assertTrue(width >= 32 * 8 and height >= 32 * 8, (width, height))

    def test_malformed_grids_are_refused(self):
        good = ["." * 32] * 32
        cases = {
            "short row": (good[:5] + ["." * 31] + good[6:], "line 7"),
            "long row": (good[:3] + ["0" * 33] + good[4:], "line 5"),
            "too few rows": (good[:31], "31 pixel rows"),
            "too many rows": (good + ["0" * 32], "33 pixel rows"),
            "unknown character": (good[:7] + ["." * 9 + "G" + "." * 22] + good[8:],
                                  "line 9, column 10"),
        }
        for name, (lines, message) in cases.items():
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                result, ico, png = run("# a comment\n" + "\n".join(lines) + "\n", tmp)
                self.assertNotEqual(result.returncode, 0)
                # The line number counts the comment, so it points at the line an editor shows.
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(ico) or os.path.exists(png))


if __name__ == "__main__":
    unittest.main()
