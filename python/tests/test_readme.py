"""The README's Python examples as they stand: the tour runs and prints
what the README says, and the augmentation gives the same chain for the
same seed and others for others."""

from __future__ import annotations

import pathlib
import re
import subprocess
import sys

import numpy as np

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


def test_the_augmentation_is_the_seeds():
    space: dict = {}
    exec(example("augment"), space)
    audio = np.random.default_rng(0).uniform(-0.3, 0.3, (2, 20000)).astype(np.float32)
    runs = [space["augment"](audio, 44100, seed) for seed in (1, 1, 2)]
    assert np.array_equal(runs[0], runs[1]) and not np.array_equal(runs[0], runs[2])
