# SPDX-License-Identifier: MIT
# Big-endian Linux (IBM Z, s390x) with Debian's cross compilers
# (g++-s390x-linux-gnu); programs built here run under qemu-user, so ctest runs
# the tests too. Packages are looked up only for the target: GoogleTest must be
# built for it from /usr/src/googletest and passed as GTest_DIR.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(RMAP_TARGET_TRIPLE s390x-linux-gnu)
set(CMAKE_C_COMPILER ${RMAP_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${RMAP_TARGET_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${RMAP_TARGET_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x -L /usr/${RMAP_TARGET_TRIPLE})
