"""Files through the engine: apply_file, the engine's own file job (what
``kezfx apply`` writes, byte for byte), and open, a reader of float blocks.
Both stream: memory does not depend on a file's length."""

from __future__ import annotations

import collections.abc
import dataclasses
import errno
import os
from typing import Any, Union

import numpy as np

from . import _kezdsp  # type: ignore[attr-defined]  # the extension, which has no stub of its own

PathLike = Union[str, "os.PathLike[str]"]

# The engine's statuses that apply_file turns into exceptions of their own.
_BAD_ARGUMENT, _FILE, _NO_MEMORY = 2, 15, 10


@dataclasses.dataclass(frozen=True)
class FileResult:
    """What apply_file wrote: the output's frames, the samples clipped to fit
    its encoding, and the engine's warnings (a setting stored otherwise than
    given, input clipped to 16 bits in host mode)."""

    frames: int
    clipped: int
    warnings: tuple[str, ...]


def _effects_of(chain: Any) -> tuple:
    from . import Chain, Effect

    if isinstance(chain, Effect):
        return (chain,)
    if isinstance(chain, Chain):
        return tuple(chain)
    if isinstance(chain, collections.abc.Iterable) and not isinstance(chain, (str, bytes)):
        return tuple(Chain(chain))
    raise TypeError(f"chain must be a kezdsp.Chain, an effect or a list of effects, not {type(chain).__name__}")


def _number(name: str, value: Any, default: float) -> float:
    if value is None:
        return default
    if isinstance(value, (bool, str, bytes)) or not hasattr(value, "__float__"):
        raise TypeError(f"{name} must be a number, not {type(value).__name__}")
    return float(value)


def apply_file(
    src: PathLike,
    dst: PathLike,
    chain: Any,
    *,
    mode: str = "studio",
    rate: float | None = None,
    channels: int | None = None,
    type: str | None = None,
    encoding: str | int | None = None,
    quality: float | None = None,
    gain_db: float = 0.0,
    normalize: bool = False,
    tail: float | str | None = None,
    dither: bool = False,
    seed: int = 0,
    allow_short: bool = False,
    host_resampler: bool = False,
    period_frames: int = 1024,
) -> FileResult:
    """Runs the file `src` through `chain` into `dst`, exactly as ``kezfx
    apply`` does with the same options (``--host`` for mode="host", ``-r``,
    ``-c``, ``-t``, ``-e`` 16/24/float/mix, ``-q``, ``-g``, ``--norm``,
    ``--tail`` seconds or "auto", ``--dither``, ``--seed``, ``--allow-short``,
    ``--host-resampler``, ``--chunk``): the same bytes. The chain's effects,
    layouts and settings are used, opened afresh (their running state is
    not); tail=None is kezfx's default, a ring-out for a chain that goes on
    sounding. The output appears only when complete (written under a
    temporary name, then renamed). The engine runs without the GIL.

    Raises FileNotFoundError for a missing input, OSError for a file that
    cannot be read or written, ValueError for options that do not fit."""
    effects = _effects_of(chain)
    source, target = os.fspath(src), os.fspath(dst)
    if channels is not None and (not isinstance(channels, int) or isinstance(channels, bool)):
        raise TypeError(f"channels must be 1 or 2, not {channels!r}")
    if channels is not None and channels not in (1, 2):
        raise ValueError(f"channels must be 1 or 2, not {channels}")
    if isinstance(seed, bool) or not isinstance(seed, int) or not 0 <= seed < 2**64:
        raise ValueError(f"seed must be a whole number from 0 to 2**64 - 1, not {seed!r}")
    if isinstance(period_frames, bool) or not isinstance(period_frames, int) or not 1 <= period_frames <= 16384:
        raise ValueError(f"period_frames must be 1 to 16384, not {period_frames!r}")
    status, status_text, message, frames, clipped, warnings = _kezdsp.apply_file(
        source, target, effects, mode,
        _number("rate", rate, 0.0), channels or 0, type, encoding, _number("quality", quality, -1.0),
        _number("gain_db", gain_db, 0.0), bool(normalize), tail, bool(dither), seed,
        bool(allow_short), bool(host_resampler), period_frames,
    )  # fmt: skip
    if status == 0:
        return FileResult(frames, clipped, tuple(warnings))
    text = message or status_text
    if status == _BAD_ARGUMENT:
        raise ValueError(text)
    if status == _NO_MEMORY:
        raise MemoryError(text)
    if status == _FILE:
        if source != "-" and not os.path.exists(source):
            raise FileNotFoundError(errno.ENOENT, text, source)
        raise OSError(text)
    raise RuntimeError(f"{status_text}: {text}")


class Reader:
    """A sound file read front to back in float32 blocks of shape
    (channels, frames), as studio mode reads its input: 8-, 16- and 24-bit
    integers and floats exactly, wider values rounded once (full scale 1).
    Iterating gives blocks of `block_frames` (the last one shorter); read()
    gives the frames asked for, or the rest. Memory does not depend on the
    file's length. A context manager: ``with kezdsp.open(path) as f:``."""

    def __init__(self, path: PathLike, block_frames: int = 65536) -> None:
        if isinstance(block_frames, bool) or not isinstance(block_frames, int) or block_frames < 1:
            raise ValueError(f"block_frames must be a whole number above 0, not {block_frames!r}")
        self.path = os.fspath(path)
        self.block_frames = block_frames
        try:
            self._file = _kezdsp.Reader(self.path)
        except OSError as e:
            if self.path != "-" and not os.path.exists(self.path):
                raise FileNotFoundError(errno.ENOENT, e.strerror or str(e), self.path) from None
            raise

    @property
    def sample_rate(self) -> float:
        """The file's rate in Hz."""
        return self._file.sample_rate

    @property
    def channels(self) -> int:
        """1 or 2 (or as many as the file has)."""
        return self._file.channels

    @property
    def frames(self) -> int | None:
        """The frames the file's header declares (None for a stream)."""
        return self._file.frames

    @property
    def closed(self) -> bool:
        return self._file.closed

    def read(self, frames: int | None = None) -> np.ndarray:
        """Up to `frames` frames (None: to the end) as (channels, n); n is 0
        at the end."""
        if frames is not None:
            return self._file.read(frames)
        blocks = list(self)
        return np.concatenate(blocks, axis=1) if blocks else np.zeros((self.channels, 0), np.float32)

    def __iter__(self) -> collections.abc.Iterator[np.ndarray]:
        while True:
            block = self._file.read(self.block_frames)
            if block.shape[1] == 0:
                return
            yield block

    def close(self) -> None:
        self._file.close()

    def __enter__(self) -> Reader:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self.closed else f"{self.sample_rate:g} Hz, {self.channels} channels, {self.frames} frames"
        return f"<kezdsp.Reader {self.path!r}: {state}>"


def open(path: PathLike, block_frames: int = 65536) -> Reader:  # noqa: A001 (as the builtin's, for files)
    """Opens a sound file (anything libsndfile reads; "-" for standard input)
    for reading in float32 blocks: see Reader."""
    return Reader(path, block_frames)
