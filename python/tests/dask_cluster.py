"""A Dask cluster of separate programs on 127.0.0.1, as a cluster's machines
run it: Debian's dask-scheduler and dask-worker, each with its own scratch
folder, on ports the system picks, without dashboards. Every process is
killed when the block ends, however it ends. The tests and the benchmarks
(bench/python/speed.py) share it."""

from __future__ import annotations

import contextlib
import json
import os
import pathlib
import shutil
import signal
import subprocess
import time
from collections.abc import Iterator
from dataclasses import dataclass, field


@dataclass
class Cluster:
    address: str
    scheduler: subprocess.Popen
    workers: list[subprocess.Popen] = field(default_factory=list)


def programs_missing() -> str | None:
    for name in ("dask-scheduler", "dask-worker"):
        if shutil.which(name) is None:
            return f"{name} is not installed (Debian's python3-distributed)"
    return None


def _wait_for(what: str, ready, timeout: float, processes: list[subprocess.Popen]) -> None:
    deadline = time.monotonic() + timeout
    while not ready():
        for p in processes:
            if p.poll() is not None:
                raise RuntimeError(f"{what}: {p.args[0]} ended with status {p.returncode}")
        if time.monotonic() > deadline:
            raise TimeoutError(f"{what}: not ready after {timeout} s")
        time.sleep(0.05)


def _stop(p: subprocess.Popen) -> None:
    if p.poll() is None:
        p.send_signal(signal.SIGKILL)
    p.wait(timeout=30)


@contextlib.contextmanager
def cluster(folder: pathlib.Path, workers: int = 2, threads: int = 1, timeout: float = 60) -> Iterator[Cluster]:
    """The scheduler and `workers` workers of `threads` threads each; the
    workers import kezdsp as this process does (its environment)."""
    folder = folder.resolve()  # the processes run in folders of their own
    folder.mkdir(parents=True, exist_ok=True)
    scheduler_file = folder / "scheduler.json"
    scheduler_file.unlink(missing_ok=True)  # a cluster's before, in the same folder
    env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
    started: list[subprocess.Popen] = []

    def start(args: list[str], name: str) -> subprocess.Popen:
        scratch = folder / name
        scratch.mkdir(exist_ok=True)
        log = open(folder / f"{name}.log", "wb")  # noqa: SIM115 (kept open for the process)
        p = subprocess.Popen(args, cwd=scratch, env=dict(env, DASK_TEMPORARY_DIRECTORY=str(scratch)), stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        log.close()
        started.append(p)
        return p

    try:
        scheduler = start(
            ["dask-scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard", "--no-show", "--scheduler-file", str(scheduler_file), "--idle-timeout", "900"],
            "scheduler",
        )  # fmt: skip
        _wait_for("the scheduler", lambda: scheduler_file.exists() and scheduler_file.stat().st_size > 0, timeout, started)
        address = json.loads(scheduler_file.read_text())["address"]
        made = Cluster(address, scheduler)
        for i in range(workers):
            made.workers.append(
                start(
                    ["dask-worker", address, "--host", "127.0.0.1", "--nthreads", str(threads), "--no-nanny", "--no-dashboard",
                     "--name", f"worker-{i}", "--local-directory", str(folder / f"worker-{i}"), "--memory-limit", "4GiB", "--death-timeout", "60"],
                    f"worker-{i}",
                )
            )  # fmt: skip
        yield made
    finally:
        for p in reversed(started):
            _stop(p)


@contextlib.contextmanager
def client_of(c: Cluster, workers: int, timeout: float = 60):
    """A client connected to the cluster once `workers` workers have joined."""
    import distributed

    client = distributed.Client(c.address, timeout=timeout)
    try:
        client.wait_for_workers(workers, timeout=timeout)
        yield client
    finally:
        client.close(timeout=timeout)
