"""The edit stages in a Python chain: Gain and Fade give kezfx apply's own
values for the same chain words, and keep to their rules."""

from __future__ import annotations

import numpy as np
import pytest

import kezdsp
from conftest import RATE, noise16, read_wav_float, run, write_wav16


@pytest.mark.parametrize("channels", [1, 2])
def test_a_chain_with_gain_and_fade_is_kezfx_applys(channels, kezfx, tmp_path):
    audio = noise16(RATE, channels)
    write_wav16(tmp_path / "in.wav", audio, RATE)
    run([kezfx, "apply", "-e", "float", str(tmp_path / "in.wav"), str(tmp_path / "out.wav"),
         "highpass", "cutoff=80", "gain", "-3.5", "fade", "q", "0.1", "0.25"])  # fmt: skip
    chain = kezdsp.Chain([kezdsp.HighPass(cutoff=80), kezdsp.Gain(-3.5), kezdsp.Fade(0.1, 0.25, shape="quarter-sine")])
    ours = chain(audio if channels == 2 else audio[0], RATE)
    theirs = read_wav_float(tmp_path / "out.wav")
    assert np.array_equal(ours.reshape(theirs.shape).view(np.uint32), theirs.view(np.uint32))


def test_a_fade_out_ends_where_the_stream_is_declared_to():
    steady = np.full(8, 0.5, np.float32)
    fade = kezdsp.Fade(0.0, 4 / 48000, length=6)
    out = fade.process(steady, 48000)
    assert list(out) == [0.5, 0.5, 0.5, 0.375, 0.25, 0.125, 0.0, 0.0]
    # Without a length the block is the stream.
    assert list(kezdsp.Fade(0.0, 4 / 48000)(steady[:4], 48000)) == [0.5, 0.375, 0.25, 0.125]


def test_edits_refuse_what_they_cannot_do():
    with pytest.raises(ValueError, match="-120 to 60"):
        kezdsp.Gain(61)
    with pytest.raises(ValueError, match="shape"):
        kezdsp.Fade(0.1, shape="cosine")
    with pytest.raises(TypeError, match="Chain holds"):
        kezdsp.Chain([3])
    with pytest.raises(TypeError, match="pickle"):
        import pickle

        pickle.dumps(kezdsp.Gain(-3))
