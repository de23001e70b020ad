"""The type stubs the build wrote (kezdsp/__init__.pyi, beside py.typed) are
those of the classes made at import: every class with its keywords,
defaults, attributes and docstrings; and mypy's stubtest, which compares a
package's stubs with what it finds at run time, finds nothing amiss."""

from __future__ import annotations

import ast
import importlib
import inspect
import pathlib
import subprocess
import sys

import pytest

import kezdsp

PACKAGE = pathlib.Path(kezdsp.__file__).parent


def stub_classes() -> tuple[dict[str, ast.ClassDef], ast.Module]:
    tree = ast.parse((PACKAGE / "__init__.pyi").read_text())
    return {n.name: n for n in tree.body if isinstance(n, ast.ClassDef)}, tree


def test_the_stubs_are_the_classes():
    assert (PACKAGE / "py.typed").exists()
    classes, tree = stub_classes()
    exported = next(n for n in tree.body if isinstance(n, ast.Assign) and n.targets[0].id == "__all__")
    assert ast.literal_eval(exported.value) == kezdsp.__all__
    effect_classes = [n for n in kezdsp.__all__ if isinstance(getattr(kezdsp, n), type) and issubclass(getattr(kezdsp, n), kezdsp.Effect) and n != "Effect"]
    assert effect_classes and set(effect_classes) <= set(classes)
    for name in effect_classes:
        cls, stub = getattr(kezdsp, name), classes[name]
        assert ast.get_docstring(stub) == inspect.cleandoc(cls.__doc__), name
        init = next(f for f in stub.body if isinstance(f, ast.FunctionDef) and f.name == "__init__")
        stub_defaults = {a.arg: ast.literal_eval(d) for a, d in zip(init.args.kwonlyargs, init.args.kw_defaults)}
        runtime = {n: p.default for n, p in inspect.signature(cls).parameters.items()}
        assert stub_defaults == runtime, name
        properties = {f.name: f for f in stub.body if isinstance(f, ast.FunctionDef) and any(isinstance(d, ast.Name) and d.id == "property" for d in f.decorator_list)}
        assert set(properties) == {p.label for p in cls.info.parameters}, name
        for label, f in properties.items():
            assert ast.get_docstring(f) == inspect.cleandoc(getattr(cls, label).__doc__)


def test_stubtest_finds_the_stubs_and_the_package_agree():
    if importlib.util.find_spec("mypy") is None:
        pytest.skip("mypy is not installed")
    done = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "kezdsp", "--allowlist", str(pathlib.Path(__file__).with_name("stubtest_allowlist.txt"))],
        capture_output=True, text=True, timeout=110, cwd=PACKAGE.parent,
    )  # fmt: skip
    assert done.returncode == 0, done.stdout + done.stderr
