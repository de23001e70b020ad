# Debian packages the native build, the tool and the tests need.
KEZ_BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libsndfile1-dev libcli11-dev libfftw3-dev gnuplot-nox)
KEZ_TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev libsox-dev clang-format binutils)
# The benchmark suite (bench/run): Google Benchmark and the SoX library.
KEZ_BENCH_PACKAGES=(libbenchmark-dev libsox-dev)
# The 32-bit Windows build and its tests under wine (wine32 needs i386).
KEZ_WINDOWS_PACKAGES=(mingw-w64 g++-mingw-w64-i686-posix binutils-mingw-w64-i686 googletest wine wine32)
# kezfx's manual page, JSON listing and completion, checked with their readers.
KEZ_TEST_PACKAGES+=(groff-base man-db python3 bash-completion)
# The fuzz targets: clang with libFuzzer and the sanitizer runtimes.
KEZ_FUZZ_PACKAGES=(clang libclang-rt-14-dev)
