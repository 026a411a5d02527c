# Cross-building for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64-posix: the
# POSIX thread model, which std::thread and std::mutex need). The runtime is linked statically,
# so a program runs alone, without MinGW's DLLs beside it. Built programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUELLBRAND_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUELLBRAND_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUELLBRAND_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${QUELLBRAND_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QUELLBRAND_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
