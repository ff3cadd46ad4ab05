# SPDX-License-Identifier: MIT
# The Python package outside the test suite: a wheel that carries the shared
# libraries, and an install beside the libraries that records where they went.
find_package(Python3 3.8 COMPONENTS Interpreter)

# `cmake --build B --target python_wheel` writes B/bindings/dist/rmap-2.0.0-*.whl,
# with librmap.so.2, librmapnode.so.1, librmapconformance.so.1 (and librmaplink.so.1, librmapregmap.so.1
# where they are built) inside: `pip install` it anywhere, no
# build tree, no RMAP_LIBRARY. Built by the package's own backend (standard library).
if(Python3_FOUND AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(stage ${CMAKE_CURRENT_BINARY_DIR}/wheel)
  set(source ${CMAKE_CURRENT_SOURCE_DIR}/python)
  # The register map library where it is built (it needs the system's yaml-cpp and pugixml).
  set(regmap_copy "")
  if(TARGET rmapregmap)
    set(regmap_copy COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:rmapregmap>
      ${stage}/rmap/$<TARGET_SONAME_FILE_NAME:rmapregmap>)
  endif()
  # The link library where it is built (it needs Asio): rmap.connect and serve_target run on it.
  set(link_copy "")
  if(TARGET rmaplink)
    set(link_copy COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:rmaplink>
      ${stage}/rmap/$<TARGET_SONAME_FILE_NAME:rmaplink>)
  endif()
  add_custom_target(python_wheel
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage} ${CMAKE_CURRENT_BINARY_DIR}/dist
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${source}/rmap ${stage}/rmap
    COMMAND ${CMAKE_COMMAND} -E copy ${source}/_rmap_build.py ${source}/pyproject.toml ${stage}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:rmap> ${stage}/rmap/$<TARGET_SONAME_FILE_NAME:rmap>
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:rmapnode> ${stage}/rmap/$<TARGET_SONAME_FILE_NAME:rmapnode>
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:rmapconformance>
      ${stage}/rmap/$<TARGET_SONAME_FILE_NAME:rmapconformance>
    ${regmap_copy}
    ${link_copy}
    COMMAND ${Python3_EXECUTABLE} -B -c
      "import sys; sys.path.insert(0, '${stage}'); import _rmap_build; print(_rmap_build.build_wheel('${CMAKE_CURRENT_BINARY_DIR}/dist'))"
    DEPENDS rmap rmapnode rmapconformance $<$<TARGET_EXISTS:rmapregmap>:rmapregmap> $<$<TARGET_EXISTS:rmaplink>:rmaplink>
    COMMENT "Python wheel with the shared libraries"
    VERBATIM)
endif()

# `cmake --install` puts the package into <prefix>/<libdir>/python3/dist-packages
# (PYTHONPATH for a prefix other than /usr; with /usr, where Debian's Python looks,
# /usr/lib/python3/dist-packages) and writes rmap/_location.py with the installed
# library's path, so the package finds it under any prefix.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(rmap_python_default "lib/python3/dist-packages")
else()
  set(rmap_python_default "${CMAKE_INSTALL_LIBDIR}/python3/dist-packages")
endif()
set(RMAP_PYTHON_INSTALL_DIR "${rmap_python_default}"
  CACHE STRING "Where cmake --install puts the Python package, below the prefix")
install(DIRECTORY python/rmap DESTINATION ${RMAP_PYTHON_INSTALL_DIR} COMPONENT python
  PATTERN __pycache__ EXCLUDE PATTERN _location.py EXCLUDE)
# A DLL has no SONAME and is installed beside the programs, not in the library folder.
if(WIN32)
  set(rmap_installed_library "${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:rmap>")
else()
  set(rmap_installed_library "${CMAKE_INSTALL_LIBDIR}/$<TARGET_SONAME_FILE_NAME:rmap>")
endif()
install(CODE "set(RMAP_LIBRARY_FILE \"${rmap_installed_library}\")
set(RMAP_PYTHON_DIR \"${RMAP_PYTHON_INSTALL_DIR}\")
set(RMAP_CONFIGURED_PREFIX \"${CMAKE_INSTALL_PREFIX}\")
set(RMAP_PYTHON_SOURCE \"${CMAKE_CURRENT_SOURCE_DIR}/python\")
set(RMAP_PYTHON_EXECUTABLE \"${Python3_EXECUTABLE}\")" COMPONENT python)
install(SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/python/record_location.cmake COMPONENT python)
