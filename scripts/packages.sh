# Debian packages the native build, the tool and the tests need.
KEZ_BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libsndfile1-dev libcli11-dev)
KEZ_TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev libsox-dev clang-format binutils)
# The benchmark suite (bench/run): Google Benchmark and the SoX library.
KEZ_BENCH_PACKAGES=(libbenchmark-dev libsox-dev)
