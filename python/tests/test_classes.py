"""The classes made from the engine's tables: their names, keyword arguments,
attributes (the module's clamp, snap and NaN rules, read back), docstrings and
reprs; the refusals of unknown names with the nearest one; the listing
against kezfx's (the module's own registration, through the reference host)."""

from __future__ import annotations

import inspect
import json
import subprocess

import numpy as np
import pytest

import kezdsp
from conftest import STAGES


def test_the_classes_are_the_tables_effects_named_by_the_rule():
    names = {i.class_name: i.short_name for i in STAGES}
    assert names == {
        "BandPass": "bandpass", "Chorus": "chorus", "Compressor": "compressor", "Flange": "flange",
        "HighPass": "highpass", "MonoDelay": "mono-delay", "StereoDelay": "stereo-delay",
        "ParametricEQ": "parametric-eq", "Phaser": "phaser", "ResonatorEQ": "resonator-eq",
        "RingModulator": "ring-modulator", "ShelvingEQ": "shelvingeq", "DolbySurround": "dolby-surround",
        "Autopan": "autopan",
    }  # fmt: skip
    for cls, short in names.items():
        assert cls.lower() == short.replace("-", "")
        assert issubclass(getattr(kezdsp, cls), kezdsp.Effect)
    assert [i.short_name for i in kezdsp.effects() if i.class_name is None] == ["lagrangian-interpolator"]
    assert set(kezdsp.__all__) >= set(names)


@pytest.mark.parametrize("info", STAGES, ids=lambda i: i.short_name)
def test_keywords_defaults_docstring_and_repr_come_from_the_table(info):
    cls = getattr(kezdsp, info.class_name)
    params = inspect.signature(cls).parameters
    expected = [p.label for p in info.parameters] + (["layout"] if info.left_fed else [])
    assert list(params) == expected
    assert all(np.float32(params[p.label].default) == np.float32(p.default) and params[p.label].kind is inspect.Parameter.KEYWORD_ONLY for p in info.parameters)
    effect = cls()
    doc = " ".join(cls.__doc__.split())  # as it reads, whatever the wrapping
    for p in info.parameters:
        assert getattr(effect, p.label) == np.float32(p.default)
        assert p.name in doc and p.name in getattr(cls, p.label).__doc__
        assert p.unit_text in doc
    if info.note:
        assert info.note in doc
    again = eval(repr(effect), vars(kezdsp))
    assert type(again) is cls and again.parameters == effect.parameters


def test_assignment_keeps_what_the_module_keeps_and_reads_it_back():
    chorus = kezdsp.Chorus(depth=20)
    chorus.depth = 5000
    assert chorus.depth == 1000.0  # clamped to its range
    chorus.depth = float("nan")
    assert chorus.depth == 1000.0  # a NaN keeps the value held
    chorus.mix = 0.3
    assert chorus.mix == float(np.float32(0.3))  # a 32-bit float
    chorus.mix = 1e300
    assert chorus.mix == 1.0  # beyond a float: infinity, clamped
    assert kezdsp.DolbySurround(fb_pan=0.99995).fb_pan == 1.0  # snapped at the rear
    assert repr(kezdsp.Chorus(mix=0.3, layout="stereo")) == (
        "Chorus(mix=0.3, depth=20.0, rate=11.0, feedback=0.0, delay=20.0, layout='stereo')"
    )


def test_a_bound_that_follows_the_rate_clamps_at_the_rate_the_effect_runs_at():
    hp = kezdsp.HighPass(cutoff=30000)
    assert hp.sample_rate == 48000.0 and hp.cutoff == 23999.0
    hp(np.zeros(100, np.float32), 96000)
    assert hp.sample_rate == 96000.0 and hp.cutoff == 30000.0  # the value given, kept at the new rate
    hp(np.zeros(100, np.float32), 44100)
    assert hp.cutoff == 22049.0


def test_settings_reach_the_effect_in_the_order_given():
    """The parametric equaliser derives its section from the last values: the
    settings are given one by one, as the keywords come."""
    a = kezdsp.ParametricEQ(center=1000, q=2, gain=0.5)
    b = kezdsp.ParametricEQ()
    b.center, b.q, b.gain = 1000, 2, 0.5
    x = np.sin(np.arange(2000) * 0.1).astype(np.float32) * 0.3
    np.testing.assert_array_equal(a(x, 48000), b(x, 48000))


