# Cross build for 64-bit ARM Linux with Debian's aarch64 compilers, against
# the arm64 multiarch libraries (/usr/lib/aarch64-linux-gnu); the tests run
# under qemu's user-mode emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(KEZ_CROSS_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${KEZ_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${KEZ_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${KEZ_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# The arm64 pkg-config (pkgconf:arm64) searches the arm64 .pc files only.
set(PKG_CONFIG_EXECUTABLE ${KEZ_CROSS_TRIPLET}-pkg-config CACHE FILEPATH "")
find_program(KEZ_QEMU qemu-aarch64 REQUIRED)
# The programs run on the arm64 multiarch C library that the arm64 -dev
# packages bring (libc6:arm64), loader included. Only without it do they use
# the cross compiler's own (-L): its loader with the multiarch libc.so.6
# beside it is a mismatched pair, under which pthread_create never returns.
if(EXISTS /lib/ld-linux-aarch64.so.1)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KEZ_QEMU})
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KEZ_QEMU} -L /usr/${KEZ_CROSS_TRIPLET})
endif()
