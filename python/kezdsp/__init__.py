"""kezdsp: the module's effects on NumPy audio, bit for bit.

One class per effect, made from the engine's own parameter tables when the
package is imported (``kezdsp.HighPass(cutoff=300)``, ``kezdsp.Chorus(depth=20)``),
and ``kezdsp.Chain`` of them. Calling an effect or a chain on audio,
``chain(audio, sample_rate)``, runs it from a fresh state and returns a new
float32 array; ``chain.process(block, sample_rate)`` runs a stream block by
block, each effect going on from where its last block ended, so that a signal
in blocks of any size gives the values it gives whole. Audio is a NumPy array
of shape (channels, frames), one or two channels, or (frames,) for mono:
float32 as it is, float64 rounded once to float32, int16 scaled by 2^-15; a
float 1.0 is the module's full scale, and values up to 32 pass unclipped.

``mode="host"`` plays a whole signal through the module itself, loaded by the
reference host, as ``kezfx apply --host`` does; ``tail=`` lengthens a whole
call by kezfx's tail (seconds, or "auto"). ``kezdsp.apply_file`` runs a file
through a chain as ``kezfx apply`` does, byte for byte, and ``kezdsp.open``
reads a file in float32 blocks; ``kezdsp.batch.apply_files`` runs many files
on this machine's processes or on a Dask cluster.

The engine runs with the GIL released: distinct effect and chain objects run
on distinct threads at once. Effects and chains pickle and copy with their
settings and running state: an unpickled chain goes on bit for bit, on this
machine or another.
"""

from __future__ import annotations

import collections.abc
from typing import Any

from . import _effects
from . import _kezdsp
from ._effects import EffectInfo, ParamInfo
from ._files import FileResult, Reader, apply_file, open

# Named where they are exported (for their reprs, pickles and type stubs).
EffectInfo.__module__ = ParamInfo.__module__ = FileResult.__module__ = Reader.__module__ = __name__
apply_file.__module__ = open.__module__ = __name__

_major, _minor, _patch = _kezdsp.engine_version // 10000, _kezdsp.engine_version // 100 % 100, _kezdsp.engine_version % 100
__version__ = f"{_major}.{_minor}.{_patch}"

_records = _kezdsp.catalogue()
_infos = _effects.infos_from(_records)


def effects(sample_rate: float = 48000.0) -> list[EffectInfo]:
    """Every effect with its parameters, as ``kezfx list --json`` lists them
    (the highest values at `sample_rate`), from the same tables; the
    interpolator too, which has no class (it reads a voice's source itself)."""
    return _effects.infos_from(_records, lambda effect, param: _kezdsp.upper_at(effect, param, sample_rate))


class Effect(_kezdsp.Effect):
    """An effect of the engine, with its settings and its running state: the
    base of every effect class (``kezdsp.HighPass``, ...). See a class's own
    docstring for its parameters."""

    __slots__ = ()
    info: EffectInfo

    def __init__(self, *args: Any, **kwargs: Any) -> None:
        raise TypeError("Effect is the base of the effect classes: make kezdsp.HighPass(...), kezdsp.Chorus(...), ...")

    def _open(self, index: int, layout_code: int) -> None:
        _kezdsp.Effect.__init__(self, index, layout_code)

    def _set_param(self, p: ParamInfo, value: Any) -> None:
        if isinstance(value, str):
            # As kezfx reads it: "1k", "1.5s", "30%".
            info = type(self).info
            try:
                value = _kezdsp.value_from_text(info.index, info.parameters.index(p), value)
            except ValueError as e:
                raise ValueError(f"{type(self).__name__}.{p.label}: bad value {value!r}: {e}") from None
        elif isinstance(value, bytes) or not hasattr(value, "__float__"):
            unit = f" of {p.unit}" if p.unit else ""
            raise TypeError(
                f"{type(self).__name__}.{p.label} takes a number{unit} or its text, not {type(value).__name__}"
            )
        self._set(p.token, float(value))

    def __setattr__(self, name: str, value: Any) -> None:
        if not hasattr(type(self), name):
            labels = [p.label for p in type(self).info.parameters]
            raise AttributeError(f"{type(self).__name__} has no parameter {name!r}{_effects.nearest_text(name, labels)}")
        object.__setattr__(self, name, value)

    @property
    def layout(self) -> str:
        """How a stereo signal runs through it: "dual" (one instance per
        channel) or "stereo" (the effect's own stereo form)."""
        return "stereo" if self._layout_code == _effects.LAYOUT_CODES["stereo"] or not self.info.left_fed else "dual"

    @property
    def parameters(self) -> dict[str, float]:
        """Each parameter's label and the value the effect keeps."""
        return {p.label: self._get(p.label) for p in self.info.parameters}

    def __repr__(self) -> str:
        args = [f"{label}={_effects.float32_text(v)}" for label, v in self.parameters.items()]
        if self.info.left_fed and self.layout != "dual":
            args.append(f"layout={self.layout!r}")
        return f"{type(self).__name__}({', '.join(args)})"

    def __reduce_ex__(self, protocol: Any) -> tuple:
        state, running = self._state()
        return (_restored_effect, (type(self).__name__, self._layout_code, state, running))


