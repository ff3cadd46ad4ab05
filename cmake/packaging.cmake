# SPDX-License-Identifier: MIT
# Debian packages from the install rules' components: `cpack -G DEB` in a build
# configured with -DCMAKE_INSTALL_PREFIX=/usr writes
#   librmap2       the shared libraries (librmap.so.2, librmapnode.so.1)
#   librmap-dev    headers, static libraries, the CMake package and rmap.pc
#   rmap-tools     the rmap tool
#   python3-rmap   the Python package, where Debian's Python finds it
#   rmap-wireshark the Wireshark dissector, where Debian's Wireshark finds it
set(CPACK_PACKAGE_NAME rmap)
set(CPACK_PACKAGE_VENDOR "rmap developers")
set(CPACK_PACKAGE_CONTACT "rmap developers <rmap@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Build and check SpaceWire RMAP packets (ECSS-E-ST-50-52C)")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_COMPONENTS_ALL runtime development tools)
# The Python package and the dissector where this build installs them.
get_cmake_property(rmap_install_components COMPONENTS)
foreach(component python dissector)
  if(component IN_LIST rmap_install_components)
    list(APPEND CPACK_COMPONENTS_ALL ${component})
  endif()
endforeach()
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_LICENSE MIT)
# Dependencies on system libraries come from dpkg-shlibdeps; ours are named, version for version.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
  ${PROJECT_BINARY_DIR}/Library ${PROJECT_BINARY_DIR}/Node ${PROJECT_BINARY_DIR}/Link ${PROJECT_BINARY_DIR}/Conformance ${PROJECT_BINARY_DIR}/Capture
  ${PROJECT_BINARY_DIR}/Regmap)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME librmap2)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "SpaceWire RMAP packet library\n librmap.so.2 builds and checks RMAP packets; librmapnode.so.1 adds the target,\n the initiator, the framing codecs and the diagnosis of rejected packets.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME librmap-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "librmap2 (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "SpaceWire RMAP packet library: development files\n rmap.h, rmap_node.h, the C++20 headers <rmap/*.hpp>, the static libraries,\n the CMake package (find_package(rmap)) and rmap.pc.")
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME rmap-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "librmap2 (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "SpaceWire RMAP command-line tool\n rmap decode, encode and crc check, build and explain RMAP packets (decode --pcap\n reads captures); rmap target serves a memory-backed RMAP target over TCP\n (SSDTP2 or GRESB); rmap read, write and rmw run one transaction against a\n target.")
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-rmap)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "librmap2 (= ${PROJECT_VERSION}), python3")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "SpaceWire RMAP packets, target and links from Python\n The rmap package (ctypes over librmap.so.2 and librmapnode.so.1): builders,\n checks and diagnosis of packets, the target and initiator, links to targets\n over TCP, pcap recording and a pytest plugin.")
set(CPACK_DEBIAN_DISSECTOR_PACKAGE_NAME rmap-wireshark)
set(CPACK_DEBIAN_DISSECTOR_PACKAGE_SECTION net)
set(CPACK_DEBIAN_DISSECTOR_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_DISSECTOR_PACKAGE_RECOMMENDS "wireshark | tshark")
set(CPACK_DEBIAN_DISSECTOR_DESCRIPTION "SpaceWire RMAP dissector for Wireshark\n rmap.lua dissects RMAP packets in SpaceWire captures (link type 147) and in\n SSDTP2 and GRESB TCP streams, checks their CRCs and pairs replies with\n commands.")
include(CPack)
