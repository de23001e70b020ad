"""Many files through one chain, on this machine's processors or on a Dask
cluster's workers: one task per file, each output written as
``kezfx apply -o OUT_DIR`` writes it (the input's name, or its stem with
the extension of ``type=``), byte for byte what ``kezdsp.apply_file`` and
``kezfx apply`` write for that file.

An output appears only when complete: each task writes into a hidden folder
of its own inside `out_dir` (the file job there writes under a temporary
name and renames it), then renames the finished file into `out_dir`. A
worker killed mid-file leaves only its hidden folder, which the batch
removes at its end; the task Dask runs again on another worker writes the
same bytes under the same name, so nothing is doubled. A file that fails
is reported with its cause, and the others go on.

    from kezdsp.batch import apply_files
    results = apply_files(paths, chain, "out/", encoding="24")           # a process pool here
    results = apply_files(paths, chain, "out/", client=Client("tcp://scheduler:8786"))
"""

from __future__ import annotations

import collections.abc
import concurrent.futures
import dataclasses
import multiprocessing
import os
import pathlib
import shutil
import uuid
from typing import Any

import kezdsp

from . import _classes, _kezdsp  # type: ignore[attr-defined]  # the package's own, which its stubs leave out
from ._files import _effects_of



@dataclasses.dataclass(frozen=True)
class FileOutcome:
    """One input's result: where its output went, or why it failed."""

    input: str
    output: str
    error: str | None = None
    frames: int = 0
    clipped: int = 0
    warnings: tuple[str, ...] = ()

    @property
    def ok(self) -> bool:
        return self.error is None


def output_name(path: str | os.PathLike[str], type: str | None = None) -> str:
    """The name ``kezfx apply -o`` gives an input's output: its own, or with
    ``type=`` the type's extension in place of its own."""
    name = pathlib.PurePath(os.fspath(path)).name
    if type is None:
        return name
    extension = _kezdsp.type_extension(type)
    if extension is None:
        raise ValueError(f"unknown output type {type!r}")
    return str(pathlib.PurePath(name).with_suffix(extension))


# A chain as a task carries it: each effect's class, layout and settings in
# the order they were given (the file job opens the stages afresh, so the
# running state, delay lines and all, need not travel).
Recipe = tuple[tuple[str, int, tuple[tuple[int, float], ...]], ...]


def _recipe(chain: Any) -> Recipe:
    return tuple((type(e).__name__, e._layout_code, tuple(e._settings())) for e in _effects_of(chain))


def _chain(recipe: Recipe) -> kezdsp.Chain:
    effects = []
    for class_name, layout_code, settings in recipe:
        cls = _classes[class_name]
        effect = cls.__new__(cls)
        effect._open(cls.info.index, layout_code)
        for token, value in settings:
            effect._set(token, value)
        effects.append(effect)
    return kezdsp.Chain(effects)


def _scratch_prefix(batch: str) -> str:
    return f".kezdsp-{batch}-"


def _run_file(index: int, src: str, out_dir: str, name: str, recipe: Recipe, options: dict, batch: str) -> FileOutcome:
    """One file, into a hidden folder of this attempt's own, then renamed
    into place."""
    final = os.path.join(out_dir, name)
    scratch = os.path.join(out_dir, f"{_scratch_prefix(batch)}{index}-{uuid.uuid4().hex}")
    try:
        os.mkdir(scratch)
        made = kezdsp.apply_file(src, os.path.join(scratch, name), _chain(recipe), **options)
        os.replace(os.path.join(scratch, name), final)
        return FileOutcome(src, final, None, made.frames, made.clipped, made.warnings)
    except Exception as e:  # the file's failure, reported; the batch goes on
        return FileOutcome(src, final, _cause(e))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def _cause(e: BaseException) -> str:
    text = e.strerror if isinstance(e, OSError) and e.strerror else str(e)
    return text or type(e).__name__


def _refuse_collisions(paths: list[str], names: list[str], out_dir: str) -> None:
    """What kezfx refuses before it writes anything: an input given twice,
    two inputs of one name (they would write one output), an output that
    would replace its input."""
    seen: dict[str, str] = {}
    for src, name in zip(paths, names):
        if name in seen:
            same = os.path.abspath(seen[name]) == os.path.abspath(src)
            raise ValueError(f"{src!r} is given twice" if same else f"{seen[name]!r} and {src!r} would both write {name!r}: run them as batches of their own")
        seen[name] = src
        final = os.path.join(out_dir, name)
        if os.path.exists(final) and os.path.exists(src) and os.path.samefile(src, final):
            raise ValueError(f"{src!r} would be replaced by its own output: write into another folder")


