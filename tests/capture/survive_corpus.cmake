# SPDX-License-Identifier: MIT
# Wraps the fuzz corpora as one capture, then reads it with tshark and the
# dissector (no Lua error allowed) and with rmap decode (exit 0 or 1 only).
execute_process(COMMAND ${MAKE} --wrap ${OUT} ${INPUTS} RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "could not wrap the corpus: ${made}")
endif()
execute_process(COMMAND ${TSHARK} -2 -n -r ${OUT} -X lua_script:${DISSECTOR} -T fields -e frame.number -e _ws.lua.error
  RESULT_VARIABLE shown OUTPUT_VARIABLE fields ERROR_VARIABLE errors)
string(REGEX MATCHALL "[0-9]+\t[^\n]+" lua_errors "${fields}")
if(NOT shown EQUAL 0 OR lua_errors OR errors MATCHES "Lua")
  message(FATAL_ERROR "tshark (${shown}) with the dissector: ${lua_errors} ${errors}")
endif()
string(REGEX MATCHALL "\n" lines "${fields}")
list(LENGTH lines frames)
execute_process(COMMAND ${RMAP} decode --pcap ${OUT} --json RESULT_VARIABLE decoded OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT decoded EQUAL 0 AND NOT decoded EQUAL 1)
  message(FATAL_ERROR "rmap decode --pcap (${decoded}): ${errors}")
endif()
message(STATUS "${frames} records read by tshark and rmap decode without an error")

# The same inputs as TCP streams of SSDTP2 and GRESB.
execute_process(COMMAND ${MAKE} --wrap-tcp ${OUT}.tcp ${INPUTS} RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "could not wrap the corpus as TCP: ${made}")
endif()
execute_process(COMMAND ${TSHARK} -2 -n -r ${OUT}.tcp -X lua_script:${DISSECTOR} -T fields -e frame.number -e _ws.lua.error
  RESULT_VARIABLE shown OUTPUT_VARIABLE fields ERROR_VARIABLE errors)
string(REGEX MATCHALL "[0-9]+\t[^\n]+" lua_errors "${fields}")
if(NOT shown EQUAL 0 OR lua_errors OR errors MATCHES "Lua")
  message(FATAL_ERROR "tshark (${shown}) with the dissector over TCP: ${lua_errors} ${errors}")
endif()
foreach(framing ssdtp2 gresb)
  execute_process(COMMAND ${RMAP} decode --pcap ${OUT}.tcp --tcp ${framing} --json
    RESULT_VARIABLE decoded OUTPUT_QUIET ERROR_VARIABLE errors)
  if(NOT decoded EQUAL 0 AND NOT decoded EQUAL 1)
    message(FATAL_ERROR "rmap decode --pcap --tcp ${framing} (${decoded}): ${errors}")
  endif()
endforeach()
message(STATUS "and as TCP streams, without an error")
