"""How the effect classes are made from the engine's catalogue: their names,
keyword arguments, attributes, docstrings and type stubs.

Plain Python that imports nothing of the extension, so that the build writes
the stubs (kezdsp/__init__.pyi, by python/write_stubs.py) with this same code
from the same tables as the classes that kezdsp makes when it is imported.
"""

from __future__ import annotations

import dataclasses
import difflib
import inspect
import re
import struct
import textwrap
import collections.abc
from typing import Any

# The layouts a stereo signal can take through an effect whose own stereo
# form takes the left channel alone, by the engine's codes.
LAYOUT_CODES = {"dual": 3, "stereo": 2}


def class_name(provider_name: str) -> str:
    """The class of an effect: its provider's name without " Filter", the
    words joined and each begun with a capital, the rest as the name writes
    it ("HighPass Filter": HighPass, "ShelvingEQ Filter": ShelvingEQ,
    "Dolby Surround Filter": DolbySurround, "Parametric EQ Filter":
    ParametricEQ, "Mono Delay Filter": MonoDelay). In lower case, a class's
    name is the effect's short name without its hyphens."""
    words = provider_name.removesuffix(" Filter")
    return "".join(w[:1].upper() + w[1:] for w in re.split(r"[^A-Za-z0-9]+", words) if w)


def float32_text(value: float) -> str:
    """The shortest decimal that reads back as the same 32-bit float, as a
    Python literal."""
    if value != value or value in (float("inf"), float("-inf")):
        return repr(value).replace("inf", "float('inf')").replace("nan", "float('nan')")
    bits = struct.pack("<f", value)
    for digits in range(1, 10):
        text = f"{value:.{digits}g}"
        if struct.pack("<f", float(text)) == bits:
            return repr(float(text))
    return repr(value)


@dataclasses.dataclass(frozen=True)
class ParamInfo:
    """A parameter, as `kezfx list --json` gives it: its registered name,
    its label (the keyword and attribute), the module's token, its default,
    lowest and highest values (the highest at the rate asked for), the unit's
    symbol and words, and its control ("range", or "switch": off at 0)."""

    name: str
    label: str
    token: int
    default: float
    lowest: float
    highest: float
    unit: str
    unit_text: str
    control: str
    # "fixed", or "half_rate" / "half_rate_less_one": a bound that follows the rate.
    upper_bound: str


@dataclasses.dataclass(frozen=True)
class EffectInfo:
    """An effect, as `kezfx list --json` gives it, with its class's name
    (None for the interpolator, which runs on a voice's source and is no
    stage) and the layouts it changes."""

    name: str
    short_name: str
    class_name: str | None
    note: str | None
    layouts: tuple[str, ...]
    parameters: tuple[ParamInfo, ...]
    index: int

    @property
    def left_fed(self) -> bool:
        """Whether its own stereo form takes the left channel alone (and a
        stereo signal takes the dual layout by default)."""
        return "dual" in self.layouts


def infos_from(records: collections.abc.Iterable[dict[str, Any]], highest_at: collections.abc.Callable[[int, int], float] | None = None) -> list[EffectInfo]:
    """The effects of the engine's catalogue records (its `catalogue()`, or
    the build's JSON of it); `highest_at(effect, param)` gives the highest
    values at a rate other than 48 kHz."""
    infos = []
    for r in records:
        params = tuple(
            ParamInfo(
                name=p["name"],
                label=p["symbol"],
                token=p["token"],
                default=p["default"],
                lowest=p["lower"],
                highest=p["upper_at_48000"] if highest_at is None else highest_at(r["index"], i),
                unit=p["unit"],
                unit_text=p["unit_words"],
                control=p["control"],
                upper_bound=p["upper_bound"],
            )
            for i, p in enumerate(r["parameters"])
        )
        layouts = tuple(r["layouts"])
        infos.append(
            EffectInfo(
                name=r["name"],
                short_name=r["short_name"],
                class_name=class_name(r["name"]) if layouts else None,
                note=r["note"],
                layouts=layouts,
                parameters=params,
                index=r["index"],
            )
        )
    return infos


# ---- the docstrings ----


def number_text(value: float) -> str:
    """A value for people: its shortest decimal, without a trailing ".0"."""
    text = float32_text(value)
    return text[:-2] if text.endswith(".0") else text


