// SPDX-License-Identifier: MIT
// The initiator: transaction identifiers, outstanding transactions and the
// matching of replies to them. Commands are built and replies checked by the
// packet library; this file only keeps the books.
//
// Storage is a power-of-two table of slots indexed by the low bits of the
// transaction identifier, so a reply finds its transaction in one step and
// two outstanding transactions can never share an identifier.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "initiator.hpp"
#include "packet_model.hpp"
#include "rmap_node.h"

namespace rmap::node {
namespace {

constexpr std::uint32_t kMaxRetries = 255;
constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

// A deadline past the end of the clock is its last value.
std::uint64_t deadlineAfter(std::uint64_t now, std::uint64_t timeout) {
    return timeout > kNever - now ? kNever : now + timeout;
}

std::int32_t replyTypeOf(std::int32_t commandType) {
    return static_cast<std::int32_t>(wire::replyKindOf(static_cast<wire::Kind>(commandType)));
}

bool isReply(std::int32_t packetType) {
    return packetType == RMAP_PACKET_TYPE_WRITE_REPLY || packetType == RMAP_PACKET_TYPE_READ_REPLY ||
           packetType == RMAP_PACKET_TYPE_READ_MODIFY_WRITE_REPLY;
}

// Member by member: an event built aside and copied in is stored narrow and
// reloaded wide, which stalls the processor on every reply.
void reset(RMAP_InitiatorEvent& event, std::int32_t type) {
    event.type = type;
    event.packetType = RMAP_PACKET_TYPE_INVALID;
    event.transactionID = 0;
    event.status = -1;
    event.data = nullptr;
    event.dataLength = 0;
    event.attempts = 0;
    event.context = 0;
}

}  // namespace

// ---- Creation ----------------------------------------------------------------

Initiator* Initiator::create(const RMAP_InitiatorConfig& config) {
    if (config.maxOutstanding == 0 || config.maxOutstanding > kIdentifiers) return nullptr;
    std::uint32_t slots = 1;
    while (slots < config.maxOutstanding) slots <<= 1;
    const std::uint64_t retainedBytes = std::uint64_t{slots} * config.retainedCommandLength;
    if (retainedBytes > std::numeric_limits<std::size_t>::max() / 2) return nullptr;
    auto* initiator = new (std::nothrow) Initiator();
    if (initiator == nullptr) return nullptr;
    initiator->slots_ = new (std::nothrow) Slot[slots]();
    initiator->retained_ = retainedBytes != 0 ? new (std::nothrow) std::uint8_t[retainedBytes] : nullptr;
    if (initiator->slots_ == nullptr || (retainedBytes != 0 && initiator->retained_ == nullptr)) {
        delete initiator;
        return nullptr;
    }
    initiator->slotMask_ = slots - 1;
    initiator->maxOutstanding_ = config.maxOutstanding;
    initiator->retainedLength_ = config.retainedCommandLength;
    initiator->nextIdentifier_ = config.firstTransactionID & kLastIdentifier;
    return initiator;
}

Initiator::~Initiator() {
    delete[] slots_;
    delete[] retained_;
}

// ---- Starting a transaction --------------------------------------------------

// The arguments every kind shares, judged before anything is built.
std::int32_t Initiator::checkStart(const RMAP_InitiatorRequest& request, std::int32_t commandType) const {
    if (request.retries > kMaxRetries) return RMAP_INITIATOR_ERROR_ARGUMENT;
    const bool retried = request.retries != 0;
    if (retried && commandType != RMAP_PACKET_TYPE_READ_COMMAND && (request.retryAnyKind & 1) == 0)
        return RMAP_INITIATOR_ERROR_RETRY_KIND;
    if (outstanding_ >= maxOutstanding_) return RMAP_INITIATOR_ERROR_FULL;
    return RMAP_INITIATOR_OK;
}

// The next identifier whose slot is free: within slot-count steps of the
// counter there is one, since fewer transactions than slots are outstanding.
std::uint32_t Initiator::nextFreeIdentifier() const {
    std::uint32_t identifier = nextIdentifier_;
    while (slots_[identifier & slotMask_].busy) identifier = (identifier + 1) & kLastIdentifier;
    return identifier;
}

[[gnu::flatten]] std::int32_t Initiator::begin(const RMAP_InitiatorRequest& request, const Command& command, std::uint64_t now,
                              std::uint8_t* buffer, std::uint32_t bufferLength, std::uint32_t* packetLength,
                              std::uint32_t* transactionID) {
    if (packetLength == nullptr || request.targetAddress == nullptr || request.replyAddress == nullptr ||
        request.targetAddressLength == 0 || request.replyAddressLength == 0)
        return RMAP_INITIATOR_ERROR_ARGUMENT;
    if (const std::int32_t refused = checkStart(request, command.packetType)) return refused;
    // The fill judges the arguments and, when the buffer is short, says how
    // long the command is; a missing buffer is a buffer of no bytes.
    const std::uint32_t identifier = nextFreeIdentifier();
    std::uint8_t none = 0;
    std::uint32_t length = 0;
    const bool filled = command.fill(request, identifier, buffer != nullptr ? buffer : &none,
                                     buffer != nullptr ? bufferLength : 0, &length);
    if (length == 0) return RMAP_INITIATOR_ERROR_ARGUMENT;
    *packetLength = length;
    if (request.retries != 0 && length > retainedLength_) return RMAP_INITIATOR_ERROR_NOT_RETAINED;
    if (!filled || buffer == nullptr) return RMAP_INITIATOR_ERROR_BUFFER;
    nextIdentifier_ = (identifier + 1) & kLastIdentifier;
    ++counters_.started;
    if (transactionID != nullptr) *transactionID = identifier;
    if (!command.expectsReply) return RMAP_INITIATOR_OK;

    Slot& slot = slots_[identifier & slotMask_];
    slot.busy = true;
    slot.transactionID = static_cast<std::uint16_t>(identifier);
    slot.commandType = command.packetType;
    slot.initiatorLogicalAddress = request.replyAddress[request.replyAddressLength - 1];
    slot.targetLogicalAddress = request.targetAddress[request.targetAddressLength - 1];
    // The reply mirrors the instruction of the command as built: same flags, same reply address length code.
    slot.replyInstruction = static_cast<std::uint8_t>(
        buffer[request.targetAddressLength - 1 + wire::kInstructionOffset] & ~wire::instruction::kCommand);
    slot.lenient = (request.lenient & 1) != 0;
    slot.dataLimit = command.replyDataLimit;
    slot.timeout = request.timeout;
    slot.deadline = deadlineAfter(now, request.timeout);
    slot.retriesLeft = request.retries;
    slot.attempts = 1;
    slot.context = request.context;
    slot.commandLength = length;
    if (request.retries != 0) std::memcpy(retainedOf(identifier), buffer, length);
    if (slot.expires()) {
        earliestDeadline_ = std::min(earliestDeadline_, slot.deadline);
        ++expiring_;
    }
    ++outstanding_;
    return RMAP_INITIATOR_OK;
}

void Initiator::release(Slot& slot) {
    if (slot.expires() && --expiring_ == 0) earliestDeadline_ = kNever;
    slot.busy = false;
    --outstanding_;
}

// ---- Receiving ---------------------------------------------------------------

[[gnu::flatten]] std::int32_t Initiator::receive(const std::uint8_t* bytes, std::uint32_t length, RMAP_InitiatorEvent& event) {
    note_.kind = Note::Kind::None;
    RMAP_Packet reply;
    const std::int32_t checked = RMAP_CheckPacketValid(bytes, length, &reply, 1);
    // A wrong data CRC is found only after the header CRC has passed, so the
    // header names its transaction reliably; the data is unusable.
    const bool dataUnusable = checked == RMAP_STATUS_INVALID_DATA_CRC && isReply(reply.packetType);
    if (checked != RMAP_STATUS_SUCCESS && !dataUnusable) {
        ++counters_.corrupt;
        reset(event, RMAP_INITIATOR_EVENT_CORRUPT);
        event.status = checked;
        return event.type;
    }
    reset(event, RMAP_INITIATOR_EVENT_NONE);
    event.packetType = reply.packetType;
    event.transactionID = wire::loadBigEndian(reply.transactionID, wire::kTransactionIDBytes);
    if (!isReply(reply.packetType)) {
        ++counters_.notReplies;
        event.type = RMAP_INITIATOR_EVENT_NOT_A_REPLY;
        return event.type;
    }
    Slot& slot = slots_[event.transactionID & slotMask_];
    if (!slot.busy || slot.transactionID != event.transactionID) {
        ++counters_.unmatched;
        event.type = RMAP_INITIATOR_EVENT_UNMATCHED;
        return event.type;
    }
    if (replyTypeOf(slot.commandType) != reply.packetType || *reply.replyAddress != slot.initiatorLogicalAddress ||
        *reply.targetAddress != slot.targetLogicalAddress) {
        ++counters_.mismatched;
        event.type = RMAP_INITIATOR_EVENT_MISMATCHED;
        return event.type;
    }
    return complete(slot, reply, dataUnusable, event);
}

// A reply that matched completes its transaction; it is a valid reply when its
// data is sound, its instruction mirrors the command's and, with status 0, it
// carries exactly the bytes asked for; an error reply may carry fewer, never
// more. The common case costs one test; what does not fit is sorted out apart.
std::int32_t Initiator::complete(Slot& slot, const RMAP_Packet& reply, bool dataUnusable,
                                 RMAP_InitiatorEvent& event) {
    describe(slot, event);
    event.status = *reply.status;
    std::uint32_t dataLength = 0;
    const std::uint8_t* data = reply.packetType == RMAP_PACKET_TYPE_WRITE_REPLY ? nullptr : reply.data;
    if (reply.packetType != RMAP_PACKET_TYPE_WRITE_REPLY) dataLength = reply.dataLength;
    const bool lengthFits = event.status == 0 ? dataLength == slot.dataLimit : dataLength <= slot.dataLimit;
    const bool fits = !dataUnusable & (*reply.instruction == slot.replyInstruction) & lengthFits;
    if (!fits && !acceptsMisfit(slot, *reply.instruction, dataUnusable, lengthFits, dataLength)) [[unlikely]] {
        ++counters_.invalidReplies;
        event.type = RMAP_INITIATOR_EVENT_INVALID_REPLY;
    } else {
        ++counters_.replies;
        event.type = RMAP_INITIATOR_EVENT_REPLY;
        event.data = dataLength != 0 ? data : nullptr;
        event.dataLength = dataLength;
    }
    release(slot);
    return event.type;
}

// Notes why a reply does not fit, first reason first; true when it completes as
// a reply all the same (a lenient request, and only its instruction differs).
[[gnu::cold, gnu::noinline]] bool Initiator::acceptsMisfit(const Slot& slot, std::uint8_t instruction,
                                                           bool dataUnusable, bool lengthFits,
                                                           std::uint32_t dataLength) {
    if (dataUnusable) {
        note_.kind = Note::Kind::DataCRC;
        return false;
    }
    const bool mirrors = instruction == slot.replyInstruction;
    if (!mirrors) note_ = Note{Note::Kind::Instruction, slot.lenient, instruction, slot.replyInstruction, 0, 0};
    if (!lengthFits) {
        note_ = Note{Note::Kind::DataLength, false, 0, 0, slot.dataLimit, dataLength};
        return false;
    }
    return slot.lenient;
}

void Initiator::describe(const Slot& slot, RMAP_InitiatorEvent& event) const {
    event.packetType = slot.commandType;
    event.transactionID = slot.transactionID;
    event.attempts = slot.attempts;
    event.context = slot.context;
}

// ---- Time --------------------------------------------------------------------

std::int32_t Initiator::poll(std::uint64_t now, RMAP_InitiatorEvent& event) {
    reset(event, RMAP_INITIATOR_EVENT_NONE);
    if (expiring_ == 0 || now < earliestDeadline_) return event.type;
    // The earliest expired transaction goes first; the same pass finds the
    // earliest deadline left, so that a poll with nothing due costs one compare.
    Slot* due = nullptr;
    std::uint64_t earliestLeft = kNever;
    for (std::uint32_t i = 0; i <= slotMask_; ++i) {
        Slot& slot = slots_[i];
        if (!slot.expires()) continue;
        if (slot.deadline <= now && (due == nullptr || slot.deadline < due->deadline)) {
            if (due != nullptr) earliestLeft = std::min(earliestLeft, due->deadline);
            due = &slot;
        } else {
            earliestLeft = std::min(earliestLeft, slot.deadline);
        }
    }
    if (due == nullptr) {
        earliestDeadline_ = earliestLeft;
        return event.type;
    }
    describe(*due, event);
    if (due->retriesLeft != 0) {
        --due->retriesLeft;
        ++due->attempts;
        ++counters_.resends;
        due->deadline = deadlineAfter(now, due->timeout);
        earliestLeft = std::min(earliestLeft, due->deadline);
        event.type = RMAP_INITIATOR_EVENT_RESEND;
        event.attempts = due->attempts;
        event.data = retainedOf(due->transactionID);
        event.dataLength = due->commandLength;
    } else {
        ++counters_.timeouts;
        event.type = RMAP_INITIATOR_EVENT_TIMEOUT;
        release(*due);
    }
    earliestDeadline_ = earliestLeft;
    return event.type;
}

bool Initiator::nextDeadline(std::uint64_t& deadline) const {
    if (expiring_ == 0) return false;
    std::uint64_t earliest = kNever;
    for (std::uint32_t i = 0; i <= slotMask_; ++i)
        if (slots_[i].expires()) earliest = std::min(earliest, slots_[i].deadline);
    deadline = earliest;
    return true;
}

bool Initiator::cancel(std::uint32_t transactionID) {
    if (transactionID > kLastIdentifier) return false;
    Slot& slot = slots_[transactionID & slotMask_];
    if (!slot.busy || slot.transactionID != transactionID) return false;
    ++counters_.cancelled;
    release(slot);
    return true;
}

RMAP_InitiatorCounters Initiator::counters() const {
    RMAP_InitiatorCounters counters = counters_;
    counters.outstanding = outstanding_;
    return counters;
}

}  // namespace rmap::node

