#!/usr/bin/env python3
"""Draws CamPerch's notification-area icon (a camera lens on a perch) and writes camperch.ico
with 16 x 16 and 32 x 32 images, 32 bits per pixel with alpha. Run it again after changing the
drawing; the build uses the .ico beside this script."""

import math
import os
import struct

BODY = (0x2B, 0x4C, 0x7E)     # slate blue
RING = (0xC8, 0xD2, 0xDC)     # lens ring
GLASS = (0x10, 0x18, 0x28)    # lens glass
SHINE = (0xFF, 0xFF, 0xFF)
PERCH = (0x8B, 0x5A, 0x2B)    # wooden perch


def pixel(size, x, y):
    """Colour and alpha of one pixel, sampled at its centre in a unit square."""
    u = (x + 0.5) / size
    v = (y + 0.5) / size          # 0 at the top
    cx, cy = 0.5, 0.44
    r = math.hypot(u - cx, v - cy)
    if 0.78 <= v <= 0.90 and 0.08 <= u <= 0.92:
        return PERCH, 255
    if r <= 0.40:
        if math.hypot(u - 0.40, v - 0.34) <= 0.07:
            return SHINE, 255
        if r <= 0.17:
            return GLASS, 255
        if r <= 0.25:
            return RING, 255
        return BODY, 255
    return (0, 0, 0), 0


def image(size):
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = bytearray()
    mask = bytearray()
    row_bytes = ((size + 31) // 32) * 4
    for y in reversed(range(size)):  # bottom-up rows
        row_mask = bytearray(row_bytes)
        for x in range(size):
            (r, g, b), a = pixel(size, x, y)
            colour += bytes((b, g, r, a))
            if a == 0:
                row_mask[x // 8] |= 0x80 >> (x % 8)
        mask += row_mask
    return header + bytes(colour) + bytes(mask)


def main():
    sizes = (32, 16)
    images = [image(s) for s in sizes]
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for s, data in zip(sizes, images):
        out += struct.pack('<BBBBHHII', s, s, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b''.join(images)
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'camperch.ico')
    with open(path, 'wb') as f:
        f.write(out)


if __name__ == '__main__':
    main()
