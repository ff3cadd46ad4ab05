// SPDX-License-Identifier: MIT
// Register maps from arbitrary IP-XACT text (see regmap_harness.hpp).
#include "regmap_harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    rmap::fuzz::exerciseMap(data, size, RMAP_REGMAP_FORMAT_IPXACT);
    return 0;
}
