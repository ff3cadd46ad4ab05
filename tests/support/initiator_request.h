/* SPDX-License-Identifier: MIT */
/* One initiator request, filled the same way by the C and C++ tests and the
   fuzzers: each changes only what its case is about. C99. */
#ifndef RMAP_TEST_INITIATOR_REQUEST_H
#define RMAP_TEST_INITIATOR_REQUEST_H

#include <string.h>

#include "rmap_node.h"

/* A request to target and back along reply (address strings: path bytes, then
   the logical address): incrementing and acknowledged, key 0, address 0, no
   timeout, no retries. */
static inline RMAP_InitiatorRequest rmapTestRequest(const uint8_t *target, uint32_t targetLength,
                                                    const uint8_t *reply, uint32_t replyLength) {
    RMAP_InitiatorRequest request;
    memset(&request, 0, sizeof request);
    request.targetAddress = target;
    request.targetAddressLength = targetLength;
    request.replyAddress = reply;
    request.replyAddressLength = replyLength;
    request.incrementAddress = 1;
    request.acknowledge = 1;
    return request;
}

#endif
