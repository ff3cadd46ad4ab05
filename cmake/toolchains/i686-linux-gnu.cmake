# SPDX-License-Identifier: MIT
# 32-bit x86 Linux with the host's GCC and Debian's multilib libraries
# (g++-12-multilib): pointers of 4 bytes change the record's layout. The
# programs run natively. The host's 64-bit packages are not used: GoogleTest
# must be built with this file from /usr/src/googletest and passed as GTest_DIR.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

set(rmap_m32_flags -m32)
# The kernel's <asm/...> headers serve both widths; gcc -m32 finds them only
# through /usr/include/asm, a link that Debian's gcc-multilib package owns.
# That package conflicts with every cross compiler (and so with the big-endian
# build), so without it the link is made here, in the build tree.
if(NOT EXISTS /usr/include/asm AND EXISTS /usr/include/x86_64-linux-gnu/asm)
  set(rmap_m32_include ${CMAKE_BINARY_DIR}/m32-include)
  if(NOT EXISTS ${rmap_m32_include}/asm)
    file(MAKE_DIRECTORY ${rmap_m32_include})
    file(CREATE_LINK /usr/include/x86_64-linux-gnu/asm ${rmap_m32_include}/asm SYMBOLIC)
  endif()
  string(APPEND rmap_m32_flags " -isystem ${rmap_m32_include}")
endif()
set(CMAKE_C_FLAGS_INIT "${rmap_m32_flags}")
set(CMAKE_CXX_FLAGS_INIT "${rmap_m32_flags}")
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
