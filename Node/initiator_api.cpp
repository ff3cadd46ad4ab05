// SPDX-License-Identifier: MIT
// The initiator's C functions: null checks, then the Initiator class (those that
// start a transaction or take a reply sit beside the class, in initiator.cpp).
#include <cstdio>
#include <new>

#include "initiator.hpp"
#include "packet_model.hpp"
#include "rmap_node.h"

using rmap::node::Initiator;

namespace rmap::node {

namespace {

// The instruction bits a reply copies from its command, by name.
const char* differingBits(std::uint8_t a, std::uint8_t b) {
    // XOR leaves a one bit wherever the two instructions disagree. The tests run in order and stop
    // at the first match, so if both the verify and the increment bit differ, only the verify bit
    // is named.
    const std::uint8_t differ = a ^ b;
    if (differ & wire::instruction::kVerify) return "the verify bit differs";
    if (differ & wire::instruction::kAcknowledge) return "the acknowledge bit differs";
    if (differ & wire::instruction::kIncrement) return "the increment bit differs";
    if (differ & wire::instruction::kReplyAddressCode) return "the reply address length differs";
    // Reached when none of the four masks hit, which includes equal arguments, so call this only
    // for instructions that differ.
    return "the packet type bits differ";
}

const char* bytesWord(std::uint32_t n) { return n == 1 ? "byte" : "bytes"; }

}  // namespace

// The text is rebuilt from note_ on each call into noteText_, which is mutable so that a const
// method can write it. The returned pointer belongs to the initiator: the next call overwrites the
// text, destroying the initiator ends it, and two threads asking at once would write the same
// buffer.
const char* Initiator::lastNote() const {
    switch (note_.kind) {
        case Note::Kind::None:
            noteText_[0] = '\0';
            break;
        case Note::Kind::DataCRC:
            std::snprintf(noteText_, sizeof noteText_, "the reply's data CRC does not match its data");
            break;
        case Note::Kind::Instruction:
            // The expected instruction is kept in its reply form, so OR-ing the command bit back
            // in recovers what the command itself carried.
            std::snprintf(noteText_, sizeof noteText_,
                          "the reply's instruction is 0x%02X, the command's 0x%02X calls for 0x%02X (%s)",
                          note_.received, note_.expected | wire::instruction::kCommand, note_.expected,
                          differingBits(note_.received, note_.expected));
            break;
        case Note::Kind::DataLength:
            // The unit agrees with the bytes asked for: asked 1 and carried 4 gives "asked for 1
            // byte, the reply carries 4".
            std::snprintf(noteText_, sizeof noteText_, "asked for %u %s, the reply carries %u",
                          static_cast<unsigned>(note_.asked), bytesWord(note_.asked),
                          static_cast<unsigned>(note_.carried));
            break;
    }
    return noteText_;
}

}  // namespace rmap::node

// The opaque handle is the Initiator itself.
namespace {

// The cast changes only the type, so a null handle stays null. The const overload below keeps the
// const C functions to const methods.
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
    // Deleting null does nothing, so this needs no check of its own.
    delete self(initiator);
}

RMAP_NODE_API int32_t RMAP_InitiatorPoll(RMAP_Initiator* initiator, uint64_t now, RMAP_InitiatorEvent* event) {
    if (initiator == nullptr || event == nullptr) return RMAP_INITIATOR_EVENT_NONE;
    return self(initiator)->poll(now, *event);
}

RMAP_NODE_API int32_t RMAP_InitiatorNextDeadline(const RMAP_Initiator* initiator, uint64_t* deadline) {
    // On a 0 return for a null argument the deadline is not written, so read it only after a 1.
    if (initiator == nullptr || deadline == nullptr) return 0;
    return self(initiator)->nextDeadline(*deadline) ? 1 : 0;
}

RMAP_NODE_API int32_t RMAP_InitiatorCancel(RMAP_Initiator* initiator, uint32_t transactionID) {
    if (initiator == nullptr) return 0;
    return self(initiator)->cancel(transactionID) ? 1 : 0;
}

RMAP_NODE_API const char* RMAP_InitiatorLastNote(const RMAP_Initiator* initiator) {
    // An empty string rather than null, so the result can be printed without a check.
    if (initiator == nullptr) return "";
    return self(initiator)->lastNote();
}

RMAP_NODE_API void RMAP_InitiatorGetCounters(const RMAP_Initiator* initiator, RMAP_InitiatorCounters* counters) {
    if (initiator == nullptr || counters == nullptr) return;
    *counters = self(initiator)->counters();
}

}  // extern "C"
