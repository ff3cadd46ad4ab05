// SPDX-License-Identifier: MIT
// The initiator's C functions: null checks, then the Initiator class (those that
// start a transaction or take a reply sit beside the class, in initiator.cpp).
#include <new>

#include "initiator.hpp"
#include "rmap_node.h"

using rmap::node::Initiator;

// The opaque handle is the Initiator itself.
namespace {

Initiator* self(RMAP_Initiator* initiator) { return reinterpret_cast<Initiator*>(initiator); }
const Initiator* self(const RMAP_Initiator* initiator) { return reinterpret_cast<const Initiator*>(initiator); }


}  // namespace

extern "C" {

RMAP_NODE_API void RMAP_InitiatorDefaultConfig(RMAP_InitiatorConfig* config) {
    if (config == nullptr) return;
    config->maxOutstanding = 64;
    config->retainedCommandLength = 64;
    config->firstTransactionID = 0;
}

RMAP_NODE_API RMAP_Initiator* RMAP_InitiatorCreate(const RMAP_InitiatorConfig* config) {
    if (config == nullptr) return nullptr;
    return reinterpret_cast<RMAP_Initiator*>(Initiator::create(*config));
}

RMAP_NODE_API void RMAP_InitiatorDestroy(RMAP_Initiator* initiator) {
    delete self(initiator);
}

RMAP_NODE_API int32_t RMAP_InitiatorPoll(RMAP_Initiator* initiator, uint64_t now, RMAP_InitiatorEvent* event) {
    if (initiator == nullptr || event == nullptr) return RMAP_INITIATOR_EVENT_NONE;
    return self(initiator)->poll(now, *event);
}

RMAP_NODE_API int32_t RMAP_InitiatorNextDeadline(const RMAP_Initiator* initiator, uint64_t* deadline) {
    if (initiator == nullptr || deadline == nullptr) return 0;
    return self(initiator)->nextDeadline(*deadline) ? 1 : 0;
}

RMAP_NODE_API int32_t RMAP_InitiatorCancel(RMAP_Initiator* initiator, uint32_t transactionID) {
    if (initiator == nullptr) return 0;
    return self(initiator)->cancel(transactionID) ? 1 : 0;
}

RMAP_NODE_API void RMAP_InitiatorGetCounters(const RMAP_Initiator* initiator, RMAP_InitiatorCounters* counters) {
    if (initiator == nullptr || counters == nullptr) return;
    *counters = self(initiator)->counters();
}

}  // extern "C"
