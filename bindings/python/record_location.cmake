# SPDX-License-Identifier: MIT
# Run by cmake --install: tells the installed Python package where the library went.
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
