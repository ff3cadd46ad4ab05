// SPDX-License-Identifier: MIT
// The target (bodies to follow).
#include "rmap_node.h"

extern "C" {

RMAP_NODE_API RMAP_Target* RMAP_TargetCreate(const RMAP_TargetConfig*) { return nullptr; }
RMAP_NODE_API void RMAP_TargetDestroy(RMAP_Target*) {}
RMAP_NODE_API int32_t RMAP_TargetHandlePacket(RMAP_Target*, const uint8_t*, uint32_t, uint32_t, uint64_t, uint8_t*,
                                              uint32_t, uint32_t* replyLength) {
    if (replyLength != nullptr) *replyLength = 0;
    return -1;
}
RMAP_NODE_API void RMAP_TargetSetReport(RMAP_Target*, RMAP_TargetReportFunction, void*) {}
RMAP_NODE_API uint64_t RMAP_TargetCount(const RMAP_Target*, int32_t) { return 0; }
RMAP_NODE_API void RMAP_TargetResetCounters(RMAP_Target*) {}
RMAP_NODE_API uint8_t* RMAP_TargetRegionMemory(RMAP_Target*, uint32_t) { return nullptr; }

}  // extern "C"
