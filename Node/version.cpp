// SPDX-License-Identifier: MIT
#include "rmap_node.h"

// Returns a constant, so it needs no target and no lock.
extern "C" RMAP_NODE_API uint32_t RMAP_NodeGetVersion(void) { return 0x01000000u; }