def test_values_are_read_as_kezfx_reads_them():
    # The same text gives the same float as the command line's words.
    delay = kezdsp.MonoDelay(time="1.5s", feedback="50%")
    assert (delay.time, delay.feedback) == (1500.0, 0.5)
    delay.mix = "30%"
    assert delay.mix == np.float32(0.3)
    assert kezdsp.HighPass(cutoff="1.2k").cutoff == 1200.0
    assert kezdsp.ShelvingEQ(low_gain="-3dB").low_gain == -3.0
    with pytest.raises(ValueError, match="a plain number, without a unit"):
        kezdsp.ParametricEQ(gain="6dB")


def test_unknown_names_are_refused_with_the_nearest():
    with pytest.raises(TypeError, match=r"HighPass\(\) has no parameter 'cutof': did you mean 'cutoff'\?"):
        kezdsp.HighPass(cutof=300)
    chorus = kezdsp.Chorus()
    with pytest.raises(AttributeError, match=r"Chorus has no parameter 'detph': did you mean 'depth'\? Its parameters: mix, depth, rate, feedback, delay\."):
        chorus.detph = 5
    with pytest.raises(TypeError, match="no parameter 'layout'"):
        kezdsp.HighPass(layout="dual")
    with pytest.raises(ValueError, match='layout must be "dual" or "stereo"'):
        kezdsp.Chorus(layout="mono")
    with pytest.raises(TypeError, match="takes a number of ms or its text, not bytes"):
        kezdsp.Chorus(depth=b"20")
    with pytest.raises(ValueError, match=r"Chorus.depth: bad value '20x': a number in ms, or with ms or s"):
        kezdsp.Chorus(depth="20x")
    with pytest.raises(AttributeError):
        chorus.sample_rate = 44100  # read-only
    with pytest.raises(TypeError, match="base of the effect classes"):
        kezdsp.Effect()
    assert kezdsp.effect("mono-delay", time=300).time == 300.0
    assert type(kezdsp.effect("Mono Delay Filter")) is type(kezdsp.effect("MonoDelay")) is kezdsp.MonoDelay
    with pytest.raises(ValueError, match="did you mean 'chorus'"):
        kezdsp.effect("chorsu")


def test_the_layouts():
    assert kezdsp.Chorus().layout == "dual" and kezdsp.Chorus(layout="stereo").layout == "stereo"
    assert kezdsp.HighPass().layout == "stereo"
    x = np.zeros((2, 300), np.float32)
    x[0, 0] = 0.5
    dual = kezdsp.MonoDelay(time=1)(x, 1000)
    own = kezdsp.MonoDelay(time=1, layout="stereo")(x, 1000)
    assert not dual[1].any() and dual[0].any()  # the right channel is silent, and stays so
    np.testing.assert_array_equal(own[0], own[1])  # the left channel's result on both sides
    # A stereo-only effect leaves mono audio as it is.
    mono = np.linspace(-0.5, 0.5, 400, dtype=np.float32)
    np.testing.assert_array_equal(kezdsp.Autopan(rate=50)(mono, 48000), mono)


def test_effects_lists_what_kezfx_lists(kezfx):
    """The module's providers as kezfx reads them from the registration, and
    the engine's catalogue, are one set of tables."""
    listing = json.loads(subprocess.run([kezfx, "list", "--json"], capture_output=True, check=True, timeout=60).stdout)
    providers = {p["name"]: p for p in listing["providers"] if p["kind"] == "per-voice filter"}
    ours = {i.name: i for i in kezdsp.effects(listing["rate"])}
    assert set(providers) == set(ours)
    for name, p in providers.items():
        info = ours[name]
        assert (info.short_name, info.note) == (p["short_name"], p["note"])
        assert len(info.parameters) == len(p["parameters"])
        for mine, theirs in zip(info.parameters, p["parameters"]):
            assert (mine.name, mine.label, mine.token, mine.unit, mine.control) == (
                theirs["name"], theirs["label"], theirs["token"], theirs["unit"], theirs["control"]
            )  # fmt: skip
            for key, value in (("default", mine.default), ("lowest", mine.lowest), ("highest", mine.highest)):
                assert np.float32(theirs[key]) == np.float32(value), (name, mine.label, key)
