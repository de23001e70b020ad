"""The edit stages in a Python chain: each gives kezfx apply's own values for
the same chain words, alone and among effects; streams give the values of a
whole call where the stage allows it; edits pickle with their place in the
stream; and they keep to their rules."""

from __future__ import annotations

import copy
import pickle
import subprocess
import sys

import numpy as np
import pytest

import kezdsp
from conftest import RATE, noise16, read_wav_float, run, write_wav16

# kezfx's chain words and the same stages in Python.
CASES = [
    (["gain", "-3.5"], lambda: [kezdsp.Gain(-3.5)]),
    (["norm"], lambda: [kezdsp.Norm()]),
    (["norm", "-6"], lambda: [kezdsp.Norm(-6)]),
    (["trim", "0.25", "0.5"], lambda: [kezdsp.Trim(0.25, 0.5)]),
    (["trim", "0.3"], lambda: [kezdsp.Trim(0.3)]),
    (["pad", "0.1", "0.2"], lambda: [kezdsp.Pad(0.1, 0.2)]),
    (["fade", "h", "0.2", "0.3"], lambda: [kezdsp.Fade(0.2, 0.3, shape="half-sine")]),
    (["fade", "l", "0.4"], lambda: [kezdsp.Fade(0.4, shape="logarithmic")]),
    (["fade", "p", "0", "0.5"], lambda: [kezdsp.Fade(0, 0.5, shape="parabola")]),
    (["channels", "1"], lambda: [kezdsp.Channels(1)]),
    (["channels", "2"], lambda: [kezdsp.Channels(2)]),
    (["remix", "2", "1"], lambda: [kezdsp.Remix(2, 1)]),
    (["remix", "1,2"], lambda: [kezdsp.Remix((1, 2))]),
    (["remix", "1", "1"], lambda: [kezdsp.Remix(1, 1)]),
    (
        ["highpass", "cutoff=80", "norm", "-1", "chorus", "trim", "0.1", "0.6", "remix", "1,2",
         "mono-delay", "time=50", "fade", "q", "0.1", "0.2", "pad", "0.05", "0.1", "gain", "-2"],
        lambda: [kezdsp.HighPass(cutoff=80), kezdsp.Norm(-1), kezdsp.Chorus(), kezdsp.Trim(0.1, 0.6), kezdsp.Remix((1, 2)),
                 kezdsp.MonoDelay(time=50), kezdsp.Fade(0.1, 0.2, shape="quarter-sine"), kezdsp.Pad(0.05, 0.1), kezdsp.Gain(-2)],
    ),
]  # fmt: skip


@pytest.mark.parametrize("words, stages", CASES, ids=[" ".join(w[:4]) for w, _ in CASES])
@pytest.mark.parametrize("channels", [1, 2])
def test_each_edit_is_kezfx_applys(words, stages, channels, kezfx, tmp_path):
    audio = noise16(RATE, channels)
    write_wav16(tmp_path / "in.wav", audio, RATE)
    run([kezfx, "apply", "-e", "float", "--tail", "0", str(tmp_path / "in.wav"), str(tmp_path / "out.wav"), *words])
    ours = kezdsp.Chain(stages())(audio if channels == 2 else audio[0], RATE)
    theirs = read_wav_float(tmp_path / "out.wav")
    # A mono input gives a row of frames while it stays mono.
    assert ours.ndim == (1 if channels == 1 and theirs.shape[0] == 1 else 2)
    assert ours.reshape(theirs.shape).view(np.uint32).tobytes() == theirs.view(np.uint32).tobytes()


def blocks(chain, audio, sizes):
    """The stream in blocks of these sizes, the results joined."""
    out, at = [], 0
    for i, n in enumerate(sizes):
        out.append(chain.process(audio[..., at : at + n], RATE, reset=i == 0))
        at += n
    return np.concatenate(out, axis=-1)


@pytest.mark.parametrize(
    "make",
    [
        lambda n: [kezdsp.Trim(0.01, 0.05)],
        lambda n: [kezdsp.Pad(0.01, 0.02, length=n)],
        lambda n: [kezdsp.Fade(0.02, 0.03, shape="quarter-sine", length=n)],
        lambda n: [kezdsp.HighPass(cutoff=300), kezdsp.Channels(1), kezdsp.Chorus(), kezdsp.Remix(1, 1)],
        lambda n: [kezdsp.Norm(-3, peak=0.25), kezdsp.Trim(0.02), kezdsp.Pad(0.005)],
    ],
    ids=["trim", "pad", "fade", "channels and remix", "norm with its peak"],
)
def test_a_stream_in_blocks_gives_the_whole_calls_values(make):
    audio = noise16(6000, 2).astype(np.float32) / 32768
    whole = kezdsp.Chain(make(6000))(audio, RATE)
    chain = kezdsp.Chain(make(6000))
    got = blocks(chain, audio, [1, 700, 1500, 2000, 1799])
    np.testing.assert_array_equal(got, whole)


