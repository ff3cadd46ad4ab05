# SPDX-License-Identifier: MIT
# Each CRC method by name (skipped where the processor lacks it), and the CRC
# called from a signal handler.
rmap_add_gtest(rmap_crc_kernel_tests ${CMAKE_CURRENT_LIST_DIR}/crc_kernels_test.cpp)
