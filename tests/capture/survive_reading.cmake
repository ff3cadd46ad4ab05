# SPDX-License-Identifier: MIT
# What the survival scripts ask of one capture: tshark with the dissector reads
# it without a Lua error, and rmap decode reads it with exit 0 or 1 only.
# They take TSHARK, DISSECTOR and RMAP from the caller's -D definitions.

# tshark with the dissector; frames_var gets the number of frames it listed.
function(read_with_dissector capture what frames_var)
  execute_process(COMMAND ${TSHARK} -2 -n -r ${capture} -X lua_script:${DISSECTOR} -T fields -e frame.number -e _ws.lua.error
    RESULT_VARIABLE shown OUTPUT_VARIABLE fields ERROR_VARIABLE errors)
  string(REGEX MATCHALL "[0-9]+\t[^\n]+" lua_errors "${fields}")
  if(NOT shown EQUAL 0 OR lua_errors OR errors MATCHES "Lua")
    message(FATAL_ERROR "${what}: tshark (${shown}) with the dissector: ${lua_errors} ${errors}")
  endif()
  string(REGEX MATCHALL "\n" lines "${fields}")
  list(LENGTH lines frames)
  set(${frames_var} ${frames} PARENT_SCOPE)
endfunction()

# rmap decode --pcap, with any further options (--tcp FRAMING) after what.
function(decode_without_failure capture what)
  execute_process(COMMAND ${RMAP} decode --pcap ${capture} ${ARGN} --json RESULT_VARIABLE decoded OUTPUT_QUIET
    ERROR_VARIABLE errors)
  if(NOT decoded EQUAL 0 AND NOT decoded EQUAL 1)
    message(FATAL_ERROR "${what}: rmap decode (${decoded}): ${errors}")
  endif()
endfunction()
