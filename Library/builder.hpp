// SPDX-License-Identifier: MIT
// The one builder engine behind all six packet kinds. A kind describes its
// packet (leading address, header field values, data runs, record flags) and
// makes its own argument checks; the engine makes the checks every kind
// shares, computes the padded length, lays the bytes out in one pass, writes
// both CRCs and fills the record.
#pragma once

#include <cstdint>

#include "packet_model.hpp"
#include "rmap.h"

#if RMAP_WITH_ALLOCATION
namespace rmap::frame {
std::uint8_t* allocate(std::uint32_t length);
}
#endif

namespace rmap::build {

// An address string as a caller passes it: path bytes, then the logical address.
struct AddressString {
    const std::uint8_t* bytes;
    std::uint32_t length;
};

// A run of bytes copied after the header; only its first length bytes are read.
struct Run {
    const std::uint8_t* bytes;
    std::uint32_t length;
};

// Truncation rules for wide integer arguments.
constexpr std::uint8_t lowByte(std::uint32_t value) { return static_cast<std::uint8_t>(value); }
constexpr std::uint16_t low16(std::uint32_t value) { return static_cast<std::uint16_t>(value); }
constexpr bool bit0(std::uint32_t value) { return (value & 1) != 0; }

// A data pointer may be null only when there is nothing to read from it.
constexpr bool runReadable(const std::uint8_t* bytes, std::uint32_t length) { return bytes != nullptr || length == 0; }
constexpr bool dataLengthFits(std::uint32_t dataLength) { return dataLength <= wire::kMaxDataLength; }
constexpr bool dataArgumentsValid(const std::uint8_t* data, std::uint32_t dataLength) {
    return runReadable(data, dataLength) && dataLengthFits(dataLength);
}

// A flag as the instruction and the record see it: the instruction takes bit 0,
// the record stores the caller's low byte unchanged (or 0/1 for a fixed flag).
struct Flag {
    bool bit;
    std::uint8_t stored;
};
constexpr Flag callerFlag(std::uint32_t value) { return {bit0(value), lowByte(value)}; }
constexpr Flag fixedFlag(bool value) { return {value, static_cast<std::uint8_t>(value ? 1 : 0)}; }

struct Packet {
    wire::Kind kind;
    AddressString leading{};  // opens the packet: target address (command) or reply address (reply)
    AddressString reply{};    // commands: written into the reply address field
    Flag verify{};
    Flag acknowledge{};
    Flag increment{};
    std::uint8_t keyOrStatus = 0;
    std::uint8_t targetLogicalAddress = 0;  // replies: the replying target
    std::uint16_t transactionID = 0;
    std::uint8_t extendedAddress = 0;  // commands only
    std::uint32_t address = 0;         // commands only
    std::uint32_t dataLengthField = 0;  // the value of the 24-bit data length field
    Run data{};
    Run mask{};  // read-modify-write commands: follows the data
    std::uint32_t recordDataLength = 0;  // what the record's dataLength reports

    constexpr wire::Flags instructionFlags() const { return {verify.bit, acknowledge.bit, increment.bit}; }
    constexpr void setFlags(Flag v, Flag a, Flag i) {
        verify = v;
        acknowledge = a;
        increment = i;
    }
    // Data whose length is also the data length field and the record's length.
    constexpr void setData(Run run) {
        data = run;
        dataLengthField = run.length;
        recordDataLength = run.length;
    }
};

// The fields every command has, from the caller's arguments.
constexpr Packet commandPacket(wire::Kind kind, AddressString target, AddressString reply, std::uint32_t key,
                               std::uint32_t transactionID, std::uint32_t address, std::uint32_t extendedAddress) {
    // Member by member rather than with designated initializers: an aggregate
    // initializer clears the whole description first, and GCC does that with
    // a string store far slower than the few stores the members need.
    Packet p;
    p.kind = kind;
    p.leading = target;
    p.reply = reply;
    p.keyOrStatus = lowByte(key);
    p.transactionID = low16(transactionID);
    p.address = address;
    p.extendedAddress = lowByte(extendedAddress);
    return p;
}

// The fields every reply has, from the caller's arguments; replies always acknowledge.
constexpr Packet replyPacket(wire::Kind kind, AddressString reply, std::uint32_t targetLogicalAddress,
                             std::uint32_t status, std::uint32_t transactionID) {
    Packet p;  // member by member, as in commandPacket
    p.kind = kind;
    p.leading = reply;
    p.targetLogicalAddress = lowByte(targetLogicalAddress);
    p.keyOrStatus = lowByte(status);
    p.transactionID = low16(transactionID);
    p.acknowledge = fixedFlag(true);
    return p;
}

// Length checks every kind shares, for the length functions and for fill and
// build: address lengths, data range as judged by the kind (kindLengthsValid),
// alignment, and a total that fits in 32 bits. Returns the padded total, or 0.
std::uint32_t packetLength(wire::Kind kind, std::uint32_t leadingLength, std::uint32_t replyLength,
                           std::uint32_t dataBytes, bool kindLengthsValid, std::int32_t alignment);

// The shared checks and layout of every fill function. kindArgumentsValid is the
// result of the kind's own checks on its data arguments.
bool fill(const Packet& packet, bool kindArgumentsValid, std::uint32_t* packetLength, RMAP_Packet* record,
          std::int32_t alignment, std::uint8_t* buffer, std::uint32_t bufferLength);

#if RMAP_WITH_ALLOCATION
// As fill, into a new buffer of exactly the packet's length.
std::uint8_t* allocateAndFill(const Packet& packet, bool kindArgumentsValid, std::uint32_t* packetLength,
                              RMAP_Packet* record, std::int32_t alignment);
#endif

}  // namespace rmap::build
