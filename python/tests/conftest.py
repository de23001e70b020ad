"""What the tests share: the programs they compare with (kezfx, the module
through the reference host; kez_engine_apply, the engine's C interface on a
file), WAV files in and out, inputs, and a second setting of every effect."""

from __future__ import annotations

import os
import pathlib
import struct
import subprocess
import wave

import numpy as np
import pytest

import kezdsp

RATE = 44100
# The effects that are classes, their highest values at RATE.
STAGES = [i for i in kezdsp.effects(RATE) if i.class_name]


def program(variable: str) -> str:
    path = os.environ.get(variable)
    if not path:
        pytest.skip(f"{variable} names no program (the build sets it where the program is built)")
    return path


@pytest.fixture
def kezfx() -> str:
    return program("KEZFX")


@pytest.fixture
def engine_apply() -> str:
    return program("KEZ_ENGINE_APPLY")


def noise16(frames: int, channels: int, seed: int = 1) -> np.ndarray:
    """Noise with a few tones, a third of full scale, as int16 (channels, frames)."""
    rng = np.random.default_rng(seed)
    t = np.arange(frames) / 44100.0
    rows = [0.2 * np.sin(2 * np.pi * (440.0 + 180.0 * c) * t) + 0.1 * rng.uniform(-1, 1, frames) for c in range(channels)]
    return np.round(np.array(rows) * 32767).astype(np.int16)


def noise32(frames: int, channels: int, seed: int = 1) -> np.ndarray:
    """Noise that uses every bit of a float, (channels, frames)."""
    rng = np.random.default_rng(seed)
    return (rng.uniform(-0.4, 0.4, (channels, frames))).astype(np.float32)


def write_wav16(path: pathlib.Path, audio: np.ndarray, rate: int) -> None:
    with wave.open(str(path), "wb") as w:
        w.setnchannels(audio.shape[0])
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(np.ascontiguousarray(audio.T).astype("<i2").tobytes())


def write_wav_float(path: pathlib.Path, audio: np.ndarray, rate: int) -> None:
    """A 32-bit float WAV of (channels, frames)."""
    data = np.ascontiguousarray(audio.T).astype("<f4").tobytes()
    channels = audio.shape[0]
    fmt = struct.pack("<HHIIHH", 3, channels, rate, rate * 4 * channels, 4 * channels, 32)
    path.write_bytes(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data)


def read_wav_float(path: pathlib.Path) -> np.ndarray:
    """A 32-bit float WAV (plain or extensible) as (channels, frames)."""
    data = path.read_bytes()
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE", path
    at, channels, samples = 12, None, None
    while at + 8 <= len(data):
        tag, size = data[at : at + 4], struct.unpack_from("<I", data, at + 4)[0]
        body = data[at + 8 : at + 8 + size]
        if tag == b"fmt ":
            form, channels = struct.unpack_from("<HH", body)
            bits = struct.unpack_from("<H", body, 14)[0]
            if form == 0xFFFE:
                form = struct.unpack_from("<H", body, 24)[0]
            assert (form, bits) == (3, 32), f"{path}: not 32-bit float"
        elif tag == b"data":
            samples = np.frombuffer(body, "<f4")
        at += 8 + size + (size & 1)
    assert channels is not None and samples is not None, path
    return samples.reshape(-1, channels).T.astype(np.float32)


def second_setting(info: kezdsp.EffectInfo) -> dict[str, float]:
    """Every range at 30 % of the way up, the switches turned over (as the
    engine's own tests set them)."""
    values = {}
    for p in info.parameters:
        if p.control == "switch":
            values[p.label] = 0.0 if p.default != 0 else 1.0
        else:
            lo, hi = np.float32(p.lowest), np.float32(p.highest)
            values[p.label] = float(lo + (hi - lo) * np.float32(0.3))
    return values


def settings_words(settings: dict[str, float]) -> list[str]:
    return [f"{k}={kezdsp._effects.float32_text(v)}" for k, v in settings.items()]


def run(args: list[str]) -> None:
    done = subprocess.run(args, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, f"{' '.join(args)}: {done.stderr}"
