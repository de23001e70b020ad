#!/usr/bin/env python3
"""Reference values for the band-pass, high-pass and shelving equalisers.

Written apart from the C++ code: plain Python doubles, with every rounding to
a 32-bit float done through struct. Prints the coefficient bits and the
outputs of short input sequences; tests/*_test.cpp hold them literally.
Run with --alternatives to see which other rounding readings would change
the outputs (each one must, or the table would not pin it).
"""
import math
import struct
import sys


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def bits(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]


PI_F = f32(math.pi)
TWO_PI_F = f32(2 * math.pi)
BIAS = 5 * 2.0**-21
GAIN_SCALE = f32(0.05)


def round_even(y):
    r = math.floor(y)
    d = y - r
    if d > 0.5 or (d == 0.5 and r % 2 == 1):
        r += 1
    return int(r)


def wrap32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v >= 1 << 31 else v


def bandpass(center, width, rate, round_k=True):
    k = 1.0 / math.tan(PI_F * width / rate)
    if round_k:
        k = f32(k)
    b0 = f32(1.0 / (1.0 + k))
    a1 = f32(-2.0 * math.cos(TWO_PI_F * center / rate) * b0 * k)
    a2 = f32(b0 * (k - 1.0))
    return dict(b0=b0, b1=0.0, b2=-b0, a1=a1, a2=a2)


def highpass(cutoff, rate, round_n=True, round_t2=True):
    t = math.tan(PI_F * cutoff / rate)
    n = 1.0 / (1.0 + math.sqrt(2.0) * t + t * t)
    if round_n:
        n = f32(n)
    t2 = f32(t * t) if round_t2 else t * t
    return dict(b0=f32(n), b1=f32(-2.0 * n), b2=f32(n),
                a1=f32(2.0 * n * (t * t - 1.0)),
                a2=f32(n * (1.0 - math.sqrt(2.0) * t + t2)))


# The shelving readings: which intermediate terms are rounded to a float.
SHELF_READING = dict(c=True, am1=True, am1c=True, minus=True, low_ap1=True, high_ap1=False,
                     low_inv=False, high_inv=True)


def shelf(freq, gain, rate, high, reading=SHELF_READING):
    def r(name, x):
        return f32(x) if reading[name] else x
    a = math.sqrt(10.0 ** (gain * GAIN_SCALE))
    inv = r("high_inv" if high else "low_inv", 1.0 / rate)
    w = TWO_PI_F * freq * inv
    s = math.sin(w)
    c = r("c", math.cos(w))
    beta = math.sqrt(a * a + 1.0 - (a - 1.0) * (a - 1.0))
    t = beta * s
    am1 = r("am1", a - 1.0)
    ap1 = r("high_ap1" if high else "low_ap1", a + 1.0)
    am1c = r("am1c", am1 * c)
    minus = r("minus", ap1 - am1c)
    if not high:
        return dict(b0=f32(a * (minus + t)), b1=f32(2.0 * a * (am1 - ap1 * c)),
                    b2=f32(a * (minus - t)), a0=f32(ap1 + am1c + t),
                    a1=f32(-2.0 * (am1 + ap1 * c)), a2=f32(ap1 + am1c - t))
    return dict(b0=f32(a * (ap1 + am1c + t)), b1=f32(-2.0 * a * (am1 + ap1 * c)),
                b2=f32(a * (ap1 + am1c - t)), a0=f32(minus + t),
                a1=f32(2.0 * (am1 - ap1 * c)), a2=f32(minus - t))


def run_biquad(c, xs):
    x1 = x2 = y1 = y2 = 0.0
    out = []
    for x in xs:
        y = c["b0"] * x + c["b1"] * x1 + c["b2"] * x2 - c["a1"] * y1 - c["a2"] * y2
        x2, x1 = x1, f32(float(x))
        y2, y1 = y1, f32(y + BIAS)
        out.append(wrap32(round_even(y)))
    return out


def section(c, h, x):
    n = 1.0 / c["a0"]
    return (n * c["b0"] * x + n * c["b1"] * h[0] + n * c["b2"] * h[1]
            - n * c["a1"] * h[2] - n * c["a2"] * h[3])


def remember(h, x, y):
    h[1], h[0] = h[0], f32(x)
    h[3], h[2] = h[2], f32(y + BIAS)


def run_shelving(low, high, xs):
    hl = [0.0] * 4
    hh = [0.0] * 4
    out = []
    for x in xs:
        v = section(low, hl, float(x))
        remember(hl, float(x), v)
        y = f32(section(high, hh, v))
        remember(hh, v, y)
        out.append(wrap32(round_even(y)))
    return out


# Inputs: a full-scale impulse, then a step, so that both the coefficient
# roundings and the history roundings reach the integer outputs.
INPUT = [67108864, 0, 0, 0, -33554432, 1234567, 1234567, 1234567, 1234567, -67108863,
         0, 0, 0, 0, 0, 0]

CASES = {
    "bandpass": (dict(center=2000.0, width=400.0, rate=48000.0),
                 dict(center=21000.5, width=1000.75, rate=44100.0)),
    "highpass": (dict(cutoff=2000.0, rate=48000.0),
                 dict(cutoff=1015.0, rate=44100.0)),
    "shelving": (dict(lf=500.0, lg=-10.0, hf=4000.0, hg=2.0, rate=48000.0),
                 dict(lf=480.75, lg=13.25, hf=3000.5, hg=3.75, rate=44100.0)),
}


def fmt_coeffs(c, order):
    return ", ".join("0x%08x" % bits(c[k]) for k in order)


def main():
    alternatives = "--alternatives" in sys.argv
    for p in CASES["bandpass"]:
        c = bandpass(p["center"], p["width"], p["rate"])
        print("bandpass", p, "b0 b1 b2 a1 a2:", fmt_coeffs(c, ["b0", "b1", "b2", "a1", "a2"]))
        print("   out:", run_biquad(c, INPUT))
        if alternatives:
            print("   k unrounded:", run_biquad(bandpass(p["center"], p["width"], p["rate"], False), INPUT))
    for p in CASES["highpass"]:
        c = highpass(p["cutoff"], p["rate"])
        print("highpass", p, "b0 b1 b2 a1 a2:", fmt_coeffs(c, ["b0", "b1", "b2", "a1", "a2"]))
        print("   out:", run_biquad(c, INPUT))
        if alternatives:
            print("   n unrounded:", run_biquad(highpass(p["cutoff"], p["rate"], round_n=False), INPUT))
            print("   t2 unrounded:", run_biquad(highpass(p["cutoff"], p["rate"], round_t2=False), INPUT))
    order = ["a0", "a1", "a2", "b0", "b1", "b2"]
    for p in CASES["shelving"]:
        low = shelf(p["lf"], p["lg"], p["rate"], False)
        high = shelf(p["hf"], p["hg"], p["rate"], True)
        print("shelving", p)
        print("   low  a0 a1 a2 b0 b1 b2:", fmt_coeffs(low, order))
        print("   high a0 a1 a2 b0 b1 b2:", fmt_coeffs(high, order))
        print("   out:", run_shelving(low, high, INPUT))
        if alternatives:
            for name in SHELF_READING:
                reading = dict(SHELF_READING, **{name: not SHELF_READING[name]})
                alt = run_shelving(shelf(p["lf"], p["lg"], p["rate"], False, reading),
                                   shelf(p["hf"], p["hg"], p["rate"], True, reading), INPUT)
                print("   %s %s:" % (name, "unrounded" if SHELF_READING[name] else "rounded"), alt)


if __name__ == "__main__":
    main()
