# SPDX-License-Identifier: MIT
# 64-bit Windows DLL with Debian's MinGW-w64 cross compilers
# (g++-mingw-w64-x86-64-posix). Only the library is meant to be built here: no
# Windows test runner is at hand.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(RMAP_TARGET_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${RMAP_TARGET_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RMAP_TARGET_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${RMAP_TARGET_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${RMAP_TARGET_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The DLL carries its C++ and GCC runtimes, so it loads on a machine without MinGW.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
