# SPDX-License-Identifier: MIT
# How the shared library is linked: no exported function reaches another
# through the procedure linkage table, where a call would cost an indirect
# jump and could be interposed by another library's symbol of the same name.
if(CMAKE_OBJDUMP AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  add_test(NAME linkage.no_plt_calls_between_exports
           COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DLIBRARY=$<TARGET_FILE:rmap>
                   -P ${CMAKE_CURRENT_LIST_DIR}/no_plt_calls.cmake)
endif()
