"""A whole signal in host mode and with a tail, against kezfx apply on the
same file (-e mix: the exact values, which the float32 result rounds once):
host mode's result starts where the input does and has its length, as
kezfx's output, though the host's mixers hold frames ahead; a tail
lengthens the result by kezfx's frames."""

from __future__ import annotations

import numpy as np
import pytest

import kezdsp
from conftest import RATE, noise16, run, settings_words, write_wav16

CHAIN = [("highpass", "HighPass", {"cutoff": 150.0}), ("mono-delay", "MonoDelay", {"time": 120.0, "feedback": 0.4}), ("chorus", "Chorus", {"depth": 15.0})]


def make_chain(stages=CHAIN) -> kezdsp.Chain:
    return kezdsp.Chain(getattr(kezdsp, cls)(**settings) for _, cls, settings in stages)


def words(stages=CHAIN) -> list[str]:
    out = []
    for short, _, settings in stages:
        out += [short, *settings_words(settings)]
    return out


def kezfx_values(kezfx, tmp_path, audio, mode, tail, stages=CHAIN, rate=RATE) -> np.ndarray:
    write_wav16(tmp_path / "in.wav", audio, rate)
    host = ["--host"] if mode == "host" else []
    run([kezfx, "apply", *host, "--tail", "0" if tail is None else str(tail), "-e", "mix", str(tmp_path / "in.wav"), str(tmp_path / "out.wav"), *words(stages)])
    with kezdsp.open(tmp_path / "out.wav") as f:
        return f.read()


CASES = [(mode, tail, channels) for mode in ("studio", "host") for tail in (None, 0.25, "auto") for channels in (1, 2)]


@pytest.mark.parametrize("mode, tail, channels", CASES, ids=[f"{m}-tail_{t}-{c}ch" for m, t, c in CASES])
def test_a_chain_gives_kezfx_values(mode, tail, channels, kezfx, tmp_path):
    audio = noise16(9000, channels, seed=4)
    expected = kezfx_values(kezfx, tmp_path, audio, mode, tail)
    got = make_chain()(audio if channels == 2 else audio[0], RATE, mode=mode, tail=tail)
    assert got.shape[-1] == expected.shape[1] and got.shape[-1] > (9000 if tail is not None else 8999)
    np.testing.assert_array_equal(got.reshape(expected.shape).view(np.uint32), expected.view(np.uint32))


@pytest.mark.parametrize("stages", [CHAIN[:1], CHAIN[2:]], ids=["one-filter", "left-fed"])
def test_host_mode_is_aligned_for_any_chain(stages, kezfx, tmp_path):
    """Each stage adds its mixer's look-ahead; the result never shows it. A
    short input (shorter than the frames held ahead) and a rate of 48 kHz."""
    for frames in (100, 7000):
        audio = noise16(frames, 2, seed=frames)
        expected = kezfx_values(kezfx, tmp_path, audio, "host", None, stages, 48000)
        got = make_chain(stages)(audio, 48000, mode="host")
        np.testing.assert_array_equal(got.view(np.uint32), expected.view(np.uint32))


def test_host_mode_takes_int16_and_floats_alike():
    audio = noise16(5000, 2, seed=6)
    chain = make_chain()
    from_int16 = chain(audio, RATE, mode="host")
    np.testing.assert_array_equal(chain(audio.astype(np.float32) / np.float32(32768), RATE, mode="host"), from_int16)
    np.testing.assert_array_equal(chain(audio, RATE, mode="host"), from_int16)  # a call leaves nothing behind
    assert not np.array_equal(chain(audio, RATE), from_int16)  # the modes differ once a chain has stages


def test_a_tail_of_silence_is_the_effects_ringing():
    """A studio call with a tail is the stream of the input and then of
    silence; the effects go on from there."""
    chain = make_chain()
    audio = noise16(3000, 2, seed=8)
    with_tail = chain(audio, RATE, tail=0.5)
    assert with_tail.shape == (2, 3000 + 22050)
    chain.reset()
    streamed = np.concatenate([chain.process(audio, RATE), chain.process(np.zeros((2, 22050), np.float32), RATE)], axis=1)
    np.testing.assert_array_equal(with_tail, streamed)
    assert np.abs(with_tail[:, 3000 + 5292 :]).max() > 0.01  # the echo at 120 ms
