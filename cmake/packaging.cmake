# SPDX-License-Identifier: MIT
# Debian packages from the install rules' components: `cpack -G DEB` in a build
# configured with -DCMAKE_INSTALL_PREFIX=/usr writes
#   librmap2       the shared libraries (librmap.so.2, librmapnode.so.1)
#   librmap-dev    headers, static libraries, the CMake package and rmap.pc
#   rmap-tools     the rmap tool
set(CPACK_PACKAGE_NAME rmap)
set(CPACK_PACKAGE_VENDOR "rmap developers")
set(CPACK_PACKAGE_CONTACT "rmap developers <rmap@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Build and check SpaceWire RMAP packets (ECSS-E-ST-50-52C)")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_COMPONENTS_ALL runtime development tools)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_LICENSE MIT)
# Dependencies on system libraries come from dpkg-shlibdeps; ours are named, version for version.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
  ${PROJECT_BINARY_DIR}/Library ${PROJECT_BINARY_DIR}/Node ${PROJECT_BINARY_DIR}/Conformance ${PROJECT_BINARY_DIR}/Capture)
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
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "SpaceWire RMAP packet tool\n rmap decodes, encodes and checks RMAP packets and computes their CRC.")
include(CPack)
