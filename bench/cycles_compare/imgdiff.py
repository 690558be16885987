#!/usr/bin/env python3
"""Compares two linear renders (PFM) after ptrender's display transform and writes ours | Cycles |
|diff| x 4 as a PNG.

Both pictures go through the same display transform (exposure 1, the filmic curve, sRGB encoding),
kept in floats, so the comparison sees the tone curve the user sees without 8-bit rounding.
Printed, one line:
    mad8 <mean |ours - Cycles| in 8-bit display levels, over R, G, B>
    lin  <mean linear R G B of ours> / <of Cycles>
The functions here are shared with efficiency.py.
"""
import argparse
import struct
import sys
import zlib

import numpy


def display(linear):
    """ptrender's display transform of linear RGB: filmic curve, then sRGB encoding, in [0, 1]."""
    x = numpy.maximum(numpy.nan_to_num(linear, nan=0.0, posinf=0.0, neginf=0.0), 0.0).astype(numpy.float64)
    y = numpy.clip((x * (2.51 * x + 0.03)) / (x * (2.43 * x + 0.59) + 0.14), 0.0, 1.0)
    return numpy.where(y <= 0.0031308, 12.92 * y, 1.055 * numpy.power(y, 1 / 2.4) - 0.055)


def read_pfm(path):
    """Colour PFM; returns a float32 array of shape (height, width, 3), top row first."""
    with open(path, "rb") as f:
        data = f.read()
    parts = data.split(b"\n", 3)
    if parts[0].strip() != b"PF":
        raise ValueError(path + ": not a colour PFM file")
    w, h = (int(v) for v in parts[1].split())
    scale = float(parts[2])
    pixels = numpy.frombuffer(parts[3][:w * h * 12], dtype="<f4" if scale < 0 else ">f4")
    if pixels.size != w * h * 3:
        raise ValueError(path + ": truncated PFM file")
    return pixels.reshape(h, w, 3)[::-1].astype(numpy.float32)  # PFM stores the bottom row first


def read_pgm(path):
    """Binary 8-bit PGM; returns a boolean array of shape (height, width), true where not 0."""
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b"P5" or fields[3] != b"255":
        raise ValueError(path + ": not an 8-bit binary PGM file")
    w, h = int(fields[1]), int(fields[2])
    return numpy.frombuffer(data[pos + 1:pos + 1 + w * h], dtype=numpy.uint8).reshape(h, w) > 0


def write_png(path, rgb8):
    h, w, _ = rgb8.shape
    raw = b"".join(b"\0" + rgb8[y].tobytes() for y in range(h))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 6)))
        f.write(chunk(b"IEND", b""))


def mad8(ours_linear, cycles_linear):
    """Mean absolute difference of the displayed pictures, in 8-bit levels."""
    return float(numpy.mean(numpy.abs(display(ours_linear) - display(cycles_linear)))) * 255


def compare(ours_pfm, cycles_pfm, side_png):
    ours, theirs = read_pfm(ours_pfm), read_pfm(cycles_pfm)
    if ours.shape != theirs.shape:
        raise ValueError("sizes differ: ours %dx%d, Cycles %dx%d" % (ours.shape[1], ours.shape[0],
                                                                   theirs.shape[1], theirs.shape[0]))
    a, b = display(ours), display(theirs)
    side = numpy.concatenate([a, b, numpy.minimum(4 * numpy.abs(a - b), 1.0)], axis=1)
    write_png(side_png, numpy.round(side * 255).astype(numpy.uint8))
    return mad8(ours, theirs), ours.reshape(-1, 3).mean(axis=0), theirs.reshape(-1, 3).mean(axis=0)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("ours", help="our linear render as PFM")
    p.add_argument("cycles", help="Cycles' linear render as PFM")
    p.add_argument("side", help="side-by-side PNG to write")
    a = p.parse_args()
    try:
        difference, lin_ours, lin_theirs = compare(a.ours, a.cycles, a.side)
    except (OSError, ValueError) as e:
        print("imgdiff: %s" % e, file=sys.stderr)
        return 1
    print("mad8 %.2f lin %.4f %.4f %.4f / %.4f %.4f %.4f" % (difference, *lin_ours, *lin_theirs))
    return 0


if __name__ == "__main__":
    sys.exit(main())