def param_doc(p: ParamInfo) -> str:
    """ "Highpass Cutoff" (Hz): from 20 to half the rate less 1 Hz (23999 at
    48 kHz); default 2000."""
    unit = f" ({p.unit_text})" if p.unit_text else ""
    if p.control == "switch":
        return f"{p.name}: a switch, off at 0, on otherwise; default {number_text(p.default)}."
    top = {
        "fixed": number_text(p.highest),
        "half_rate": f"half the rate ({number_text(p.highest)} at 48 kHz)",
        "half_rate_less_one": f"half the rate less 1 Hz ({number_text(p.highest)} at 48 kHz)",
    }[p.upper_bound]
    return f"{p.name}{unit}: from {number_text(p.lowest)} to {top}; default {number_text(p.default)}."


LAYOUT_DOC = (
    'How a stereo signal runs: "dual" (the default), one instance per channel, each channel through the '
    'mono effect; or "stereo", the effect\'s own stereo form, fed from the left channel alone, its result '
    "on both sides. Mono audio always runs the mono effect."
)


def _wrapped(text: str, indent: str = "") -> list[str]:
    return textwrap.wrap(text, width=96, initial_indent=indent, subsequent_indent=indent, break_on_hyphens=False)


def signature_text(info: EffectInfo) -> str:
    args = [f"{p.label}={float32_text(p.default)}" for p in info.parameters]
    if info.left_fed:
        args.append('layout="dual"')
    return f"{info.class_name}({', '.join(['*'] + args) if args else ''})"


def class_doc(info: EffectInfo) -> str:
    lines = [
        signature_text(info),
        "",
        f'The {info.name} ("{info.short_name}") on NumPy audio: call it, or give it blocks with process().',
    ]
    if "mono" not in info.layouts:
        lines.append("It changes stereo audio alone: mono audio passes unchanged, as the module leaves a mono voice.")
    if info.parameters or info.left_fed:
        lines += [
            "",
            "Parameters",
            "----------",
            "Keyword arguments, each also an attribute. A value is kept as a 32-bit float, clamped to its range",
            "(a bound that follows the rate, at the rate the effect runs at), and a NaN keeps the value held;",
            "the attribute reads back the value kept.",
            "",
        ]
        for p in info.parameters:
            lines += [f"{p.label} : float", *_wrapped(param_doc(p), "    ")]
        if info.left_fed:
            lines += ['layout : "dual" or "stereo"', *_wrapped(LAYOUT_DOC, "    ")]
    if info.note:
        lines += ["", "Note", "----", *_wrapped(info.note)]
    return "\n".join(lines)


# ---- the classes ----


def nearest_text(name: str, labels: collections.abc.Iterable[str]) -> str:
    labels = list(labels)
    near = difflib.get_close_matches(name, labels, n=1, cutoff=0.5)
    hint = f": did you mean {near[0]!r}?" if near else ""
    listed = ", ".join(labels) if labels else "none"
    return f"{hint} Its parameters: {listed}."


def make_class(info: EffectInfo, base: Any, module: str) -> type:
    """The class of one effect, on `base` (kezdsp.Effect)."""
    labels = {p.label: p for p in info.parameters}
    name = info.class_name
    assert name is not None, "the interpolator has no class"

    def __init__(self, **settings):
        layout = settings.pop("layout", "dual") if info.left_fed else "stereo"
        if layout not in LAYOUT_CODES:
            raise ValueError(f'{info.class_name} layout must be "dual" or "stereo", not {layout!r}')
        base._open(self, info.index, LAYOUT_CODES[layout] if info.left_fed else 0)
        for name, value in settings.items():
            p = labels.get(name)
            if p is None:
                raise TypeError(f"{info.class_name}() has no parameter {name!r}{nearest_text(name, labels)}")
            self._set_param(p, value)

    # A default as its shortest decimal, which gives the same 32-bit float.
    params = [
        inspect.Parameter(p.label, inspect.Parameter.KEYWORD_ONLY, default=float(float32_text(p.default)), annotation=float)
        for p in info.parameters
    ]
    if info.left_fed:
        params.append(inspect.Parameter("layout", inspect.Parameter.KEYWORD_ONLY, default="dual", annotation=str))
    setattr(__init__, "__signature__", inspect.Signature([inspect.Parameter("self", inspect.Parameter.POSITIONAL_ONLY)] + params))
    __init__.__qualname__ = f"{name}.__init__"

    namespace: dict[str, Any] = {
        "__slots__": (),
        "__doc__": class_doc(info),
        "__module__": module,
        "__init__": __init__,
        "info": info,
    }
    for p in info.parameters:
        namespace[p.label] = property(
            (lambda p: lambda self: self._get(p.label))(p),
            (lambda p: lambda self, value: self._set_param(p, value))(p),
            doc=param_doc(p),
        )
    cls = type(name, (base,), namespace)
    cls.__qualname__ = name
    return cls


