# SPDX-License-Identifier: MIT
# Run by cmake --install: tells the installed Python package where the library went.
set(prefix "${CMAKE_INSTALL_PREFIX}")
set(file "$ENV{DESTDIR}${prefix}/${RMAP_PYTHON_DIR}/rmap/_location.py")
file(WRITE "${file}" "# SPDX-License-Identifier: MIT\n# Written by cmake --install.\nLIBRARY = \"${prefix}/${RMAP_LIBRARY_FILE}\"\n")
message(STATUS "Recorded the library in: ${file}")
