// SPDX-License-Identifier: MIT
// The fourteen accessors: what each answers for every kind of accepted packet,
// for a null record, without out-parameters, and for records whose pointer
// fields are null or stale, as a failed check leaves them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "decoding_support.hpp"
#include "guarded_buffer.hpp"

namespace {

using namespace rmap::test;

// Puts packets with known contents through RMAP_CheckPacketValid and compares what the accessors
// read from the resulting record with a table of expected answers. Other tests skip the check and
// pass a null or hand-made record, or let the check fail and read what it left behind.
// Out-parameters start from nonzero filler values, so a test can tell one that was set to 0 from
// one that was not written.
constexpr std::uint32_t kUntouched32 = 0xA5A5A5A5;
constexpr std::uint8_t kUntouched8 = 0xA5;
// The answer when there is no status to read: a null record, a command, or a null status field.
// Zero could not serve, since it means success.
constexpr std::int32_t kNoStatus = 255;

TEST(Accessors, NullRecordGivesTheNullValuesAndWritesNothing) {
    std::uint32_t length = kUntouched32;
    std::uint8_t byte = kUntouched8;
    EXPECT_EQ(RMAP_GetPacketType(nullptr), RMAP_PACKET_TYPE_INVALID);
    EXPECT_EQ(RMAP_GetTargetAddress(nullptr, &length), nullptr);
    EXPECT_EQ(RMAP_GetReplyAddress(nullptr, &length), nullptr);
    EXPECT_EQ(RMAP_GetVerifyBeforeWrite(nullptr), 0);
    EXPECT_EQ(RMAP_GetPerformAcknowledgement(nullptr), 0);
    EXPECT_EQ(RMAP_GetIncrementAddress(nullptr), 0);
    EXPECT_EQ(RMAP_GetKey(nullptr), 0);
    EXPECT_EQ(RMAP_GetTransactionID(nullptr), 0u);
    EXPECT_EQ(RMAP_GetAddress(nullptr, &byte), 0u);
    EXPECT_EQ(RMAP_GetData(nullptr, &length), nullptr);
    EXPECT_EQ(RMAP_GetStatus(nullptr), kNoStatus);
    EXPECT_EQ(RMAP_GetHeaderCRC(nullptr), 0);
    EXPECT_EQ(RMAP_GetDataCRC(nullptr), 0);
    EXPECT_EQ(RMAP_GetMask(nullptr, &byte), nullptr);
    // The fillers are not reset between the calls above, so one comparison at the end covers them
    // all. A null record leaves out-parameters alone, unlike a null field, which sets them to 0.
    EXPECT_EQ(length, kUntouched32);
    EXPECT_EQ(byte, kUntouched8);
}

// What the accessors answer for one accepted packet; positions count from its first byte.
struct Answers {
    std::string name;
    Sample sample;
    std::uint8_t key;
    std::uint32_t address;
    std::uint8_t extendedAddress;
    std::int32_t status;
    // Empty when the accessor must return a null pointer; the length beside it is then 0.
    std::optional<std::uint32_t> dataAt;
    // For a read-modify-write command this is half the data length field, since the other half is
    // the mask.
    std::uint32_t dataLength;
    std::optional<std::uint32_t> maskAt;
    std::uint8_t maskLength;
    // Zero when the packet has no data, even for a write command of length 0.
    std::uint8_t dataCRC;
};

// Offsets follow from the header length. Instruction 0x6D has 1 in its low two bits, giving a
// 4-byte reply address field, a 20-byte header, data at 20 to 23 and the CRC at 24. Instruction
// 0x5C has a 16-byte header, and its 8 bytes split into data at 16 and mask at 20. Read replies
// have a 12-byte header, so 5 data bytes put the CRC at 17.
std::vector<Answers> everyKind() {
    const Sample writeCommand = received(0x6D, 4), readCommand = received(0x4C, 16), rmw = received(0x5C, 8);
    const Sample readReply = received(0x0C, 5), rmwReply = received(0x1C, 2);
    return {
        {"write command", writeCommand, 0x20, 0x102, 0x05, kNoStatus, 20, 4, std::nullopt, 0, writeCommand.bytes[24]},
        {"write command, verify only, no data", received(0x70, 0), 0x20, 0x102, 0x05, kNoStatus, std::nullopt, 0,
         std::nullopt, 0, 0},
        // Asks for 16 bytes and carries none.
        {"read command", readCommand, 0x20, 0x102, 0x05, kNoStatus, std::nullopt, 0, std::nullopt, 0, 0},
        {"read-modify-write command", rmw, 0x20, 0x102, 0x05, kNoStatus, 16, 4, 20, 4, rmw.bytes[24]},
        {"write reply", received(0x2C), 0, 0, 0, Sample::kStatus, std::nullopt, 0, std::nullopt, 0, 0},
        {"write reply, status 0", received(0x3C).set(3, 0), 0, 0, 0, 0, std::nullopt, 0, std::nullopt, 0, 0},
        {"read reply", readReply, 0, 0, 0, Sample::kStatus, 12, 5, std::nullopt, 0, readReply.bytes[17]},
        {"read-modify-write reply", rmwReply, 0, 0, 0, Sample::kStatus, 12, 2, std::nullopt, 0, rmwReply.bytes[14]},
    };
}

// Each row is checked three times: with out-parameters, with null in their place, and on a copy
// whose irrelevant pointers are replaced by stale ones.
TEST(Accessors, AnswerEveryKindOfAcceptedPacket) {
    for (const Answers& a : everyKind()) {
        SCOPED_TRACE(a.name);
        const Sample& s = a.sample;
        const GuardedBuffer buffer(s.bytes);
        const std::uint8_t* B = buffer.data();
        RMAP_Packet r;
        ASSERT_EQ(RMAP_CheckPacketValid(B, buffer.length(), &r, 1), RMAP_STATUS_SUCCESS);
        // Turns a table offset into the pointer expected in this buffer, or null when the offset
        // is empty.
        auto position = [B](std::optional<std::uint32_t> offset) { return offset ? B + *offset : nullptr; };
        std::uint32_t length = kUntouched32;
        std::uint8_t byte = kUntouched8;

        EXPECT_EQ(RMAP_GetPacketType(&r), s.type);
        EXPECT_EQ(RMAP_GetTargetAddress(&r, &length), B + s.targetAt());
        EXPECT_EQ(length, 1u);
        EXPECT_EQ(RMAP_GetReplyAddress(&r, &length), B + (s.command() ? 4 : 0));
        // A command's reply address runs through the initiator logical address after the field: 4
        // + 1 = 5 for instruction 0x6D. In a reply it is the first byte alone.
        EXPECT_EQ(length, s.command() ? s.R + 1 : 1);
        EXPECT_EQ(RMAP_GetVerifyBeforeWrite(&r), (s.instruction() >> 4) & 1);
        EXPECT_EQ(RMAP_GetPerformAcknowledgement(&r), (s.instruction() >> 3) & 1);
        EXPECT_EQ(RMAP_GetIncrementAddress(&r), (s.instruction() >> 2) & 1);
        EXPECT_EQ(RMAP_GetKey(&r), a.key);
        EXPECT_EQ(RMAP_GetTransactionID(&r), 0x0102u);
        EXPECT_EQ(RMAP_GetAddress(&r, &byte), a.address);
        EXPECT_EQ(byte, a.extendedAddress);
        EXPECT_EQ(RMAP_GetData(&r, &length), position(a.dataAt));
        // length still held the reply address length, at least 1, so an expected 0 shows that
        // RMAP_GetData wrote it.
        EXPECT_EQ(length, a.dataLength);
        EXPECT_EQ(RMAP_GetStatus(&r), a.status);
        EXPECT_EQ(RMAP_GetHeaderCRC(&r), s.bytes[s.H - 1]);
        EXPECT_EQ(RMAP_GetDataCRC(&r), a.dataCRC);
        // RMAP_GetAddress leaves 0 here for a reply, which would pass for a mask length of 0 even
        // if RMAP_GetMask wrote nothing.
        byte = kUntouched8;
        EXPECT_EQ(RMAP_GetMask(&r, &byte), position(a.maskAt));
        EXPECT_EQ(byte, a.maskLength);

        // Out-parameters are optional.
        EXPECT_EQ(RMAP_GetTargetAddress(&r, nullptr), B + s.targetAt());
        EXPECT_EQ(RMAP_GetReplyAddress(&r, nullptr), B + (s.command() ? 4 : 0));
        EXPECT_EQ(RMAP_GetAddress(&r, nullptr), a.address);
        EXPECT_EQ(RMAP_GetData(&r, nullptr), position(a.dataAt));
        EXPECT_EQ(RMAP_GetMask(&r, nullptr), position(a.maskAt));

        // A kind the accessor does not answer for is judged from packetType
        // alone: the fields it would read may point anywhere.
        RMAP_Packet stale = r;
        const RMAP_Packet poison = sentinelRecord();
        // A command has no status byte, and a reply has no key or address, so only the fields
        // foreign to the kind are spoiled.
        if (s.command()) stale.status = poison.status;
        else stale.key = stale.address = stale.extendedAddress = poison.key;
        // These two kinds carry no data. The others keep their pointers, because their answers are
        // read through them.
        if (s.type == RMAP_PACKET_TYPE_WRITE_REPLY || s.type == RMAP_PACKET_TYPE_READ_COMMAND)
            stale.data = stale.dataCRC = poison.data;
        // Only a read-modify-write command has a mask; its reply carries data alone.
        if (s.type != RMAP_PACKET_TYPE_READ_MODIFY_WRITE_COMMAND) stale.mask = poison.mask;
        EXPECT_EQ(RMAP_GetKey(&stale), a.key);
        EXPECT_EQ(RMAP_GetStatus(&stale), a.status);
        EXPECT_EQ(RMAP_GetAddress(&stale, &byte), a.address);
        EXPECT_EQ(RMAP_GetData(&stale, &length), position(a.dataAt));
        EXPECT_EQ(RMAP_GetDataCRC(&stale), a.dataCRC);
        EXPECT_EQ(RMAP_GetMask(&stale, &byte), position(a.maskAt));
    }
}

TEST(Accessors, BigEndianFieldsAreReadMostSignificantByteFirst) {
    Sample s = received(0x6C, 0);
    // With no reply address field, bytes 5 and 6 are the transaction ID, 7 the extended address
    // and 8 to 11 the address. Neighbouring bytes differ, so a swapped order shows: 0xABCD would
    // read as 0xCDAB. The leading 0x80 also exercises the top bit of the 32-bit address.
    s.set(5, 0xAB).set(6, 0xCD).set(7, 0x9E).set(8, 0x80).set(9, 0x01).set(10, 0x02).set(11, 0xFF);
    const GuardedBuffer buffer(s.bytes);
    RMAP_Packet r;
    ASSERT_EQ(RMAP_CheckPacketValid(buffer.data(), buffer.length(), &r, 1), RMAP_STATUS_SUCCESS);
    std::uint8_t extendedAddress = 0;
    EXPECT_EQ(RMAP_GetTransactionID(&r), 0xABCDu);
    EXPECT_EQ(RMAP_GetAddress(&r, &extendedAddress), 0x800102FFu);
    EXPECT_EQ(extendedAddress, 0x9E);
}

// A null pointer field is answered as a null record is, with 0 written to the
// out-parameter, whatever the lengths beside it hold.
TEST(Accessors, NullFieldsAreNeverFollowed) {
    // Covers the six valid kinds and the invalid one, so each accessor also meets the types it
    // would normally answer for, where only the null test stops it.
    for (std::int32_t type : {0x00, 0x10, 0x20, 0x40, 0x50, 0x60, 0xFF}) {
        SCOPED_TRACE(type);
        RMAP_Packet r{};
        r.packetType = type;
        // Nonzero lengths beside null pointers expose an accessor that copies the length without
        // looking at the pointer.
        r.targetAddressLength = r.replyAddressLength = r.dataLength = 7;
        r.maskLength = 7;
        std::uint32_t length = kUntouched32;
        std::uint8_t byte = kUntouched8;
        EXPECT_EQ(RMAP_GetTargetAddress(&r, &length), nullptr);
        EXPECT_EQ(length, 0u);
        // The call above set it to 0, so without the refill a missing write would go unnoticed.
        length = kUntouched32;
        EXPECT_EQ(RMAP_GetReplyAddress(&r, &length), nullptr);
        EXPECT_EQ(length, 0u);
        length = kUntouched32;
        EXPECT_EQ(RMAP_GetData(&r, &length), nullptr);
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(RMAP_GetMask(&r, &byte), nullptr);
        EXPECT_EQ(byte, 0);
        byte = kUntouched8;
        EXPECT_EQ(RMAP_GetAddress(&r, &byte), 0u);
        EXPECT_EQ(byte, 0);
        EXPECT_EQ(RMAP_GetKey(&r), 0);
        EXPECT_EQ(RMAP_GetTransactionID(&r), 0u);
        EXPECT_EQ(RMAP_GetStatus(&r), kNoStatus);
        EXPECT_EQ(RMAP_GetHeaderCRC(&r), 0);
        EXPECT_EQ(RMAP_GetDataCRC(&r), 0);
        // The type is stored by value, not behind a pointer, so it comes back unchanged.
        EXPECT_EQ(RMAP_GetPacketType(&r), type);
    }
}

// Records left by failed checks: what was written answers, what was not (still
// null from the caller's initialisation) answers as a null record.
TEST(Accessors, RecordsLeftByFailedChecks) {
    {
        // Twelve bytes pass the 8-byte minimum and can be classified, but this command's header
        // needs 16 + 4 = 20.
        const Sample cut = received(0x6D, 4).cut(12);  // stops inside the command header
        const GuardedBuffer buffer(cut.bytes);
        // Zeroing matters: the check leaves fields it did not reach as they were, and the
        // expectations below need those to be null.
        RMAP_Packet r{};
        ASSERT_EQ(RMAP_CheckPacketValid(buffer.data(), buffer.length(), &r, 0), RMAP_STATUS_EARLY_EOP);
        std::uint32_t length = kUntouched32;
        std::uint8_t byte = kUntouched8;
        EXPECT_EQ(RMAP_GetPacketType(&r), RMAP_PACKET_TYPE_WRITE_COMMAND);
        // The key and target address are recorded before the header length test fails; the reply
        // address and later fields are not.
        EXPECT_EQ(RMAP_GetKey(&r), Sample::kKey);
        EXPECT_EQ(RMAP_GetTargetAddress(&r, &length), buffer.data());
        EXPECT_EQ(length, 1u);
        EXPECT_EQ(RMAP_GetReplyAddress(&r, &length), nullptr);
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(RMAP_GetTransactionID(&r), 0u);
        EXPECT_EQ(RMAP_GetAddress(&r, &byte), 0u);
        EXPECT_EQ(byte, 0);
        EXPECT_EQ(RMAP_GetData(&r, &length), nullptr);
        EXPECT_EQ(RMAP_GetHeaderCRC(&r), 0);
        EXPECT_EQ(RMAP_GetDataCRC(&r), 0);
    }
    {
        // Too short to classify, into a record of stale pointers: the command
        // test holds for 0xFF, and these three answer without reading anything.
        const GuardedBuffer buffer(received(0x2C).cut(5).bytes);
        // Five bytes are below the 8-byte minimum, so most fields keep their stale pointers; only
        // accessors that decide from packetType are called.
        RMAP_Packet r = sentinelRecord();
        ASSERT_EQ(RMAP_CheckPacketValid(buffer.data(), buffer.length(), &r, 0), RMAP_STATUS_UNUSED_PACKET_TYPE);
        std::uint8_t byte = kUntouched8;
        EXPECT_EQ(RMAP_GetPacketType(&r), RMAP_PACKET_TYPE_INVALID);
        // 0xFF has the command bit 0x40 set, so the status pointer is not followed.
        EXPECT_EQ(RMAP_GetStatus(&r), kNoStatus);
        // 0xFF is not the read-modify-write command type 0x50, so the answer is null with a length
        // of 0.
        EXPECT_EQ(RMAP_GetMask(&r, &byte), nullptr);
        EXPECT_EQ(byte, 0);
    }
}

}  // namespace
