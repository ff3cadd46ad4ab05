// SPDX-License-Identifier: MIT
// Shared by the initiator's tests: an initiator owned by a test, requests
// towards one target, and replies built by the packet library the way a
// target answers, so each test can bend one field of a reply.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "initiator_request.h"
#include "rmap.h"
#include "rmap_node.h"

namespace rmap::test {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kTargetLogicalAddress = 0xFE;
inline constexpr std::uint8_t kInitiatorLogicalAddress = 0x80;

struct InitiatorDeleter {
    void operator()(RMAP_Initiator* initiator) const { RMAP_InitiatorDestroy(initiator); }
};
using InitiatorPtr = std::unique_ptr<RMAP_Initiator, InitiatorDeleter>;

inline InitiatorPtr makeInitiator(std::uint32_t maxOutstanding = 64, std::uint32_t firstTransactionID = 0,
                                  std::uint32_t retained = 64) {
    RMAP_InitiatorConfig config;
    RMAP_InitiatorDefaultConfig(&config);
    config.maxOutstanding = maxOutstanding;
    config.firstTransactionID = firstTransactionID;
    config.retainedCommandLength = retained;
    return InitiatorPtr(RMAP_InitiatorCreate(&config));
}

// A request along one path byte (0x03) to the target and back along 0x05.
struct Route {
    std::uint8_t target[2] = {0x03, kTargetLogicalAddress};
    std::uint8_t reply[2] = {0x05, kInitiatorLogicalAddress};

    RMAP_InitiatorRequest request(std::uint64_t timeout = 0, std::uint32_t retries = 0) const {
        RMAP_InitiatorRequest r = rmapTestRequest(target, sizeof target, reply, sizeof reply);
        r.key = 0x20;
        r.address = 0x1000;
        r.timeout = timeout;
        r.retries = retries;
        return r;
    }
};

// A started transaction: its identifier and the command bytes to send.
struct Started {
    std::int32_t result = -1;
    std::uint32_t transactionID = 0;
    Bytes command;
};

inline Started startRead(RMAP_Initiator* initiator, const RMAP_InitiatorRequest& request, std::uint32_t length,
                         std::uint64_t now = 0) {
    Started s;
    s.command.resize(64);
    std::uint32_t packetLength = 0;
    s.result = RMAP_InitiatorStartRead(initiator, &request, length, now, s.command.data(),
                                       static_cast<std::uint32_t>(s.command.size()), &packetLength,
                                       &s.transactionID);
    s.command.resize(s.result == RMAP_INITIATOR_OK ? packetLength : 0);
    return s;
}

inline Started startWrite(RMAP_Initiator* initiator, const RMAP_InitiatorRequest& request, const Bytes& data,
                          std::uint64_t now = 0) {
    Started s;
    s.command.resize(64 + data.size());
    std::uint32_t packetLength = 0;
    s.result = RMAP_InitiatorStartWrite(initiator, &request, data.data(), static_cast<std::uint32_t>(data.size()),
                                        now, s.command.data(), static_cast<std::uint32_t>(s.command.size()),
                                        &packetLength, &s.transactionID);
    s.command.resize(s.result == RMAP_INITIATOR_OK ? packetLength : 0);
    return s;
}

// Replies as they arrive at the initiator: built along the Route's path back
// (so that the instruction carries the command's reply address length code),
// then from the initiator logical address on, the path byte taken off.
inline Bytes arrived(Bytes out, std::uint32_t length) {
    out.resize(length);
    out.erase(out.begin());
    return out;
}

inline Bytes readReply(std::uint32_t transactionID, const Bytes& data, std::uint8_t status = 0,
                       std::uint8_t initiator = kInitiatorLogicalAddress, std::uint8_t target = kTargetLogicalAddress) {
    Bytes out(13 + data.size() + 1);
    std::uint32_t length = 0;
    const std::uint8_t address[] = {0x05, initiator};
    RMAP_FillReadReplyPacket(address, 2, target, 1, status, transactionID, data.data(),
                             static_cast<std::uint32_t>(data.size()), &length, nullptr, 1, out.data(),
                             static_cast<std::uint32_t>(out.size()));
    return arrived(out, length);
}

inline Bytes writeReply(std::uint32_t transactionID, std::uint8_t status = 0, bool verify = false) {
    Bytes out(9);
    std::uint32_t length = 0;
    const std::uint8_t address[] = {0x05, kInitiatorLogicalAddress};
    RMAP_FillWriteReplyPacket(address, 2, kTargetLogicalAddress, verify, 1, status, transactionID, &length, nullptr,
                              1, out.data(), static_cast<std::uint32_t>(out.size()));
    return arrived(out, length);
}

inline Bytes rmwReply(std::uint32_t transactionID, const Bytes& data, std::uint8_t status = 0) {
    Bytes out(13 + data.size() + 1);
    std::uint32_t length = 0;
    const std::uint8_t address[] = {0x05, kInitiatorLogicalAddress};
    RMAP_FillReadModifyWriteReplyPacket(address, 2, kTargetLogicalAddress, status, transactionID,
                                        static_cast<std::uint32_t>(data.size()), data.data(), &length, nullptr, 1,
                                        out.data(), static_cast<std::uint32_t>(out.size()));
    return arrived(out, length);
}

inline Bytes eventData(const RMAP_InitiatorEvent& event) {
    return event.data != nullptr ? Bytes(event.data, event.data + event.dataLength) : Bytes{};
}

// An event of a received packet, with its data copied before the packet goes.
struct Received : RMAP_InitiatorEvent {
    Bytes bytes;
};

inline Received receive(RMAP_Initiator* initiator, const Bytes& packet) {
    Received received{};
    RMAP_InitiatorReceive(initiator, packet.data(), static_cast<std::uint32_t>(packet.size()), &received);
    received.bytes = eventData(received);
    return received;
}

inline RMAP_InitiatorCounters counters(const RMAP_Initiator* initiator) {
    RMAP_InitiatorCounters c{};
    RMAP_InitiatorGetCounters(initiator, &c);
    return c;
}


}  // namespace rmap::test
