"""kezdsp.batch on a real Dask cluster of separate programs on 127.0.0.1
(dask_cluster.py): 200 short files and a broken one through a three-effect
chain, one of the two workers killed outright (SIGKILL) once outputs have
appeared. Every output is byte for byte kezfx apply's of its file, the
broken file is reported with its cause, and nothing partial or temporary
is left in the output folder. Marked "cluster": CTest runs it on its own."""

from __future__ import annotations

import signal
import subprocess
import threading
import time

import pytest

import kezdsp
from conftest import RATE, noise16, write_wav16
from dask_cluster import client_of, cluster, programs_missing
from kezdsp.batch import apply_files

# Debian's Tornado warns of its own deprecated calls, which distributed makes.
pytestmark = [pytest.mark.cluster, pytest.mark.timeout(90), pytest.mark.filterwarnings("ignore::DeprecationWarning:tornado.*")]

WORDS = ["highpass", "cutoff=100", "mono-delay", "time=60", "feedback=0.3", "chorus", "depth=10"]
FILES = 200


def chain() -> kezdsp.Chain:
    return kezdsp.Chain([kezdsp.HighPass(cutoff=100), kezdsp.MonoDelay(time=60, feedback=0.3), kezdsp.Chorus(depth=10)])


def outputs(folder) -> list[str]:
    return [p.name for p in folder.iterdir() if not p.name.startswith(".")] if folder.exists() else []


@pytest.fixture
def inputs(tmp_path):
    folder = tmp_path / "in"
    folder.mkdir()
    paths = []
    for i in range(FILES):
        path = folder / f"clip{i:03}.wav"
        write_wav16(path, noise16(30000 + 97 * i, 1 + i % 2, seed=i), RATE)
        paths.append(path)
    broken = folder / "broken.wav"
    broken.write_bytes(b"RIFF\x00\x00\x00\x00WAVEfmt ")
    return paths, broken


def test_a_cluster_that_loses_a_worker(inputs, kezfx, tmp_path, monkeypatch):
    missing = programs_missing()
    if missing:
        pytest.skip(missing)
    pytest.importorskip("distributed")
    # Named from this folder: the workers, which run in folders of their own,
    # are given whole paths.
    monkeypatch.chdir(tmp_path)
    paths, broken = ([p.relative_to(tmp_path) for p in inputs[0]], inputs[1].relative_to(tmp_path))
    out = tmp_path / "out"
    finished: list = []
    with cluster(tmp_path / "cluster", workers=2, timeout=30) as c, client_of(c, 2, timeout=30) as client:
        run = threading.Thread(target=lambda: finished.append(apply_files([*paths[:100], broken, *paths[100:]], chain(), "out", client=client)))
        run.start()
        deadline = time.monotonic() + 30
        while len(outputs(out)) < 20 and run.is_alive() and time.monotonic() < deadline:
            time.sleep(0.005)
        written_before = len(outputs(out))
        c.workers[0].send_signal(signal.SIGKILL)
        c.workers[0].wait(timeout=30)
        run.join(timeout=45)
        assert not run.is_alive(), "the batch did not end"
        deadline = time.monotonic() + 15
        while len(client.scheduler_info()["workers"]) != 1 and time.monotonic() < deadline:
            time.sleep(0.1)  # the scheduler has seen the killed worker go
        assert len(client.scheduler_info()["workers"]) == 1
    print(f"the worker was killed after {written_before} of {FILES} outputs")
    assert 0 < written_before < FILES, f"the worker was killed after {written_before} outputs"
    results = finished[0]
    assert [r.input for r in results] == [str(p) for p in [*paths[:100], broken, *paths[100:]]]
    assert [r.input for r in results if not r.ok] == [str(broken)] and "broken.wav" in results[100].error
    assert results[0].output == "out/clip000.wav"
    assert sorted(p.name for p in out.iterdir()) == sorted(p.name for p in paths)  # nothing hidden, partial or doubled
    done = subprocess.run([kezfx, "apply", "-o", str(tmp_path / "ref"), "-j", "4", *map(str, paths), "--", *WORDS], capture_output=True, text=True, timeout=30)
    assert done.returncode == 0, done.stderr
    differing = [p.name for p in paths if (out / p.name).read_bytes() != (tmp_path / "ref" / p.name).read_bytes()]
    assert differing == []
