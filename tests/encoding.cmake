# SPDX-License-Identifier: MIT
# Packet encoding: every kind's length, fill, build and register functions.
rmap_add_gtest(rmap_encoding_tests
  ${CMAKE_CURRENT_LIST_DIR}/encoding_harness.cpp
  ${CMAKE_CURRENT_LIST_DIR}/encoding_examples_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/encoding_checks_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/encoding_layout_test.cpp)
