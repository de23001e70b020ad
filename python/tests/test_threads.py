"""Threads: distinct objects run at once (the engine runs without the GIL),
and give what one thread gives; calls into one object from several threads
take turns."""

from __future__ import annotations

import concurrent.futures
import threading

import numpy as np

import kezdsp
from conftest import RATE, STAGES, noise32, second_setting


def make_chain() -> kezdsp.Chain:
    return kezdsp.Chain(getattr(kezdsp, i.class_name)(**second_setting(i)) for i in STAGES)


def stream(chain: kezdsp.Chain, audio: np.ndarray) -> np.ndarray:
    return np.concatenate([chain.process(audio[:, at : at + 700], RATE) for at in range(0, audio.shape[1], 700)], axis=1)


def test_eight_threads_on_eight_chains_give_what_one_gives():
    inputs = [noise32(20000, 2, seed=s) for s in range(8)]
    alone = [stream(make_chain(), x) for x in inputs]
    chains = [make_chain() for _ in inputs]
    start = threading.Barrier(8)

    def work(k: int) -> np.ndarray:
        start.wait(timeout=30)
        return stream(chains[k], inputs[k])

    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        together = list(pool.map(work, range(8)))
    for a, b in zip(alone, together):
        np.testing.assert_array_equal(a.view(np.uint32), b.view(np.uint32))


def test_threads_sharing_one_effect_take_turns():
    """Blocks from four threads into one delay, and settings changed
    meanwhile: each call runs whole, so the state afterwards is that of some
    order of the same calls; here all calls are alike, so any order gives
    the result of running them one after another."""
    delay = kezdsp.StereoDelay(time_left=5, time_right=7)
    chain = kezdsp.Chain([delay, kezdsp.HighPass(cutoff=100)])
    block = noise32(300, 2)

    def work(_: int) -> None:
        for _ in range(50):
            chain.process(block, RATE)
            delay.feedback = 0.5

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        list(pool.map(work, range(4)))
    one = kezdsp.Chain([kezdsp.StereoDelay(time_left=5, time_right=7), kezdsp.HighPass(cutoff=100)])
    for _ in range(200):
        one.process(block, RATE)
    np.testing.assert_array_equal(chain.process(block, RATE), one.process(block, RATE))
