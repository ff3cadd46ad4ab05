// SPDX-License-Identifier: MIT
// The one builder engine behind all six packet kinds. A kind describes its
// packet (leading address, header field values, data runs, record flags); the
// engine, given the kind and reading the wire description, makes every check,
// computes the padded length, lays the bytes out in one pass at the kind's
// offsets (plus the reply address field for a command), writes both CRCs and
// fills the record. Inlined into each kind's functions with the kind as a
// constant, every offset folds; in the size profile one copy serves all kinds.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>

#include "crc.hpp"
#include "heap.hpp"
#include "packet_model.hpp"
#include "profile.hpp"
#include "rmap.h"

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

// A flag as the instruction and the record see it: the record stores the
// caller's low byte unchanged (or 0/1 for a fixed flag), the instruction takes
// its bit 0.
struct Flag {
    std::uint8_t stored;

    constexpr bool bit() const { return bit0(stored); }
};
constexpr Flag callerFlag(std::uint32_t value) { return {lowByte(value)}; }
constexpr Flag fixedFlag(bool value) { return {static_cast<std::uint8_t>(value ? 1 : 0)}; }

// What a kind tells the engine about one packet: every field value and data
// run, with the values the record reports. (RMAP_Packet is the record the
// engine fills from it.)
struct Description {
    AddressString leading{};  // opens the packet: target address (command) or reply address (reply)
    AddressString reply{};    // commands: written into the reply address field
    Flag verify{};
    Flag acknowledge{};
    Flag increment{};
    std::uint8_t keyOrStatus = 0;
    std::uint8_t targetLogicalAddress = 0;  // replies: the replying target
    std::uint16_t transactionID = 0;
    std::uint8_t extendedAddress = 0;   // commands only
    std::uint32_t address = 0;          // commands only
    std::uint32_t dataLengthField = 0;  // the value of the 24-bit data length field
    Run data{};
    Run mask{};                          // read-modify-write commands: follows the data
    std::uint32_t recordDataLength = 0;  // what the record's dataLength reports

    constexpr wire::Flags instructionFlags() const { return {verify.bit(), acknowledge.bit(), increment.bit()}; }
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
constexpr Description commandDescription(AddressString target, AddressString reply, std::uint32_t key,
                                         std::uint32_t transactionID, std::uint32_t address,
                                         std::uint32_t extendedAddress) {
    // Member by member rather than with designated initializers: an aggregate
    // initializer clears the whole description first, and GCC does that with
    // a string store far slower than the few stores the members need.
    Description p;
    p.leading = target;
    p.reply = reply;
    p.keyOrStatus = lowByte(key);
    p.transactionID = low16(transactionID);
    p.address = address;
    p.extendedAddress = lowByte(extendedAddress);
    return p;
}

// The fields every reply has, from the caller's arguments; replies always acknowledge.
constexpr Description replyDescription(AddressString reply, std::uint32_t targetLogicalAddress, std::uint32_t status,
                                       std::uint32_t transactionID) {
    Description p;  // member by member, as in commandDescription
    p.leading = reply;
    p.targetLogicalAddress = lowByte(targetLogicalAddress);
    p.keyOrStatus = lowByte(status);
    p.transactionID = low16(transactionID);
    p.acknowledge = fixedFlag(true);
    return p;
}

namespace detail {

using wire::Kind;
using wire::Layout;

// The steps of one layout, inlined into it so that every offset folds; left
// to the compiler wherever code is optimised for size.
#if defined(__OPTIMIZE_SIZE__)
#define RMAP_BUILD_STEP inline
#else
#define RMAP_BUILD_STEP RMAP_STEP
#endif

constexpr bool isCommandKind(Kind kind) { return wire::isCommand(static_cast<std::int32_t>(kind)); }

// The kind's layout for a reply address field of R bytes (wire::layoutOf):
// every offset is a constant of the kind, plus R for a command (a reply ignores R).
using wire::layoutOf;

// A total of 0 stands for arguments that make no packet: even the shortest
// packet has eight bytes. A plain struct rather than std::optional, whose flag
// byte is stored alone and then copied with the rest as one wide word, which
// stalls the load.
struct Sizes {
    std::uint32_t total = 0;
    std::uint32_t padding = 0;
    std::uint32_t replyFieldLength = 0;  // commands only

