"""kezdsp's speed beside the engine's own (kez_python_engine_timer), in one
run so that the machine's speed and load cancel out of the ratios:

- the per-call overhead: a 512-frame stereo block through a high-pass,
  Effect.process against the engine's kez_chain_process_planar on the same
  block (target: at most 2 microseconds more);
- 60 s of 48 kHz stereo through the high-pass, one call, against the
  engine's one call (target: within 1.1x), and SciPy's lfilter on the same
  biquad (its coefficients from the engine's design) on the same floats;
- throughput of 4 threads, each with its own chain (a high-pass and a
  chorus) on 60 s of stereo in 4096-frame blocks, against one thread
  running one such job (target: at least 3.6x); beside it, the same jobs
  in C on the engine's own threads, which shows how far the machine lets
  four such jobs run side by side.

- files: a 60 s 48 kHz stereo 16-bit WAV through a high-pass by
  kezdsp.apply_file and by `kezfx apply` (the whole process), in studio
  and host mode;
- many files: 200 files of 2 s, and 16 of 30 s, through a three-effect chain, by
  kezdsp.batch on a Dask cluster of separate programs on this machine
  (a scheduler and N one-thread workers, started before the clock) and on
  N processes of its own, against `kezfx apply -o OUTDIR -j N`, as files
  per second.

Each figure is the best of --rounds rounds (on a shared machine the least
disturbed run is the one that shows the code), the engine's and kezdsp's
taken in turn. Prints a Markdown table.

    python3 bench/python/speed.py TIMER KEZFX [--rounds N] [--processes N]
"""

from __future__ import annotations

import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import wave

import numpy as np
from scipy.signal import lfilter

import kezdsp
from kezdsp.batch import apply_files

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "python" / "tests"))
from dask_cluster import client_of, cluster  # noqa: E402 (the tests' cluster)

RATE = 48000
CUTOFF = 300.0


def timer(program: str, *args: str) -> float:
    return float(subprocess.run([program, *args], capture_output=True, text=True, check=True).stdout.split()[0])


def noise(frames: int) -> np.ndarray:
    return np.random.default_rng(12345).uniform(-0.25, 0.25, (2, frames)).astype(np.float32)


def per_call_ns(hp: kezdsp.Effect, block: np.ndarray) -> float:
    n = 20000
    start = time.perf_counter()
    for _ in range(n):
        hp.process(block, RATE)
    return (time.perf_counter() - start) / n * 1e9


def once_ms(run) -> float:
    start = time.perf_counter()
    run()
    return (time.perf_counter() - start) * 1e3


def job(blocks: list[np.ndarray]) -> None:
    chain = kezdsp.Chain([kezdsp.HighPass(cutoff=CUTOFF), kezdsp.Chorus()])
    for block in blocks:
        chain.process(block, RATE)


def threads_ratio(rounds: int) -> tuple[float, float, float]:
    audio = noise(60 * RATE)
    blocks = [np.ascontiguousarray(audio[:, at : at + 4096]) for at in range(0, audio.shape[1], 4096)]
    ones, fours = [], []
    for _ in range(rounds):
        ones.append(once_ms(lambda: job(blocks)))
        threads = [threading.Thread(target=job, args=(blocks,)) for _ in range(4)]

        def four() -> None:
            for t in threads:
                t.start()
            for t in threads:
                t.join()

        fours.append(once_ms(four))
    return 4 * min(ones) / min(fours), min(ones), min(fours)


def write_wav(path: pathlib.Path, audio: np.ndarray) -> None:
    with wave.open(str(path), "wb") as w:
        w.setnchannels(audio.shape[0])
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(np.ascontiguousarray((audio.T * 32767).round().astype("<i2")).tobytes())


