# SPDX-License-Identifier: MIT
# Bare-metal Arm Cortex-M with Debian's gcc-arm-none-eabi and
# libnewlib-arm-none-eabi. The core is RMAP_CORTEX_M_CPU: cortex-m3 by
# default (the mps2-an385 board that qemu-system-arm runs), or cortex-m4,
# cortex-m0plus, ... Only the library and the program that checks it on the
# target are built (tests/baremetal/); configure with -DRMAP_WITH_ALLOCATION=OFF
# for a library without a heap.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
# No operating system to run a test program on while configuring.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(RMAP_CORTEX_M_CPU cortex-m3 CACHE STRING "The Cortex-M core to build for")
set(rmap_cortex_m_flags "-mcpu=${RMAP_CORTEX_M_CPU} -mthumb -ffunction-sections -fdata-sections")
set(CMAKE_C_FLAGS_INIT "${rmap_cortex_m_flags}")
set(CMAKE_CXX_FLAGS_INIT "${rmap_cortex_m_flags}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-mcpu=${RMAP_CORTEX_M_CPU} -mthumb")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