def test_shapes_follow_the_stages():
    mono = np.full(480, 0.25, np.float32)
    assert kezdsp.Channels(2)(mono, 48000).shape == (2, 480)
    assert kezdsp.Chain([kezdsp.Channels(2), kezdsp.Channels(1)])(mono, 48000).shape == (480,)
    assert kezdsp.Pad(0.001, 0.002)(mono, 48000).shape == (480 + 48 + 96,)
    assert kezdsp.Trim(0.02)(mono, 48000).shape == (0,)
    stereo = np.stack([mono, -mono])
    np.testing.assert_array_equal(kezdsp.Remix(2, 1)(stereo, 48000), stereo[::-1])
    np.testing.assert_array_equal(kezdsp.Channels(1)(stereo, 48000), np.zeros((1, 480), np.float32))


def test_a_norm_finds_its_peak_in_each_whole_call_and_a_stream_refuses_it():
    norm = kezdsp.Norm(-6.0206)  # about half of full scale
    loud = np.array([0.1, -0.8, 0.4], np.float32)
    out = norm(loud, RATE)
    assert out[1] == pytest.approx(-0.5, abs=1e-4) and out[0] == pytest.approx(out[1] / -8, rel=1e-6)
    np.testing.assert_allclose(norm(loud / 4, RATE), out, rtol=1e-6)  # a fresh peak each call
    with pytest.raises(ValueError, match="whole signal"):
        norm.process(loud, RATE)
    with pytest.raises(ValueError, match="whole signal"):
        kezdsp.Chain([kezdsp.Gain(1), norm]).process(loud, RATE)


def test_a_fade_out_ends_where_the_stream_is_declared_to():
    steady = np.full(8, 0.5, np.float32)
    fade = kezdsp.Fade(0.0, 4 / 48000, length=6)
    out = fade.process(steady, 48000)
    assert list(out) == [0.5, 0.5, 0.5, 0.375, 0.25, 0.125, 0.0, 0.0]
    # Without a length the block is the stream.
    assert list(kezdsp.Fade(0.0, 4 / 48000)(steady[:4], 48000)) == [0.5, 0.375, 0.25, 0.125]
    # A fade-in alone needs no end: the stream goes on past its first block.
    fade_in = kezdsp.Fade(2 / 48000)
    assert list(fade_in.process(steady[:2], 48000)) == [0.0, 0.25]
    assert list(fade_in.process(steady[:2], 48000)) == [0.5, 0.5]


EDITS = [
    lambda: kezdsp.Gain(-4.25),
    lambda: kezdsp.Norm(-2, peak=0.3),
    lambda: kezdsp.Trim(0.02, 0.05),
    lambda: kezdsp.Pad(0.03, 0.04, length=5000),
    lambda: kezdsp.Fade(0.04, 0.05, shape="logarithmic", length=5000),
    lambda: kezdsp.Channels(1),
    lambda: kezdsp.Remix(2, (1, 2)),
]


@pytest.mark.parametrize("make", EDITS, ids=lambda m: type(m()).__name__)
def test_every_edit_goes_on_from_its_pickle_and_its_copies(make):
    audio = noise16(5000, 2).astype(np.float32) / 32768
    edit = make()
    edit.process(audio[:, :1801], RATE)
    for made in (pickle.loads(pickle.dumps(edit)), copy.deepcopy(edit), copy.copy(edit)):
        assert type(made) is type(edit) and repr(made) == repr(edit) and made is not edit
        np.testing.assert_array_equal(made.process(audio[:, 1801:], RATE), edit.process(audio[:, 1801:], RATE))
        edit.reset()
        edit.process(audio[:, :1801], RATE)


def test_a_chain_of_effects_and_edits_goes_on_from_its_pickle_in_a_fresh_process():
    audio = noise16(8000, 2).astype(np.float32) / 32768
    chain = kezdsp.Chain([kezdsp.HighPass(cutoff=120), kezdsp.Pad(0.02, 0.01, length=8000), kezdsp.Chorus(),
                          kezdsp.Fade(0.05, 0.05, length=8000 + 1323), kezdsp.Channels(1), kezdsp.MonoDelay(time=40)])  # fmt: skip
    chain.process(audio[:, :3000], RATE)
    saved = pickle.dumps(chain)
    expected = chain.process(audio[:, 3000:], RATE)
    program = (
        "import pickle, sys\n"
        "chain, rest = pickle.loads(sys.stdin.buffer.read())\n"
        "sys.stdout.buffer.write(chain.process(rest, 44100).tobytes())\n"
    )
    done = subprocess.run([sys.executable, "-c", program], input=pickle.dumps((pickle.loads(saved), audio[:, 3000:])), capture_output=True, timeout=60)
    assert done.returncode == 0, done.stderr.decode()
    assert expected.shape[0] == 1
    np.testing.assert_array_equal(np.frombuffer(done.stdout, np.float32).reshape(expected.shape), expected)


