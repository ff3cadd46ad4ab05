// SPDX-License-Identifier: MIT
// Shared by the encoding tests: one way to call the length, fill, build and
// register functions of every kind, and an output area whose guard bytes,
// sentinel record and sentinel length show exactly what a call wrote.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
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

// A record with every pointer turned into an offset from the first byte of the
// caller's buffer (-1 for null), so records of packets at different addresses
// can be compared.
struct Relative {
    std::int32_t packetType;
    std::int64_t targetAddress;
    std::uint32_t targetAddressLength;
    std::int64_t replyAddress;
    std::uint32_t replyAddressLength;
    std::int64_t protocolIdentifier;
    std::int64_t instruction;
    std::uint32_t verifyBeforeWrite;
    std::uint32_t performAcknowledgement;
    std::uint32_t incrementAddress;
    std::int64_t key;
    std::int64_t transactionID;
    std::int64_t address;
    std::int64_t extendedAddress;
    std::int64_t status;
    std::int64_t header;
    std::uint32_t headerLength;
    std::int64_t headerCRC;
    std::int64_t data;
    std::int64_t dataLengthField;
    std::uint32_t dataLength;
    std::int64_t dataCRC;
    std::int64_t mask;
    std::uint32_t maskLength;
    std::int64_t packet;
    std::uint32_t packetLength;
    bool operator==(const Relative&) const = default;
};
inline constexpr std::int64_t kNull = -1;
Relative relative(const RMAP_Packet& record, const std::uint8_t* base);
void PrintTo(const Relative& r, std::ostream* os);

struct FreeBuffer {
    void operator()(std::uint8_t* bytes) const { RMAP_FreeBuffer(bytes); }
};

// The caller's side of one call: a buffer between guard bytes, a record and a
// packet length, each filled with a sentinel first.
class Outputs {
public:
    static constexpr std::size_t kGuard = 16;
    static constexpr std::uint8_t kBufferSentinel = 0xA5;
    static constexpr std::uint8_t kRecordSentinel = 0xCD;
    static constexpr std::uint32_t kLengthSentinel = 0xDEADBEEF;

    explicit Outputs(std::uint32_t capacity = 256);

    std::uint8_t* buffer() { return area_.data() + kGuard; }
    std::uint32_t capacity() const { return capacity_; }

    // Each returns whether the call succeeded.
    bool fill(const Kind& kind, const Args& args) { return fill(kind, args, capacity_); }
    bool fill(const Kind& kind, const Args& args, std::uint32_t bufferLength);
    bool build(const Kind& kind, const Args& args);
    bool buildShortcut(const Kind& kind, const Args& args);

    std::uint32_t packetLength() const { return packetLength_; }
    const RMAP_Packet& record() const { return record_; }
    // The packet that the last successful call wrote, *packetLength bytes, and
    // its record relative to the packet's first byte.
    Bytes packet() const;
    Relative relativeRecord() const;

    // Nothing at all written: buffer with its guards, record and length as they started.
    ::testing::AssertionResult nothingWritten() const;
    // Only *packetLength written, holding `length`.
    ::testing::AssertionResult onlyLengthWritten(std::uint32_t length) const;
    // A fill wrote its packet at the start of the buffer and not one byte after it.
    ::testing::AssertionResult wroteOnlyThePacket() const;

private:
    const std::uint8_t* first() const;
    bool recordUntouched() const;
    bool areaUntouchedFrom(std::size_t first) const;

    std::uint32_t capacity_;
    Bytes area_;
    std::uint32_t packetLength_ = kLengthSentinel;
    RMAP_Packet record_;
    std::unique_ptr<std::uint8_t, FreeBuffer> built_;
};

}  // namespace encoding
