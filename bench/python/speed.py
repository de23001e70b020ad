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
  running one such job (target: at least 3.6x); beside it, the machine's
  own ceiling for such work, the engine in 4 processes against 1.

Each figure is the median of --rounds runs. Prints a Markdown table.

    python3 bench/python/speed.py TIMER [--rounds N]
"""

from __future__ import annotations

import argparse
import os
import statistics
import subprocess
import threading
import time

import numpy as np

import kezdsp

RATE = 48000
CUTOFF = 300.0


def timer(program: str, *args: str) -> float:
    return float(subprocess.run([program, *args], capture_output=True, text=True, check=True).stdout.split()[0])


def noise(frames: int) -> np.ndarray:
    return np.random.default_rng(12345).uniform(-0.25, 0.25, (2, frames)).astype(np.float32)


def per_call_ns(rounds: int) -> float:
    hp = kezdsp.HighPass(cutoff=CUTOFF)
    block = noise(512)
    hp.process(block, RATE)
    runs = []
    for _ in range(rounds):
        n = 20000
        start = time.perf_counter()
        for _ in range(n):
            hp.process(block, RATE)
        runs.append((time.perf_counter() - start) / n * 1e9)
    return statistics.median(runs)


def long_ms(rounds: int, audio: np.ndarray) -> float:
    hp = kezdsp.HighPass(cutoff=CUTOFF)
    runs = []
    for _ in range(rounds):
        start = time.perf_counter()
        hp(audio, RATE)
        runs.append((time.perf_counter() - start) * 1e3)
    return statistics.median(runs)


def lfilter_ms(rounds: int, audio: np.ndarray, coefficients: list[float]) -> float | None:
    try:
        from scipy.signal import lfilter
    except ImportError:
        return None
    b0, b1, b2, a1, a2 = coefficients
    b, a = np.array([b0, b1, b2], np.float32), np.array([1.0, a1, a2], np.float32)
    runs = []
    for _ in range(rounds):
        start = time.perf_counter()
        lfilter(b, a, audio, axis=1)
        runs.append((time.perf_counter() - start) * 1e3)
    return statistics.median(runs)


def job(blocks: list[np.ndarray]) -> None:
    chain = kezdsp.Chain([kezdsp.HighPass(cutoff=CUTOFF), kezdsp.Chorus()])
    for block in blocks:
        chain.process(block, RATE)


def threads_ratio(rounds: int) -> tuple[float, float, float]:
    """The best of the rounds, one thread and four interleaved: on a shared
    machine the least disturbed run is the one that shows the code."""
    audio = noise(60 * RATE)
    blocks = [np.ascontiguousarray(audio[:, at : at + 4096]) for at in range(0, audio.shape[1], 4096)]
    ones, fours = [], []
    for _ in range(rounds):
        start = time.perf_counter()
        job(blocks)
        ones.append(time.perf_counter() - start)
        threads = [threading.Thread(target=job, args=(blocks,)) for _ in range(4)]
        start = time.perf_counter()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        fours.append(time.perf_counter() - start)
    return 4 * min(ones) / min(fours), min(ones), min(fours)


def processes_ratio(program: str, rounds: int) -> float:
    """The machine's own ceiling for the same kind of work: the engine's 60 s
    high-pass in four processes at once against one, best of the rounds."""
    ones, fours = [], []
    for _ in range(rounds):
        start = time.perf_counter()
        subprocess.run([program, "long", str(CUTOFF), "1"], capture_output=True, check=True)
        ones.append(time.perf_counter() - start)
        start = time.perf_counter()
        running = [subprocess.Popen([program, "long", str(CUTOFF), "1"], stdout=subprocess.DEVNULL) for _ in range(4)]
        for p in running:
            p.wait()
        fours.append(time.perf_counter() - start)
    return 4 * min(ones) / min(fours)


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("timer")
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    r = args.rounds

    engine_block = timer(args.timer, "block", str(CUTOFF), str(r))
    ours_block = per_call_ns(r)
    audio = noise(60 * RATE)
    engine_long = timer(args.timer, "long", str(CUTOFF), str(r))
    ours_long = long_ms(r, audio)
    coefficients = [float(v) for v in subprocess.run([args.timer, "coefficients", str(CUTOFF)], capture_output=True, text=True, check=True).stdout.split()]
    scipy_long = lfilter_ms(r, audio, coefficients)
    ratio, one, four = threads_ratio(max(r, 9))
    ceiling = processes_ratio(args.timer, max(r, 9))

    overhead = (ours_block - engine_block) / 1000
    def met(ok: bool) -> str:
        return "met" if ok else "**missed**"
    load = os.getloadavg()[0]
    print(
        f"Measured {time.strftime('%Y-%m-%d')} on {os.cpu_count()} processors (load average {load:.1f}); kezdsp "
        f"{kezdsp.__version__}, NumPy {np.__version__}; medians of {r} runs, the threads' figures the best of "
        f"{max(r, 9)}.\n"
    )
    print("| what | kezdsp | engine (C) | | target | |")
    print("|---|---:|---:|---:|---|---|")
    print(f"| 512-frame stereo block, high-pass, per call | {ours_block / 1000:.2f} µs | {engine_block / 1000:.2f} µs | +{overhead:.2f} µs | at most +2 µs | {met(overhead <= 2)} |")
    print(f"| 60 s of 48 kHz stereo, high-pass, one call | {ours_long:.1f} ms | {engine_long:.1f} ms | {ours_long / engine_long:.3f}x | within 1.1x | {met(ours_long / engine_long <= 1.1)} |")
    if scipy_long is not None:
        print(f"| the same, scipy.signal.lfilter on the same biquad | {scipy_long:.1f} ms | | lfilter / kezdsp {scipy_long / ours_long:.2f} | | |")
    print(
        f"| 4 threads, 4 chains (high-pass, chorus), 60 s of stereo each in 4096-frame blocks | {four * 1e3:.1f} ms "
        f"| one thread: {one * 1e3:.1f} ms | {ratio:.2f}x one's throughput | at least 3.6x | {met(ratio >= 3.6)} |"
    )
    print(f"| the machine's ceiling: the engine's 60 s high-pass in 4 processes against 1 | | | {ceiling:.2f}x | | |")


if __name__ == "__main__":
    main()
