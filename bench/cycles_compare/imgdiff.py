#!/usr/bin/env python3
"""Compares ptrender's PNG with Cycles' linear render (PFM) and writes ours | Cycles | |diff| x 4.

Cycles' linear pixels go through ptrender's own display transform (exposure 1, the filmic curve,
sRGB encoding, 8 bits), so both pictures are compared after the same tone curve. Printed, one line:
    mad8 <mean |ours - Cycles| in 8-bit sRGB units, over R, G, B>
    lin  <mean linear R G B of ours> / <of Cycles>, both read back through the inverse curve
Standard library only: numpy is not guaranteed on the machine.
"""
import argparse
import math
import struct
import sys
import zlib
from array import array


def filmic(x):
    x = max(x, 0.0)
    y = (x * (2.51 * x + 0.03)) / (x * (2.43 * x + 0.59) + 0.14)
    return min(max(y, 0.0), 1.0)


def linear_to_srgb(x):
    x = min(max(x, 0.0), 1.0)
    return 12.92 * x if x <= 0.0031308 else 1.055 * x ** (1 / 2.4) - 0.055


def display_byte(linear):
    if not math.isfinite(linear):
        linear = 0.0
    return int(linear_to_srgb(filmic(linear)) * 255 + 0.5)


def inverse_display(code):
    """Scene-linear value of an 8-bit display code; 255 maps to where the curve reaches 1."""
    s = code / 255
    y = s / 12.92 if s <= 0.04045 else ((s + 0.055) / 1.055) ** 2.4
    y = min(y, 1.0)
    a, b, c = 2.43 * y - 2.51, 0.59 * y - 0.03, 0.14 * y
    return (-b - math.sqrt(b * b - 4 * a * c)) / (2 * a)


INVERSE = [inverse_display(v) for v in range(256)]


def read_png(path):
    """8-bit RGB or RGBA, not interlaced (what ptrender writes); returns (w, h, RGB bytearray)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(path + ": not a PNG file")
    pos, idat, header = 8, bytearray(), None
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
        pos += 12 + length
    if header is None:
        raise ValueError(path + ": no IHDR chunk")
    w, h, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError(path + ": only 8-bit RGB/RGBA non-interlaced PNGs are read")
    bpp = 3 if colour == 2 else 4
    raw = zlib.decompress(bytes(idat))
    stride = w * bpp
    prev = bytearray(stride)
    rgb = bytearray(w * h * 3)
    for y in range(h):
        start = y * (stride + 1)
        kind = raw[start]
        row = bytearray(raw[start + 1:start + 1 + stride])
        if kind == 1:
            for i in range(bpp, stride):
                row[i] = (row[i] + row[i - bpp]) & 255
        elif kind == 2:
            for i in range(stride):
                row[i] = (row[i] + prev[i]) & 255
        elif kind == 3:
            for i in range(stride):
                left = row[i - bpp] if i >= bpp else 0
                row[i] = (row[i] + ((left + prev[i]) >> 1)) & 255
        elif kind == 4:
            for i in range(stride):
                a = row[i - bpp] if i >= bpp else 0
                b = prev[i]
                c = prev[i - bpp] if i >= bpp else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                row[i] = (row[i] + pred) & 255
        elif kind != 0:
            raise ValueError(path + ": bad PNG filter type %d" % kind)
        if bpp == 3:
            rgb[y * w * 3:(y + 1) * w * 3] = row
        else:
            for x in range(w):
                rgb[(y * w + x) * 3:(y * w + x) * 3 + 3] = row[x * 4:x * 4 + 3]
        prev = row
    return w, h, rgb


def write_png(path, w, h, rgb):
    raw = bytearray()
    for y in range(h):
        raw.append(0)
        raw += rgb[y * w * 3:(y + 1) * w * 3]

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(bytes(raw), 6)))
        f.write(chunk(b"IEND", b""))


def read_pfm(path):
    """Colour PFM; returns (w, h, linear RGB floats with the top row first)."""
    with open(path, "rb") as f:
        data = f.read()
    parts = data.split(b"\n", 3)
    if parts[0].strip() != b"PF":
        raise ValueError(path + ": not a colour PFM file")
    w, h = (int(v) for v in parts[1].split())
    scale = float(parts[2])
    floats = array("f")
    floats.frombytes(parts[3][:w * h * 12])
    if (scale < 0) != (sys.byteorder == "little"):
        floats.byteswap()
    top_first = array("f")
    for y in range(h - 1, -1, -1):  # PFM stores the bottom row first
        top_first.extend(floats[y * w * 3:(y + 1) * w * 3])
    return w, h, top_first


def compare(ours_png, cycles_pfm, side_png, cycles_png=None):
    w, h, ours = read_png(ours_png)
    cw, ch, linear = read_pfm(cycles_pfm)
    if (w, h) != (cw, ch):
        raise ValueError("sizes differ: ours %dx%d, Cycles %dx%d" % (w, h, cw, ch))
    theirs = bytearray(display_byte(v) for v in linear)
    if cycles_png:
        write_png(cycles_png, w, h, theirs)

    side = bytearray(w * 3 * h * 3)
    total = 0
    sums_ours, sums_theirs = [0.0] * 3, [0.0] * 3
    for y in range(h):
        for x in range(w):
            i = (y * w + x) * 3
            out = (y * 3 * w + x) * 3
            for c in range(3):
                a, b = ours[i + c], theirs[i + c]
                d = abs(a - b)
                total += d
                sums_ours[c] += INVERSE[a]
                sums_theirs[c] += INVERSE[b]
                side[out + c] = a
                side[out + w * 3 + c] = b
                side[out + 2 * w * 3 + c] = min(255, 4 * d)
    write_png(side_png, 3 * w, h, side)
    n = w * h
    mad8 = total / (3 * n)
    return mad8, [s / n for s in sums_ours], [s / n for s in sums_theirs]


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("ours", help="ptrender's PNG")
    p.add_argument("cycles", help="Cycles' linear render as PFM")
    p.add_argument("side", help="side-by-side PNG to write")
    p.add_argument("--cycles-png", help="also write Cycles' picture through our display transform")
    a = p.parse_args()
    try:
        mad8, lin_ours, lin_theirs = compare(a.ours, a.cycles, a.side, a.cycles_png)
    except (OSError, ValueError, zlib.error) as e:
        print("imgdiff: %s" % e, file=sys.stderr)
        return 1
    print("mad8 %.2f lin %.4f %.4f %.4f / %.4f %.4f %.4f" % (mad8, *lin_ours, *lin_theirs))
    return 0


if __name__ == "__main__":
    sys.exit(main())
