#!/usr/bin/env python3
"""Draws the product logo and writes the icon files of this folder.

The logo: a blue rounded square with a white speech bubble holding a phone-wave "V".
Run it from anywhere; it needs only the Python standard library:
    python3 icons/make_icons.py
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
BLUE_TOP = (59, 130, 246)
BLUE_BOTTOM = (29, 78, 216)
WHITE = (255, 255, 255)


def inside_rounded_square(x, y, radius):
    cx = min(max(x, radius), 1 - radius)
    cy = min(max(y, radius), 1 - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def inside_bubble(x, y):
    # An ellipse with a small tail at the lower left.
    if ((x - 0.5) / 0.32) ** 2 + ((y - 0.46) / 0.26) ** 2 <= 1:
        return True
    # Tail: a triangle below the ellipse.
    ax, ay, bx, by, qx, qy = 0.30, 0.62, 0.44, 0.68, 0.26, 0.80
    d = (by - qy) * (ax - qx) + (qx - bx) * (ay - qy)
    l1 = ((by - qy) * (x - qx) + (qx - bx) * (y - qy)) / d
    l2 = ((qy - ay) * (x - qx) + (ax - qx) * (y - qy)) / d
    return l1 >= 0 and l2 >= 0 and l1 + l2 <= 1


def distance_to_segment(px, py, ax, ay, bx, by):
    vx, vy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy)))
    return math.hypot(px - (ax + t * vx), py - (ay + t * vy))


def inside_v(x, y):
    width = 0.055
    return (distance_to_segment(x, y, 0.37, 0.36, 0.5, 0.56) <= width or
            distance_to_segment(x, y, 0.5, 0.56, 0.63, 0.36) <= width)


def sample(x, y):
    """Straight-alpha RGBA of the logo at (x, y) in [0, 1]^2."""
    if not inside_rounded_square(x, y, 0.22):
        return (0, 0, 0, 0)
    if inside_bubble(x, y) and not inside_v(x, y):
        return WHITE + (255,)
    t = y
    colour = tuple(round(a + (b - a) * t) for a, b in zip(BLUE_TOP, BLUE_BOTTOM))
    return colour + (255,)


def render(size, samples=4):
    pixels = bytearray()
    for row in range(size):
        for column in range(size):
            r = g = b = a = 0
            for sy in range(samples):
                for sx in range(samples):
                    x = (column + (sx + 0.5) / samples) / size
                    y = (row + (sy + 0.5) / samples) / size
                    pr, pg, pb, pa = sample(x, y)
                    r += pr * pa
                    g += pg * pa
                    b += pb * pa
                    a += pa
            n = samples * samples
            if a == 0:
                pixels += bytes(4)
            else:
                pixels += bytes((round(r / a), round(g / a), round(b / a), round(a / n)))
    return bytes(pixels)


def png(size, rgba):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + rgba[row * size * 4:(row + 1) * size * 4] for row in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def ico(images):
    # ICO with PNG-compressed entries: header, directory, then the images.
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    directory, data = b"", b""
    for size, blob in images:
        side = 0 if size >= 256 else size
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(blob), offset + len(data))
        data += blob
    return header + directory + data


def icns(images):
    kinds = {32: b"ic11", 128: b"ic07", 256: b"ic08", 512: b"ic09"}
    body = b"".join(kinds[size] + struct.pack(">I", len(blob) + 8) + blob for size, blob in images)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    blobs = {size: png(size, render(size)) for size in (32, 128, 256)}
    files = {
        "32x32.png": blobs[32],
        "128x128.png": blobs[128],
        "128x128@2x.png": blobs[256],
        "icon.ico": ico([(32, blobs[32]), (128, blobs[128]), (256, blobs[256])]),
        "icon.icns": icns([(32, blobs[32]), (128, blobs[128]), (256, blobs[256])]),
    }
    for name, blob in files.items():
        with open(os.path.join(HERE, name), "wb") as out:
            out.write(blob)


if __name__ == "__main__":
    main()
