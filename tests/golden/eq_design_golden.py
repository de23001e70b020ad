#!/usr/bin/env python3
"""Coefficient bits of every equaliser's design over many frequencies and rates.

Written apart from the C++ code. Double arithmetic is Python's own (IEEE
binary64, one rounding per operation, no fused operations); every rounding to
a 32-bit float goes through struct; tangent, cosine, sine, exponential and
power are evaluated with mpmath at 256 bits and rounded once to the nearest
double, so that no C runtime's last bit enters the table.

Writes tests/golden/eq_design_cases.inc (needs python3-mpmath):

    python3 tests/golden/eq_design_golden.py > tests/golden/eq_design_cases.inc

A case whose stored section would not be stable is left out: those are the
mend's, tested on their own.
"""
import random
import struct
import sys

import mpmath
from mpmath.libmp import round_nearest, to_float

mpmath.mp.prec = 256


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def bits(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]


def nearest(fn, *args):
    """fn at exact double arguments, correctly rounded to a double."""
    value = fn(*[mpmath.mpf(a) for a in args])
    return to_float(value._mpf_, rnd=round_nearest)


def tan(x):
    return nearest(mpmath.tan, x)


def cos(x):
    return nearest(mpmath.cos, x)


def sin(x):
    return nearest(mpmath.sin, x)


def exp(x):
    return nearest(mpmath.exp, x)


def power(x, y):
    return nearest(mpmath.power, x, y)


def sqrt(x):
    return nearest(mpmath.sqrt, x)  # IEEE square root: correctly rounded too


PI_F = f32(3.14159265358979323846)
TWO_PI_F = f32(2 * 3.14159265358979323846)
GAIN_FACTOR = f32(5.0 / 33.0)
SHELF_SCALE = f32(0.05)


def stable(a0, a1, a2):
    return abs(a2) < a0 and abs(a1) < a0 + a2


def bandpass(center, width, rate):
    k = f32(1.0 / tan(PI_F * width / rate))
    b0 = f32(1.0 / (1.0 + k))
    a1 = f32(-2.0 * cos(TWO_PI_F * center / rate) * b0 * k)
    a2 = f32(b0 * (k - 1.0))
    return [b0, 0.0, f32(-b0), a1, a2]


def highpass(cutoff, rate):
    root2 = sqrt(2.0)
    t = tan(PI_F * cutoff / rate)
    n = f32(1.0 / (1.0 + root2 * t + t * t))
    t2 = f32(t * t)
    return [n, f32(-2.0 * n), n, f32(2.0 * n * (t * t - 1.0)), f32(n * (1.0 - root2 * t + t2))]


def parametric(center, q, gain, rate):
    g = gain * GAIN_FACTOR
    p_factor = 1.0 / (TWO_PI_F * center)
    k = p_factor / tan(p_factor / (2.0 * rate))
    u = k * p_factor
    m = f32(u * u)
    p = f32((3.0 + g) * q * u)
    d = (3.0 - g) * q * u
    den = f32(m + d + 1.0)
    return [f32((1.0 + p + m) / den), f32(2.0 * (1.0 - m) / den), f32((1.0 - p + m) / den),
            f32(2.0 * (1.0 - m) / den), f32((1.0 - d + m) / den)]


def resonator(center, width, rate):
    r = exp(-TWO_PI_F * width / rate)
    a1 = (-4.0 * r / (1.0 + r)) * cos(TWO_PI_F * center / rate)
    b0 = (1.0 - r) * sqrt(1.0 - a1 * a1 / (4.0 * r))
    return [f32(b0), f32(a1), f32(r)]


def shelf(freq, gain, rate, high):
    """a0 a1 a2 b0 b1 b2 of one shelf."""
    a = sqrt(power(10.0, gain * SHELF_SCALE))
    inverse = f32(1.0 / rate) if high else 1.0 / rate
    w = TWO_PI_F * freq * inverse
    s = sin(w)
    c = f32(cos(w))
    t = sqrt(a * a + 1.0 - (a - 1.0) * (a - 1.0)) * s
    am1 = f32(a - 1.0)
    ap1 = a + 1.0 if high else f32(a + 1.0)
    am1c = f32(am1 * c)
    minus = f32(ap1 - am1c)
    if high:
        return [f32(minus + t), f32(2.0 * (am1 - ap1 * c)), f32(minus - t),
                f32(a * (ap1 + am1c + t)), f32(-2.0 * a * (am1 + ap1 * c)), f32(a * (ap1 + am1c - t))]
    return [f32(ap1 + am1c + t), f32(-2.0 * (am1 + ap1 * c)), f32(ap1 + am1c - t),
            f32(a * (minus + t)), f32(2.0 * a * (am1 - ap1 * c)), f32(a * (minus - t))]


