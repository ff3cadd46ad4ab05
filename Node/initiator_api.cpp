// SPDX-License-Identifier: MIT
// The initiator's C functions: null checks, then the Initiator class.
#include <new>

#include "initiator.hpp"
#include "rmap_node.h"

using rmap::node::Command;
using rmap::node::Initiator;

// The opaque handle is the Initiator itself.
namespace {

Initiator* self(RMAP_Initiator* initiator) { return reinterpret_cast<Initiator*>(initiator); }
const Initiator* self(const RMAP_Initiator* initiator) { return reinterpret_cast<const Initiator*>(initiator); }

std::int32_t start(RMAP_Initiator* initiator, const RMAP_InitiatorRequest* request, const Command& command,
                   uint64_t now, uint8_t* buffer, uint32_t bufferLength, uint32_t* packetLength,
                   uint32_t* transactionID) {
    if (initiator == nullptr || request == nullptr) return RMAP_INITIATOR_ERROR_ARGUMENT;
    return self(initiator)->begin(*request, command, now, buffer, bufferLength, packetLength, transactionID);
}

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

RMAP_NODE_API int32_t RMAP_InitiatorStartWrite(RMAP_Initiator* initiator, const RMAP_InitiatorRequest* request,
                                               const uint8_t* data, uint32_t dataLength, uint64_t now,
                                               uint8_t* buffer, uint32_t bufferLength, uint32_t* packetLength,
                                               uint32_t* transactionID) {
    if (request == nullptr || (data == nullptr && dataLength != 0)) return RMAP_INITIATOR_ERROR_ARGUMENT;
    return start(initiator, request, rmap::node::writeCommand(*request, data, dataLength), now, buffer,
                 bufferLength, packetLength, transactionID);
}

RMAP_NODE_API int32_t RMAP_InitiatorStartRead(RMAP_Initiator* initiator, const RMAP_InitiatorRequest* request,
                                              uint32_t dataLength, uint64_t now, uint8_t* buffer,
                                              uint32_t bufferLength, uint32_t* packetLength,
                                              uint32_t* transactionID) {
    return start(initiator, request, rmap::node::readCommand(dataLength), now, buffer, bufferLength, packetLength,
                 transactionID);
}

RMAP_NODE_API int32_t RMAP_InitiatorStartReadModifyWrite(RMAP_Initiator* initiator,
                                                         const RMAP_InitiatorRequest* request, const uint8_t* data,
                                                         const uint8_t* mask, uint32_t length, uint64_t now,
                                                         uint8_t* buffer, uint32_t bufferLength,
                                                         uint32_t* packetLength, uint32_t* transactionID) {
    if (length > 4 || (length != 0 && (data == nullptr || mask == nullptr))) return RMAP_INITIATOR_ERROR_ARGUMENT;
    return start(initiator, request, rmap::node::readModifyWriteCommand(data, mask, length), now, buffer,
                 bufferLength, packetLength, transactionID);
}

RMAP_NODE_API int32_t RMAP_InitiatorReceive(RMAP_Initiator* initiator, const uint8_t* bytes, uint32_t length,
                                            RMAP_InitiatorEvent* event) {
    RMAP_InitiatorEvent ignored;  // set in full by either path below
    RMAP_InitiatorEvent& out = event != nullptr ? *event : ignored;
    if (initiator == nullptr || bytes == nullptr) {
        out = RMAP_InitiatorEvent{};
        out.type = RMAP_INITIATOR_EVENT_CORRUPT;
        out.packetType = RMAP_PACKET_TYPE_INVALID;
        out.status = RMAP_STATUS_GENERAL_ERROR;
        return out.type;
    }
    return self(initiator)->receive(bytes, length, out);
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
