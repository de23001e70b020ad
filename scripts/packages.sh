# Debian packages the native build, the tool and the tests need.
KEZ_BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libsndfile1-dev libcli11-dev gnuplot-nox)
KEZ_TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev clang-format binutils)
