"""Files: kezdsp.apply_file writes the bytes kezfx apply writes with the
same options (studio and host, several encodings and types, tails, another
rate, dither), and says what went wrong as Python exceptions; kezdsp.open
reads the values studio mode reads, a block at a time."""

from __future__ import annotations

import os

import numpy as np
import pytest

import kezdsp
from conftest import RATE, noise16, noise32, run, write_wav16, write_wav_float

CHAIN_WORDS = ["highpass", "cutoff=120", "stereo-delay", "time_left=40", "feedback=0.3", "chorus", "depth=12"]


def chain() -> kezdsp.Chain:
    return kezdsp.Chain([kezdsp.HighPass(cutoff=120), kezdsp.StereoDelay(time_left=40, feedback=0.3), kezdsp.Chorus(depth=12)])


# (apply_file's options, kezfx's options, the output's extension)
CASES = [
    ({}, [], ".wav"),
    ({"mode": "host"}, ["--host"], ".wav"),
    ({"encoding": "24", "tail": 0.3}, ["-e", "24", "--tail", "0.3"], ".flac"),
    ({"mode": "host", "encoding": "mix", "tail": "auto"}, ["--host", "-e", "mix", "--tail", "auto"], ".wav"),
    ({"encoding": "float", "rate": 48000}, ["-e", "float", "-r", "48000"], ".wav"),
    ({"mode": "host", "rate": 22050, "channels": 1}, ["--host", "-r", "22050", "-c", "1"], ".aiff"),
    ({"dither": True, "seed": 7, "gain_db": -3}, ["--dither", "--seed", "7", "-g", "-3"], ".wav"),
    ({"normalize": True, "type": "flac"}, ["--norm", "-t", "flac"], ".bin"),
    ({"type": "ogg", "quality": 3}, ["-t", "ogg", "-q", "3"], ".ogg"),
]


@pytest.mark.parametrize("options, words, extension", CASES, ids=[" ".join(w) or "defaults" for _, w, _ in CASES])
@pytest.mark.parametrize("source", ["int16", "float"])
def test_the_bytes_of_kezfx(options, words, extension, source, kezfx, tmp_path):
    src = tmp_path / "in.wav"
    if source == "int16":
        write_wav16(src, noise16(7000, 2, seed=2), RATE)
    else:
        write_wav_float(src, noise32(7000, 2, seed=2), RATE)
    ours, theirs = tmp_path / f"ours{extension}", tmp_path / f"theirs{extension}"
    made = kezdsp.apply_file(src, ours, chain(), **options)
    run([kezfx, "apply", *words, str(src), str(theirs), *CHAIN_WORDS])
    if extension == ".ogg":
        # An Ogg stream's serial number is drawn afresh for every file (two
        # kezfx runs differ there too): the decoded values are the same.
        np.testing.assert_array_equal(kezdsp.open(ours).read(), kezdsp.open(theirs).read())
    else:
        assert ours.read_bytes() == theirs.read_bytes()
    assert made.frames > 7000 and made.warnings == ()
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(["in.wav", ours.name, theirs.name])


def test_a_chain_as_a_list_or_one_effect_and_its_warnings(kezfx, tmp_path):
    src = tmp_path / "in.wav"
    write_wav16(src, noise16(3000, 1), RATE)
    kezdsp.apply_file(src, tmp_path / "a.wav", [kezdsp.HighPass(cutoff=120)])
    kezdsp.apply_file(str(src), str(tmp_path / "b.wav"), kezdsp.HighPass(cutoff=120))
    run([kezfx, "apply", str(src), str(tmp_path / "c.wav"), "highpass", "cutoff=120"])
    assert (tmp_path / "a.wav").read_bytes() == (tmp_path / "b.wav").read_bytes() == (tmp_path / "c.wav").read_bytes()
    # A setting kept as given is the job's to clamp, and it says so, as kezfx does.
    made = kezdsp.apply_file(src, tmp_path / "d.wav", kezdsp.Chorus(depth=5000), tail=0)
    assert made.warnings == ("chorus: depth=5000 is out of range; stored 1000",)


