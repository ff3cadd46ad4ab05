// SPDX-License-Identifier: MIT
// The one table of packet descriptions: for every kind, a valid packet's
// arguments and one way to call its length, fill, build and register
// functions. Tests, fuzz seeds and benchmarks draw their calls from it rather
// than writing them out. Free of GoogleTest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rmap.h"

namespace encoding {

using Bytes = std::vector<std::uint8_t>;

// "FE 01 6C" -> {0xFE, 0x01, 0x6C}.
Bytes hex(const char* text);
std::string toHex(const Bytes& bytes);

// Every argument that some kind takes; each kind reads the ones it has. The
// address strings, data and mask are owned here, so a copy stays valid; the
// optional overrides replace the pointer or length actually passed.
struct Args {
    Bytes target = Bytes(1, 0xFE);
    Bytes reply = Bytes(1, 0x80);
    Bytes data;  // each kind's defaults set its own
    Bytes mask;
    std::optional<const std::uint8_t*> targetPointer, replyPointer, dataPointer, maskPointer;
    std::optional<std::uint32_t> targetLength, replyLength, dataLength;
    std::uint32_t targetLogicalAddress = 0xFE;
    std::uint32_t verify = 0, acknowledge = 1, increment = 1;
    std::uint32_t key = 0x20, status = 0, transactionID = 0x102, address = 0x100, extendedAddress = 0;
    std::uint32_t registerValue = 0x11223344, registerMask = 0xFF00FF00;
    std::int32_t alignment = 1;
    bool withoutPacketLength = false;  // pass a null packetLength
    bool withoutBuffer = false;        // fill: pass a null buffer
    bool withoutRecord = false;        // pass a null record

    const std::uint8_t* targetAddress() const { return targetPointer.value_or(target.data()); }
    std::uint32_t targetAddressLength() const { return targetLength.value_or(static_cast<std::uint32_t>(target.size())); }
    const std::uint8_t* replyAddress() const { return replyPointer.value_or(reply.data()); }
    std::uint32_t replyAddressLength() const { return replyLength.value_or(static_cast<std::uint32_t>(reply.size())); }
    const std::uint8_t* dataBytes() const { return dataPointer.value_or(data.data()); }
    const std::uint8_t* maskBytes() const { return maskPointer.value_or(mask.data()); }
    // Read-modify-write commands count data and mask together.
    std::uint32_t dataLengthArgument() const {
        return dataLength.value_or(static_cast<std::uint32_t>(data.size() + mask.size()));
    }
};

using LengthCall = std::uint32_t (*)(const Args&);
using FillCall = std::uint8_t (*)(const Args&, std::uint32_t*, RMAP_Packet*, std::uint8_t*, std::uint32_t);
using BuildCall = std::uint8_t* (*)(const Args&, std::uint32_t*, RMAP_Packet*);

enum KindBit : unsigned {
    WriteCommand = 1,
    WriteReply = 2,
    ReadCommand = 4,
    ReadReply = 8,
    RmwCommand = 16,
    RmwReply = 32,
    Commands = WriteCommand | ReadCommand | RmwCommand,
    Replies = WriteReply | ReadReply | RmwReply,
    AllKinds = Commands | Replies,
};

struct Kind {
    const char* name;
    KindBit bit;
    std::int32_t packetType;
    Args defaults;  // a valid packet of the kind, with data where it carries any
    LengthCall length;
    FillCall fill;
    BuildCall build;
    BuildCall shortcut;  // the register shortcut; null for kinds without one
    // The arguments under which the build function lays out what the shortcut does.
    void (*asRegisterBuild)(Args&);
    // The length before padding, from the caller's lengths.
    std::uint64_t (*rawLength)(const Args&);
};

const std::vector<Kind>& kinds();
const Kind& kind(KindBit bit);

// Reply address length code for a reply address of n bytes, as the instruction carries it.
std::uint32_t expectedCode(std::uint32_t n);

}  // namespace encoding