def _restored_effect(class_name: str, layout_code: int, state: bytes, running: bool) -> Effect:
    cls = _classes.get(class_name)
    if cls is None:
        raise ValueError(f"kezdsp {__version__} has no effect {class_name!r}")
    effect = cls.__new__(cls)
    effect._open(cls.info.index, layout_code)
    effect._restore(state, running)
    return effect


_classes: dict[str, type] = {}
for _info in _infos:
    if _info.class_name is not None:
        _classes[_info.class_name] = globals()[_info.class_name] = _effects.make_class(_info, Effect, __name__)


def effect(name: str, **settings: Any) -> Effect:
    """An effect by its short name ("mono-delay"), its provider's name
    ("Mono Delay Filter") or its class's name ("MonoDelay"), with settings as
    its class takes them: for chains chosen at run time."""
    for info in _infos:
        if info.class_name is not None and name in (info.short_name, info.name, info.class_name):
            return _classes[info.class_name](**settings)
    names = [i.short_name for i in _infos if i.class_name]
    near = _effects.difflib.get_close_matches(name, names, n=1, cutoff=0.5)
    hint = f": did you mean {near[0]!r}?" if near else ""
    raise ValueError(f"no effect is named {name!r}{hint} The effects: {', '.join(names)}.")


class Edit(_kezdsp.Effect):
    """An edit stage of the engine's chain, as kezfx's chain words have them:
    the base of ``Gain``, ``Norm``, ``Trim``, ``Pad``, ``Fade``, ``Channels``
    and ``Remix``. Each takes its input onto the mix grid and rounds each
    result to nearest, ties to even, as an effect does. Times are seconds at
    the rate of the audio, rounded to the nearest frame.

    A stage that changes the number of frames (``Trim``, ``Pad``) or of
    channels (``Channels``, ``Remix``) gives a result of its own shape: a
    call on a whole array returns the new shape, and ``process()`` returns
    each block's share of the stream (a pad's silence comes with the first
    block and with the block where the input ends). Where a stage needs to
    know where its input ends (a fade-out, a pad's end), ``length`` gives the
    input's frames from a fresh start; without it the first block is the
    whole input (as a call on a whole array is). A ``Norm`` without a
    ``peak`` finds the peak first, so it runs in a call on a whole array
    alone. Edits pickle and copy with their place in the stream."""

    __slots__ = ("_args",)
    _kind = -1

    def __init__(self, *args: Any, **kwargs: Any) -> None:
        raise TypeError("Edit is the base of the edit stages: make kezdsp.Gain(...), kezdsp.Fade(...), ...")

    def _make(self, args: tuple, *, db: float = 0.0, first: float = 0.0, second: float = 0.0, shape: int = 0,
              channels: int = 2, sources: tuple[int, int] = (0, 1), peak: float = 0.0, length: int | None = None) -> None:
        frames = -1 if length is None else _frames(length)
        _kezdsp.Effect.__init__(self, self._kind, float(db), _seconds(first), _seconds(second), shape, channels, sources[0], sources[1], float(peak), frames)
        self._args = args

    def __repr__(self) -> str:
        return f"{type(self).__name__}({', '.join(map(repr, self._args))})"

    def __reduce_ex__(self, protocol: Any) -> tuple:
        state, running = self._state()
        return (_restored_edit, (type(self).__name__, self._args, state, running))


def _seconds(value: Any) -> float:
    if isinstance(value, (str, bytes)) or not hasattr(value, "__float__"):
        raise TypeError(f"a time is a number of seconds, not {type(value).__name__}")
    return float(value)


def _frames(value: Any) -> int:
    if isinstance(value, bool) or not isinstance(value, int) or value < 0:
        raise ValueError(f"length is a number of frames, not {value!r}")
    return value


def _restored_edit(class_name: str, args: tuple, state: bytes, running: bool) -> Edit:
    cls = _edits.get(class_name)
    if cls is None:
        raise ValueError(f"kezdsp {__version__} has no edit stage {class_name!r}")
    edit = cls(*args)
    edit._restore(state, running)
    return edit


