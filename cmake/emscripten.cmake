# WebAssembly with Debian's emscripten: its own toolchain file, and the
# module search path its compiler driver needs wherever it runs its
# JavaScript tools (Debian's node-acorn lives in /usr/share/nodejs), given to
# every compile and link rather than left to the shell that runs the build.
include(/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)
set(KEZ_EMSCRIPTEN_ENV ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs)
set(CMAKE_C_COMPILER_LAUNCHER ${KEZ_EMSCRIPTEN_ENV})
set(CMAKE_CXX_COMPILER_LAUNCHER ${KEZ_EMSCRIPTEN_ENV})
set(CMAKE_C_LINKER_LAUNCHER ${KEZ_EMSCRIPTEN_ENV})
set(CMAKE_CXX_LINKER_LAUNCHER ${KEZ_EMSCRIPTEN_ENV})
set(CMAKE_CROSSCOMPILING_EMULATOR node)
