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
# Section groups are resolved here, once: left in, a program's own copy of an inline function would
# make the final link discard ours while our local symbols still lead into it.
run("${LINKER}" -r --force-group-allocation -o "${work}/${name}.bundle.o" ${objects} ${RUNTIME})
run("${NM}" -g --defined-only "${work}/${name}.bundle.o")
set(list "")
set(renames "")
string(REPLACE "\n" ";" lines "${run_output}")
foreach(line IN LISTS lines)
  if(line MATCHES "[ \t]([A-Za-z])[ \t]+([^ \t]+)$")
    set(binding "${CMAKE_MATCH_1}")
    set(symbol "${CMAKE_MATCH_2}")
    if(symbol MATCHES "^RMAP_")
      string(APPEND list "${symbol}\n")
    elseif(binding STREQUAL "u")
      # A unique global (an inline variable, a static member of a template) cannot be made local:
      # renamed, it can meet no program's own.
      string(APPEND renames "${symbol} rmap_bundled.${symbol}\n")
      string(APPEND list "rmap_bundled.${symbol}\n")
    endif()
  endif()
endforeach()
if(NOT list MATCHES "RMAP_")
  message(FATAL_ERROR "${ARCHIVE} defines no RMAP_ function")
endif()
file(WRITE "${work}/renames.txt" "${renames}")
file(WRITE "${work}/keep.txt" "${list}")
run("${OBJCOPY}" --redefine-syms=renames.txt --keep-global-symbols=keep.txt "${name}.bundle.o" "${name}.o")
file(REMOVE "${ARCHIVE}")
run("${AR}" rcs "${ARCHIVE}" "${name}.o")
file(REMOVE_RECURSE "${work}")