class Gain(Edit):
    """The level changed by `db` decibels: each value times pow(10, db / 20)
    (correctly rounded), as kezfx's ``gain DB``; from -120 to 60 dB."""

    __slots__ = ()
    _kind = 0

    def __init__(self, db: float = 0.0) -> None:
        self._make((float(db),), db=db)

    @property
    def db(self) -> float:
        """The gain in dB."""
        return self._args[0]


class Norm(Edit):
    """The level that puts the peak of the stage's input at `db` dBFS
    (default -0.1), as kezfx's ``norm [DB]``: each value times pow(10, db /
    20) / peak. Without `peak` (full scale 1) the stage finds it over its
    whole input first, so that a chain with it runs on a whole array alone
    (``chain(audio, rate)``: the stages up to the norm run twice); with
    `peak` it streams as a gain does."""

    __slots__ = ()
    _kind = 1

    def __init__(self, db: float = -0.1, peak: float | None = None) -> None:
        if peak is not None and not float(peak) > 0:
            raise ValueError(f"peak is the input's largest magnitude, above 0, not {peak!r}")
        self._make((float(db), None if peak is None else float(peak)), db=db, peak=0.0 if peak is None else peak)

    @property
    def db(self) -> float:
        """The peak's level in dBFS."""
        return self._args[0]

    @property
    def peak(self) -> float | None:
        """The input's peak as given (full scale 1), or None: found in a first pass."""
        return self._args[1]


class Trim(Edit):
    """The input from `start` seconds on, `length` seconds of it (None: all
    the rest), as kezfx's ``trim START [LENGTH]``."""

    __slots__ = ()
    _kind = 2

    def __init__(self, start: float = 0.0, length: float | None = None) -> None:
        self._make((_seconds(start), None if length is None else _seconds(length)), first=start, second=-1.0 if length is None else length)

    @property
    def start(self) -> float:
        """Where the kept part begins, in seconds."""
        return self._args[0]

    @property
    def length(self) -> float | None:
        """How long the kept part lasts, in seconds, or None: to the end."""
        return self._args[1]


class Pad(Edit):
    """`start` seconds of silence before the input and `end` after it, as
    kezfx's ``pad START [END]``. The end comes after `length` frames of input
    from a fresh start, or, when `length` is None, after the first block (the
    whole audio of a call)."""

    __slots__ = ()
    _kind = 3

    def __init__(self, start: float = 0.0, end: float = 0.0, length: int | None = None) -> None:
        self._make((_seconds(start), _seconds(end), length), first=start, second=end, length=length)

    @property
    def start(self) -> float:
        """The silence before, in seconds."""
        return self._args[0]

    @property
    def end(self) -> float:
        """The silence after, in seconds."""
        return self._args[1]


_FADE_SHAPES = {"linear": 0, "quarter-sine": 1, "half-sine": 2, "logarithmic": 3, "parabola": 4}


class Fade(Edit):
    """A fade-in over the first `fade_in` seconds and a fade-out over the last
    `fade_out`, as kezfx's ``fade [t|q|h|l|p] IN [OUT]``: shape "linear",
    "quarter-sine", "half-sine", "logarithmic" or "parabola". The fade-out
    ends `length` frames after a fresh start, or, when `length` is None, at
    the end of the first block (the whole audio of a call)."""

    __slots__ = ()
    _kind = 4

    def __init__(self, fade_in: float = 0.0, fade_out: float = 0.0, shape: str = "linear", length: int | None = None) -> None:
        if shape not in _FADE_SHAPES:
            raise ValueError(f"shape must be one of {', '.join(map(repr, _FADE_SHAPES))}, not {shape!r}")
        self._make((_seconds(fade_in), _seconds(fade_out), shape, length), first=fade_in, second=fade_out, shape=_FADE_SHAPES[shape], length=length)

    @property
    def fade_in(self) -> float:
        """The fade-in's length in seconds."""
        return self._args[0]

    @property
    def fade_out(self) -> float:
        """The fade-out's length in seconds."""
        return self._args[1]

    @property
    def shape(self) -> str:
        """The curve of both fades."""
        return self._args[2]

    def __repr__(self) -> str:
        fade_in, fade_out, shape, length = self._args
        return f"Fade({fade_in!r}, {fade_out!r}, shape={shape!r}, length={length!r})"


# A remix's sources: an input channel, 1 or 2, or their mean.
_LEFT, _RIGHT, _MEAN = 0, 1, 2


