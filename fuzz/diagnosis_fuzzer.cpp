// SPDX-License-Identifier: MIT
// The diagnosis facing arbitrary bytes, beside the validator. Each input, in a
// heap block of exactly its size (so a read past it is caught), is diagnosed
// with and without the length check. The diagnosis must give the validator's
// status, name a test that gives that status, point at a byte within the buffer
// for every test that looks at one (and report that byte as found), and, for
// an accepted packet, read the same fields as the accessors. Its message is
// always one terminated line. The bytes are never written.
#include <cstdint>
#include <cstring>

#include "harness.hpp"
#include "rmap.h"
#include "rmap_node.h"

namespace {

using rmap::fuzz::Block;

std::int32_t statusOfTest(std::uint32_t test) {
    switch (test) {
        case RMAP_TEST_NONE:
            return RMAP_STATUS_SUCCESS;
        case RMAP_TEST_SHORTEST_PACKET:
        case RMAP_TEST_RESERVED_INSTRUCTION_BIT:
            return RMAP_STATUS_UNUSED_PACKET_TYPE;
        case RMAP_TEST_HEADER_LENGTH:
        case RMAP_TEST_DATA_LENGTH:
            return RMAP_STATUS_EARLY_EOP;
        case RMAP_TEST_TARGET_LOGICAL_ADDRESS:
            return RMAP_STATUS_INVALID_TARGET_LOGICAL_ADDRESS;
        case RMAP_TEST_DATA_CRC:
            return RMAP_STATUS_INVALID_DATA_CRC;
        case RMAP_TEST_RMW_DATA_LENGTH:
            return RMAP_STATUS_RMW_DATA_LENGTH_ERROR;
        default:
            return RMAP_STATUS_GENERAL_ERROR;
    }
}

// Tests that judge one byte of the packet: found must be that byte.
bool judgesOneByte(std::uint32_t test) {
    switch (test) {
        case RMAP_TEST_PROTOCOL_IDENTIFIER:
        case RMAP_TEST_RESERVED_INSTRUCTION_BIT:
        case RMAP_TEST_RESERVED_BYTE:
        case RMAP_TEST_TARGET_LOGICAL_ADDRESS:
        case RMAP_TEST_INITIATOR_LOGICAL_ADDRESS:
        case RMAP_TEST_HEADER_CRC:
        case RMAP_TEST_DATA_CRC:
            return true;
        default:
            return false;
    }
}

void requireFieldsMatchRecord(const RMAP_Diagnosis& d, const RMAP_Packet& record) {
    RMAP_FUZZ_REQUIRE(d.packetType == RMAP_GetPacketType(&record));
    RMAP_FUZZ_REQUIRE((d.fields & RMAP_FIELD_TRANSACTION_ID) != 0);
    RMAP_FUZZ_REQUIRE(d.transactionID == RMAP_GetTransactionID(&record));
    RMAP_FUZZ_REQUIRE(d.headerCRC == RMAP_GetHeaderCRC(&record) && d.headerCRC == d.computedHeaderCRC);
    if ((d.fields & RMAP_FIELD_ADDRESS) != 0) {
        std::uint8_t extended = 0;
        RMAP_FUZZ_REQUIRE(d.address == RMAP_GetAddress(&record, &extended) && d.extendedAddress == extended);
    }
    if ((d.fields & RMAP_FIELD_DATA_CRC) != 0) RMAP_FUZZ_REQUIRE(d.dataCRC == RMAP_GetDataCRC(&record));
    RMAP_FUZZ_REQUIRE(d.targetLogicalAddress == record.targetAddress[0]);
    RMAP_FUZZ_REQUIRE(d.initiatorLogicalAddress == record.replyAddress[record.replyAddressLength - 1]);
}

void requireAgreement(const std::uint8_t* b, std::uint32_t n, std::uint32_t checkLength) {
    RMAP_Packet record;
    std::memset(&record, 0, sizeof record);
    const std::int32_t status = RMAP_CheckPacketValid(b, n, &record, checkLength);
    RMAP_Diagnosis d;
    std::memset(&d, 0xA5, sizeof d);  // every field must be written, the message terminated
    RMAP_FUZZ_REQUIRE(RMAP_DiagnosePacket(b, n, checkLength, &d) == status);
    RMAP_FUZZ_REQUIRE(RMAP_DiagnosePacket(b, n, checkLength, nullptr) == status);
    RMAP_FUZZ_REQUIRE(d.status == status && statusOfTest(d.test) == status);
    RMAP_FUZZ_REQUIRE(std::memchr(d.message, '\0', sizeof d.message) != nullptr && d.message[0] != '\0');
    RMAP_FUZZ_REQUIRE(std::strchr(d.message, '\n') == nullptr);
    RMAP_FUZZ_REQUIRE(d.bufferLength == n);
    if (judgesOneByte(d.test)) {
        RMAP_FUZZ_REQUIRE(d.offset < n && d.found == b[d.offset] && d.found != d.expected);
    } else if (d.test != RMAP_TEST_NONE && d.test != RMAP_TEST_RMW_DATA_LENGTH) {
        RMAP_FUZZ_REQUIRE(d.found == n && d.found != d.expected);  // a length test
    }
    RMAP_FUZZ_REQUIRE(d.warnings == RMAP_GetPacketWarnings(b, n));
    if (status == RMAP_STATUS_SUCCESS) requireFieldsMatchRecord(d, record);
    if (n < 8) RMAP_FUZZ_REQUIRE(d.fields == 0 && d.packetType == RMAP_PACKET_TYPE_INVALID);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    Block block(size);
    if (size != 0) std::memcpy(block.data(), data, size);
    for (const std::uint32_t checkLength : {0u, 1u, 0x100u}) requireAgreement(block.data(), block.length(), checkLength);
    RMAP_FUZZ_REQUIRE(size == 0 || std::memcmp(block.data(), data, size) == 0);
    return 0;
}
