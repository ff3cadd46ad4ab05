# SPDX-License-Identifier: MIT
# Run by cmake --install: tells the installed Python package where the library went, and writes
# the package's metadata beside it (rmap-VERSION.dist-info, with the pytest11 entry point that
# registers the pytest plugin), as the package's own build backend writes it into a wheel.
# A package build (cpack) installs into a staging folder: the package itself installs under the
# prefix the build was configured with.
set(prefix "${CMAKE_INSTALL_PREFIX}")
set(recorded "${prefix}")
if(prefix MATCHES "/_CPack_Packages/")
  set(recorded "${RMAP_CONFIGURED_PREFIX}")
endif()
set(file "$ENV{DESTDIR}${prefix}/${RMAP_PYTHON_DIR}/rmap/_location.py")
file(WRITE "${file}" "# SPDX-License-Identifier: MIT\n# Written by cmake --install.\nLIBRARY = \"${recorded}/${RMAP_LIBRARY_FILE}\"\n")
message(STATUS "Recorded the library in: ${file}")
if(RMAP_PYTHON_EXECUTABLE)
  execute_process(
    COMMAND "${RMAP_PYTHON_EXECUTABLE}" -B -c
      "import sys; sys.path.insert(0, sys.argv[1]); import _rmap_build; print(_rmap_build._write_dist_info(sys.argv[2]))"
      "${RMAP_PYTHON_SOURCE}" "$ENV{DESTDIR}${prefix}/${RMAP_PYTHON_DIR}"
    OUTPUT_VARIABLE written OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed)
    message(WARNING "The Python package's metadata was not written: the pytest plugin is not registered")
  else()
    message(STATUS "Installed: $ENV{DESTDIR}${prefix}/${RMAP_PYTHON_DIR}/${written}")
  endif()
endif()