// The C functions of every packet, beside the class so that their calls are
// inlined: null checks, then the Initiator.
namespace {

using rmap::node::Command;
using rmap::node::Initiator;

Initiator* self(RMAP_Initiator* initiator) { return reinterpret_cast<Initiator*>(initiator); }

inline std::int32_t start(RMAP_Initiator* initiator, const RMAP_InitiatorRequest* request, const Command& command,
                   uint64_t now, uint8_t* buffer, uint32_t bufferLength, uint32_t* packetLength,
                   uint32_t* transactionID) {
    if (initiator == nullptr || request == nullptr) return RMAP_INITIATOR_ERROR_ARGUMENT;
    return self(initiator)->begin(*request, command, now, buffer, bufferLength, packetLength, transactionID);
}

}  // namespace

extern "C" {

[[gnu::flatten]] RMAP_NODE_API int32_t RMAP_InitiatorStartWrite(RMAP_Initiator* initiator, const RMAP_InitiatorRequest* request,
                                               const uint8_t* data, uint32_t dataLength, uint64_t now,
                                               uint8_t* buffer, uint32_t bufferLength, uint32_t* packetLength,
                                               uint32_t* transactionID) {
    if (request == nullptr || (data == nullptr && dataLength != 0)) return RMAP_INITIATOR_ERROR_ARGUMENT;
    return start(initiator, request, rmap::node::writeCommand(*request, data, dataLength), now, buffer,
                 bufferLength, packetLength, transactionID);
}

[[gnu::flatten]] RMAP_NODE_API int32_t RMAP_InitiatorStartRead(RMAP_Initiator* initiator, const RMAP_InitiatorRequest* request,
                                              uint32_t dataLength, uint64_t now, uint8_t* buffer,
                                              uint32_t bufferLength, uint32_t* packetLength,
                                              uint32_t* transactionID) {
    return start(initiator, request, rmap::node::readCommand(dataLength), now, buffer, bufferLength, packetLength,
                 transactionID);
}

[[gnu::flatten]] RMAP_NODE_API int32_t RMAP_InitiatorStartReadModifyWrite(RMAP_Initiator* initiator,
                                                         const RMAP_InitiatorRequest* request, const uint8_t* data,
                                                         const uint8_t* mask, uint32_t length, uint64_t now,
                                                         uint8_t* buffer, uint32_t bufferLength,
                                                         uint32_t* packetLength, uint32_t* transactionID) {
    // Each half is at most what the reply carries back: the bytes read.
    if (length > rmap::wire::kMaxReadModifyWriteReplyData || (length != 0 && (data == nullptr || mask == nullptr)))
        return RMAP_INITIATOR_ERROR_ARGUMENT;
    return start(initiator, request, rmap::node::readModifyWriteCommand(data, mask, length), now, buffer,
                 bufferLength, packetLength, transactionID);
}

[[gnu::flatten]] RMAP_NODE_API int32_t RMAP_InitiatorReceive(RMAP_Initiator* initiator, const uint8_t* bytes, uint32_t length,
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

}  // extern "C"
