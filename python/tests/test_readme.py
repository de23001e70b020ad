"""The README's Python examples as they stand: the tour runs and prints
what the README says; the augmentation gives the same chain for the same
seed and others for others, its arrays the values of its files; the Dask
example writes kezfx's bytes on a cluster of separate programs."""

from __future__ import annotations

import pathlib
import re
import subprocess
import sys

import numpy as np
import pytest

from conftest import RATE, noise16, write_wav16

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"


def example(name: str) -> str:
    text = README.read_text()
    found = re.search(rf"<!-- example: {name} -->\n```python\n(.*?)\n```", text, re.S)
    assert found, f"README has no Python block '{name}'"
    return found.group(1)


def test_the_tour_prints_what_the_readme_says():
    done = subprocess.run([sys.executable, "-c", example("python")], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    said = re.search(r"\nprints `(.*?)`\.", README.read_text(), re.S).group(1)
    assert done.stdout.strip() == " ".join(said.split())


def test_the_augmentation_is_the_seeds(tmp_path):
    space: dict = {}
    exec(example("augment"), space)
    write_wav16(tmp_path / "in.wav", noise16(20000, 2), RATE)
    for name, seed in (("a", 1), ("b", 1), ("c", 2)):
        space["augment_file"](tmp_path / "in.wav", tmp_path / f"{name}.wav", seed, encoding="float")
    a, b, c = ((tmp_path / f"{n}.wav").read_bytes() for n in "abc")
    assert a == b and a != c
    streamed = np.concatenate(list(space["augmented"](tmp_path / "in.wav", 1)), axis=1)
    with space["kezdsp"].open(tmp_path / "a.wav") as f:
        np.testing.assert_array_equal(streamed, f.read())


@pytest.mark.cluster
@pytest.mark.timeout(90)
@pytest.mark.filterwarnings("ignore::DeprecationWarning:tornado.*")
def test_the_dask_example_on_a_cluster(kezfx, tmp_path):
    from dask_cluster import cluster, programs_missing

    if programs_missing():
        pytest.skip(programs_missing())
    pytest.importorskip("distributed")
    paths = []
    for i in range(6):
        paths.append(tmp_path / f"take{i}.wav")
        write_wav16(paths[-1], noise16(8000, 2, seed=i), RATE)
    space: dict = {}
    exec(example("dask"), space)
    with cluster(tmp_path / "cluster", workers=2, timeout=30) as c:
        results = space["process_dataset"](c.address, paths, tmp_path / "out")
    assert all(r.ok for r in results)
    done = subprocess.run([kezfx, "apply", "-o", str(tmp_path / "ref"), "-e", "24", *map(str, paths), "--", "highpass", "cutoff=80", "chorus", "depth=20"], capture_output=True, text=True, timeout=30)
    assert done.returncode == 0, done.stderr
    for p in paths:
        assert (tmp_path / "out" / p.name).read_bytes() == (tmp_path / "ref" / p.name).read_bytes()
