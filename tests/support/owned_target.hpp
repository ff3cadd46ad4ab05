// SPDX-License-Identifier: MIT
// A node-layer target owned by a test or a benchmark: one region (at address 0
// unless told otherwise) that the target allocates itself, open to every access.
#pragma once

#include <cstdint>
#include <memory>

#include "rmap_node.h"

namespace rmap::test {

struct TargetDeleter {
    void operator()(RMAP_Target* target) const { RMAP_TargetDestroy(target); }
};
using TargetPtr = std::unique_ptr<RMAP_Target, TargetDeleter>;

// Null when the target cannot be created; its memory starts zeroed.
inline TargetPtr makeOwnedTarget(std::uint32_t size, std::uint32_t address = 0) {
    RMAP_TargetRegion region{};
    region.address = address;
    region.size = size;
    region.access = RMAP_ACCESS_ALL;
    region.backing = RMAP_BACKING_OWNED;
    RMAP_TargetConfig config{};
    config.regions = &region;
    config.regionCount = 1;
    return TargetPtr(RMAP_TargetCreate(&config));
}

}  // namespace rmap::test
