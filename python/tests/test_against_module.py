"""Every effect's output against the module's own, through the reference
host (kezfx apply --host, as it plays a 16-bit voice: a float file out, the same
length as the input), and chains against the engine's own chain on a file
(kez_engine_apply): value for value, bit for bit."""

from __future__ import annotations

import numpy as np
import pytest

import kezdsp
from conftest import RATE, STAGES, noise16, noise32, read_wav_float, run, second_setting, settings_words, write_wav16, write_wav_float

CASES = [(info, channels, defaults) for info in STAGES for channels in (1, 2) for defaults in (True, False)]


@pytest.mark.parametrize(
    "info, channels, defaults",
    CASES,
    ids=[f"{i.short_name}-{'mono' if c == 1 else 'stereo'}-{'defaults' if d else 'second'}" for i, c, d in CASES],
)
def test_every_effect_gives_the_modules_values(info, channels, defaults, kezfx, tmp_path):
    """On 16-bit input (int16, as the module's voices are), in the layout the
    module runs a voice of those channels in (a stereo voice: the effect's
    own stereo form), at the defaults and at a second setting; and in host
    mode, through the reference host itself, in the default layout (host
    mode plays the module's own form)."""
    audio = noise16(6000, channels, seed=channels)
    settings = {} if defaults else second_setting(info)
    write_wav16(tmp_path / "in.wav", audio, RATE)
    run([kezfx, "apply", "--host", "--tail", "0", "-e", "float", str(tmp_path / "in.wav"), str(tmp_path / "out.wav"), info.short_name, *settings_words(settings)])
    expected = read_wav_float(tmp_path / "out.wav")
    options = {"layout": "stereo"} if info.left_fed else {}
    effect = getattr(kezdsp, info.class_name)(**settings, **options)
    got = effect(audio if channels == 2 else audio[0], RATE)
    assert got.shape == (audio.shape if channels == 2 else audio.shape[1:])
    np.testing.assert_array_equal(got.reshape(expected.shape).view(np.uint32), expected.view(np.uint32))
    hosted = getattr(kezdsp, info.class_name)(**settings)(audio if channels == 2 else audio[0], RATE, mode="host")
    np.testing.assert_array_equal(hosted.reshape(expected.shape).view(np.uint32), expected.view(np.uint32))


@pytest.mark.parametrize("info", [i for i in STAGES if i.left_fed], ids=lambda i: i.short_name)
def test_dual_is_the_mono_effect_on_each_channel(info, kezfx, tmp_path):
    """The default layout of the effects whose own stereo form takes the left
    channel alone keeps a stereo signal stereo: each channel is the module's
    mono voice of it."""
    audio = noise16(6000, 2, seed=3)
    got = getattr(kezdsp, info.class_name)(**second_setting(info))(audio, RATE)
    for c in range(2):
        write_wav16(tmp_path / "in.wav", audio[c : c + 1], RATE)
        run([kezfx, "apply", "--host", "--tail", "0", "-e", "float", str(tmp_path / "in.wav"), str(tmp_path / "out.wav"), info.short_name, *settings_words(second_setting(info))])
        np.testing.assert_array_equal(got[c].view(np.uint32), read_wav_float(tmp_path / "out.wav")[0].view(np.uint32))
    assert not np.array_equal(got[0], got[1])


@pytest.mark.parametrize("channels", [1, 2])
def test_a_chain_gives_the_engines_chain(channels, engine_apply, tmp_path):
    """A chain of every effect (float input, off the 16-bit grid) gives what
    the engine's own chain of the same stages gives on the file: between two
    effects, the values are floats either way."""
    audio = noise32(5000, channels, seed=9)
    chain = kezdsp.Chain(getattr(kezdsp, i.class_name)(**second_setting(i)) for i in STAGES)
    got = chain(audio, RATE)
    write_wav_float(tmp_path / "in.wav", audio, RATE)
    words = []
    for i in STAGES:
        words += [i.short_name, *settings_words(second_setting(i))]
    run([engine_apply, str(tmp_path / "in.wav"), str(tmp_path / "out.wav"), *words])
    np.testing.assert_array_equal(got.view(np.uint32), read_wav_float(tmp_path / "out.wav").view(np.uint32))
