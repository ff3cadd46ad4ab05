# SPDX-License-Identifier: MIT
# Robustness: every function from many threads at once (CI runs it under
# ThreadSanitizer), inputs the fuzzers found, and build calls whose allocation fails.
find_package(Threads REQUIRED)
rmap_add_gtest(rmap_robustness_tests robustness_concurrency_test.cpp robustness_findings_test.cpp)
target_link_libraries(rmap_robustness_tests PRIVATE Threads::Threads)

# An executable of its own: it replaces malloc and free for the whole process.
rmap_add_gtest(rmap_allocation_failure_tests robustness_allocation_test.cpp)
if(RMAP_SANITIZE)
  target_compile_definitions(rmap_allocation_failure_tests PRIVATE RMAP_TEST_SANITIZED)
endif()
