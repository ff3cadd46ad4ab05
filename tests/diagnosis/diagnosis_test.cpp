// SPDX-License-Identifier: MIT
// The diagnosis names the test a packet failed, where, what was found and what
// was expected, in the validator's order, and always gives the validator's
// status. The packets are small hand-laid fixtures whose CRCs are computed
// here, each with one fault (or two, where the order decides).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "rmap.h"
#include "rmap_node.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The range must lie inside bytes, because the pointer is formed without a check. A count of 0
// gives the CRC of no bytes, as for a packet with empty data.
std::uint8_t crcOf(const Bytes& bytes, std::size_t from, std::size_t count) {
    return RMAP_CalculateCRC(bytes.data() + from, static_cast<std::uint32_t>(count));
}

// Header bytes without their CRC, then the data: the packet with both CRCs right.
Bytes packet(Bytes header, const Bytes& data = {}, bool withData = true) {
    // The CRC goes in at the end of the header, so it covers the bytes passed in and not itself.
    // header is a copy, and the caller's bytes stay as they were.
    header.push_back(crcOf(header, 0, header.size()));
    // Without data the packet ends at its header CRC. That differs from empty data with withData
    // left true, which still gets a data CRC byte.
    if (!withData) return header;
    // start is taken after the header CRC was appended, so the data CRC covers the data bytes
    // alone. For a 16-byte header it is 16.
    const std::size_t start = header.size();
    header.insert(header.end(), data.begin(), data.end());
    header.push_back(crcOf(header, start, data.size()));
    return header;
}

// Write command FE -> 80, R = 0, 4 data bytes: 16-byte header, data CRC at 20.
Bytes writeCommand() {
    // Fifteen bytes plus the header CRC make the 16-byte header. The four data bytes take offsets
    // 16 to 19, and the whole packet is 21 bytes, the end the data length and trailing byte cases
    // expect.
    return packet({0xFE, 0x01, 0x6C, 0x00, 0x80, 0x01, 0x02, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x04},
                  {0xDE, 0xAD, 0xBE, 0xEF});
}
// Read reply 80 <- FE, 2 data bytes: 12-byte header, header CRC at 11.
Bytes readReply() { return packet({0x80, 0x01, 0x0C, 0x00, 0xFE, 0x00, 0x07, 0x00, 0x00, 0x00, 0x02}, {0xAA, 0xBB}); }
// length is both the number of data bytes and the low byte of the data length field, so the packet
// agrees with itself and its CRCs are right. With 3, the data lies at 16 to 18 and its CRC at 19,
// which leaves the length as the only fault.
Bytes rmwCommand(std::uint8_t length) {
    Bytes data(length, 0x5A);
    return packet({0xFE, 0x01, 0x5C, 0x00, 0x80, 0x00, 0x01, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, length}, data);
}
// Seven bytes and a header CRC make 8, the shortest packet, so one added byte is already a
// trailing byte.
Bytes writeReply() { return packet({0x80, 0x01, 0x2C, 0x00, 0xFE, 0x00, 0x09}, {}, false); }

// The CRCs are not computed again. A changed header byte therefore also breaks the header CRC, and
// such a case passes only if the intended test comes before the CRC test. at() throws for an
// offset outside the packet.
Bytes with(Bytes bytes, std::size_t offset, std::uint8_t value) {
    bytes.at(offset) = value;
    return bytes;
}
// length must not exceed the present size, or resize would append zeros instead of cutting.
Bytes cut(Bytes bytes, std::size_t length) {
    bytes.resize(length);
    return bytes;
}
Bytes plus(Bytes bytes, std::uint8_t extra) {
    bytes.push_back(extra);
    return bytes;
}

// The tests send their packets through here so that the comparison with RMAP_CheckPacketValid is
// made for each of them, whatever else they look at. checkLength goes to both functions, since it
// decides whether trailing bytes are refused.
RMAP_Diagnosis diagnose(const Bytes& bytes, bool checkLength) {
    // d is not initialised here, so the fields compared later hold only what RMAP_DiagnosePacket
    // wrote.
    RMAP_Diagnosis d;
    const std::int32_t status =
        RMAP_DiagnosePacket(bytes.data(), static_cast<std::uint32_t>(bytes.size()), checkLength, &d);
    EXPECT_EQ(status, d.status);
    // The verdict is the validator's, always.
    EXPECT_EQ(status, RMAP_CheckPacketValid(bytes.data(), static_cast<std::uint32_t>(bytes.size()), nullptr,
                                            checkLength));
    return d;
}

