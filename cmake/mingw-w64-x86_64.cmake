# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64),
# posix threads variant so std::thread and std::mutex work. Executables link
# statically and run under Wine (wine64) through the cross-compiling emulator, with
# their own quiet, headless Wine prefix inside the build folder.
#   cmake -S . -B build-mingw -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DMERROW_DSP_ONLY=ON -DMERROW_BENCHMARKS=OFF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(merrow_mingw_prefix x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${merrow_mingw_prefix}-gcc-posix)
set(CMAKE_CXX_COMPILER ${merrow_mingw_prefix}-g++-posix)
set(CMAKE_RC_COMPILER ${merrow_mingw_prefix}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${merrow_mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No MinGW DLLs (libstdc++, libgcc, winpthread) need to sit next to the executables.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Debian's wine64 package puts its loader in /usr/lib/wine; other installs have it on
# the PATH. No display, no debug chatter, and no prompts for Wine's .NET or HTML engines.
find_program(MERROW_WINE NAMES wine64 wine PATHS /usr/lib/wine)
set(CMAKE_CROSSCOMPILING_EMULATOR
    env WINEDEBUG=-all WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix WINEDLLOVERRIDES=mscoree,mshtml= DISPLAY=
    ${MERROW_WINE})
