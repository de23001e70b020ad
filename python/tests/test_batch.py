"""kezdsp.batch on this machine's processes: each output named as kezfx
apply -o names it and byte for byte its file; a failing file reported with
its cause while the others are written; what kezfx refuses, refused before
anything is written."""

from __future__ import annotations

import subprocess

import pytest

import kezdsp
from conftest import RATE, noise16, write_wav16
from kezdsp.batch import apply_files, output_name

WORDS = ["highpass", "cutoff=100", "mono-delay", "time=60", "feedback=0.3", "chorus", "depth=10"]


def chain() -> kezdsp.Chain:
    return kezdsp.Chain([kezdsp.HighPass(cutoff=100), kezdsp.MonoDelay(time=60, feedback=0.3), kezdsp.Chorus(depth=10)])


def test_a_batch_is_kezfx_batch(kezfx, tmp_path):
    inputs = []
    for i in range(5):
        path = tmp_path / "in" / f"take{i}.wav"
        path.parent.mkdir(exist_ok=True)
        write_wav16(path, noise16(3000 + 500 * i, 1 + i % 2, seed=i), RATE)
        inputs.append(path)
    broken = tmp_path / "in" / "broken.wav"
    broken.write_text("not a sound")
    inputs.insert(2, broken)
    results = apply_files(inputs, chain(), tmp_path / "out", jobs=3, type="flac", encoding="24")
    assert [r.input for r in results] == [str(p) for p in inputs]
    assert [r.ok for r in results] == [True, True, False, True, True, True]
    assert "broken.wav" in results[2].error and results[2].frames == 0
    good = [p for p in inputs if p != broken]
    done = subprocess.run([kezfx, "apply", "-o", str(tmp_path / "ref"), "-j", "2", "-t", "flac", "-e", "24", *map(str, good), "--", *WORDS], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert sorted(p.name for p in (tmp_path / "out").iterdir()) == sorted(p.name for p in (tmp_path / "ref").iterdir()) == sorted(f"take{i}.flac" for i in range(5))
    for r, p in zip([r for r in results if r.ok], good):
        assert r.output == str(tmp_path / "out" / output_name(p, "flac"))
        assert (tmp_path / "out" / f"{p.stem}.flac").read_bytes() == (tmp_path / "ref" / f"{p.stem}.flac").read_bytes()


def test_what_is_refused_before_anything_is_written(tmp_path):
    for folder in ("a", "b"):
        (tmp_path / folder).mkdir()
        write_wav16(tmp_path / folder / "x.wav", noise16(100, 1), RATE)
    cases = [
        ([tmp_path / "a" / "x.wav", tmp_path / "b" / "x.wav"], tmp_path / "out", "would both write 'x.wav'"),
        ([tmp_path / "a" / "x.wav", tmp_path / "a" / "x.wav"], tmp_path / "out", "given twice"),
        ([tmp_path / "a" / "x.wav"], tmp_path / "a", "replaced by its own output"),
        (["-"], tmp_path / "out", "standard input"),
    ]
    for paths, out, words in cases:
        with pytest.raises(ValueError, match=words):
            apply_files(paths, chain(), out)
    with pytest.raises(ValueError, match="unknown output type"):
        apply_files([tmp_path / "a" / "x.wav"], chain(), tmp_path / "out", type="mp9")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a", "b"]
    # A batch that leaves nothing takes away the folder it made.
    failed = apply_files([tmp_path / "none.wav"], chain(), tmp_path / "out", jobs=1)
    assert not failed[0].ok and "none.wav" in failed[0].error and not (tmp_path / "out").exists()