def test_a_saved_edit_state_is_refused_by_another_kind():
    function, (name, args, state, running) = kezdsp.Gain(-3).__reduce_ex__(4)
    with pytest.raises(ValueError, match="not of one fade"):
        function("Fade", (0.1, 0.0, "linear", None), state, running)
    with pytest.raises(ValueError, match="check sum"):
        function(name, args, state[:-1] + bytes([state[-1] ^ 1]), running)


def test_edits_refuse_what_they_cannot_do():
    with pytest.raises(ValueError, match="-120 to 60"):
        kezdsp.Gain(61)
    with pytest.raises(ValueError, match="shape"):
        kezdsp.Fade(0.1, shape="cosine")
    with pytest.raises(TypeError, match="Chain holds"):
        kezdsp.Chain([3])
    with pytest.raises(ValueError, match="output channel is 1, 2"):
        kezdsp.Remix(3)
    with pytest.raises(ValueError, match="one or two"):
        kezdsp.Remix(1, 2, 1)
    with pytest.raises(ValueError, match="channels is 1 or 2"):
        kezdsp.Channels(3)
    with pytest.raises(ValueError, match="peak"):
        kezdsp.Norm(peak=0)
    with pytest.raises(ValueError, match="times from 0"):
        kezdsp.Trim(-1)
    with pytest.raises(TypeError, match="seconds"):
        kezdsp.Pad("1s")
    with pytest.raises(ValueError, match="host mode has no edit stages"):
        kezdsp.Chain([kezdsp.HighPass(), kezdsp.Gain(-1)])(np.zeros(100, np.float32), RATE, mode="host")
    with pytest.raises(NotImplementedError, match="apply_file"):
        kezdsp.Trim(0.1)(np.zeros(100, np.float32), RATE, tail=1)
    stream = kezdsp.Chain([kezdsp.Channels(1), kezdsp.HighPass()])
    stream.process(np.zeros((2, 100), np.float32), RATE)
    with pytest.raises(ValueError, match="middle of a stereo stream"):
        stream.process(np.zeros(100, np.float32), RATE)


def test_a_file_through_edits_is_kezfx_applys_file(kezfx, tmp_path):
    write_wav16(tmp_path / "in.wav", noise16(RATE // 2, 2), RATE)
    words = ["chorus", "norm", "-3", "trim", "0.05", "0.3", "fade", "t", "0.05", "0.1", "channels", "1"]
    run([kezfx, "apply", "-e", "24", str(tmp_path / "in.wav"), str(tmp_path / "kezfx.wav"), *words])
    chain = kezdsp.Chain([kezdsp.Chorus(), kezdsp.Norm(-3), kezdsp.Trim(0.05, 0.3), kezdsp.Fade(0.05, 0.1), kezdsp.Channels(1)])
    kezdsp.apply_file(tmp_path / "in.wav", tmp_path / "ours.wav", chain, encoding=24)
    assert (tmp_path / "ours.wav").read_bytes() == (tmp_path / "kezfx.wav").read_bytes()


def test_a_tail_after_gain_and_a_fade_out_is_kezfx_applys(kezfx, tmp_path):
    audio = noise16(RATE // 2, 2)
    write_wav16(tmp_path / "in.wav", audio, RATE)
    words = ["mono-delay", "time=80", "gain", "-2", "fade", "0.05", "0.1", "chorus"]
    run([kezfx, "apply", "-e", "float", "--tail", "auto", str(tmp_path / "in.wav"), str(tmp_path / "out.wav"), *words])
    chain = kezdsp.Chain([kezdsp.MonoDelay(time=80), kezdsp.Gain(-2), kezdsp.Fade(0.05, 0.1), kezdsp.Chorus()])
    ours = chain(audio, RATE, tail="auto")
    theirs = read_wav_float(tmp_path / "out.wav")
    assert ours.shape == theirs.shape and ours.shape[1] > RATE // 2
    assert ours.view(np.uint32).tobytes() == theirs.view(np.uint32).tobytes()
