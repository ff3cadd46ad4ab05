// SPDX-License-Identifier: MIT
// A C++ program with a C++ runtime of its own links the node library's archive, whose own runtime
// is folded in: the two never meet (strings, vectors and exceptions on both sides).
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <rmap_node.h>

int main() {
    std::vector<unsigned char> bytes = {0xFE, 0x01};
    bytes.push_back(0x4C);
    std::string said = "the diagnosis says: ";
    try {
        throw std::runtime_error("caught here");
    } catch (const std::exception& e) {
        said += e.what();
    }
    RMAP_Diagnosis diagnosis;
    RMAP_DiagnosePacket(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0, &diagnosis);
    std::printf("%s; %s\n", said.c_str(), diagnosis.message);
    return diagnosis.test == RMAP_TEST_NONE ? 1 : 0;
}
