#!/usr/bin/env python3
"""Independent emulation of the parametric EQ and resonator EQ filters:
32-bit float storage through struct, double arithmetic in Python floats.
Prints the golden tables used by parametric_eq_test.cpp and
resonator_eq_test.cpp (coefficient bits and exact output values)."""
import math
import struct


def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


def bits(x):
    return struct.unpack('<I', struct.pack('<f', x))[0]


def wrap32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v >= 1 << 31 else v


TWO_PI = f32(2 * math.pi)
GAIN_FACTOR = f32(5 / 33)


def parametric_design(center, q, gain, rate):
    center, q, gain, rate = f32(center), f32(q), f32(gain), f32(rate)
    g = gain * GAIN_FACTOR
    p_ = 1 / (TWO_PI * center)
    k = p_ / math.tan(p_ / (2 * rate))
    u = k * p_
    m = f32(u * u)
    p = f32((3 + g) * q * u)
    d = (3 - g) * q * u
    den = f32(m + d + 1)
    return [f32((1 + p + m) / den), f32(2 * (1 - m) / den), f32((1 - p + m) / den),
            f32(2 * (1 - m) / den), f32((1 - d + m) / den)]


def parametric_run(coef, xs):
    b0, b1, b2, a1, a2 = coef
    w1 = w2 = 0.0
    out = []
    for x in xs:
        w = x - a1 * w1 - a2 * w2
        w0 = f32(w)
        y = b0 * w + b1 * w1 + b2 * w2
        w2, w1 = w1, w0
        out.append(wrap32(round(y)))
    return out


def resonator_design(center, width, rate):
    center, width, rate = f32(center), f32(width), f32(rate)
    r = math.exp(-TWO_PI * width / rate)
    a1 = (-4 * r / (1 + r)) * math.cos(TWO_PI * center / rate)
    b0 = (1 - r) * math.sqrt(1 - a1 * a1 / (4 * r))
    return [f32(b0), f32(a1), f32(r)]


def resonator_run(coef, xs):
    b0, a1, a2 = coef
    y1 = y2 = 0.0
    out = []
    for x in xs:
        y = b0 * x - a1 * y1 - a2 * y2
        y2, y1 = y1, f32(y)
        out.append(wrap32(round(y)))
    return out


INPUT = [67108864, 0, 0, -33554432, 1234567, 2147483647, -2147483648, 0,
         0, 0, 98765, -5, 0, 0, 0, 0]


def show(name, params, coef, out):
    print(f'// {name} {params}')
    print('coefficients {' + ', '.join(f'0x{bits(c):08x}' for c in coef) + '}')
    print('output {' + ', '.join(str(v) for v in out) + '}')


if __name__ == '__main__':
    print('input {' + ', '.join(str(v) for v in INPUT) + '}')
    for params in [(1000.0, 1.0, -8.0, 48000), (20000.0, 0.01, 18.0, 44100), (20.0, 1.0, -18.0, 192000),
                   (8000.0, 0.7, -12.0, 22050)]:
        c = parametric_design(*params)
        show('parametric', params, c, parametric_run(c, INPUT))
    for params in [(1000.0, 200.0, 48000), (22050.0, 20.0, 44100), (5000.0, 48000.0, 96000),
                   (20.0, 20.0, 22050)]:
        c = resonator_design(*params)
        show('resonator', params, c, resonator_run(c, INPUT))
