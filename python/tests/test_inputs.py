"""What audio and rates are taken, and how: float32 as it is, float64
rounded once, int16 times 2^-15 exactly, any strides; a new float32 array
of the input's shape back; everything else refused with a clear
TypeError or ValueError."""

from __future__ import annotations

import numpy as np
import pytest

import kezdsp
from conftest import RATE, noise16, noise32


@pytest.fixture
def chain():
    return kezdsp.Chain([kezdsp.HighPass(cutoff=500), kezdsp.StereoDelay(time_left=3), kezdsp.Chorus()])


def test_the_dtypes_taken(chain):
    x16 = noise16(3000, 2)
    as_float = (x16.astype(np.float32) / np.float32(32768)).astype(np.float32)
    from_int16 = chain(x16, RATE)
    np.testing.assert_array_equal(from_int16, chain(as_float, RATE))
    x64 = np.random.default_rng(2).uniform(-0.5, 0.5, (2, 3000))
    np.testing.assert_array_equal(chain(x64, RATE), chain(x64.astype(np.float32), RATE))
    big = np.array([1e300, -1e300, 3.5e38, 0.25])  # beyond a float: infinities, then the mix's clamp
    np.testing.assert_array_equal(kezdsp.Chain()(big, RATE), np.array([np.inf, -np.inf, np.inf, 0.25], np.float32))


def test_any_strides_and_shapes(chain):
    x = noise32(4000, 2)
    expected = chain(x, RATE)
    frames_first = np.ascontiguousarray(x.T)
    np.testing.assert_array_equal(chain(frames_first.T, RATE), expected)  # a transposed view
    wide = np.zeros((2, 8000), np.float32)
    wide[:, ::2] = x
    np.testing.assert_array_equal(chain(wide[:, ::2], RATE), expected)
    mono = chain(x[0], RATE)
    assert mono.shape == (4000,)
    np.testing.assert_array_equal(chain(x[:1], RATE)[0], mono)  # (1, frames) is mono too
    swapped = x.astype(">f4")  # another byte order: read as its values
    np.testing.assert_array_equal(chain(swapped, RATE), expected)


def test_the_result_is_a_new_float32_array(chain):
    x = noise32(1000, 2)
    before = x.copy()
    y = chain(x, RATE)
    assert y.dtype == np.float32 and y.shape == x.shape and y.flags.c_contiguous and y.flags.writeable
    assert not np.shares_memory(x, y)
    np.testing.assert_array_equal(x, before)
    z = kezdsp.Chain()(x, RATE)
    assert not np.shares_memory(x, z)


@pytest.mark.parametrize(
    "audio, error, words",
    [
        ([0.0, 0.1], TypeError, "must be a NumPy array"),
        (np.zeros(10, np.int32), TypeError, "float32, float64 or int16"),
        (np.zeros(10, np.float16), TypeError, "float16"),
        (np.zeros(10, np.complex64), TypeError, "complex64"),
        (np.zeros(10, bool), TypeError, "bool"),
        (np.zeros(10, object), TypeError, "object"),
        (np.zeros((2, 2, 10), np.float32), ValueError, "1-D .mono. or 2-D .channels, frames.; this one has 3"),
        (np.array(0.5, np.float32), ValueError, "this one has 0 dimensions"),
        (np.zeros((1000, 2), np.float32), ValueError, r"has 1000 channels; at most 2.*give audio\.T"),
        (np.zeros((3, 10), np.float32), ValueError, "at most 2"),
        (np.zeros(0, np.float32), ValueError, r"shape \(0,\) is empty"),
        (np.zeros((2, 0), np.float32), ValueError, r"shape \(2, 0\) is empty"),
        (np.zeros((0, 5), np.float32), ValueError, "is empty"),
    ],
    ids=lambda v: type(v).__name__ if not isinstance(v, np.ndarray) else f"{v.dtype}{v.shape}",
)
def test_refused_audio(chain, audio, error, words):
    for run in (lambda: chain(audio, RATE), lambda: chain.process(audio, RATE), lambda: chain[0](audio, RATE)):
        with pytest.raises(error, match=words):
            run()


@pytest.mark.parametrize(
    "rate, error, words",
    [
        (float("nan"), ValueError, "NaN"),
        (0, ValueError, "outside 1 Hz"),
        (-44100, ValueError, "outside"),
        (0.5, ValueError, "outside"),
        (float("inf"), ValueError, "outside"),
        (2e6, ValueError, "outside 1 Hz to 1,536,000 Hz"),
        ("44100", TypeError, "a number of Hz, not str"),
        (None, TypeError, "not NoneType"),
        (True, TypeError, "not bool"),
    ],
)
def test_refused_rates(chain, rate, error, words):
    with pytest.raises(error, match=words):
        chain(noise32(10, 2), rate)
    assert chain(noise32(10, 2), np.float32(44100.0)).shape == (2, 10)  # NumPy numbers are numbers


def test_the_modes_and_the_tail(chain):
    x = noise32(100, 2)
    np.testing.assert_array_equal(chain(x, RATE, mode="studio"), chain(x, RATE))
    with pytest.raises(NotImplementedError, match="process\\(\\) runs studio mode alone"):
        chain.process(x, RATE, mode="host")
    with pytest.raises(ValueError, match='"studio" or "host", not "live"'):
        chain(x, RATE, mode="live")
    with pytest.raises(TypeError):
        chain(x, RATE, "host")  # the mode is a keyword
    with pytest.raises(ValueError, match="whole number of Hz"):
        chain(x, 44100.5, mode="host")
    for tail, error in (("long", ValueError), (-1, ValueError), (601, ValueError), (float("nan"), ValueError), (True, TypeError), ([1], TypeError)):
        with pytest.raises(error, match="tail"):
            chain(x, RATE, tail=tail)