# ---- the type stubs ----

STUB_HEAD = '''\
# The type stubs of kezdsp, written by the build from the engine's catalogue
# (python/write_stubs.py, with kezdsp/_effects.py): the classes below are the
# ones kezdsp makes when it is imported.
import os
from collections.abc import Iterable, Iterator, MutableSequence
from dataclasses import dataclass
from typing import ClassVar, Literal, SupportsFloat, overload

import numpy as np
import numpy.typing as npt

__version__: str

_Audio = npt.NDArray[np.float32] | npt.NDArray[np.float64] | npt.NDArray[np.int16]
_Mode = Literal["studio", "host"]
_Tail = float | Literal["auto"] | None
_Path = str | os.PathLike[str]

@dataclass(frozen=True)
class ParamInfo:
    name: str
    label: str
    token: int
    default: float
    lowest: float
    highest: float
    unit: str
    unit_text: str
    control: str
    upper_bound: str

@dataclass(frozen=True)
class EffectInfo:
    name: str
    short_name: str
    class_name: str | None
    note: str | None
    layouts: tuple[str, ...]
    parameters: tuple[ParamInfo, ...]
    index: int
    @property
    def left_fed(self) -> bool: ...

def effects(sample_rate: float = ...) -> list[EffectInfo]: ...
def effect(name: str, **settings: float | str) -> Effect: ...

@dataclass(frozen=True)
class FileResult:
    frames: int
    clipped: int
    warnings: tuple[str, ...]

def apply_file(
    src: _Path,
    dst: _Path,
    chain: Chain | Effect | Iterable[Effect],
    *,
    mode: _Mode = ...,
    rate: float | None = ...,
    channels: int | None = ...,
    type: str | None = ...,
    encoding: str | int | None = ...,
    quality: float | None = ...,
    gain_db: float = ...,
    normalize: bool = ...,
    tail: _Tail = ...,
    dither: bool = ...,
    seed: int = ...,
    allow_short: bool = ...,
    host_resampler: bool = ...,
    period_frames: int = ...,
) -> FileResult: ...

class Reader:
    path: str
    block_frames: int
    def __init__(self, path: _Path, block_frames: int = ...) -> None: ...
    @property
    def sample_rate(self) -> float: ...
    @property
    def channels(self) -> int: ...
    @property
    def frames(self) -> int | None: ...
    @property
    def closed(self) -> bool: ...
    def read(self, frames: int | None = ...) -> npt.NDArray[np.float32]: ...
    def __iter__(self) -> Iterator[npt.NDArray[np.float32]]: ...
    def close(self) -> None: ...
    def __enter__(self) -> Reader: ...
    def __exit__(self, *exc: object) -> None: ...

def open(path: _Path, block_frames: int = ...) -> Reader: ...

class Effect:
    info: ClassVar[EffectInfo]
    def __init__(self, *args: object, **kwargs: object) -> None: ...
    @property
    def sample_rate(self) -> float: ...
    @property
    def layout(self) -> Literal["stereo", "dual"]: ...
    @property
    def parameters(self) -> dict[str, float]: ...
    def process(self, audio: _Audio, sample_rate: float, reset: bool = ..., *, mode: _Mode = ...) -> npt.NDArray[np.float32]: ...
    def __call__(self, audio: _Audio, sample_rate: float, *, mode: _Mode = ..., tail: _Tail = ...) -> npt.NDArray[np.float32]: ...
    def reset(self) -> None: ...

class Edit:
    def __init__(self, *args: object, **kwargs: object) -> None: ...
    @property
    def sample_rate(self) -> float: ...
    def process(self, audio: _Audio, sample_rate: float, reset: bool = ..., *, mode: _Mode = ...) -> npt.NDArray[np.float32]: ...
    def __call__(self, audio: _Audio, sample_rate: float, *, mode: _Mode = ..., tail: _Tail = ...) -> npt.NDArray[np.float32]: ...
    def reset(self) -> None: ...

class Gain(Edit):
    def __init__(self, db: float = ...) -> None: ...
    @property
    def db(self) -> float: ...

class Norm(Edit):
    def __init__(self, db: float = ..., peak: float | None = ...) -> None: ...
    @property
    def db(self) -> float: ...
    @property
    def peak(self) -> float | None: ...

class Trim(Edit):
    def __init__(self, start: float = ..., length: float | None = ...) -> None: ...
    @property
    def start(self) -> float: ...
    @property
    def length(self) -> float | None: ...

class Pad(Edit):
    def __init__(self, start: float = ..., end: float = ..., length: int | None = ...) -> None: ...
    @property
    def start(self) -> float: ...
    @property
    def end(self) -> float: ...

class Fade(Edit):
    def __init__(self, fade_in: float = ..., fade_out: float = ..., shape: str = ..., length: int | None = ...) -> None: ...
    @property
    def fade_in(self) -> float: ...
    @property
    def fade_out(self) -> float: ...
    @property
    def shape(self) -> str: ...

class Remix(Edit):
    def __init__(self, *outputs: int | tuple[int, int] | str) -> None: ...
    @property
    def outputs(self) -> tuple[int | tuple[int, int] | str, ...]: ...

class Channels(Remix):
    def __init__(self, channels: int) -> None: ...
    @property
    def channels(self) -> int: ...

class Chain(MutableSequence[Effect]):
    def __init__(self, effects: Iterable[Effect | Edit] = ...) -> None: ...
    def process(self, audio: _Audio, sample_rate: float, reset: bool = ..., *, mode: _Mode = ...) -> npt.NDArray[np.float32]: ...
    def __call__(self, audio: _Audio, sample_rate: float, *, mode: _Mode = ..., tail: _Tail = ...) -> npt.NDArray[np.float32]: ...
    def reset(self) -> None: ...
    @overload
    def __getitem__(self, index: int) -> Effect: ...
    @overload
    def __getitem__(self, index: slice) -> Chain: ...
    @overload
    def __setitem__(self, index: int, value: Effect) -> None: ...
    @overload
    def __setitem__(self, index: slice, value: Iterable[Effect]) -> None: ...
    def __delitem__(self, index: int | slice) -> None: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[Effect]: ...
    def insert(self, index: int, value: Effect) -> None: ...
    def index(self, value: Effect, start: int = ..., stop: int | None = ...) -> int: ...
'''


