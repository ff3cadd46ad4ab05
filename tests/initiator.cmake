# SPDX-License-Identifier: MIT
# The node library's initiator: its C API from C++ and from C.
rmap_add_gtest(rmap_initiator_tests
  initiator/initiator_transactions_test.cpp
  initiator/initiator_matching_test.cpp
  initiator/initiator_time_test.cpp)
target_link_libraries(rmap_initiator_tests PRIVATE rmapnode)
target_include_directories(rmap_initiator_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/initiator)

add_executable(rmap_initiator_c_test initiator/initiator_c_test.c)
target_link_libraries(rmap_initiator_c_test PRIVATE rmapnode)
set_target_properties(rmap_initiator_c_test PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF)
add_test(NAME initiator_c_api COMMAND rmap_initiator_c_test)
