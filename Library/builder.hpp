// The one builder engine behind all six packet kinds. A kind describes its
// packet (leading address, header field values, data runs, record flags) and
// makes its own argument checks; the engine makes the checks every kind
// shares, computes the padded length, lays the bytes out in one pass, writes
// both CRCs and fills the record.
#pragma once

#include <cstdint>

#include "packet_model.hpp"
#include "rmap.h"

namespace rmap::frame {
std::uint8_t* allocate(std::uint32_t length);
}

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

struct Packet {
    wire::Kind kind;
    AddressString leading;   // opens the packet: target address (command) or reply address (reply)
    AddressString reply;     // commands: written into the reply address field; replies: unused
    wire::Flags flags;       // bit 0 of the caller's flags, for the instruction
    std::uint8_t keyOrStatus;
    std::uint8_t targetLogicalAddress;  // replies only: the replying target
    std::uint16_t transactionID;
    std::uint8_t extendedAddress;  // commands only
    std::uint32_t address;         // commands only
    std::uint32_t dataLengthField;  // the value of the 24-bit data length field
    Run data;
    Run mask;                       // read-modify-write commands: follows the data
    // What the record stores: flags taken from the caller keep their low byte.
    std::uint8_t recordVerify;
    std::uint8_t recordAcknowledge;
    std::uint8_t recordIncrement;
    std::uint32_t recordDataLength;
};

// Length checks every kind shares, for the length functions and for fill and
// build: address lengths, data range as judged by the kind (kindLengthsValid),
// alignment, and a total that fits in 32 bits. Returns the padded total, or 0.
std::uint32_t packetLength(wire::Kind kind, std::uint32_t leadingLength, std::uint32_t replyLength,
                           std::uint32_t dataBytes, bool kindLengthsValid, std::int32_t alignment);

// The shared checks and layout of every fill function. kindArgumentsValid is the
// result of the kind's own checks on its data arguments.
bool fill(const Packet& packet, bool kindArgumentsValid, std::uint32_t* packetLength, RMAP_Packet* record,
          std::int32_t alignment, std::uint8_t* buffer, std::uint32_t bufferLength);

// As fill, into a new buffer of exactly the packet's length.
std::uint8_t* allocateAndFill(const Packet& packet, bool kindArgumentsValid, std::uint32_t* packetLength,
                              RMAP_Packet* record, std::int32_t alignment);

}  // namespace rmap::build
