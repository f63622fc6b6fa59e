#!/usr/bin/env python3
"""Turn the icon grid (icon.txt) into the stub's .ico and a PNG preview for review.

usage: make_icon.py --grid icon.txt --ico OUT.ico --png PREVIEW.png

The .ico holds a single 32x32, 16-colour image (766 bytes), the format every Windows shell since
Windows 95 can show. Only the standard library is used, so the build needs nothing beyond Python.
"""

import argparse
import os
import struct
import sys
import zlib

SIZE = 32
TRANSPARENT = "."

# The standard Windows 16-colour (VGA) palette, in index order, as RGB.
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]


class GridError(Exception):
    pass


def parse_grid(text):
    """Return 32 rows of 32 cells, each a palette index or None for transparent.

    Lines starting with '#' and blank lines are ignored, so the file can carry its own notes.
    """
    rows = []
    for number, line in enumerate(text.splitlines(), 1):
        line = line.rstrip()
        if not line or line.startswith("#"):
            continue
        if len(line) != SIZE:
            raise GridError(f"line {number}: {len(line)} pixels, expected {SIZE}")
        row = []
        for column, char in enumerate(line, 1):
            if char == TRANSPARENT:
                row.append(None)
            elif char in "0123456789ABCDEFabcdef":
                row.append(int(char, 16))
            else:
                raise GridError(f"line {number}, column {column}: unknown character {char!r} "
                                f"(use 0-9, A-F or '{TRANSPARENT}')")
        rows.append(row)
    if len(rows) != SIZE:
        raise GridError(f"{len(rows)} pixel rows, expected {SIZE}")
    return rows


def build_ico(rows):
    """The .ico bytes: ICONDIR, one ICONDIRENTRY, then a DIB whose height counts image and mask."""
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    xor_bytes, and_bytes = bytearray(), bytearray()
    # DIB rows run bottom-up.
    for row in reversed(rows):
        # Transparent pixels must be colour 0 under a set mask bit, or they would tint the desktop
        # (the shell XORs the image onto what the mask leaves).
        indices = [0 if cell is None else cell for cell in row]
        for x in range(0, SIZE, 2):
            xor_bytes.append(indices[x] << 4 | indices[x + 1])
        bits = 0
        for cell in row:
            bits = bits << 1 | (cell is None)
        and_bytes += bits.to_bytes(SIZE // 8, "big")
    pixel_bytes = len(xor_bytes) + len(and_bytes)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, 2 * SIZE, 1, 4, 0, pixel_bytes, 0, 0, 0, 0)
    image = header + palette + bytes(xor_bytes) + bytes(and_bytes)
    icondir = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(image), 6 + 16)
    return icondir + entry + image


def to_rgba(rows):
    """Float RGBA pixels, alpha 0 or 1."""
    return [[(0.0, 0.0, 0.0, 0.0) if c is None else (*map(float, PALETTE[c]), 1.0) for c in row]
            for row in rows]


def box_downscale(pixels):
    """Halve the size by averaging 2x2 blocks; colour is weighted by alpha so that transparent
    neighbours thin an edge out instead of darkening it."""
    half = []
    for y in range(0, len(pixels), 2):
        out = []
        for x in range(0, len(pixels[0]), 2):
            block = [pixels[y][x], pixels[y][x + 1], pixels[y + 1][x], pixels[y + 1][x + 1]]
            alpha = sum(p[3] for p in block)
            if alpha == 0:
                out.append((0.0, 0.0, 0.0, 0.0))
            else:
                out.append(tuple(sum(p[i] * p[3] for p in block) / alpha for i in range(3))
                           + (alpha / 4,))
        half.append(out)
    return half


class Canvas:
    def __init__(self, width, height, colour):
        self.width, self.height = width, height
        self.rgb = [[colour] * width for _ in range(height)]

    def fill(self, x0, y0, w, h, colour):
        for y in range(y0, y0 + h):
            self.rgb[y][x0:x0 + w] = [colour] * w

    def paste(self, pixels, x0, y0, scale, backdrop):
        """Composite pixels enlarged by scale; backdrop(px, py) is the colour behind icon pixel
        (px, py), so a checkerboard can make transparency visible."""
        for py, row in enumerate(pixels):
            for px, (r, g, b, a) in enumerate(row):
                br, bg, bb = backdrop(px, py)
                colour = tuple(round(c * a + k * (1 - a)) for c, k in ((r, br), (g, bg), (b, bb)))
                self.fill(x0 + px * scale, y0 + py * scale, scale, scale, colour)

    def png(self):
        def chunk(kind, data):
            return (struct.pack(">I", len(data)) + kind + data
                    + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
        raw = b"".join(b"\0" + bytes(v for pixel in row for v in pixel) for row in self.rgb)
        return (b"\x89PNG\r\n\x1a\n"
                + chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw, 9))
                + chunk(b"IEND", b""))


def build_preview(rows):
    """Left: the icon at 8x over a checkerboard. Right: the icon and its 16x16 box-downscaled
    version side by side at 1x, on white and again on the classic teal desktop (a small icon reads
    differently on each), and below them the 16x16 version at 8x."""
    light, check, frame = (255, 255, 255), (214, 214, 214), (96, 96, 96)
    desktop = PALETTE[6]
    pixels = to_rgba(rows)
    small = box_downscale(pixels)
    pad, big = 8, 8
    right = pad + SIZE * big + pad
    canvas = Canvas(right + 16 * big + pad, pad + SIZE * big + pad, (240, 240, 240))

    def checker(px, py):
        return light if (px + py) % 2 == 0 else check

    def flat(colour):
        return lambda px, py: colour

    # A one-pixel frame shows where the icon's 32x32 (or 16x16) square ends.
    canvas.fill(pad - 1, pad - 1, SIZE * big + 2, SIZE * big + 2, frame)
    canvas.paste(pixels, pad, pad, big, checker)
    y = pad
    for backdrop in (light, desktop):
        canvas.fill(right, y, SIZE + 8, SIZE + 8, backdrop)
        canvas.paste(pixels, right + 4, y + 4, 1, flat(backdrop))
        canvas.fill(right + SIZE + 12, y, 16 + 8, 16 + 8, backdrop)
        canvas.paste(small, right + SIZE + 16, y + 4, 1, flat(backdrop))
        y += SIZE + 8 + pad
    canvas.fill(right - 1, y - 1, 16 * big + 2, 16 * big + 2, frame)
    canvas.paste(small, right, y, big, checker)
    return canvas.png()


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--grid", required=True, help="the 32x32 grid of palette indices")
    parser.add_argument("--ico", required=True, help="the .ico to write")
    parser.add_argument("--png", required=True, help="the preview PNG to write")
    args = parser.parse_args(argv)
    try:
        with open(args.grid, encoding="ascii") as f:
            rows = parse_grid(f.read())
    except (GridError, UnicodeDecodeError) as error:
        print(f"{args.grid}: {error}", file=sys.stderr)
        return 1
    except OSError as error:
        print(f"{args.grid}: {error.strerror}", file=sys.stderr)
        return 1
    # Build both before writing either, so a failure never leaves a half-updated pair.
    ico, png = build_ico(rows), build_preview(rows)
    for path, data in ((args.ico, ico), (args.png, png)):
        try:
            # The build names outputs in a directory that may not exist yet.
            os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        except OSError as error:
            print(f"{path}: {error.strerror}", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
