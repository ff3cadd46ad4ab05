# SPDX-License-Identifier: MIT
# Disassembles LIBRARY with OBJDUMP and fails on any call or jump to an RMAP_
# function's PLT entry.
execute_process(COMMAND ${OBJDUMP} -d ${LIBRARY} OUTPUT_VARIABLE disassembly RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "objdump -d ${LIBRARY} failed")
endif()
# Guards against a disassembly that shows nothing to judge.
if(NOT disassembly MATCHES "<RMAP_FillWriteCommandPacket>:")
  message(FATAL_ERROR "no RMAP_ function found in the disassembly of ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]*<RMAP_[A-Za-z]+@plt>[^\n]*" through_plt "${disassembly}")
set(calls "")
foreach(line IN LISTS through_plt)
  # The PLT entries themselves are listed as "<RMAP_...@plt>:"; only branches to them count.
  if(line MATCHES "(call|jmp|bl|b)[a-z]*[ \t]+[0-9a-f]+ <RMAP_")
    string(APPEND calls "\n  ${line}")
  endif()
endforeach()
if(calls)
  message(FATAL_ERROR "exported functions called through the PLT:${calls}")
endif()
message(STATUS "no exported function calls another through the PLT")