def _indented_doc(text: str, indent: str) -> str:
    body = text.replace("\\", "\\\\").replace('"""', '\\"\\"\\"')
    lines = body.split("\n")
    if len(lines) == 1:
        return f'{indent}"""{body}"""'
    return f'{indent}"""' + "\n".join([lines[0]] + [(indent + line) if line else "" for line in lines[1:]]) + f'\n{indent}"""'


def class_stub(info: EffectInfo) -> str:
    args = [f"{p.label}: SupportsFloat | str = {float32_text(p.default)}" for p in info.parameters]
    if info.left_fed:
        args.append('layout: Literal["dual", "stereo"] = "dual"')
    init_args = ", ".join(["self"] + (["*"] + args if args else []))
    lines = [f"class {info.class_name}(Effect):", _indented_doc(class_doc(info), "    "), f"    def __init__({init_args}) -> None: ..."]
    for p in info.parameters:
        lines += [
            "    @property",
            f"    def {p.label}(self) -> float:",
            _indented_doc(param_doc(p), "        "),
            f"    @{p.label}.setter",
            f"    def {p.label}(self, value: SupportsFloat | str) -> None: ...",
        ]
    return "\n".join(lines) + "\n"


# The names kezdsp exports besides the effect classes.
EXPORTS = ["Chain", "Channels", "Edit", "Effect", "EffectInfo", "Fade", "FileResult", "Gain", "Norm", "Pad", "ParamInfo", "Reader", "Remix", "Trim", "apply_file", "effect", "effects", "open"]


def stub_text(infos: collections.abc.Iterable[EffectInfo]) -> str:
    with_class = [i for i in infos if i.class_name]
    names = EXPORTS + [str(i.class_name) for i in with_class]
    return STUB_HEAD + f"\n__all__ = {names!r}\n\n" + "\n".join(class_stub(i) for i in with_class)