    constexpr explicit operator bool() const { return total != 0; }
};
inline constexpr Sizes kNoPacket{};

RMAP_BUILD_STEP std::int8_t alignmentOf(std::int32_t alignment) { return static_cast<std::int8_t>(alignment & 0xFF); }

// Padding that brings raw up to a multiple of align (1 to 127). Alignment 1,
// by far the most common, needs no division, and no length needs a 64-bit
// one: a raw length beyond 32 bits is refused whatever its padding, so the
// remainder of its low 32 bits serves.
RMAP_BUILD_STEP std::uint32_t paddingFor(std::uint64_t raw, std::int8_t align) {
    if (align == 1) return 0;
    const std::uint32_t divisor = static_cast<std::uint8_t>(align);  // 1 to 127: the caller refused the rest
    const std::uint32_t remainder = static_cast<std::uint32_t>(raw) % divisor;
    return remainder == 0 ? 0 : divisor - remainder;
}

// Lengths alone decide the size; the address bytes are checked elsewhere.
RMAP_BUILD_STEP Sizes sizesOf(Kind kind, std::uint32_t leadingLength, std::uint32_t replyLength,
                              std::uint32_t dataLengthField, std::int32_t alignment) {
    if (leadingLength == 0) return kNoPacket;
    if (!wire::fitsReplyAddressField(isCommandKind(kind) ? replyLength : leadingLength)) return kNoPacket;
    if (!wire::isValidDataLengthField(kind, dataLengthField)) return kNoPacket;
    const std::int8_t align = alignmentOf(alignment);
    if (align < 1) return kNoPacket;

    const std::uint32_t field = isCommandKind(kind) ? wire::replyFieldLength(wire::replyAddressCode(replyLength)) : 0;
    const std::uint64_t raw = (std::uint64_t{leadingLength} - 1) + layoutOf(kind, field).packetLength(dataLengthField);
    const std::uint32_t padding = paddingFor(raw, align);
    // A total that wrapped around 32 bits would let a fill write past the buffer.
    if (raw + padding > std::numeric_limits<std::uint32_t>::max()) return kNoPacket;
    return Sizes{static_cast<std::uint32_t>(raw + padding), padding, field};
}

// Called once sizesOf has accepted the address's length, so the byte read is
// one the caller vouched for: a reply address longer than the two-bit code
// allows is refused without touching its bytes.
RMAP_BUILD_STEP bool endsInLogicalAddress(const AddressString& address) {
    return address.bytes != nullptr && address.bytes[address.length - 1] >= wire::kLowestLogicalAddress;
}

RMAP_BUILD_STEP bool addressesValid(Kind kind, const Description& p) {
    if (!endsInLogicalAddress(p.leading)) return false;
    if (isCommandKind(kind))
        return endsInLogicalAddress(p.reply);
    else
        return p.targetLogicalAddress >= wire::kLowestLogicalAddress;
}

RMAP_BUILD_STEP bool runsReadable(Kind kind, const Description& p) {
    if (!layoutOf(kind, 0).carriesData) return true;
    return runReadable(p.data.bytes, p.data.length) && runReadable(p.mask.bytes, p.mask.length);
}

// The checks of every fill and build call: lengths first, then the bytes
// they vouch for, ending with the size.
RMAP_BUILD_STEP Sizes checkedSizes(Kind kind, const Description& p, const std::uint32_t* packetLength,
                                   std::int32_t alignment) {
    const auto sizes = sizesOf(kind, p.leading.length, p.reply.length, p.dataLengthField, alignment);
    if (!sizes || !addressesValid(kind, p) || !runsReadable(kind, p) || packetLength == nullptr) return kNoPacket;
    return sizes;
}

// Up to 16 bytes without a call: each half of the run as one load and one
// store of the widest size that fits, the two overlapping where n is not a
// power of two. Every load comes before any store.
RMAP_BUILD_STEP void copyUpTo16(std::uint8_t* out, const std::uint8_t* in, std::uint32_t n) {
    if (n >= 8) {
        std::uint64_t first, last;
        std::memcpy(&first, in, 8);
        std::memcpy(&last, in + n - 8, 8);
        std::memcpy(out, &first, 8);
        std::memcpy(out + n - 8, &last, 8);
    } else if (n >= 4) {
        std::uint32_t first, last;
        std::memcpy(&first, in, 4);
        std::memcpy(&last, in + n - 4, 4);
        std::memcpy(out, &first, 4);
        std::memcpy(out + n - 4, &last, 4);
    } else if (n != 0) {
        const std::uint8_t a = in[0], b = in[n >> 1], c = in[n - 1];
        out[0] = a;
        out[n >> 1] = b;
        out[n - 1] = c;
    }
}

// Most runs in a small packet (path bytes, a reply address, a register's
// data) are a few bytes, where a call of memcpy would cost more than the copy.
RMAP_BUILD_STEP std::uint8_t* copyRun(std::uint8_t* out, const std::uint8_t* bytes, std::uint32_t length) {
    if (length <= 16)
        copyUpTo16(out, bytes, length);
    else
        std::memcpy(out, bytes, length);
    return out + length;
}

// Copies a data run and returns its CRC continuing from seed: a short run is
// copied first and its CRC taken from the copy, a long one in one pass that
// reads each byte once (in the size profile, copied first too), and a run that
// already lies in place is not copied.
RMAP_BUILD_STEP std::uint8_t copyWithCRC(std::uint8_t seed, std::uint8_t* out, const std::uint8_t* bytes,
                                         std::uint32_t length) {
    if (bytes == out) return crc::update(seed, out, length);  // already in place: nothing to copy
#if RMAP_SMALL
    if (length != 0) std::memcpy(out, bytes, length);
    return crc::update(seed, out, length);
#else
    if (length > 16) return crc::copyAndUpdate(seed, out, bytes, length);
    copyUpTo16(out, bytes, length);
    return crc::update(seed, out, length);
#endif
}

RMAP_BUILD_STEP std::uint8_t* zeros(std::uint8_t* out, std::uint32_t length) {
    if (length != 0) std::memset(out, 0, length);
    return out + length;
}

template <std::uint32_t kBytes>
RMAP_BUILD_STEP void store(std::uint8_t* at, std::uint32_t value) {
    wire::storeBigEndian<kBytes>(at, value);
}

// A command's reply address field of R bytes: zeros up to a whole number of
// words, then the whole reply address, so the initiator logical address
// closes the field. With R = 0 the reply address is that one byte.
RMAP_BUILD_STEP void writeReplyAddressField(std::uint8_t* field, std::uint32_t R, const AddressString& reply) {
    if (R == 0) {
        field[0] = reply.bytes[0];
    } else {
        zeros(field, R);
        copyRun(field + R + 1 - reply.length, reply.bytes, reply.length);
    }
}

// Every header field at its offset in the kind's layout for R, then the header CRC.
RMAP_BUILD_STEP void writeHeader(Kind kind, const Description& p, const Layout& layout, std::uint32_t R,
                                 std::uint8_t* header) {
    // A command's code is that of its field; a reply's, that of the address it travels back along.
    const std::uint32_t code =
        isCommandKind(kind) ? wire::replyAddressCodeOfField(R) : wire::replyAddressCode(p.leading.length);
    header[0] = p.leading.bytes[p.leading.length - 1];
    header[wire::kProtocolIdentifierOffset] = wire::kProtocolIdentifier;
    header[wire::kInstructionOffset] = wire::composeInstruction(kind, p.instructionFlags(), code);
    header[layout.keyOrStatus] = p.keyOrStatus;
    if (isCommandKind(kind)) {
        writeReplyAddressField(header + layout.replyAddressField, R, p.reply);
        header[layout.extendedAddress] = p.extendedAddress;
        store<wire::kAddressBytes>(header + layout.address, p.address);
    } else {
        header[layout.targetLogicalAddress] = p.targetLogicalAddress;
    }
    store<wire::kTransactionIDBytes>(header + layout.transactionID, p.transactionID);
    if (layout.has(layout.reserved)) header[layout.reserved] = 0;
    if (layout.has(layout.dataLengthField))
        store<wire::kDataLengthBytes>(header + layout.dataLengthField, p.dataLengthField);
    header[layout.headerCRC] = crc::update(0, header, layout.headerCRC);
}

RMAP_BUILD_STEP std::uint8_t* at(std::uint8_t* header, std::uint32_t offset) {
    return offset == wire::kAbsent ? nullptr : header + offset;
}

RMAP_BUILD_STEP void fillRecord(Kind kind, const Description& p, const Sizes& sizes, const Layout& layout,
                                std::uint32_t R, std::uint8_t* buffer, std::uint8_t* header, RMAP_Packet& r) {
    std::uint8_t* data = layout.carriesData ? header + layout.headerLength : nullptr;
    const std::uint32_t leadingWithPadding = p.leading.length + sizes.padding;

    r.packetType = static_cast<std::int32_t>(kind);
    if (isCommandKind(kind)) {
        r.targetAddress = buffer;
        r.targetAddressLength = leadingWithPadding;
        r.replyAddress = header + layout.replyAddressField;
        r.replyAddressLength = R + 1;
    } else {
        r.targetAddress = header + layout.targetLogicalAddress;
        r.targetAddressLength = 1;
        r.replyAddress = buffer;
        r.replyAddressLength = leadingWithPadding;
    }
    r.protocolIdentifier = header + wire::kProtocolIdentifierOffset;
    r.instruction = header + wire::kInstructionOffset;
    r.verifyBeforeWrite = p.verify.stored;
    r.performAcknowledgement = p.acknowledge.stored;
    r.incrementAddress = p.increment.stored;
    r.key = isCommandKind(kind) ? header + layout.keyOrStatus : nullptr;
    r.status = isCommandKind(kind) ? nullptr : header + layout.keyOrStatus;
    r.transactionID = header + layout.transactionID;
    r.address = at(header, layout.address);
    r.extendedAddress = at(header, layout.extendedAddress);
    r.header = header;
    r.headerLength = layout.headerLength;
    r.headerCRC = header + layout.headerCRC;
    r.data = data;
    r.dataLengthField = at(header, layout.dataLengthField);
    r.dataLength = p.recordDataLength;
    r.dataCRC = layout.carriesData ? data + p.data.length + p.mask.length : nullptr;
    r.mask = layout.carriesMask ? data + p.data.length : nullptr;
    r.maskLength = layout.carriesMask ? static_cast<std::uint8_t>(p.mask.length) : 0;
    r.packet = buffer;
    r.packetLength = sizes.total;
}

// Whether a run of the caller's lies within [begin, begin + total): the
// unsigned differences are small only from inside the other range.
RMAP_BUILD_STEP bool overlaps(const std::uint8_t* bytes, std::uint32_t length, std::uintptr_t begin,
                              std::uint32_t total) {
    const auto first = reinterpret_cast<std::uintptr_t>(bytes);
    return (first - begin < total && length != 0) || begin - first < length;
}

// Whether an input (either address, data, mask) overlaps the bytes the fill
// is about to write, which would lay out a packet from bytes it has already
// overwritten. Data, and a mask, lying exactly where the fill would copy them
// are sound: they are left as they are and only their CRC is taken.
RMAP_BUILD_STEP bool overlapsOutput(Kind kind, const Description& p, const Sizes& sizes, std::uint8_t* buffer) {
    const auto begin = reinterpret_cast<std::uintptr_t>(buffer);
    if (overlaps(p.leading.bytes, p.leading.length, begin, sizes.total)) return true;
    if (isCommandKind(kind)) {
        if (overlaps(p.reply.bytes, p.reply.length, begin, sizes.total)) return true;
    }
    if (layoutOf(kind, 0).carriesData) {
        const std::uint8_t* data =
            buffer + (p.leading.length - 1) + sizes.padding + layoutOf(kind, sizes.replyFieldLength).headerLength;
        if (p.data.bytes != data && overlaps(p.data.bytes, p.data.length, begin, sizes.total)) return true;
        if (layoutOf(kind, 0).carriesMask) {
            if (p.mask.bytes != data + p.data.length && overlaps(p.mask.bytes, p.mask.length, begin, sizes.total))
                return true;
        }
    }
    return false;
}

// One pass from the first byte to the last: path, padding, header with its CRC,
// data runs with theirs, then the record. Inlined where R is a constant, every
// offset and the header CRC's length are constants too.
RMAP_BUILD_STEP void layOutWith(Kind kind, const Description& p, const Sizes& sizes, std::uint32_t R,
                                std::uint8_t* buffer, RMAP_Packet* record) {
    const Layout layout = layoutOf(kind, R);
    std::uint8_t* header = buffer;
    if (p.leading.length != 1 || sizes.padding != 0)
        header = zeros(copyRun(buffer, p.leading.bytes, p.leading.length - 1), sizes.padding);
    writeHeader(kind, p, layout, R, header);
    if (layout.carriesData) {
        // Each run is copied and taken into the CRC in the same pass, so its
        // bytes are read once; the mask continues the data's CRC.
        std::uint8_t* data = header + layout.headerLength;
        std::uint8_t crc = copyWithCRC(0, data, p.data.bytes, p.data.length);
        std::uint8_t* afterData = data + p.data.length;
        if (layout.carriesMask) {
            crc = copyWithCRC(crc, afterData, p.mask.bytes, p.mask.length);
            afterData += p.mask.length;
        }
        *afterData = crc;
    }
    if (record != nullptr) fillRecord(kind, p, sizes, layout, R, buffer, header, *record);
}

// A command whose reply address is a logical address alone, the usual case,
// gets its own copy of the layout with R = 0 fixed; longer reply addresses
// share one with R as a variable. Where code size matters more than speed,
// every command shares that one.
RMAP_BUILD_STEP void layOut(Kind kind, const Description& p, const Sizes& sizes, std::uint8_t* buffer,
                            RMAP_Packet* record) {
#if !defined(__OPTIMIZE_SIZE__) && !RMAP_SMALL
    if (!isCommandKind(kind) || sizes.replyFieldLength == 0) return layOutWith(kind, p, sizes, 0, buffer, record);
#endif
    layOutWith(kind, p, sizes, sizes.replyFieldLength, buffer, record);
}

// Every check and the layout of every fill function: the lengths as above,
// the address bytes, data and mask pointers, output pointers, inputs that
// overlap the output, then room.
RMAP_BUILD_STEP bool fillAs(Kind kind, const Description& packet, std::uint32_t* packetLength, RMAP_Packet* record,
                            std::int32_t alignment, std::uint8_t* buffer, std::uint32_t bufferLength) {
    const auto sizes = checkedSizes(kind, packet, packetLength, alignment);
    if (!sizes || buffer == nullptr) return false;
    // Overlapping inputs are a bad argument, refused before anything is written; a buffer too
    // short for the packet is never written, so only the needed length is reported then.
    if (bufferLength >= sizes.total && overlapsOutput(kind, packet, sizes, buffer)) return false;
    *packetLength = sizes.total;
    if (bufferLength < sizes.total) return false;
    layOut(kind, packet, sizes, buffer, record);
    return true;
}

#if RMAP_WITH_ALLOCATION
// As fill, into a new buffer of exactly the packet's length.
RMAP_BUILD_STEP std::uint8_t* allocateAndFillAs(Kind kind, const Description& packet, std::uint32_t* packetLength,
                                                RMAP_Packet* record, std::int32_t alignment) {
    const auto sizes = checkedSizes(kind, packet, packetLength, alignment);
    if (!sizes) return nullptr;
    *packetLength = sizes.total;
    std::uint8_t* buffer = heap::allocate(sizes.total);
    if (buffer == nullptr) [[unlikely]] return nullptr;
    layOut(kind, packet, sizes, buffer, record);
    return buffer;
}
#endif

#if RMAP_SMALL
// The size profile: one copy of the engine for every kind, in builder.cpp,
// reading the kind's offsets from its layout at run time.
bool fillAnyKind(Kind kind, const Description& packet, std::uint32_t* packetLength, RMAP_Packet* record,
                 std::int32_t alignment, std::uint8_t* buffer, std::uint32_t bufferLength);
std::uint8_t* allocateAndFillAnyKind(Kind kind, const Description& packet, std::uint32_t* packetLength,
                                     RMAP_Packet* record, std::int32_t alignment);
#endif

}  // namespace detail

// The checks of the length functions, the same as fill and build make:
// address lengths, the kind's data length rule (on the value its data length
// field would hold), alignment, and a total that fits in 32 bits. Returns the
// padded total, or 0. Out of line, in builder.cpp.
template <wire::Kind K>
std::uint32_t packetLength(std::uint32_t leadingLength, std::uint32_t replyLength, std::uint32_t dataLengthField,
                           std::int32_t alignment);
extern template std::uint32_t packetLength<wire::Kind::WriteCommand>(std::uint32_t, std::uint32_t, std::uint32_t,
                                                                     std::int32_t);
extern template std::uint32_t packetLength<wire::Kind::WriteReply>(std::uint32_t, std::uint32_t, std::uint32_t,
                                                                   std::int32_t);
extern template std::uint32_t packetLength<wire::Kind::ReadCommand>(std::uint32_t, std::uint32_t, std::uint32_t,
                                                                    std::int32_t);
extern template std::uint32_t packetLength<wire::Kind::ReadReply>(std::uint32_t, std::uint32_t, std::uint32_t,
                                                                  std::int32_t);
extern template std::uint32_t packetLength<wire::Kind::ReadModifyWriteCommand>(std::uint32_t, std::uint32_t,
                                                                               std::uint32_t, std::int32_t);
extern template std::uint32_t packetLength<wire::Kind::ReadModifyWriteReply>(std::uint32_t, std::uint32_t,
                                                                             std::uint32_t, std::int32_t);

using wire::Kind;

// A fill of kind K, the engine inlined into each kind's exported function
// with K as a constant, so the description's fields never leave registers,
// the arguments' values fold into the checks and every offset is a constant.
// In the size profile, a call of the one copy shared by every kind.
template <Kind K>
RMAP_BUILD_STEP bool fill(const Description& packet, std::uint32_t* packetLength, RMAP_Packet* record,
                          std::int32_t alignment, std::uint8_t* buffer, std::uint32_t bufferLength) {
#if RMAP_SMALL
    return detail::fillAnyKind(K, packet, packetLength, record, alignment, buffer, bufferLength);
#else
    return detail::fillAs(K, packet, packetLength, record, alignment, buffer, bufferLength);
#endif
}

#if RMAP_WITH_ALLOCATION
// As fill, into a new buffer of exactly the packet's length.
template <Kind K>
RMAP_BUILD_STEP std::uint8_t* allocateAndFill(const Description& packet, std::uint32_t* packetLength,
                                              RMAP_Packet* record, std::int32_t alignment) {
#if RMAP_SMALL
    return detail::allocateAndFillAnyKind(K, packet, packetLength, record, alignment);
#else
    return detail::allocateAndFillAs(K, packet, packetLength, record, alignment);
#endif
}
#endif

}  // namespace rmap::build
