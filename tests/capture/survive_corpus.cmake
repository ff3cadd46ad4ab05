# SPDX-License-Identifier: MIT
# Wraps the fuzz corpora as one capture, then reads it with tshark and the
# dissector (no Lua error allowed) and with rmap decode (exit 0 or 1 only).
include(${CMAKE_CURRENT_LIST_DIR}/survive_reading.cmake)

execute_process(COMMAND ${MAKE} --wrap ${OUT} ${INPUTS} RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "could not wrap the corpus: ${made}")
endif()
read_with_dissector(${OUT} "the corpus" frames)
decode_without_failure(${OUT} "the corpus")
message(STATUS "${frames} records read by tshark and rmap decode without an error")

# The same inputs as TCP streams of SSDTP2 and GRESB.
execute_process(COMMAND ${MAKE} --wrap-tcp ${OUT}.tcp ${INPUTS} RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "could not wrap the corpus as TCP: ${made}")
endif()
read_with_dissector(${OUT}.tcp "the corpus over TCP" tcp_frames)
foreach(framing ssdtp2 gresb)
  decode_without_failure(${OUT}.tcp "the corpus over TCP as ${framing}" --tcp ${framing})
endforeach()
message(STATUS "and as TCP streams, without an error")
