"""Streaming: a signal in blocks of any size gives the values it gives whole,
each effect going on from where its last block ended; reset() and
reset=True start afresh; a stream of one rate and channels refuses a block
of others."""

from __future__ import annotations

import numpy as np
import pytest

import kezdsp
from conftest import RATE, STAGES, noise32, second_setting


def every_effect_chain() -> kezdsp.Chain:
    return kezdsp.Chain(getattr(kezdsp, i.class_name)(**second_setting(i)) for i in STAGES)


def in_blocks(chain, audio, sizes):
    out, at, k = [], 0, 0
    while at < audio.shape[-1]:
        n = min(sizes[min(k, len(sizes) - 1)], audio.shape[-1] - at)
        out.append(chain.process(audio[..., at : at + n], RATE))
        at, k = at + n, k + 1
    return np.concatenate(out, axis=-1)


RANDOM = list(np.random.default_rng(4).integers(1, 1500, 40))


@pytest.mark.parametrize("channels", [1, 2])
@pytest.mark.parametrize("sizes", [[1], [7], [512], [4096], RANDOM], ids=["1", "7", "512", "4096", "random"])
def test_blocks_of_any_size_give_the_whole(channels, sizes):
    audio = noise32(9000 if sizes != [1] else 2500, channels, seed=channels)
    if channels == 1:
        audio = audio[0]
    whole = every_effect_chain()(audio, RATE)
    np.testing.assert_array_equal(in_blocks(every_effect_chain(), audio, sizes).view(np.uint32), whole.view(np.uint32))


def test_reset_starts_afresh():
    audio = noise32(3000, 2)
    chain = every_effect_chain()
    first = chain.process(audio, RATE)
    assert not np.array_equal(chain.process(audio, RATE), first)  # the state went on
    chain.reset()
    np.testing.assert_array_equal(chain.process(audio, RATE), first)
    chain.process(audio, RATE)
    np.testing.assert_array_equal(chain.process(audio, RATE, reset=True), first)
    np.testing.assert_array_equal(chain(audio, RATE), first)  # a call runs from a fresh state
    effect = kezdsp.MonoDelay(time=10)
    alone = effect.process(audio, RATE)
    effect.process(audio, RATE)
    effect.reset()
    np.testing.assert_array_equal(effect.process(audio, RATE), alone)


def test_a_setting_changed_between_blocks_applies_from_the_next_block():
    audio = noise32(4000, 2)
    hp = kezdsp.HighPass(cutoff=200)
    chain = kezdsp.Chain([hp, kezdsp.Chorus()])
    a = chain.process(audio[:, :2000], RATE)
    hp.cutoff = 3000
    b = chain.process(audio[:, 2000:], RATE)
    # The same as one engine stream with the call between the blocks.
    hp2, ch2 = kezdsp.HighPass(cutoff=200), kezdsp.Chorus()
    a2 = ch2.process(hp2.process(audio[:, :2000], RATE), RATE)
    hp2.cutoff = 3000
    b2 = ch2.process(hp2.process(audio[:, 2000:], RATE), RATE)
    np.testing.assert_array_equal(np.concatenate([a, b], 1), np.concatenate([a2, b2], 1))


def test_a_stream_refuses_a_block_of_another_rate_or_channels():
    chain = kezdsp.Chain([kezdsp.Chorus()])
    chain.process(noise32(100, 2), 48000)
    with pytest.raises(ValueError, match=r"chorus is in the middle of a stereo stream at 48000 Hz; this block is mono at 48000 Hz"):
        chain.process(noise32(100, 1)[0], 48000)
    with pytest.raises(ValueError, match="at 44100 Hz"):
        chain.process(noise32(100, 2), 44100)
    chain.process(noise32(100, 1)[0], 44100, reset=True)  # afresh: any rate and channels
    chain.reset()
    chain.process(noise32(100, 2), 96000)


def test_a_chain_is_a_list_of_its_effects():
    hp, ch, dl = kezdsp.HighPass(), kezdsp.Chorus(), kezdsp.MonoDelay()
    chain = kezdsp.Chain([hp])
    chain.append(ch)
    chain += [dl]
    assert list(chain) == [hp, ch, dl] and len(chain) == 3 and chain[1] is ch and ch in chain
    assert isinstance(chain[1:], kezdsp.Chain) and list(chain[1:]) == [ch, dl]
    del chain[0]
    chain.insert(0, hp)
    chain[2] = kezdsp.Flange()
    assert [type(e).__name__ for e in chain] == ["HighPass", "Chorus", "Flange"]
    assert chain.pop() is not dl and chain.index(ch) == 1
    with pytest.raises(TypeError, match="holds effects"):
        chain.append("chorus")
    assert repr(kezdsp.Chain([kezdsp.HighPass(cutoff=80)])) == "Chain([HighPass(cutoff=80.0)])"
    # The effects are the chain's own: a chain of none passes its input, as floats.
    x = noise32(50, 2)
    np.testing.assert_array_equal(kezdsp.Chain()(x, RATE), x)
    # One effect twice in a chain keeps one state, and runs twice.
    twice = kezdsp.Chain([ch, ch])(x, RATE)
    c2 = kezdsp.Chorus()
    np.testing.assert_array_equal(twice, c2.process(c2.process(x, RATE), RATE))
