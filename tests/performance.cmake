# SPDX-License-Identifier: MIT
# The fast CRC and the fused copy-and-CRC against the byte-wise definition.
rmap_add_gtest(rmap_performance_crc_tests ${CMAKE_CURRENT_LIST_DIR}/performance_crc_test.cpp)

# No allocation outside the build functions. The binary replaces malloc with a
# counting one that forwards to glibc, so it is left out where a sanitizer
# brings its own allocator, and off glibc.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT RMAP_SANITIZE)
  rmap_add_gtest(rmap_no_allocation_tests ${CMAKE_CURRENT_LIST_DIR}/performance_no_allocation_test.cpp)
endif()
