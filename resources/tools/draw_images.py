#!/usr/bin/env python3
"""Draws the alert images of the resource libraries.

Run by hand after changing a picture; the generated .ico and .bmp files are
kept in the tree beside the .rc files that embed them:

    python3 resources/tools/draw_images.py

Standard library only. Every shape is a function of a point in the unit
square; each pixel is sampled on a grid and averaged, which gives smooth
edges without any imaging package.
"""

import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
RESOURCES = os.path.dirname(HERE)

SAMPLES = 6  # per axis and pixel

WHITE = (255, 255, 255)
SHIELD_BLUE = (28, 84, 168)
SHIELD_LIGHT = (74, 140, 222)
SHIELD_EDGE = (16, 46, 102)
STOP_RED = (204, 28, 28)
STOP_EDGE = (120, 10, 10)
INFO_BLUE = (30, 100, 200)
INFO_EDGE = (14, 56, 126)
ALLOW_GREEN = (34, 150, 52)
ALLOW_EDGE = (14, 86, 26)
ENVELOPE_LINE = (110, 120, 140)


# --- shapes: each takes (x, y) in the unit square and answers True inside ---

def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def segment(x0, y0, x1, y1, half_width):
    """A stroke with round ends."""
    dx, dy = x1 - x0, y1 - y0
    length2 = dx * dx + dy * dy

    def inside(x, y):
        t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / length2))
        px, py = x0 + t * dx - x, y0 + t * dy - y
        return px * px + py * py <= half_width * half_width
    return inside


def polyline(points, half_width):
    parts = [segment(*points[i], *points[i + 1], half_width) for i in range(len(points) - 1)]
    return lambda x, y: any(p(x, y) for p in parts)


def octagon(cx, cy, r):
    """Regular octagon with inradius r, flat sides up and down."""
    return lambda x, y: (abs(x - cx) <= r and abs(y - cy) <= r
                         and abs(x - cx) + abs(y - cy) <= r * math.sqrt(2.0))