// One packet and the diagnosis it must give. offset, found and expected are compared only when a
// test failed, so an accepted packet has zeros there as fillers. A null message leaves the wording
// unchecked.
struct Case {
    const char* name;
    Bytes bytes;
    bool checkLength;
    std::uint32_t test;
    std::int32_t status;
    std::uint32_t offset, found, expected;
    const char* message;  // exact
};

TEST(Diagnosis, NamesTheFailedTestWhereAndWhatInTheValidatorsOrder) {
    const Bytes reply = readReply();
    // The read reply's header is 12 bytes long, so its CRC is the byte at offset 11. The header
    // CRC case stores this value with bit 0 flipped.
    const std::uint8_t goodCRC = reply[11];
    // The CRC is computed at run time, so the exact text for that case cannot be a literal. The
    // buffer must outlive cases, which keeps only a pointer to it.
    char crcMessage[80];
    std::snprintf(crcMessage, sizeof crcMessage, "header CRC at offset 11 is 0x%02X, the header gives 0x%02X",
                  unsigned(goodCRC ^ 1), unsigned(goodCRC));
    const Bytes command = writeCommand();
    // Cases with two faults pin the order. A reply cut to 9 bytes with 5 in its reserved byte
    // reports the reserved byte, not the length, and a command cut to 12 bytes with logical
    // address 0 reports the header length. For lengths, found is the packet size and expected the
    // size needed: cut to 19 bytes, the write command gives 19 and 21.
    const std::vector<Case> cases = {
        {"accepted", command, true, RMAP_TEST_NONE, 0, 0, 0, 0, "accepted as a write command"},
        {"seven bytes", cut(command, 7), false, RMAP_TEST_SHORTEST_PACKET, 2, 7, 7, 8,
         "packet of 7 bytes is shorter than 8 bytes, the shortest packet"},
        {"one byte", cut(command, 1), false, RMAP_TEST_SHORTEST_PACKET, 2, 1, 1, 8,
         "packet of 1 byte is shorter than 8 bytes, the shortest packet"},
        {"protocol identifier", with(command, 1, 0x02), false, RMAP_TEST_PROTOCOL_IDENTIFIER, 1, 1, 2, 1,
         "protocol identifier at offset 1 is 0x02, expected 0x01"},
        {"protocol identifier before the reserved bit", with(with(command, 1, 0x02), 2, 0xEC), false,
         RMAP_TEST_PROTOCOL_IDENTIFIER, 1, 1, 2, 1, "protocol identifier at offset 1 is 0x02, expected 0x01"},
        {"reserved instruction bit", with(command, 2, 0xC8), false, RMAP_TEST_RESERVED_INSTRUCTION_BIT, 2, 2, 0xC8,
         0x48, "instruction at offset 2 is 0xC8: its reserved bit 7 is set"},
        {"reserved byte, before the length", cut(with(reply, 7, 0x05), 9), false, RMAP_TEST_RESERVED_BYTE, 1, 7, 5,
         0, "reserved byte at offset 7 is 0x05, expected 0x00"},
        {"cut inside the header, before the logical address", with(cut(command, 12), 0, 0x00), false,
         RMAP_TEST_HEADER_LENGTH, 5, 12, 12, 16, "packet of 12 bytes ends inside the 16-byte header of a write command"},
        {"cut inside the data", cut(command, 19), false, RMAP_TEST_DATA_LENGTH, 5, 19, 19, 21,
         "packet of 19 bytes ends before its end at 21 bytes: the data length at offset 12 gives 4 data bytes and a "
         "data CRC"},
        {"target logical address before the header CRC", with(command, 0, 0x1F), false,
         RMAP_TEST_TARGET_LOGICAL_ADDRESS, 12, 0, 0x1F, 0x20,
         "target logical address at offset 0 is 0x1F, expected 0x20 or more"},
        {"initiator logical address of a reply", with(reply, 0, 0x1F), false, RMAP_TEST_INITIATOR_LOGICAL_ADDRESS, 1,
         0, 0x1F, 0x20, "initiator logical address at offset 0 is 0x1F, expected 0x20 or more"},
        {"header CRC", with(reply, 11, goodCRC ^ 1), false, RMAP_TEST_HEADER_CRC, 1, 11, goodCRC ^ 1u, goodCRC,
         crcMessage},
        {"data CRC", with(command, 20, command[20] ^ 0xFF), false, RMAP_TEST_DATA_CRC, 4, 20, command[20] ^ 0xFFu,
         command[20], nullptr},
        {"trailing bytes before the data CRC", plus(with(command, 20, command[20] ^ 0xFF), 0), true,
         RMAP_TEST_TRAILING_BYTES, 1, 21, 22, 21, "packet of 22 bytes goes on past its end at 21 bytes: 1 trailing byte"},
        {"trailing bytes allowed", plus(writeReply(), 0), false, RMAP_TEST_NONE, 0, 0, 0, 0,
         "accepted as a write reply"},
        {"trailing bytes of a write reply", plus(plus(writeReply(), 0), 0), true, RMAP_TEST_TRAILING_BYTES, 1, 8, 10,
         8, "packet of 10 bytes goes on past its end at 8 bytes: 2 trailing bytes"},
        {"read-modify-write length", rmwCommand(3), false, RMAP_TEST_RMW_DATA_LENGTH, 11, 12, 3, 8,
         "data length at offset 12 is 3; a read-modify-write command carries 0, 2, 4, 6 or 8 bytes (data and mask)"},
        {"data CRC before the read-modify-write length", with(rmwCommand(3), 19, 0), false, RMAP_TEST_DATA_CRC, 4, 19,
         0, rmwCommand(3)[19], nullptr},
    };
    for (const Case& c : cases) {
        // The loop goes on after a failed expectation, so the trace is what tells which packet it
        // belongs to.
        SCOPED_TRACE(c.name);
        const RMAP_Diagnosis d = diagnose(c.bytes, c.checkLength);
        EXPECT_EQ(d.test, c.test) << RMAP_GetTestName(d.test);
        EXPECT_EQ(d.status, c.status);
        // Nothing failed, so there is no place or value to compare, only the text naming the kind
        // of packet accepted.
        if (c.test == RMAP_TEST_NONE) {
            EXPECT_STREQ(d.message, c.message);
            continue;
        }
        EXPECT_EQ(d.offset, c.offset);
        EXPECT_EQ(d.found, c.found);
        EXPECT_EQ(d.expected, c.expected);
        // The two data CRC cases have no message here; their offset and both CRC values are still
        // compared above.
        if (c.message != nullptr) {
            EXPECT_STREQ(d.message, c.message);
        }
    }
}

