# Debian packages the native build, the tool and the tests need.
KEZ_BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libsndfile1-dev libcli11-dev libfftw3-dev gnuplot-nox)
# The default preset configures the tests too, which need GoogleTest: every
# script that builds it (scripts/demo, scripts/package, bench/*) needs it.
KEZ_BUILD_PACKAGES+=(libgtest-dev)
KEZ_TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev libsox-dev clang-format binutils time make)
# The maths tests' reference: MPFR (and GMP, which it builds on).
KEZ_MATH_TEST_PACKAGES=(libmpfr-dev libgmp-dev)
# kezfx's rate converter (libsoxr), and sox, the reader and writer its pipes are tested with
# (and the writer of an MP3 from LAME).
KEZ_BUILD_PACKAGES+=(libsoxr-dev)
KEZ_TEST_PACKAGES+=(sox libsox-fmt-mp3)
# The benchmark suite (bench/run): Google Benchmark and the SoX library.
KEZ_BENCH_PACKAGES=(libbenchmark-dev libsox-dev)
# The whole-process benchmark (bench/process): kezfx against the sox program.
KEZ_PROCESS_BENCH_PACKAGES=(hyperfine sox time)
# The 32-bit Windows build and its tests under wine (wine32 needs i386).
KEZ_WINDOWS_PACKAGES=(mingw-w64 g++-mingw-w64-i686-posix binutils-mingw-w64-i686 googletest wine wine32 unzip)
# kezfx's manual page, JSON listing and completion, checked with their readers.
KEZ_TEST_PACKAGES+=(groff-base man-db python3 bash-completion)
# The host-mode comparison decodes OGG and Opus outputs with sndfile-convert.
KEZ_TEST_PACKAGES+=(sndfile-programs)
# kezfx's batch progress line, tested on a terminal that script makes.
KEZ_TEST_PACKAGES+=(bsdutils)
# The sanitizer runs' leak check leaks inside libvorbis on purpose.
KEZ_TEST_PACKAGES+=(libvorbis-dev)
# The fuzz targets: clang with libFuzzer and the sanitizer runtimes.
KEZ_FUZZ_PACKAGES=(clang libclang-rt-14-dev)
# The arm64 build and its tests under qemu (needs the arm64 architecture):
# the cross compiler, the emulator, the arm64 libraries and pkg-config.
KEZ_ARM64_PACKAGES=(g++-aarch64-linux-gnu qemu-user libc6:arm64 pkgconf:arm64 libsndfile1-dev:arm64
  libgtest-dev:arm64 libsoxr-dev:arm64 libfftw3-dev:arm64)
# The Debian packages (scripts/package): debhelper, and lintian to check them;
# lv2ls (lilv-utils) finds the packaged plug-ins in tests/package/check_deb.sh.
KEZ_DEB_PACKAGES=(build-essential debhelper dpkg-dev pkgconf libcli11-dev lintian file lilv-utils)
# The LV2 bundle and the LADSPA library: their headers (with the build) and
# the hosts their tests run them in.
KEZ_BUILD_PACKAGES+=(lv2-dev ladspa-sdk)
KEZ_PLUGIN_TEST_PACKAGES=(lilv-utils lv2file lv2proc sordi ladspa-sdk sox)
# The Python package (python/, built by the default preset): the headers and
# pybind11; its pytest suite with NumPy, time limits (pytest-timeout), mypy's
# stubtest, a virtual environment for pip's install, and Dask's scheduler
# and workers (python3-distributed) for the batch on a cluster.
KEZ_BUILD_PACKAGES+=(python3-dev pybind11-dev)
KEZ_TEST_PACKAGES+=(python3-numpy python3-pytest python3-pytest-timeout mypy python3-venv python3-pip
  python3-distributed)
# Its Debian package: dh-python, and NumPy for the package check's import;
# the arm64 headers for its cross build.
KEZ_DEB_PACKAGES+=(dh-python python3-numpy)
KEZ_ARM64_PACKAGES+=(libpython3-dev:arm64)
# Its benchmarks (bench/python): SciPy's lfilter beside the high-pass, Dask's
# scheduler and workers for the batch.
KEZ_PYTHON_BENCH_PACKAGES=(python3-numpy python3-scipy python3-distributed)
# The plug-ins of the same kinds that bench/plugin-peers times beside ours.
KEZ_PEER_PACKAGES=(swh-lv2 swh-plugins caps tap-plugins calf-plugins x42-plugins lsp-plugins-lv2 mda-lv2
  invada-studio-plugins-lv2 zam-plugins zynaddsubfx-lv2)
# The WebAssembly build (preset wasm): Debian's emscripten; and the browsers its
# tests run the page in, with sox and libsndfile for the files they compare.
# Node and npm are the machine's own (never Debian's).
KEZ_WASM_BUILD_PACKAGES=(emscripten)
KEZ_WASM_PACKAGES=("${KEZ_WASM_BUILD_PACKAGES[@]}" chromium firefox-esr sox libsndfile1-dev)
