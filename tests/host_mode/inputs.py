#!/usr/bin/env python3
"""Writes the inputs of the host-mode comparison into a folder: short WAV
files of every encoding kezfx reads (8, 16, 24 and 32-bit integers, floats,
64-bit floats that hold whole mix values), mono and stereo, at several rates,
made from fixed formulas and a seeded generator, so that every run writes
the same bytes. Other containers are made from them by sox."""
import math
import random
import struct
import sys
from pathlib import Path


def signal(frames, channels, rate, level, seed):
    """Interleaved values (full scale 1): two sines a channel, noise, an
    impulse at the start and a burst near the end, then a little silence."""
    rng = random.Random(seed)
    freqs = [(440.0, 3100.0), (555.0, 1730.0)]
    out = []
    for n in range(frames):
        t = n / rate
        for c in range(channels):
            f1, f2 = freqs[c]
            x = 0.45 * math.sin(2 * math.pi * f1 * t) + 0.25 * math.sin(2 * math.pi * f2 * t)
            x += 0.2 * (rng.random() - 0.5)
            if n < frames // 20:
                x *= n / (frames // 20)
            if n > frames * 9 // 10:
                x = 0.0
            if n == 0:
                x = 0.9 if c == 0 else -0.9
            out.append(level * x)
    return out


def wav(path, rate, channels, fmt, bits, data):
    """A canonical WAV file: format 1 (integers) or 3 (floats)."""
    block = channels * bits // 8
    fmt_chunk = struct.pack("<HHIIHH", fmt, channels, rate, rate * block, block, bits)
    if fmt == 3:
        fmt_chunk += struct.pack("<H", 0)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt_chunk)) + fmt_chunk
    body += b"data" + struct.pack("<I", len(data)) + data
    if len(data) % 2:
        body += b"\0"
    Path(path).write_bytes(b"RIFF" + struct.pack("<I", len(body)) + body)


def ints(values, bits):
    top = 2 ** (bits - 1)
    out = bytearray()
    for v in values:
        q = max(-top, min(top - 1, round(v * top)))
        if bits == 8:
            out += struct.pack("<B", q + 128)
        elif bits == 16:
            out += struct.pack("<h", q)
        elif bits == 24:
            out += struct.pack("<i", q)[:3]
        else:
            out += struct.pack("<i", q)
    return bytes(out)


def main(folder):
    d = Path(folder)
    d.mkdir(parents=True, exist_ok=True)
    s48 = signal(72000, 2, 48000, 0.7, 1)
    m48 = signal(60000, 1, 48000, 0.7, 2)
    wav(d / "s16.wav", 48000, 2, 1, 16, ints(s48, 16))
    wav(d / "m16.wav", 48000, 1, 1, 16, ints(m48, 16))
    wav(d / "s44.wav", 44100, 2, 1, 16, ints(signal(66150, 2, 44100, 0.7, 3), 16))
    wav(d / "m22.wav", 22050, 1, 1, 16, ints(signal(33075, 1, 22050, 0.7, 4), 16))
    wav(d / "s24.wav", 48000, 2, 1, 24, ints(signal(48000, 2, 48000, 0.5, 5), 24))
    # The quiet 24-bit file: a sine at -103 dBFS.
    quiet = [10 ** (-103 / 20) * math.sqrt(2) * math.sin(2 * math.pi * 1000 * n / 48000) for n in range(48000)]
    wav(d / "q24.wav", 48000, 1, 1, 24, ints(quiet, 24))
    wav(d / "i32.wav", 48000, 1, 1, 32, ints(signal(48000, 1, 48000, 0.6, 6), 32))
    wav(d / "u8.wav", 22050, 1, 1, 8, ints(signal(22050, 1, 22050, 0.7, 7), 8))
    # Floats beyond full scale (clipped on the way to a 16-bit voice).
    loud = [1.6 * v for v in signal(48000, 2, 48000, 1.0, 8)]
    wav(d / "f32.wav", 48000, 2, 3, 32, struct.pack("<%df" % len(loud), *loud))
    # 64-bit floats that are all whole mix values: an exact mix.
    mix = [round(v * 2 ** 26 * 3) / 2 ** 26 for v in signal(48000, 2, 48000, 0.9, 9)]
    wav(d / "mix.wav", 48000, 2, 3, 64, struct.pack("<%dd" % len(mix), *mix))
    # A file whose header declares more frames than it holds.
    data = ints(signal(24000, 1, 48000, 0.5, 10), 16)
    wav(d / "cut.wav", 48000, 1, 1, 16, data)
    whole = (d / "cut.wav").read_bytes()
    (d / "cut.wav").write_bytes(whole[: len(whole) - 1000])


if __name__ == "__main__":
    main(sys.argv[1])
