#!/usr/bin/env python3
"""Draws Quarnel's application icon and writes it as a Windows .ico file.

    python3 tools/release/draw-icon.py [OUTPUT]        (default: src/gui/Quarnel.ico)

The picture: a page of hex rows under a magnifying glass. Each size is rendered from the same
shapes, 8 x 8 samples per pixel for smooth edges, and stored as a 32-bit image with alpha
(the format Windows XP and later read), plus the 1-bit mask older readers want. The output
depends on nothing but this script, so running it again gives the same bytes.
"""
import math
import struct
import sys

SIZES = (16, 24, 32, 48)
SAMPLES = 8

# Colours as (red, green, blue).
PAGE = (250, 250, 246)
PAGE_EDGE = (96, 104, 120)
FOLD = (206, 212, 222)
ROW = (120, 138, 168)
ROW_HOT = (214, 72, 48)
GLASS = (150, 200, 240)
RIM = (36, 52, 84)
HANDLE = (120, 70, 30)


def inside_box(x, y, left, top, right, bottom):
    return left <= x < right and top <= y < bottom


def page_shape(x, y):
    """The page: a rectangle with its top-right corner folded over. Units of 1/48."""
    left, top, right, bottom, fold = 6, 3, 34, 43, 9
    if not inside_box(x, y, left, top, right, bottom):
        return None
    if x - (right - fold) > y - top:  # cut off beyond the fold's diagonal
        return None
    edge = 1.5
    if x - (right - fold) > y - top - edge * 1.4:
        return PAGE_EDGE
    if x < left + edge or x >= right - edge or y < top + edge or y >= bottom - edge:
        return PAGE_EDGE
    if x >= right - fold and y < top + fold:  # the folded-over corner
        if abs((x - (right - fold)) - (y - top)) < edge or x < right - fold + edge or y >= top + fold - edge:
            return PAGE_EDGE
        return FOLD
    # Rows of "hex digits": short dashes, one row marked as the match.
    for index, row_top in enumerate((13, 19, 25, 31, 37)):
        if row_top <= y < row_top + 3:
            for dash_left in (10, 17, 24):
                if dash_left <= x < dash_left + 5 and not (row_top == 13 and dash_left == 24):
                    return ROW_HOT if index == 2 else ROW
    return PAGE


def glass_shape(x, y):
    """The magnifying glass: a ring with a light lens and a handle to the bottom right."""
    cx, cy, radius, rim = 29.0, 26.0, 11.0, 3.2
    distance = math.hypot(x - cx, y - cy)
    if distance < radius - rim:
        return GLASS
    if distance < radius:
        return RIM
    # The handle: a thick segment from the ring outwards at 45 degrees.
    start = (cx + radius * 0.62, cy + radius * 0.62)
    end = (44.5, 42.5)
    dx, dy = end[0] - start[0], end[1] - start[1]
    t = max(0.0, min(1.0, ((x - start[0]) * dx + (y - start[1]) * dy) / (dx * dx + dy * dy)))
    if math.hypot(x - (start[0] + t * dx), y - (start[1] + t * dy)) < 3.0:
        return HANDLE
    return None


def colour_at(x, y):
    """The colour at a point in units of 1/48 of the icon, or None where it is transparent."""
    cx, cy = 29.0, 26.0
    glass = glass_shape(x, y)
    if glass is GLASS:
        # The lens magnifies the page beneath it and tints it.
        page = page_shape(cx + (x - cx) / 1.6, cy + (y - cy) / 1.6)
        if page is None:
            return GLASS
        return tuple((a * 3 + b * 2) // 5 for a, b in zip(page, GLASS))
    if glass is not None:
        return glass
    return page_shape(x, y)


def render(size):
    """Rows of (red, green, blue, alpha) pixels, top row first."""
    rows = []
    scale = 48.0 / size
    for py in range(size):
        row = []
        for px in range(size):
            red = green = blue = covered = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) * scale
                    y = (py + (sy + 0.5) / SAMPLES) * scale
                    colour = colour_at(x, y)
                    if colour is not None:
                        red += colour[0]
                        green += colour[1]
                        blue += colour[2]
                        covered += 1
            if covered:
                row.append((red // covered, green // covered, blue // covered, covered * 255 // (SAMPLES * SAMPLES)))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def icon_image(size):
    """One image of the icon: BITMAPINFOHEADER, BGRA pixels bottom-up, then the AND mask."""
    rows = render(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray(mask_stride)
        for x, (_, _, _, alpha) in enumerate(row):
            if alpha == 0:
                line[x // 8] |= 0x80 >> (x % 8)
        mask += line
    return header + pixels + bytes(mask)


def ico(sizes):
    images = [icon_image(size) for size in sizes]
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for size, image in zip(sizes, images):
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return directory + entries + b"".join(images)


def main():
    output = sys.argv[1] if len(sys.argv) > 1 else "src/gui/Quarnel.ico"
    with open(output, "wb") as file:
        file.write(ico(SIZES))
    print(output)


if __name__ == "__main__":
    main()
