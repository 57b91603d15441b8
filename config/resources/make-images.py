#!/usr/bin/env python3
"""Draws Tidewick's icons and the About box picture.

tidewick.ico: the configurator's icon, 16 colours, 32 x 32 and 16 x 16.
about.ico:    the About box's icon, 16 colours, 32 x 32.
tidewick.png: the desktop icon, 48 x 48, from the same drawing.
about.jpg:    the About box picture, 450 x 200 (drawn with ImageMagick).
"""
import math
import struct
import subprocess
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent

# The standard 16-colour palette, (r, g, b).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
TRANSPARENT, BLACK, DARK_BLUE, GREY, SILVER, BLUE, CYAN, WHITE, YELLOW = None, 0, 4, 8, 7, 12, 14, 15, 11


def disk_with_tide(size, accent):
    """A disk platter with a wave across it: rows of palette indexes (None = transparent)."""
    pixels = []
    c = (size - 1) / 2
    r = size / 2 - 0.5
    for y in range(size):
        row = []
        for x in range(size):
            dx, dy = x - c, y - c
            d2 = dx * dx + dy * dy
            if d2 > r * r:
                row.append(TRANSPARENT)
                continue
            wave = c + size * 0.12 * math.sin(x / size * 6.28)
            if d2 > (r - max(1, size // 16)) ** 2:
                row.append(BLACK)
            elif d2 < (size * 0.09) ** 2:
                row.append(BLACK)
            elif y > wave:
                row.append(accent if (y - wave) < size * 0.12 else DARK_BLUE)
            else:
                row.append(SILVER if (x + y) % 7 else WHITE)
        pixels.append(row)
    return pixels


def ico_image(pixels):
    """One 4-bit image of an icon file: header, palette, colour rows, mask rows."""
    size = len(pixels)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0, 0, 0, 0, 16, 0)
    palette = b"".join(struct.pack("BBBB", b, g, r, 0) for r, g, b in PALETTE)
    colour_row = (size // 2 + 3) & ~3
    mask_row = ((size + 31) // 32) * 4
    colours, mask = b"", b""
    for row in reversed(pixels):  # bitmaps are stored bottom-up
        nibbles = [0 if p is None else p for p in row]
        line = bytes((nibbles[i] << 4) | nibbles[i + 1] for i in range(0, size, 2))
        colours += line.ljust(colour_row, b"\0")
        bits = "".join("1" if p is None else "0" for p in row).ljust(mask_row * 8, "0")
        mask += bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))
    return header + palette + colours + mask


def write_ico(path, images):
    data = [ico_image(p) for p in images]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for pixels, blob in zip(images, data):
        size = len(pixels)
        out += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(blob), offset)
        offset += len(blob)
    path.write_bytes(out + b"".join(data))


def write_png(path, pixels):
    raw = b""
    for row in pixels:
        raw += b"\0" + b"".join(bytes(PALETTE[p]) + b"\xff" if p is not None else b"\0\0\0\0" for p in row)
    size = len(pixels)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
                     + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    write_ico(HERE / "tidewick.ico", [disk_with_tide(32, CYAN), disk_with_tide(16, CYAN)])
    write_ico(HERE / "about.ico", [disk_with_tide(32, YELLOW)])
    write_png(HERE / "tidewick.png", disk_with_tide(48, CYAN))
    subprocess.run([
        "convert", "-size", "450x200", "gradient:#1c2f8c-#79b8f0",
        "-fill", "#0b1d5e", "-draw", "path 'M 0,150 C 80,120 150,185 230,150 S 370,120 450,150 L 450,200 L 0,200 Z'",
        "-fill", "#c9c9c9", "-stroke", "#202020", "-strokewidth", "3", "-draw", "circle 360,80 360,20",
        "-fill", "#202020", "-draw", "circle 360,80 360,68",
        "-stroke", "none", "-fill", "#fff8d0", "-font", "DejaVu-Sans-Bold", "-pointsize", "46",
        "-annotate", "+24+88", "Tidewick",
        "-pointsize", "17", "-annotate", "+26+122", "Disk care that runs by itself",
        "-quality", "95", str(HERE / "about.jpg"),
    ], check=True)


if __name__ == "__main__":
    main()