def files_rows(kezfx: str, rounds: int, processes: int, folder: pathlib.Path) -> list[str]:
    song = folder / "song.wav"
    write_wav(song, noise(60 * RATE))
    rows = []
    for mode in ("studio", "host"):
        host = ["--host"] if mode == "host" else []
        ours, theirs = [], []
        for _ in range(rounds):
            ours.append(once_ms(lambda: kezdsp.apply_file(song, folder / "ours.wav", kezdsp.HighPass(cutoff=CUTOFF), mode=mode)))
            theirs.append(once_ms(lambda: subprocess.run([kezfx, "apply", *host, str(song), str(folder / "theirs.wav"), "highpass", f"cutoff={CUTOFF:g}"], check=True)))
        assert (folder / "ours.wav").read_bytes() == (folder / "theirs.wav").read_bytes()
        rows.append(
            f"| 60 s of 48 kHz stereo WAV, high-pass, {mode} mode: apply_file / kezfx apply | {min(ours):.0f} ms "
            f"| {min(theirs):.0f} ms | {min(ours) / min(theirs):.2f}x |"
        )
    chain = kezdsp.Chain([kezdsp.HighPass(cutoff=CUTOFF), kezdsp.MonoDelay(time=80, feedback=0.3), kezdsp.Chorus(depth=10)])
    words = ["highpass", f"cutoff={CUTOFF:g}", "mono-delay", "time=80", "feedback=0.3", "chorus", "depth=10"]
    with cluster(folder / "cluster", workers=processes) as c, client_of(c, processes) as client:
        client.run(lambda: __import__("kezdsp"))  # the workers' first import is theirs, not the batch's
        for count, seconds in ((200, 2), (16, 30)):
            clips = folder / f"clips-{count}"
            clips.mkdir()
            paths = []
            for i in range(count):
                paths.append(clips / f"clip{i:03}.wav")
                write_wav(paths[-1], np.random.default_rng(i).uniform(-0.25, 0.25, (2, seconds * RATE)))

            def batch(run) -> float:
                best = 0.0
                for _ in range(rounds):
                    out = folder / "out"
                    shutil.rmtree(out, ignore_errors=True)
                    start = time.perf_counter()
                    run(out)
                    best = max(best, len(paths) / (time.perf_counter() - start))
                return best

            kezfx_rate = batch(lambda out: subprocess.run([kezfx, "apply", "-o", str(out), "-j", str(processes), *map(str, paths), "--", *words], check=True))
            dask_rate = batch(lambda out: apply_files(paths, chain, out, client=client))
            pool_rate = batch(lambda out: apply_files(paths, chain, out, jobs=processes))
            what = f"{count} files of {seconds} s stereo, three effects, {processes} processes"
            rows.append(f"| {what}: kezdsp.batch on Dask / kezfx apply -o -j {processes} | {dask_rate:.1f} files/s | {kezfx_rate:.1f} files/s | {dask_rate / kezfx_rate:.2f}x |")
            rows.append(f"| the same, kezdsp.batch on {processes} processes of its own (no client) | {pool_rate:.1f} files/s | {kezfx_rate:.1f} files/s | {pool_rate / kezfx_rate:.2f}x |")
    return rows


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("timer")
    parser.add_argument("kezfx")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--processes", type=int, default=4)
    args = parser.parse_args()
    r = args.rounds

    coefficients = [float(v) for v in subprocess.run([args.timer, "coefficients", str(CUTOFF)], capture_output=True, text=True, check=True).stdout.split()]
    b = np.array(coefficients[:3], np.float32)
    a = np.array([1.0, *coefficients[3:]], np.float32)
    hp = kezdsp.HighPass(cutoff=CUTOFF)
    block = noise(512)
    hp.process(block, RATE)
    audio = noise(60 * RATE)
    figures: dict[str, list[float]] = {k: [] for k in ("engine_block", "ours_block", "engine_long", "ours_long", "scipy_long")}
    for _ in range(r):
        figures["engine_block"].append(timer(args.timer, "block", str(CUTOFF), "1"))
        figures["ours_block"].append(per_call_ns(hp, block))
        figures["engine_long"].append(timer(args.timer, "long", str(CUTOFF), "1"))
        figures["ours_long"].append(once_ms(lambda: hp(audio, RATE)))
        figures["scipy_long"].append(once_ms(lambda: lfilter(b, a, audio, axis=1)))
    engine_block, ours_block, engine_long, ours_long, scipy_long = (min(v) for v in figures.values())
    thread_rounds = max(r, 9)
    ratio, one, four = threads_ratio(thread_rounds)
    c_ratio = 4 * timer(args.timer, "job", str(CUTOFF), "1", str(thread_rounds)) / timer(args.timer, "job", str(CUTOFF), "4", str(thread_rounds))

    def met(ok: bool) -> str:
        return "met" if ok else "**missed**"

    overhead = (ours_block - engine_block) / 1000
    print(
        f"Measured {time.strftime('%Y-%m-%d')} on {os.cpu_count()} processors (load average {os.getloadavg()[0]:.1f}); "
        f"kezdsp {kezdsp.__version__}, NumPy {np.__version__}; each figure the best of {r} rounds (the threads' of "
        f"{thread_rounds}), the engine's and kezdsp's taken in turn.\n"
    )
    print("| what | kezdsp | engine (C) | | target | |")
    print("|---|---:|---:|---:|---|---|")
    print(f"| 512-frame stereo block, high-pass, per call | {ours_block / 1000:.2f} µs | {engine_block / 1000:.2f} µs | +{overhead:.2f} µs | at most +2 µs | {met(overhead <= 2)} |")
    print(f"| 60 s of 48 kHz stereo, high-pass, one call | {ours_long:.1f} ms | {engine_long:.1f} ms | {ours_long / engine_long:.3f}x | within 1.1x | {met(ours_long / engine_long <= 1.1)} |")
    print(f"| the same, scipy.signal.lfilter on the same biquad | {scipy_long:.1f} ms | | lfilter / kezdsp {scipy_long / ours_long:.2f} | | |")
    print(
        f"| 4 threads, 4 chains (high-pass, chorus), 60 s of stereo each in 4096-frame blocks | {four:.1f} ms "
        f"| one thread: {one:.1f} ms | {ratio:.2f}x one's throughput | at least 3.6x | {met(ratio >= 3.6)} |"
    )
    print(f"| the same jobs in C, on the engine's own threads: 4 against 1 | | | {c_ratio:.2f}x | | |")
    with tempfile.TemporaryDirectory() as folder:
        rows = files_rows(args.kezfx, r, args.processes, pathlib.Path(folder))
    print("\nFiles (each figure the best of the rounds; a whole kezfx process against one Python call, its import made):\n")
    print("| what | kezdsp | kezfx | kezdsp / kezfx |")
    print("|---|---:|---:|---:|")
    for row in rows:
        print(row)


if __name__ == "__main__":
    main()
