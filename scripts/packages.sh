# Debian packages the native build, the tool and the tests need.
KEZ_BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libsndfile1-dev libcli11-dev libfftw3-dev gnuplot-nox)
KEZ_TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev libsox-dev clang-format binutils)
# The benchmark suite (bench/run): Google Benchmark and the SoX library.
KEZ_BENCH_PACKAGES=(libbenchmark-dev libsox-dev)
# The 32-bit Windows build and its tests under wine (wine32 needs i386).
KEZ_WINDOWS_PACKAGES=(mingw-w64 g++-mingw-w64-i686-posix binutils-mingw-w64-i686 googletest wine wine32)
# The fuzz targets: clang with libFuzzer and the sanitizer runtimes.
KEZ_FUZZ_PACKAGES=(clang libclang-rt-14-dev)
# The LV2 bundle and the LADSPA library: their headers (with the build) and
# the hosts their tests run them in.
KEZ_BUILD_PACKAGES+=(lv2-dev ladspa-sdk)
KEZ_PLUGIN_TEST_PACKAGES=(lilv-utils lv2file lv2proc sordi ladspa-sdk sox)
# The plug-ins of the same kinds that bench/plugin-peers times beside ours.
KEZ_PEER_PACKAGES=(swh-lv2 swh-plugins caps tap-plugins calf-plugins x42-plugins lsp-plugins-lv2 mda-lv2
  invada-studio-plugins-lv2 zam-plugins zynaddsubfx-lv2)
