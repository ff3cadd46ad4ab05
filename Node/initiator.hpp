// SPDX-License-Identifier: MIT
// The initiator's state: one slot per transaction identifier's low bits, the
// command kinds it builds, and its counters. Behind the C functions of
// rmap_node.h; nothing here is exported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "descriptions.hpp"
#include "rmap_node.h"

namespace rmap::node {

inline constexpr std::uint32_t kIdentifiers = 65536;  // the 16-bit transaction identifier
inline constexpr std::uint32_t kLastIdentifier = kIdentifiers - 1;  // also the mask that wraps the counter
inline constexpr std::int32_t kCommandAlignment = 1;  // no padding

// One command to build: its kind and the kind's own arguments. The library's
// builder engine does the work; this only chooses among its kinds.
struct Command {
    std::int32_t packetType;
    bool expectsReply;
    std::uint32_t replyDataLimit;  // most data bytes a fitting reply carries
    const std::uint8_t* data;
    std::uint32_t dataLength;      // write: data; read: bytes asked; read-modify-write: each half
    const std::uint8_t* mask;

    bool fill(const RMAP_InitiatorRequest& request, std::uint32_t transactionID, std::uint8_t* buffer,
              std::uint32_t bufferLength, std::uint32_t* packetLength) const;
};

// Inline, engine included, so that starting a transaction fills the command
// without a call.
inline bool Command::fill(const RMAP_InitiatorRequest& r, std::uint32_t transactionID, std::uint8_t* buffer,
                          std::uint32_t bufferLength, std::uint32_t* packetLength) const {
    switch (packetType) {
        case RMAP_PACKET_TYPE_WRITE_COMMAND:
            return build::fill<wire::Kind::WriteCommand>(
                build::writeCommand(r.targetAddress, r.targetAddressLength, r.replyAddress, r.replyAddressLength,
                                    r.verifyBeforeWrite & 1, r.acknowledge & 1, r.incrementAddress & 1, r.key,
                                    transactionID, r.address, r.extendedAddress, data, dataLength),
                packetLength, nullptr, kCommandAlignment, buffer, bufferLength);
        case RMAP_PACKET_TYPE_READ_COMMAND:
            return build::fill<wire::Kind::ReadCommand>(
                build::readCommand(r.targetAddress, r.targetAddressLength, r.replyAddress, r.replyAddressLength,
                                   r.incrementAddress & 1, r.key, transactionID, r.address, r.extendedAddress,
                                   dataLength),
                packetLength, nullptr, kCommandAlignment, buffer, bufferLength);
        default:
            return build::fill<wire::Kind::ReadModifyWriteCommand>(
                build::readModifyWriteCommand(r.targetAddress, r.targetAddressLength, r.replyAddress,
                                              r.replyAddressLength, r.key, transactionID, r.address,
                                              r.extendedAddress, static_cast<std::uint8_t>(2 * dataLength), data,
                                              mask),
                packetLength, nullptr, kCommandAlignment, buffer, bufferLength);
    }
}


// The three command kinds an initiator starts, each built by the packet
// library's own builder engine (alignment 1: no padding).
inline Command writeCommand(const RMAP_InitiatorRequest& request, const std::uint8_t* data,
                            std::uint32_t dataLength) {
    return Command{RMAP_PACKET_TYPE_WRITE_COMMAND, (request.acknowledge & 1) != 0, 0, data, dataLength, nullptr};
}

inline Command readCommand(std::uint32_t dataLength) {
    return Command{RMAP_PACKET_TYPE_READ_COMMAND, true, dataLength, nullptr, dataLength, nullptr};
}

inline Command readModifyWriteCommand(const std::uint8_t* data, const std::uint8_t* mask, std::uint32_t length) {
    return Command{RMAP_PACKET_TYPE_READ_MODIFY_WRITE_COMMAND, true, length, data, length, mask};
}

struct Slot {
    bool busy = false;
    std::uint16_t transactionID = 0;
    std::int32_t commandType = 0;
    std::uint8_t initiatorLogicalAddress = 0;
    std::uint8_t targetLogicalAddress = 0;
    std::uint8_t replyInstruction = 0;  // the command's instruction with the command bit cleared
    bool lenient = false;               // a reply whose instruction differs completes, with a note
    std::uint32_t dataLimit = 0;
    std::uint32_t retriesLeft = 0;
    std::uint32_t attempts = 0;
    std::uint32_t commandLength = 0;
    std::uint64_t timeout = 0;    // 0: never expires
    std::uint64_t deadline = 0;   // meaningful when timeout is not 0
    bool expires() const { return busy && timeout != 0; }
    std::uint64_t context = 0;
};

// Why the most recent received reply completed as it did, kept as values and
// put in words only when asked (receiving a reply stays cheap).
struct Note {
    enum class Kind : std::uint8_t { None, DataCRC, Instruction, DataLength };
    Kind kind = Kind::None;
    bool warning = false;  // the transaction completed with a reply all the same
    std::uint8_t received = 0;  // instructions: the reply's and the one the command calls for
    std::uint8_t expected = 0;
    std::uint32_t asked = 0;  // data lengths: the bytes asked for and the bytes carried
    std::uint32_t carried = 0;
};

class Initiator {
public:
    static Initiator* create(const RMAP_InitiatorConfig& config);
    ~Initiator();
    Initiator(const Initiator&) = delete;
    Initiator& operator=(const Initiator&) = delete;

    std::int32_t begin(const RMAP_InitiatorRequest& request, const Command& command, std::uint64_t now,
                       std::uint8_t* buffer, std::uint32_t bufferLength, std::uint32_t* packetLength,
                       std::uint32_t* transactionID);
    std::int32_t receive(const std::uint8_t* bytes, std::uint32_t length, RMAP_InitiatorEvent& event);
    std::int32_t poll(std::uint64_t now, RMAP_InitiatorEvent& event);
    bool nextDeadline(std::uint64_t& deadline) const;
    bool cancel(std::uint32_t transactionID);
    RMAP_InitiatorCounters counters() const;
    const char* lastNote() const;

private:
    Initiator() = default;
    std::int32_t checkStart(const RMAP_InitiatorRequest& request, std::int32_t commandType) const;
    std::uint32_t nextFreeIdentifier() const;
    std::int32_t complete(Slot& slot, const RMAP_Packet& reply, bool dataUnusable, RMAP_InitiatorEvent& event);
    bool acceptsMisfit(const Slot& slot, std::uint8_t instruction, bool dataUnusable, bool lengthFits,
                       std::uint32_t dataLength);
    void describe(const Slot& slot, RMAP_InitiatorEvent& event) const;
    void release(Slot& slot);
    std::uint8_t* retainedOf(std::uint32_t transactionID) const {
        return retained_ + static_cast<std::size_t>(transactionID & slotMask_) * retainedLength_;
    }

    Slot* slots_ = nullptr;
    std::uint8_t* retained_ = nullptr;  // retainedLength_ bytes per slot
    std::uint32_t slotMask_ = 0;
    std::uint32_t maxOutstanding_ = 0;
    std::uint32_t retainedLength_ = 0;
    std::uint32_t outstanding_ = 0;
    std::uint32_t expiring_ = 0;  // outstanding with a timeout
    std::uint32_t nextIdentifier_ = 0;
    std::uint64_t earliestDeadline_ = std::numeric_limits<std::uint64_t>::max();
    RMAP_InitiatorCounters counters_{};
    Note note_{};
    mutable char noteText_[160] = {};
};

}  // namespace rmap::node
