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

Each figure is the best of --rounds rounds (on a shared machine the least
disturbed run is the one that shows the code), the engine's and kezdsp's
taken in turn. Prints a Markdown table.

    python3 bench/python/speed.py TIMER [--rounds N]
"""

from __future__ import annotations

import argparse
import os
import subprocess
import threading
import time

import numpy as np
from scipy.signal import lfilter

import kezdsp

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


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("timer")
    parser.add_argument("--rounds", type=int, default=7)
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


if __name__ == "__main__":
    main()