def apply_files(
    paths: collections.abc.Iterable[str | os.PathLike[str]],
    chain: kezdsp.Chain | kezdsp.Effect | collections.abc.Iterable[kezdsp.Effect],
    out_dir: str | os.PathLike[str],
    client: Any = None,
    *,
    jobs: int | None = None,
    **options: Any,
) -> list[FileOutcome]:
    """Runs every file of `paths` through `chain` into `out_dir` (made when
    missing) with kezdsp.apply_file's `options` (mode=, rate=, encoding=,
    type=, tail=, ...), and returns one FileOutcome per input, in input order.

    Without a client, `jobs` processes of this machine (default: its
    processors) run the files; with a ``distributed.Client``, the cluster's
    workers do, one task per file."""
    sources = [os.fspath(p) for p in paths]
    if any(s == "-" for s in sources):
        raise ValueError("a batch reads files: standard input is one file's (use kezdsp.apply_file)")
    target = os.fspath(out_dir)
    names = [output_name(s, options.get("type")) for s in sources]
    _refuse_collisions(sources, names, target)
    recipe = _recipe(chain)
    made_dir = not os.path.isdir(target)
    os.makedirs(target, exist_ok=True)
    batch = uuid.uuid4().hex[:12]
    # The tasks run in other folders (a worker's own): they take whole paths,
    # and the outcomes name the files as they were given.
    whole = [os.path.abspath(s) for s in sources]
    try:
        if client is None:
            made = _on_processes(whole, names, os.path.abspath(target), recipe, options, batch, jobs)
        else:
            made = _on_cluster(client, whole, names, os.path.abspath(target), recipe, options, batch)
        outcomes = [dataclasses.replace(o, input=s, output=os.path.join(target, n)) for o, s, n in zip(made, sources, names)]
    finally:
        # What attempts on workers that died left behind.
        for leftover in pathlib.Path(target).glob(_scratch_prefix(batch) + "*"):
            shutil.rmtree(leftover, ignore_errors=True)
        if made_dir and not any(pathlib.Path(target).iterdir()):
            os.rmdir(target)
    return outcomes


def _on_processes(sources, names, target, recipe, options, batch, jobs) -> list[FileOutcome]:
    workers = jobs or os.cpu_count() or 1
    context = multiprocessing.get_context("spawn")
    with concurrent.futures.ProcessPoolExecutor(max_workers=min(workers, max(1, len(sources))), mp_context=context) as pool:
        futures = [pool.submit(_run_file, i, s, target, n, recipe, options, batch) for i, (s, n) in enumerate(zip(sources, names))]
        return [_outcome(f.exception, f.result, s, os.path.join(target, n)) for f, s, n in zip(futures, sources, names)]


def _on_cluster(client, sources, names, target, recipe, options, batch) -> list[FileOutcome]:
    import distributed

    indices = list(range(len(sources)))
    futures = client.map(
        _run_file, indices, sources, [target] * len(sources), names,
        recipe=recipe, options=options, batch=batch,
        key=[f"kezdsp-apply-{batch}-{i}" for i in indices],
    )  # fmt: skip
    distributed.wait(futures)
    # The results in one gather (a round trip each would cost more than a
    # short file's work); the failed tasks' causes one by one.
    finished = [f for f in futures if f.status == "finished"]
    gathered = dict(zip((f.key for f in finished), client.gather(finished)))
    return [
        gathered[f.key] if f.key in gathered else _outcome(f.exception, f.result, s, os.path.join(target, n))
        for f, s, n in zip(futures, sources, names)
    ]


def _outcome(exception, result, src: str, final: str) -> FileOutcome:
    # A failure of the task itself (a worker lost too often, a process pool
    # broken), not of the file's job, which _run_file reports.
    failed = exception()
    if failed is not None:
        return FileOutcome(src, final, f"the task failed: {type(failed).__name__}: {failed}")
    return result()
