# SPDX-License-Identifier: MIT
# Each source here is a lifetime trap that must not compile, beside its safe
# form (-DRMAP_SAFE) that must: the compiler is run as a test and must reject
# the trap through a deleted function, not through any other error.
if(MSVC)
  return()
endif()
set(lifetime_flags -std=c++20 -fsyntax-only
  -I${PROJECT_SOURCE_DIR}/bindings/cpp/include -I${PROJECT_SOURCE_DIR}/Library -I${PROJECT_SOURCE_DIR}/Node)
file(GLOB lifetime_traps ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
foreach(trap ${lifetime_traps})
  get_filename_component(name ${trap} NAME_WE)
  add_test(NAME cpp_lifetime_${name}_safe COMMAND ${CMAKE_CXX_COMPILER} ${lifetime_flags} -DRMAP_SAFE ${trap})
  add_test(NAME cpp_lifetime_${name}_rejected COMMAND ${CMAKE_CXX_COMPILER} ${lifetime_flags} ${trap})
  set_tests_properties(cpp_lifetime_${name}_rejected PROPERTIES PASS_REGULAR_EXPRESSION "deleted")
  set_tests_properties(cpp_lifetime_${name}_safe cpp_lifetime_${name}_rejected PROPERTIES LABELS bindings)
endforeach()
add_test(NAME cpp_lifetime_check_explained_rejected COMMAND ${CMAKE_CXX_COMPILER} ${lifetime_flags}
  -DRMAP_EXPLAINED ${CMAKE_CURRENT_LIST_DIR}/check_of_temporary_container.cpp)
set_tests_properties(cpp_lifetime_check_explained_rejected PROPERTIES PASS_REGULAR_EXPRESSION "deleted"
  LABELS bindings)
