"""Builds the Python package kezdsp with the project's own CMake build, so
that the extension has the compile flags every result's bits rest on: the
build definition is CMakeLists.txt and python/CMakeLists.txt, never this
file. CMake configures the project with the package alone (no tools, plug-
ins, tests or benchmarks), builds the extension (with the engine's file job
and host mode, and so libkez32 and the module, which the package carries)
and the stubs, and installs its component "python" into setuptools' build
folder, from which pip makes the wheel.

    pip install --no-build-isolation .    (in a venv: python3 -m venv --system-site-packages)

CMAKE_BUILD_PARALLEL_LEVEL sets the build's parallel jobs (default: the
processors); KEZ_CMAKE_ARGS adds arguments to the configuration.
"""

import os
import pathlib
import re
import shlex
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent
VERSION = re.search(r"project\(kezdsp VERSION ([0-9.]+)", (ROOT / "CMakeLists.txt").read_text()).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext: Extension) -> None:
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 1))
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DKEZ_BUILD_PYTHON=ON", "-DKEZ_BUILD_TOOLS=OFF", "-DKEZ_BUILD_PLUGINS=OFF",
            "-DKEZ_BUILD_TESTS=OFF", "-DKEZ_BUILD_BENCH=OFF",
            f"-DPython3_EXECUTABLE={sys.executable}",
            "-DKEZ_PYTHON_INSTALL_DIR=.", "-DKEZ_PYTHON_BUNDLE_HOST=ON",
            *shlex.split(os.environ.get("KEZ_CMAKE_ARGS", "")),
        ]  # fmt: skip
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build), "--parallel", jobs, "--target", "kezdsp_python", "kezdsp_python_stubs"], check=True)
        subprocess.run(["cmake", "--install", str(build), "--component", "python", "--prefix", str(pathlib.Path(self.build_lib).resolve())], check=True)


setup(
    version=VERSION,
    ext_modules=[Extension("kezdsp._kezdsp", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
)