TEST(Diagnosis, NullBufferAndNullDiagnosis) {
    RMAP_Diagnosis d;
    // The length of 8 would be enough for a packet, so the null pointer alone has to cause the
    // refusal. It is reported as a test of its own, and d is still filled.
    EXPECT_EQ(RMAP_DiagnosePacket(nullptr, 8, 0, &d), RMAP_STATUS_GENERAL_ERROR);
    EXPECT_EQ(d.test, unsigned{RMAP_TEST_BUFFER});
    EXPECT_STREQ(RMAP_GetTestName(d.test), "buffer");
    // Offset 11 holds the header CRC, so this packet is itself faulty. The call must return a
    // status although there is no diagnosis to write to.
    const Bytes reply = with(readReply(), 11, 0);
    EXPECT_EQ(RMAP_DiagnosePacket(reply.data(), static_cast<std::uint32_t>(reply.size()), 0, nullptr),
              RMAP_STATUS_GENERAL_ERROR);
    EXPECT_STREQ(RMAP_GetTestName(RMAP_TEST_HEADER_CRC), "header CRC");
    // A number without a test gives a fixed text, so the result can be printed without a null
    // check.
    EXPECT_STREQ(RMAP_GetTestName(1000), "unknown test");
}

// A command cut inside its header still tells what its bytes say up to the cut.
TEST(Diagnosis, ReadsEveryFieldTheBufferHolds) {
    // Fourteen bytes hold the address at offsets 8 to 11 but only two of the three data length
    // bytes at 12 to 14.
    const RMAP_Diagnosis cutShort = diagnose(cut(writeCommand(), 14), false);
    EXPECT_EQ(cutShort.test, unsigned{RMAP_TEST_HEADER_LENGTH});
    const std::uint32_t readable = RMAP_FIELD_INSTRUCTION | RMAP_FIELD_TARGET_LOGICAL_ADDRESS |
                                   RMAP_FIELD_INITIATOR_LOGICAL_ADDRESS | RMAP_FIELD_TRANSACTION_ID |
                                   RMAP_FIELD_EXTENDED_ADDRESS | RMAP_FIELD_ADDRESS;
    // Equality, not a mask, also proves that the data length and the CRCs are not marked as
    // readable.
    EXPECT_EQ(cutShort.fields, readable);
    EXPECT_EQ(cutShort.packetType, RMAP_PACKET_TYPE_WRITE_COMMAND);
    // Bytes 5 and 6 are 01 02, read with the most significant byte first.
    EXPECT_EQ(cutShort.transactionID, 0x0102);
    EXPECT_EQ(cutShort.address, 0x00001000u);
    EXPECT_EQ(cutShort.initiatorLogicalAddress, 0x80);

    // Only the stored data CRC changes, so the header remains right and its fields can be read in
    // full.
    const Bytes bad = with(writeCommand(), 20, 0);
    const RMAP_Diagnosis dataCRC = diagnose(bad, false);
    // The mask picks the three fields a complete packet adds to those of the cut one; the others
    // are not looked at here.
    EXPECT_EQ(dataCRC.fields & (RMAP_FIELD_DATA_LENGTH | RMAP_FIELD_HEADER_CRC | RMAP_FIELD_DATA_CRC),
              unsigned{RMAP_FIELD_DATA_LENGTH | RMAP_FIELD_HEADER_CRC | RMAP_FIELD_DATA_CRC});
    EXPECT_EQ(dataCRC.dataLength, 4u);
    // The stored CRC is the 0 written above, while the computed one must equal the byte of the
    // untouched packet. Both are given, so the two can be told apart.
    EXPECT_EQ(dataCRC.dataCRC, 0);
    EXPECT_EQ(dataCRC.computedDataCRC, writeCommand()[20]);

    // A data length that runs past the buffer is reported, but no data CRC is read.
    const RMAP_Diagnosis longData = diagnose(with(writeCommand(), 12, 0x7F), false);
    // Offset 12 is the top byte of the data length, so 00 00 04 becomes 7F 00 04. The header CRC
    // is now stale as well, but the length is tested first.
    EXPECT_EQ(longData.test, unsigned{RMAP_TEST_DATA_LENGTH});
    EXPECT_EQ(longData.dataLength, 0x7F0004u);
    EXPECT_EQ(longData.fields & RMAP_FIELD_DATA_CRC, 0u);
}