def rectangle(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def shield(cx, top, half_width, shoulder, bottom):
    """Straight sides down to the shoulder, then curving in to a point."""
    def inside(x, y):
        if y < top or y > bottom:
            return False
        if y <= shoulder:
            w = half_width
        else:
            t = (y - shoulder) / (bottom - shoulder)
            w = half_width * (1.0 - t ** 1.7)
        return abs(x - cx) <= w
    return inside


def difference(a, b):
    return lambda x, y: a(x, y) and not b(x, y)


# --- rendering ---

def render(size, layers, background=None):
    """Layers are (shape, colour) pairs, painted in order.
    Returns rows top-down of (r, g, b, a) pixels."""
    rows = []
    n = SAMPLES
    for py in range(size):
        row = []
        for px in range(size):
            acc_r = acc_g = acc_b = acc_a = 0.0
            for sy in range(n):
                y = (py + (sy + 0.5) / n) / size
                for sx in range(n):
                    x = (px + (sx + 0.5) / n) / size
                    colour = background
                    for shape, c in layers:
                        if shape(x, y):
                            colour = c
                    if colour is not None:
                        acc_r += colour[0]
                        acc_g += colour[1]
                        acc_b += colour[2]
                        acc_a += 1.0
            if acc_a == 0:
                row.append((0, 0, 0, 0))
            else:
                # Colour of the covered part, alpha of its share.
                row.append((round(acc_r / acc_a), round(acc_g / acc_a), round(acc_b / acc_a),
                            round(255 * acc_a / (n * n))))
        rows.append(row)
    return rows


def ico_bytes(rows):
    """One 32-bit image with its AND mask. Pixels less than half covered are
    left out entirely, so the mask alone draws the same outline on systems
    that ignore the alpha channel."""
    size = len(rows)
    xor = bytearray()
    mask = bytearray()
    mask_stride = ((size + 31) // 32) * 4
    for row in reversed(rows):  # DIBs are stored bottom-up
        bits = bytearray(mask_stride)
        for x, (r, g, b, a) in enumerate(row):
            if a < 128:
                r = g = b = a = 0
                bits[x // 8] |= 0x80 >> (x % 8)
            xor += bytes((b, g, r, a))
        mask += bits
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0,
                         len(xor) + len(mask), 0, 0, 0, 0)
    image = header + bytes(xor) + bytes(mask)
    directory = struct.pack('<HHH', 0, 1, 1)
    entry = struct.pack('<BBBBHHII', size % 256, size % 256, 0, 0, 1, 32, len(image), 6 + 16)
    return directory + entry + image


def bmp_bytes(rows):
    """24-bit bitmap; the picture is drawn on an opaque background."""
    size = len(rows)
    stride = (size * 3 + 3) & ~3
    pixels = bytearray()
    for row in reversed(rows):
        line = bytearray()
        for r, g, b, _ in row:
            line += bytes((b, g, r))
        line += bytes(stride - len(line))
        pixels += line
    info = struct.pack('<IiiHHIIiiII', 40, size, size, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    file_header = struct.pack('<2sIHHI', b'BM', 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    return file_header + info + bytes(pixels)


# --- the pictures ---

def shield_layers(mark):
    outer = shield(0.5, 0.06, 0.40, 0.45, 0.96)
    inner = shield(0.5, 0.11, 0.34, 0.45, 0.89)
    highlight = difference(inner, lambda x, y: x > 0.5)
    return [(outer, SHIELD_EDGE), (inner, SHIELD_BLUE), (highlight, SHIELD_LIGHT)] + mark


def envelope_mark():
    body = rectangle(0.27, 0.30, 0.73, 0.62)
    flap = polyline([(0.30, 0.33), (0.5, 0.49), (0.70, 0.33)], 0.025)
    return [(body, WHITE), (flap, ENVELOPE_LINE)]


def exclamation_mark(half_width):
    return [(segment(0.5, 0.24, 0.5, 0.56, half_width), WHITE),
            (circle(0.5, 0.72, half_width * 1.15), WHITE)]


def stop_sign():
    return [(octagon(0.5, 0.5, 0.47), STOP_EDGE),
            (octagon(0.5, 0.5, 0.40), STOP_RED),
            (rectangle(0.22, 0.42, 0.78, 0.58), WHITE)]


def info_sign():
    return [(circle(0.5, 0.5, 0.47), INFO_EDGE),
            (circle(0.5, 0.5, 0.40), INFO_BLUE),
            (circle(0.5, 0.28, 0.085), WHITE),
            (segment(0.5, 0.45, 0.5, 0.76, 0.075), WHITE)]


def check_mark():
    tick = [(0.16, 0.52), (0.40, 0.78), (0.86, 0.24)]
    return [(polyline(tick, 0.14), ALLOW_EDGE),
            (polyline(tick, 0.085), ALLOW_GREEN)]


def write(path, data):
    with open(path, 'wb') as f:
        f.write(data)
    print(os.path.relpath(path, RESOURCES), len(data), 'bytes')


def main():
    ravelpack = os.path.join(RESOURCES, 'ravelpack')
    hullpack = os.path.join(RESOURCES, 'hullpack')
    os.makedirs(hullpack, exist_ok=True)

    write(os.path.join(ravelpack, 'stop_small.ico'), ico_bytes(render(16, stop_sign())))
    write(os.path.join(hullpack, 'allow_small.ico'), ico_bytes(render(16, check_mark())))
    write(os.path.join(hullpack, 'details_small.ico'), ico_bytes(render(16, info_sign())))
    write(os.path.join(hullpack, 'shield_large.ico'),
          ico_bytes(render(32, shield_layers(exclamation_mark(0.07)))))
    write(os.path.join(hullpack, 'alert_picture.bmp'),
          bmp_bytes(render(64, shield_layers(envelope_mark()), background=WHITE)))


if __name__ == '__main__':
    main()
