// SPDX-License-Identifier: MIT
// The validator facing arbitrary bytes. Each input is checked as one received
// packet, in a heap block of exactly its size, with and without the length
// check; the verdict is derived a second time here, from the wire format alone,
// and must agree. An accepted packet's record must describe the bytes where
// they lie, and every accessor must answer from it; after a rejection every
// accessor must still be callable on the record without reading outside the
// bytes. The same bytes also go through the three CRC functions.
#include <cstdint>
#include <cstring>

#include "harness.hpp"
#include "rmap.h"

namespace {

using rmap::fuzz::bigEndian;
using rmap::fuzz::Block;
using rmap::fuzz::referenceCRC;

// What the wire format says about one buffer: its status, and on success the
// positions and values a record must show.
struct Expected {
    std::int32_t status = -1;
    std::int32_t type = RMAP_PACKET_TYPE_INVALID;
    bool command = false;
    bool carriesData = false;  // a data CRC byte follows the header
    std::uint32_t R = 0;       // reply address field of a command
    std::uint32_t H = 0;       // header length, CRC included
    std::uint32_t D = 0;       // the data length field
};

Expected derive(const std::uint8_t* b, std::uint32_t n, bool exactLength) {
    Expected e;
    auto verdict = [&e](std::int32_t status) {
        e.status = status;
        return e;
    };
    if (n < 8) return verdict(RMAP_STATUS_UNUSED_PACKET_TYPE);
    const std::uint8_t instruction = b[2];
    e.type = (instruction & 0x20) ? (instruction & 0x60) : (instruction & 0x50);
    e.command = (instruction & 0x40) != 0;
    if (b[1] != RMAP_PROTOCOL_IDENTIFIER) return verdict(RMAP_STATUS_GENERAL_ERROR);
    if (instruction & 0x80) return verdict(RMAP_STATUS_UNUSED_PACKET_TYPE);

    std::uint32_t targetAt = 0;
    std::uint32_t initiatorAt = 0;
    if (e.command) {
        e.R = 4u * (instruction & 3u);
        e.H = 16 + e.R;
        if (n < e.H) return verdict(RMAP_STATUS_EARLY_EOP);
        e.D = bigEndian(b + 12 + e.R, 3);
        e.carriesData = e.type != RMAP_PACKET_TYPE_READ_COMMAND;
        initiatorAt = 4 + e.R;
    } else if (e.type == RMAP_PACKET_TYPE_WRITE_REPLY) {
        e.H = 8;
        targetAt = 4;
    } else {
        if (b[7] != 0) return verdict(RMAP_STATUS_GENERAL_ERROR);
        e.H = 12;
        if (n < e.H) return verdict(RMAP_STATUS_EARLY_EOP);
        e.D = bigEndian(b + 8, 3);
        e.carriesData = true;
        targetAt = 4;
    }
    const std::uint64_t end = e.carriesData ? std::uint64_t{e.H} + e.D + 1 : e.H;
    if (n < end) return verdict(RMAP_STATUS_EARLY_EOP);
    if (b[targetAt] < 32) return verdict(RMAP_STATUS_INVALID_TARGET_LOGICAL_ADDRESS);
    if (b[initiatorAt] < 32) return verdict(RMAP_STATUS_GENERAL_ERROR);
    if (referenceCRC(b, e.H - 1) != b[e.H - 1]) return verdict(RMAP_STATUS_GENERAL_ERROR);
    if (exactLength && n != end) return verdict(RMAP_STATUS_GENERAL_ERROR);
    if (e.carriesData && e.D > 0 && referenceCRC(b + e.H, e.D) != b[e.H + e.D])
        return verdict(RMAP_STATUS_INVALID_DATA_CRC);
    if (e.type == RMAP_PACKET_TYPE_READ_MODIFY_WRITE_COMMAND && (e.D > 8 || e.D % 2 != 0))
        return verdict(RMAP_STATUS_RMW_DATA_LENGTH_ERROR);
    return verdict(RMAP_STATUS_SUCCESS);
}

// The record of an accepted packet, field by field, from the wire format.
void requireAcceptedRecord(const RMAP_Packet& r, const std::uint8_t* b, std::uint32_t n, const Expected& e) {
    auto at = [b](std::uint32_t offset) { return const_cast<std::uint8_t*>(b + offset); };
    const bool writeReply = e.type == RMAP_PACKET_TYPE_WRITE_REPLY;
    const bool rmwCommand = e.type == RMAP_PACKET_TYPE_READ_MODIFY_WRITE_COMMAND;
    const bool hasData = e.carriesData && e.D > 0;
    const std::uint8_t instruction = b[2];

    RMAP_FUZZ_REQUIRE(r.packetType == e.type);
    RMAP_FUZZ_REQUIRE(r.packet == at(0) && r.packetLength == n && r.header == at(0));
    RMAP_FUZZ_REQUIRE(r.protocolIdentifier == at(1) && r.instruction == at(2) && r.key == at(3));
    RMAP_FUZZ_REQUIRE(r.verifyBeforeWrite == ((instruction >> 4) & 1));
    RMAP_FUZZ_REQUIRE(r.performAcknowledgement == ((instruction >> 3) & 1));
    RMAP_FUZZ_REQUIRE(r.incrementAddress == ((instruction >> 2) & 1));
    RMAP_FUZZ_REQUIRE(r.headerLength == e.H && r.headerCRC == at(e.H - 1));
    RMAP_FUZZ_REQUIRE(r.targetAddressLength == 1);
    if (e.command) {
        RMAP_FUZZ_REQUIRE(r.targetAddress == at(0));
        RMAP_FUZZ_REQUIRE(r.replyAddress == at(4) && r.replyAddressLength == e.R + 1);
        RMAP_FUZZ_REQUIRE(r.transactionID == at(5 + e.R));
        RMAP_FUZZ_REQUIRE(r.extendedAddress == at(7 + e.R) && r.address == at(8 + e.R));
        RMAP_FUZZ_REQUIRE(r.status == nullptr);
        RMAP_FUZZ_REQUIRE(r.dataLengthField == at(12 + e.R));
    } else {
        RMAP_FUZZ_REQUIRE(r.targetAddress == at(4));
        RMAP_FUZZ_REQUIRE(r.replyAddress == at(0) && r.replyAddressLength == 1);
        RMAP_FUZZ_REQUIRE(r.transactionID == at(5));
        RMAP_FUZZ_REQUIRE(r.extendedAddress == nullptr && r.address == nullptr);
        RMAP_FUZZ_REQUIRE(r.status == at(3));
        RMAP_FUZZ_REQUIRE(r.dataLengthField == (writeReply ? nullptr : at(8)));
    }
    const std::uint32_t dataLength = writeReply ? 0 : rmwCommand ? e.D / 2 : e.D;
    RMAP_FUZZ_REQUIRE(r.dataLength == dataLength);
    RMAP_FUZZ_REQUIRE(r.data == (hasData ? at(e.H) : nullptr));
    RMAP_FUZZ_REQUIRE(r.dataCRC == (hasData ? at(e.H + e.D) : nullptr));
    RMAP_FUZZ_REQUIRE(r.mask == (rmwCommand && hasData ? at(e.H + e.D / 2) : nullptr));
    RMAP_FUZZ_REQUIRE(r.maskLength == (rmwCommand ? e.D / 2 : 0));
}

// Every accessor on an accepted packet, against the bytes themselves.
void requireAccessorsAgree(const RMAP_Packet& r, const std::uint8_t* b, const Expected& e) {
    const bool noData = e.type == RMAP_PACKET_TYPE_WRITE_REPLY || e.type == RMAP_PACKET_TYPE_READ_COMMAND;
    const bool rmwCommand = e.type == RMAP_PACKET_TYPE_READ_MODIFY_WRITE_COMMAND;
    const bool hasData = e.carriesData && e.D > 0;
    std::uint32_t length = 0xFFFFFFFF;
    std::uint8_t byte = 0xAA;

    RMAP_FUZZ_REQUIRE(RMAP_GetPacketType(&r) == e.type);
    RMAP_FUZZ_REQUIRE(RMAP_GetTargetAddress(&r, &length) == b + (e.command ? 0 : 4) && length == 1);
    RMAP_FUZZ_REQUIRE(RMAP_GetReplyAddress(&r, &length) == b + (e.command ? 4 : 0));
    RMAP_FUZZ_REQUIRE(length == (e.command ? e.R + 1 : 1));
    RMAP_FUZZ_REQUIRE(RMAP_GetVerifyBeforeWrite(&r) == ((b[2] >> 4) & 1));
    RMAP_FUZZ_REQUIRE(RMAP_GetPerformAcknowledgement(&r) == ((b[2] >> 3) & 1));
    RMAP_FUZZ_REQUIRE(RMAP_GetIncrementAddress(&r) == ((b[2] >> 2) & 1));
    RMAP_FUZZ_REQUIRE(RMAP_GetKey(&r) == (e.command ? b[3] : 0));
    RMAP_FUZZ_REQUIRE(RMAP_GetTransactionID(&r) == bigEndian(b + (e.command ? 5 + e.R : 5), 2));
    const std::uint32_t address = RMAP_GetAddress(&r, &byte);
    RMAP_FUZZ_REQUIRE(address == (e.command ? bigEndian(b + 8 + e.R, 4) : 0));
    RMAP_FUZZ_REQUIRE(byte == (e.command ? b[7 + e.R] : 0));
    const std::uint8_t* data = RMAP_GetData(&r, &length);
    if (noData || !hasData) {
        RMAP_FUZZ_REQUIRE(data == nullptr && length == 0);
    } else {
        RMAP_FUZZ_REQUIRE(data == b + e.H && length == (rmwCommand ? e.D / 2 : e.D));
    }
    RMAP_FUZZ_REQUIRE(RMAP_GetStatus(&r) == (e.command ? 255 : b[3]));
    RMAP_FUZZ_REQUIRE(RMAP_GetHeaderCRC(&r) == b[e.H - 1]);
    RMAP_FUZZ_REQUIRE(RMAP_GetDataCRC(&r) == (!noData && hasData ? b[e.H + e.D] : 0));
    const std::uint8_t* mask = RMAP_GetMask(&r, &byte);
    if (rmwCommand && hasData) {
        RMAP_FUZZ_REQUIRE(mask == b + e.H + e.D / 2 && byte == e.D / 2);
    } else {
        RMAP_FUZZ_REQUIRE(mask == nullptr && byte == 0);
    }
}

// A record left by a rejection holds whatever the check reached; reading it
// is pointless but must stay within the bytes.
void callEveryAccessor(const RMAP_Packet& r) {
    std::uint32_t length = 0;
    std::uint8_t byte = 0;
    volatile std::uint32_t sink = 0;
    sink = sink + static_cast<std::uint32_t>(RMAP_GetPacketType(&r));
    sink = sink + (RMAP_GetTargetAddress(&r, &length) != nullptr) + length;
    sink = sink + (RMAP_GetReplyAddress(&r, &length) != nullptr) + length;
    sink = sink + RMAP_GetVerifyBeforeWrite(&r) + RMAP_GetPerformAcknowledgement(&r) + RMAP_GetIncrementAddress(&r);
    sink = sink + RMAP_GetKey(&r) + RMAP_GetTransactionID(&r);
    sink = sink + RMAP_GetAddress(&r, &byte) + byte;
    sink = sink + (RMAP_GetData(&r, &length) != nullptr) + length;
    sink = sink + static_cast<std::uint32_t>(RMAP_GetStatus(&r)) + RMAP_GetHeaderCRC(&r) + RMAP_GetDataCRC(&r);
    sink = sink + (RMAP_GetMask(&r, &byte) != nullptr) + byte;
}

// The CRC functions on the same bytes against the bit-by-bit reference: whole,
// in two pieces split at any (usually unaligned) point, and as a check.
void requireCRCsAgree(const std::uint8_t* b, std::uint32_t n) {
    const std::uint8_t whole = referenceCRC(b, n);
    RMAP_FUZZ_REQUIRE(RMAP_CalculateCRC(b, n) == whole);
    const std::uint32_t split = n == 0 ? 0 : b[0] % (n + 1);
    const std::uint8_t first = RMAP_CalculateCRC(b, split);
    RMAP_FUZZ_REQUIRE(first == referenceCRC(b, split));
    RMAP_FUZZ_REQUIRE(RMAP_CalculateCRCWithSeed(b + split, n - split, 0xFFFFFF00u | first) == whole);
    const std::uint8_t seed = n == 0 ? 0x5A : b[n - 1];
    RMAP_FUZZ_REQUIRE(RMAP_CalculateCRCWithSeed(b, n, seed) == referenceCRC(b, n, seed));
    RMAP_FUZZ_REQUIRE(RMAP_IsCRCValid(b, n, whole) == 1);
    RMAP_FUZZ_REQUIRE(RMAP_IsCRCValid(b, n, whole ^ 0x01u) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    Block block(size);
    if (size != 0) std::memcpy(block.data(), data, size);
    const std::uint8_t* b = block.data();
    const std::uint32_t n = block.length();

    // 0x100 has a zero low byte: it asks for no length check.
    for (const std::uint32_t checkLength : {0u, 1u, 0x100u}) {
        const Expected e = derive(b, n, (checkLength & 0xFF) != 0);
        RMAP_Packet record;
        std::memset(&record, 0, sizeof record);
        const std::int32_t status = RMAP_CheckPacketValid(b, n, &record, checkLength);
        RMAP_FUZZ_REQUIRE(status == e.status);
        RMAP_FUZZ_REQUIRE(RMAP_CheckPacketValid(b, n, nullptr, checkLength) == status);
        // The opening fields are written before any test can fail.
        RMAP_FUZZ_REQUIRE(record.packet == b && record.header == b && record.packetLength == n);
        if (status == RMAP_STATUS_SUCCESS) {
            requireAcceptedRecord(record, b, n, e);
            requireAccessorsAgree(record, b, e);
        } else {
            callEveryAccessor(record);
        }
    }
    requireCRCsAgree(b, n);
    // The buffer is only ever read.
    RMAP_FUZZ_REQUIRE(size == 0 || std::memcmp(block.data(), data, size) == 0);
    return 0;
}
