// SPDX-License-Identifier: MIT
// Register maps from arbitrary YAML text (see regmap_harness.hpp).
#include "regmap_harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    rmap::fuzz::exerciseMap(data, size, RMAP_REGMAP_FORMAT_YAML);
    return 0;
}