RATES = [8000, 22050, 44100, 48000, 96000, 192000]
PER_RATE = 20


def frequencies(rng, rate, top, count):
    """Integer frequencies spread over the range on a log scale, the two
    bounds and a fractional one among them."""
    values = {20.0, top, f32(rng.uniform(20.0, top))}
    while len(values) < count:
        values.add(float(round(20.0 * (top / 20.0) ** rng.random())))
    return sorted(f32(v) for v in values)


def fmt(x):
    text = "%.9g" % x
    return text + ("f" if "." in text or "e" in text else ".0f")


def words(coefficients):
    return "{" + ", ".join("0x%08x" % bits(c) for c in coefficients) + "}"


def emit(name, rows):
    print("inline constexpr %s k%ss[] = {" % (name, name))
    for params, coefficients in rows:
        print("    {%s, %s}," % (", ".join(params), words(coefficients)))
    print("};")
    print()


def main():
    rng = random.Random(20261222)
    kinds = ("BandPassDesign", "HighPassDesign", "ParametricDesign", "ResonatorDesign", "ShelfDesign")
    cases = {k: [] for k in kinds}
    skipped = 0

    def keep(kind, params, c, a0, a1, a2):
        """The case, unless its stored section (a0, a1, a2) is unstable."""
        nonlocal skipped
        if stable(a0, a1, a2):
            cases[kind].append((params, c))
        else:
            skipped += 1

    for rate in RATES:
        r = float(rate)
        half_less_one = f32(r * 0.5 - 1.0)
        half = f32(r * 0.5)
        # 446 Hz at 22050 Hz: a cutoff where a1 shows whether t^2 is rounded.
        cutoffs = frequencies(rng, rate, half_less_one, PER_RATE) + ([446.0] if rate == 22050 else [])
        for cutoff in cutoffs:
            c = highpass(cutoff, r)
            keep("HighPassDesign", [fmt(cutoff), str(rate)], c, 1.0, c[3], c[4])
        for center, width in zip(frequencies(rng, rate, half_less_one, PER_RATE),
                                 rng.sample(frequencies(rng, rate, half_less_one, PER_RATE), PER_RATE)):
            c = bandpass(center, width, r)
            keep("BandPassDesign", [fmt(center), fmt(width), str(rate)], c, 1.0, c[3], c[4])
        for center in frequencies(rng, rate, half_less_one, PER_RATE):
            q = f32(rng.choice([0.0099999998, 1.0, rng.uniform(0.01, 1.0)]))
            gain = f32(rng.choice([-18.0, 18.0, 0.0, float(rng.randint(-18, 18)), rng.uniform(-18.0, 18.0)]))
            c = parametric(center, q, gain, r)
            keep("ParametricDesign", [fmt(center), fmt(q), fmt(gain), str(rate)], c, 1.0, c[3], c[4])
        for center, width in zip(frequencies(rng, rate, half, PER_RATE),
                                 rng.sample(frequencies(rng, rate, half, PER_RATE), PER_RATE)):
            c = resonator(center, width, r)
            keep("ResonatorDesign", [fmt(center), fmt(width), str(rate)], c, 1.0, c[1], c[2])
        for freq in frequencies(rng, rate, half, PER_RATE):
            gain = f32(rng.choice([-20.0, 20.0, 0.0, float(rng.randint(-20, 20)), rng.uniform(-20.0, 20.0)]))
            for high in (False, True):
                c = shelf(freq, gain, r, high)
                keep("ShelfDesign", [fmt(freq), fmt(gain), str(rate), "true" if high else "false"], c, c[0], c[1],
                     c[2])
    print("// Generated by tests/golden/eq_design_golden.py; do not edit.")
    print("// Parameters, output rate, then the stored coefficients' bits.")
    print()
    for kind in kinds:
        emit(kind, cases[kind])
    print("left out as unstable:", skipped, file=sys.stderr)


if __name__ == "__main__":
    main()