// The standard calls some command codes invalid, and every reply acknowledges;
// the validator accepts both, the warnings name them.
TEST(Warnings, InvalidCommandCodesAndRepliesWithoutAcknowledge) {
    // The instruction is given with its two lowest bits clear, because the loop fills them in.
    struct Row {
        std::uint8_t instruction;
        std::uint32_t warnings;
    };
    // The replies that warn lack bit 0x08: 0x24 does and 0x2C does not. For commands that bit is
    // not enough, since 0x58 has it and still warns. 0xC0 has the reserved bit 7 set and gives no
    // warning.
    const std::vector<Row> rows = {
        {0x40, RMAP_WARNING_INVALID_COMMAND_CODE}, {0x44, RMAP_WARNING_INVALID_COMMAND_CODE},
        {0x50, RMAP_WARNING_INVALID_COMMAND_CODE}, {0x54, RMAP_WARNING_INVALID_COMMAND_CODE},
        {0x58, RMAP_WARNING_INVALID_COMMAND_CODE}, {0x48, 0},
        {0x4C, 0},                                 {0x5C, 0},
        {0x60, 0},                                 {0x7C, 0},
        {0x00, RMAP_WARNING_REPLY_WITHOUT_ACKNOWLEDGE}, {0x10, RMAP_WARNING_REPLY_WITHOUT_ACKNOWLEDGE},
        {0x24, RMAP_WARNING_REPLY_WITHOUT_ACKNOWLEDGE}, {0x08, 0},
        {0x2C, 0},                                 {0xC0, 0},
    };
    for (const Row& row : rows) {
        // The two lowest bits count blocks of reply address and must not affect the warnings. For
        // 0x58 the loop tries 0x58 to 0x5B.
        for (std::uint8_t code = 0; code < 4; ++code) {
            const std::uint8_t instruction = static_cast<std::uint8_t>(row.instruction | code);
            SCOPED_TRACE(static_cast<int>(instruction));
            // The protocol identifier is 0x20 here, so the validator refuses this packet. The
            // warnings must be there all the same, as they depend on the instruction and not on
            // the verdict.
            Bytes bytes(8, 0x20);
            bytes[2] = instruction;
            EXPECT_EQ(RMAP_GetPacketWarnings(bytes.data(), 8), row.warnings);
            EXPECT_EQ(RMAP_GetInstructionWarnings(instruction), row.warnings);
            EXPECT_EQ(diagnose(bytes, false).warnings, row.warnings);
        }
    }
    EXPECT_EQ(RMAP_GetPacketWarnings(nullptr, 8), 0u);
    // The instruction 0x40 would warn, but three bytes are too few for a packet, so no warning is
    // given.
    const Bytes shortOne{0x20, 0x01, 0x40};
    EXPECT_EQ(RMAP_GetPacketWarnings(shortOne.data(), 3), 0u);
    EXPECT_STREQ(RMAP_GetWarningName(RMAP_WARNING_INVALID_COMMAND_CODE), "invalid command code");
    EXPECT_STREQ(RMAP_GetWarningName(RMAP_WARNING_REPLY_WITHOUT_ACKNOWLEDGE), "reply without acknowledge");
    // The function names one warning flag at a time, and 4 belongs to neither of the two.
    EXPECT_STREQ(RMAP_GetWarningName(4), "unknown warning");

    // The verdict stays: a read command with code 0000 and a write reply without acknowledge pass.
    const Bytes read =
        packet({0xFE, 0x01, 0x40, 0x00, 0x80, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x04}, {}, false);
    // The command asks for 4 bytes but carries none, so it ends at its 16-byte header. checkLength
    // is on, which shows that the data length is not taken for bytes that should follow.
    const RMAP_Diagnosis d = diagnose(read, true);
    EXPECT_EQ(d.status, RMAP_STATUS_SUCCESS);
    EXPECT_EQ(d.warnings, unsigned{RMAP_WARNING_INVALID_COMMAND_CODE});
    // 0x20 is a write reply with bit 0x08 clear. With its CRC the packet is exactly 8 bytes, so
    // the strict length check passes too.
    const Bytes unacknowledged = packet({0x80, 0x01, 0x20, 0x00, 0xFE, 0x00, 0x09}, {}, false);
    EXPECT_EQ(diagnose(unacknowledged, true).status, RMAP_STATUS_SUCCESS);
    EXPECT_EQ(diagnose(unacknowledged, true).warnings, unsigned{RMAP_WARNING_REPLY_WITHOUT_ACKNOWLEDGE});
}

TEST(PathLength, CountsTheLeadingBytesBelowTheLowestLogicalAddress) {
    struct Row {
        Bytes bytes;
        std::uint32_t path;
    };
    // Counting stops at the first byte of 0x20 or more: 00 1F FE 01 05 gives 2, and the low bytes
    // after FE do not count. Without such a byte the whole buffer is path, so 03 07 1F gives 3.
    const Row rows[] = {
        {{}, 0}, {{0x20, 0x01}, 0}, {{0x00, 0x1F, 0xFE, 0x01, 0x05}, 2}, {{0x03, 0x07, 0x1F}, 3}, {{0xFE, 0x03}, 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(RMAP_GetPathLength(row.bytes.data(), static_cast<std::uint32_t>(row.bytes.size())), row.path);
    }
    EXPECT_EQ(RMAP_GetPathLength(nullptr, 4), 0u);
}

}  // namespace