def test_the_failures(tmp_path):
    src = tmp_path / "in.wav"
    write_wav16(src, noise16(1000, 2), RATE)
    (tmp_path / "notes.wav").write_text("not a sound")
    with pytest.raises(FileNotFoundError) as missing:
        kezdsp.apply_file(tmp_path / "none.wav", tmp_path / "o.wav", chain())
    assert missing.value.errno == 2 and missing.value.filename == str(tmp_path / "none.wav")
    with pytest.raises(OSError, match="notes.wav"):
        kezdsp.apply_file(tmp_path / "notes.wav", tmp_path / "o.wav", chain())
    with pytest.raises(OSError):
        kezdsp.apply_file(src, tmp_path / "no" / "folder" / "o.wav", chain())
    for options, words in [
        ({"encoding": "12"}, "12"),
        ({"type": "mp9"}, "mp9"),
        ({"mode": "host", "dither": True}, "dither"),
        ({"encoding": "24", "dither": True}, "dither"),
        ({"tail": "forever"}, "tail"),
        ({"gain_db": 100}, "gain"),
        ({"rate": 5}, "rate"),
        ({"channels": 3}, "channels"),
        ({"seed": -1}, "seed"),
    ]:
        with pytest.raises(ValueError, match=words):
            kezdsp.apply_file(src, tmp_path / "o.wav", chain(), **options)
    with pytest.raises(ValueError, match="own output"):
        kezdsp.apply_file(src, src, chain())
    with pytest.raises(TypeError, match="chain must be"):
        kezdsp.apply_file(src, tmp_path / "o.wav", "highpass")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in.wav", "notes.wav"]


def test_open_reads_what_studio_mode_reads(tmp_path):
    audio = noise16(10000, 2, seed=3)
    write_wav16(tmp_path / "in.wav", audio, RATE)
    with kezdsp.open(tmp_path / "in.wav", block_frames=4096) as f:
        assert (f.sample_rate, f.channels, f.frames) == (RATE, 2, 10000)
        blocks = list(f)
    assert [b.shape for b in blocks] == [(2, 4096), (2, 4096), (2, 1808)] and all(b.dtype == np.float32 for b in blocks)
    np.testing.assert_array_equal(np.concatenate(blocks, axis=1), audio / np.float32(32768))
    assert f.closed and "closed" in repr(f)
    with pytest.raises(ValueError, match="closed"):
        f.read(10)
    with kezdsp.open(tmp_path / "in.wav") as f:
        assert f.read(7).shape == (2, 7) and f.read().shape == (2, 9993) and f.read(5).shape == (2, 0)
    # A chain on the blocks, streamed, is the file job's studio result.
    c = kezdsp.Chain([kezdsp.HighPass(cutoff=120), kezdsp.RingModulator()])
    with kezdsp.open(tmp_path / "in.wav", block_frames=999) as f:
        streamed = np.concatenate([c.process(b, f.sample_rate) for b in f], axis=1)
    kezdsp.apply_file(tmp_path / "in.wav", tmp_path / "out.wav", c, encoding="float")
    np.testing.assert_array_equal(streamed, kezdsp.open(tmp_path / "out.wav").read())


def test_open_refuses(tmp_path):
    with pytest.raises(FileNotFoundError):
        kezdsp.open(tmp_path / "none.wav")
    (tmp_path / "notes.wav").write_text("not a sound")
    with pytest.raises(OSError, match="notes.wav"):
        kezdsp.open(tmp_path / "notes.wav")
    write_wav16(tmp_path / "in.wav", noise16(5000, 1), RATE)
    data = (tmp_path / "in.wav").read_bytes()
    (tmp_path / "cut.wav").write_bytes(data[: len(data) - 4000])  # a cut download: its header says more
    with kezdsp.open(tmp_path / "cut.wav") as f:
        assert f.frames == 5000
        with pytest.raises(OSError, match="ends early: read 3000 of 5000 frames"):
            f.read()
    with pytest.raises(ValueError, match="block_frames"):
        kezdsp.open(tmp_path / "in.wav", block_frames=0)
    assert os.path.exists(tmp_path / "in.wav")
