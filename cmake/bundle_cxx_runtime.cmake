# SPDX-License-Identifier: MIT
# Makes a static archive of C++ objects link with the C driver alone: its
# objects and the parts of the C++ runtime they use (libstdc++, and the parts
# of libm, libgcc_eh and libgcc that it uses) become one relocatable object in which only the RMAP_ functions stay
# global, so the archive needs nothing beyond the C library and the runtime
# copy inside it can never meet a program's own.
#   cmake -DARCHIVE=librmapnode.a -DLINKER=ld -DNM=nm -DOBJCOPY=objcopy -DAR=ar
#         -DRUNTIME="libstdc++.a;libm.a;libgcc_eh.a;libgcc.a" -P bundle_cxx_runtime.cmake
foreach(variable ARCHIVE LINKER NM OBJCOPY AR RUNTIME)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "bundle_cxx_runtime.cmake needs -D${variable}=...")
  endif()
endforeach()

get_filename_component(name "${ARCHIVE}" NAME_WE)
set(work "${ARCHIVE}.bundle")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}")

function(run)
  execute_process(COMMAND ${ARGV} WORKING_DIRECTORY "${work}" RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${ARGV}: ${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

run("${AR}" x "${ARCHIVE}")
file(GLOB objects "${work}/*.o")
run("${LINKER}" -r -o "${work}/${name}.bundle.o" ${objects} ${RUNTIME})
run("${NM}" -g --defined-only "${work}/${name}.bundle.o")
string(REGEX MATCHALL "[ \t][A-Za-z][ \t]+RMAP_[A-Za-z0-9_]+" kept "${run_output}")
set(list "")
foreach(entry IN LISTS kept)
  string(REGEX REPLACE ".*[ \t](RMAP_[A-Za-z0-9_]+)$" "\\1" symbol "${entry}")
  string(APPEND list "${symbol}\n")
endforeach()
if(list STREQUAL "")
  message(FATAL_ERROR "${ARCHIVE} defines no RMAP_ function")
endif()
file(WRITE "${work}/keep.txt" "${list}")
run("${OBJCOPY}" --keep-global-symbols=keep.txt "${name}.bundle.o" "${name}.o")
file(REMOVE "${ARCHIVE}")
run("${AR}" rcs "${ARCHIVE}" "${name}.o")
file(REMOVE_RECURSE "${work}")
