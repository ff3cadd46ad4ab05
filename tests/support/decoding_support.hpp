// SPDX-License-Identifier: MIT
// Shared by the decoding tests: received packets written out by hand (so the
// validator is not judged by the builders), the record a successful check must
// produce for them, and a field-by-field record comparison that names what differs.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "rmap.h"

namespace rmap::test {

// ---- Received packets -----------------------------------------------------

inline std::uint8_t crcOf(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t count) {
    return RMAP_CalculateCRC(bytes.data() + from, static_cast<std::uint32_t>(count));
}

// The kind that an instruction byte names: bits 5 and 4 decide.
constexpr std::int32_t typeOf(std::uint8_t instruction) {
    return (instruction & 0x20) != 0 ? (instruction & 0x60) : (instruction & 0x50);
}

// One received packet, from its opening logical address on, with the field
// values the tests read back: commands go from 0x80 to target 0xFE with key
// 0x20, extended address 0x05 and address 0x00000102; every packet has
// transaction identifier 0x0102. The reply address field of a command starts
// with a zero byte, then path bytes 0x02, 0x03, ...
struct Sample {
    std::vector<std::uint8_t> bytes;
    std::int32_t type = 0;
    std::uint32_t R = 0;  // commands: reply address field length
    std::uint32_t H = 0;  // header length, CRC included
    std::uint32_t D = 0;  // value of the data length field (0 for a write reply)
    bool carriesData = false;  // data and a data CRC follow the header
    std::uint32_t dataBytes = 0;  // data bytes actually present

    static constexpr std::uint8_t kTarget = 0xFE;
    static constexpr std::uint8_t kInitiator = 0x80;
    static constexpr std::uint8_t kKey = 0x20;
    static constexpr std::uint8_t kStatus = 0x03;

    bool command() const { return (type & 0x40) != 0; }
    std::uint8_t instruction() const { return bytes[2]; }
    std::uint32_t length() const { return static_cast<std::uint32_t>(bytes.size()); }
    // The length the header declares.
    std::uint32_t E() const { return carriesData ? H + D + 1 : H; }
    std::uint32_t headerCRCAt() const { return H - 1; }
    std::uint32_t dataCRCAt() const { return H + dataBytes; }
    std::uint32_t targetAt() const { return command() ? 0 : 4; }
    std::uint32_t initiatorAt() const { return command() ? 4 + R : 0; }

