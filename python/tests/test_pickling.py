"""Pickling and copying: effects and chains carry their settings and running
state, so that a pickled, processed and unpickled chain goes on bit for bit,
in this process and in a fresh one; a damaged state is refused."""

from __future__ import annotations

import copy
import pickle
import subprocess
import sys

import numpy as np
import pytest

import kezdsp
from conftest import RATE, STAGES, noise32, second_setting


@pytest.mark.parametrize("info", STAGES, ids=lambda i: i.short_name)
@pytest.mark.parametrize("channels", [1, 2])
def test_every_effect_goes_on_from_its_pickle(info, channels):
    audio = noise32(6000, channels, seed=5)
    if channels == 1:
        audio = audio[0]
    effect = getattr(kezdsp, info.class_name)(**second_setting(info))
    effect.process(audio[..., :2501], RATE)
    for made in (pickle.loads(pickle.dumps(effect)), copy.deepcopy(effect), copy.copy(effect)):
        assert type(made) is type(effect) and made.parameters == effect.parameters and made is not effect
        assert made.sample_rate == RATE and made.layout == effect.layout
        np.testing.assert_array_equal(made.process(audio[..., 2501:], RATE), effect.process(audio[..., 2501:], RATE))
        effect.reset()
        effect.process(audio[..., :2501], RATE)


def test_a_chain_goes_on_from_its_pickle_in_a_fresh_process():
    audio = noise32(8000, 2, seed=6)
    chain = kezdsp.Chain(getattr(kezdsp, i.class_name)(**second_setting(i)) for i in STAGES)
    chain.process(audio[:, :3000], RATE)
    saved = pickle.dumps(chain)
    expected = chain.process(audio[:, 3000:], RATE)
    program = (
        "import pickle, sys, numpy as np\n"
        "chain, rest = pickle.loads(sys.stdin.buffer.read())\n"
        "sys.stdout.buffer.write(chain.process(rest, 44100).tobytes())\n"
    )
    done = subprocess.run(
        [sys.executable, "-c", program], input=pickle.dumps((pickle.loads(saved), audio[:, 3000:])), capture_output=True, timeout=60
    )
    assert done.returncode == 0, done.stderr.decode()
    np.testing.assert_array_equal(np.frombuffer(done.stdout, np.float32).reshape(expected.shape), expected)


def test_a_pickled_chain_keeps_its_shared_effects_shared():
    ch = kezdsp.Chorus(depth=33)
    both = pickle.loads(pickle.dumps([kezdsp.Chain([ch, kezdsp.HighPass()]), kezdsp.Chain([ch])]))
    assert both[0][0] is both[1][0] and both[0][0].depth == 33.0
    deep = copy.deepcopy(kezdsp.Chain([ch, ch]))
    assert deep[0] is deep[1] and deep[0] is not ch
    shallow = copy.copy(kezdsp.Chain([ch]))
    assert shallow[0] is ch  # a shallow copy of a chain holds the same effects


def test_a_fresh_effect_and_its_settings_at_another_rate_survive_a_pickle():
    hp = kezdsp.HighPass(cutoff=30000)  # 23999 at 48 kHz, where a fresh effect is
    again = pickle.loads(pickle.dumps(hp))
    assert again.cutoff == 23999.0
    again(np.zeros(10, np.float32), 96000)
    assert again.cutoff == 30000.0  # the value given travelled, not the one kept


def test_a_damaged_state_is_refused():
    effect = kezdsp.StereoDelay()
    effect.process(noise32(500, 2), RATE)
    function, (name, layout, state, running) = effect.__reduce_ex__(4)
    damaged = bytearray(state)
    damaged[len(damaged) // 2] ^= 1
    with pytest.raises(ValueError, match="check sum"):
        function(name, layout, bytes(damaged), running)
    with pytest.raises(ValueError, match="not of one chorus"):
        function("Chorus", 3, state, running)
    with pytest.raises(ValueError, match="no effect 'Reverb'"):
        function("Reverb", 0, state, running)