def _source(output: Any) -> int:
    if output in ((1, 2), (2, 1), [1, 2], [2, 1], "1,2", "2,1"):
        return _MEAN
    if isinstance(output, int) and not isinstance(output, bool) and output in (1, 2):
        return _LEFT if output == 1 else _RIGHT
    raise ValueError(f"a remix's output channel is 1, 2 or (1, 2) (their mean), not {output!r}")


class Remix(Edit):
    """One or two output channels, each an input channel (1 or 2) or their
    mean ((1, 2): (L + R) / 2 rounded to nearest, ties to even), as kezfx's
    ``remix OUT [OUT]``: ``Remix((1, 2))`` for mono, ``Remix(2, 1)`` to swap,
    ``Remix(1, 1)`` for a mono input on both. On a mono input every source is
    its one channel."""

    __slots__ = ()
    _kind = 5

    def __init__(self, *outputs: Any) -> None:
        if len(outputs) not in (1, 2):
            raise ValueError(f"a remix gives one or two output channels, not {len(outputs)}")
        sources = [_source(o) for o in outputs]
        self._make(tuple(outputs), channels=len(sources), sources=(sources[0], sources[-1] if len(sources) == 2 else _RIGHT))

    @property
    def outputs(self) -> tuple:
        """What each output channel takes."""
        return self._args


class Channels(Remix):
    """`channels` output channels, as kezfx's ``channels 1|2``: 1, the mean of
    a stereo input's two (or a mono input as it is); 2, a mono input onto both
    (or a stereo input as it is)."""

    __slots__ = ()

    def __init__(self, channels: int) -> None:
        if channels not in (1, 2) or isinstance(channels, bool):
            raise ValueError(f"channels is 1 or 2, not {channels!r}")
        self._make((channels,), channels=channels, sources=(_MEAN if channels == 1 else _LEFT, _RIGHT))

    @property
    def channels(self) -> int:
        """The output's channels."""
        return self._args[0]


_edits: dict[str, type] = {cls.__name__: cls for cls in (Gain, Norm, Trim, Pad, Fade, Remix, Channels)}


class Chain(_kezdsp.ChainBase):
    """Effects run in turn, a list of them: ``Chain([HighPass(cutoff=80),
    Chorus()])``. Between two effects the values are floats, as in the
    engine's own chain. The effects are the chain's members, not copies: a
    setting changed on one applies to the chain, and an effect in two chains
    (or twice in one) keeps one running state."""

    def __init__(self, effects: collections.abc.Iterable[Effect] = ()) -> None:
        super().__init__()
        self._effects: list[Effect] = []
        self.extend(effects)

    @staticmethod
    def _checked(effect: Any) -> Effect:
        if not isinstance(effect, (Effect, Edit)):
            raise TypeError(f"a Chain holds effects (kezdsp.HighPass(...), ...) and edits (kezdsp.Gain(...), ...), not {type(effect).__name__}")
        return effect

    def _changed(self) -> None:
        self._set_effects(tuple(self._effects))

    def __len__(self) -> int:
        return len(self._effects)

    def __getitem__(self, index: int | slice) -> Any:
        if isinstance(index, slice):
            return Chain(self._effects[index])
        return self._effects[index]

    def __setitem__(self, index: int | slice, value: Any) -> None:
        if isinstance(index, slice):
            self._effects[index] = [self._checked(e) for e in value]
        else:
            self._effects[index] = self._checked(value)
        self._changed()

    def __delitem__(self, index: int | slice) -> None:
        del self._effects[index]
        self._changed()

    def insert(self, index: int, value: Effect) -> None:
        self._effects.insert(index, self._checked(value))
        self._changed()

    def __iter__(self) -> collections.abc.Iterator[Effect]:
        return iter(list(self._effects))

    def reset(self) -> None:
        """Starts every effect afresh: the next block runs from a fresh state."""
        for e in self._effects:
            e.reset()

    def __repr__(self) -> str:
        return f"Chain([{', '.join(repr(e) for e in self._effects)}])"

    def __reduce_ex__(self, protocol: Any) -> tuple:
        return (Chain, (list(self._effects),))


# The list methods of a mutable sequence, on the five above (a Chain's type
# is the engine's, so it cannot take MutableSequence's own as a base).
for _name in ("append", "extend", "pop", "remove", "clear", "reverse", "index", "count", "__contains__", "__reversed__", "__iadd__"):
    setattr(Chain, _name, getattr(collections.abc.MutableSequence, _name))
collections.abc.MutableSequence.register(Chain)

__all__ = [*_effects.EXPORTS, *_classes]
del _info, _name