    // Sets a byte and keeps both CRCs right.
    Sample& set(std::uint32_t offset, std::uint8_t value) {
        bytes[offset] = value;
        return seal();
    }
    // Spoils a byte without touching the CRCs.
    Sample& spoil(std::uint32_t offset) {
        bytes[offset] ^= 0x5A;
        return *this;
    }
    Sample& cut(std::uint32_t length) {
        bytes.resize(length);
        return *this;
    }
    Sample& extend(std::uint32_t count, std::uint8_t fill = 0xEE) {
        bytes.insert(bytes.end(), count, fill);
        return *this;
    }
    Sample& seal() {
        bytes[headerCRCAt()] = crcOf(bytes, 0, headerCRCAt());
        if (carriesData) bytes[dataCRCAt()] = crcOf(bytes, H, dataBytes);
        return *this;
    }
};

inline void pushBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A well-formed packet of the kind the instruction names, CRCs correct. Data
// are a counting pattern of D bytes unless given; a read command and a write
// reply carry none.
inline Sample received(std::uint8_t instruction, std::uint32_t dataLengthField = 0,
                       std::optional<std::vector<std::uint8_t>> data = std::nullopt) {
    Sample s;
    s.type = typeOf(instruction);
    const bool writeReply = s.type == RMAP_PACKET_TYPE_WRITE_REPLY;
    s.carriesData = s.type != RMAP_PACKET_TYPE_READ_COMMAND && !writeReply;
    s.D = writeReply ? 0 : dataLengthField;
    std::vector<std::uint8_t>& b = s.bytes;
    if (s.command()) {
        s.R = 4u * (instruction & 3u);
        s.H = 16 + s.R;
        b = {Sample::kTarget, RMAP_PROTOCOL_IDENTIFIER, instruction, Sample::kKey};
        for (std::uint32_t i = 0; i < s.R; ++i) b.push_back(i == 0 ? 0 : static_cast<std::uint8_t>(i + 1));
        b.push_back(Sample::kInitiator);
        b.insert(b.end(), {0x01, 0x02, 0x05, 0x00, 0x00, 0x01, 0x02});
        pushBigEndian(b, s.D, 3);
    } else {
        s.H = writeReply ? 8 : 12;
        b = {Sample::kInitiator, RMAP_PROTOCOL_IDENTIFIER, instruction, Sample::kStatus, Sample::kTarget, 0x01, 0x02};
        if (!writeReply) {
            b.push_back(0);  // reserved
            pushBigEndian(b, s.D, 3);
        }
    }
    b.push_back(0);  // header CRC
    if (s.carriesData) {
        std::vector<std::uint8_t> payload = data.value_or(std::vector<std::uint8_t>{});
        if (!data)
            for (std::uint32_t i = 0; i < s.D; ++i) payload.push_back(static_cast<std::uint8_t>(0x30 + 7 * i));
        s.dataBytes = static_cast<std::uint32_t>(payload.size());
        b.insert(b.end(), payload.begin(), payload.end());
        b.push_back(0);  // data CRC
    }
    return s.seal();
}

// ---- The record ---------------------------------------------------------------

#define RMAP_RECORD_FIELDS(X)                                                                                     \
    X(packetType) X(targetAddress) X(targetAddressLength) X(replyAddress) X(replyAddressLength)                   \
    X(protocolIdentifier) X(instruction) X(verifyBeforeWrite) X(performAcknowledgement) X(incrementAddress)      \
    X(key) X(transactionID) X(address) X(extendedAddress) X(status) X(header) X(headerLength) X(headerCRC)       \
    X(data) X(dataLengthField) X(dataLength) X(dataCRC) X(mask) X(maskLength) X(packet) X(packetLength)

using FieldSet = std::uint32_t;

namespace field {
enum Index : unsigned {
#define RMAP_FIELD_INDEX(f) f##Index,
    RMAP_RECORD_FIELDS(RMAP_FIELD_INDEX)
#undef RMAP_FIELD_INDEX
        count
};
#define RMAP_FIELD_SET(f) inline constexpr FieldSet f = FieldSet{1} << f##Index;
RMAP_RECORD_FIELDS(RMAP_FIELD_SET)
#undef RMAP_FIELD_SET
inline constexpr FieldSet all = (FieldSet{1} << count) - 1;
}  // namespace field

template <typename T>
std::uint64_t rawValue(T value) {
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<std::uintptr_t>(value);
    else
        return static_cast<std::make_unsigned_t<T>>(value);
}

struct FieldAccess {
    const char* name;
    bool pointer;
    std::uint64_t (*get)(const RMAP_Packet&);
    void (*copy)(RMAP_Packet& to, const RMAP_Packet& from);
};

#define RMAP_FIELD_ACCESS(f)                                                             \
    FieldAccess{#f, std::is_pointer_v<decltype(RMAP_Packet::f)>,                         \
                [](const RMAP_Packet& r) { return rawValue(r.f); },                      \
                [](RMAP_Packet& to, const RMAP_Packet& from) { to.f = from.f; }},
inline const std::array<FieldAccess, field::count> kFields{{RMAP_RECORD_FIELDS(RMAP_FIELD_ACCESS)}};
#undef RMAP_FIELD_ACCESS

// Every byte of it 0xA5: a field that still holds this was not written, and a
// pointer that still holds it faults when followed.
inline RMAP_Packet sentinelRecord() {
    RMAP_Packet r;
    std::memset(&r, 0xA5, sizeof r);
    return r;
}

// The sentinel record with the given fields taken from values.
inline RMAP_Packet written(const RMAP_Packet& values, FieldSet fields) {
    RMAP_Packet r = sentinelRecord();
    for (unsigned i = 0; i < field::count; ++i)
        if ((fields >> i) & 1) kFields[i].copy(r, values);
    return r;
}

inline std::string describe(const FieldAccess& f, std::uint64_t value, const std::uint8_t* base) {
    std::ostringstream out;
    const auto b = reinterpret_cast<std::uintptr_t>(base);
    if (value == f.get(sentinelRecord()))
        out << "sentinel (not written)";
    else if (f.pointer && value == 0)
        out << "null";
    else if (f.pointer && base != nullptr && value >= b && value - b < 0x1000000)
        out << "B+" << (value - b);
    else
        out << "0x" << std::hex << value;
    return out.str();
}

// Compares every field; pointers are shown relative to base (B+offset).
inline ::testing::AssertionResult sameRecord(const RMAP_Packet& expected, const RMAP_Packet& actual,
                                             const std::uint8_t* base) {
    std::ostringstream mismatches;
    for (const FieldAccess& f : kFields) {
        const std::uint64_t want = f.get(expected), got = f.get(actual);
        if (want != got)
            mismatches << "\n  " << f.name << ": expected " << describe(f, want, base) << ", got "
                       << describe(f, got, base);
    }
    const std::string text = mismatches.str();
    if (text.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "record differs:" << text;
}

// What a successful check of s, placed at B with N bytes, leaves in the record.
inline RMAP_Packet accepted(const Sample& s, const std::uint8_t* B, std::uint32_t N) {
    auto at = [B](std::uint32_t offset) { return const_cast<std::uint8_t*>(B + offset); };
    const std::uint8_t I = s.instruction();
    const bool anyData = s.carriesData && s.D > 0;
    const bool rmwCommand = s.type == RMAP_PACKET_TYPE_READ_MODIFY_WRITE_COMMAND;
    RMAP_Packet r{};
    r.packetType = s.type;
    r.targetAddress = at(s.targetAt());
    r.targetAddressLength = 1;
    r.replyAddress = at(s.command() ? 4 : 0);
    r.replyAddressLength = s.command() ? s.R + 1 : 1;
    r.protocolIdentifier = at(1);
    r.instruction = at(2);
    r.verifyBeforeWrite = (I >> 4) & 1;
    r.performAcknowledgement = (I >> 3) & 1;
    r.incrementAddress = (I >> 2) & 1;
    r.key = at(3);
    r.transactionID = at(s.command() ? 5 + s.R : 5);
    r.address = s.command() ? at(8 + s.R) : nullptr;
    r.extendedAddress = s.command() ? at(7 + s.R) : nullptr;
    r.status = s.command() ? nullptr : at(3);
    r.header = at(0);
    r.headerLength = s.H;
    r.headerCRC = at(s.H - 1);
    r.data = anyData ? at(s.H) : nullptr;
    r.dataLengthField = s.type == RMAP_PACKET_TYPE_WRITE_REPLY ? nullptr : at(s.H - 4);
    r.dataLength = rmwCommand ? s.D / 2 : s.D;
    r.dataCRC = anyData ? at(s.H + s.D) : nullptr;
    r.mask = rmwCommand && anyData ? at(s.H + s.D / 2) : nullptr;
    r.maskLength = rmwCommand ? static_cast<std::uint8_t>(s.D / 2) : 0;
    r.packet = at(0);
    r.packetLength = N;
    return r;
}

}  // namespace rmap::test
