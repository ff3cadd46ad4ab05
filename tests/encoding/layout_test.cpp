// SPDX-License-Identifier: MIT
// Where the bytes of a built packet go and what its record says about them:
// path bytes, padding, the reply address field and its code, and every record
// field, for every kind; build and the register shortcuts against fill.
#include <algorithm>
#include <string>

#include "encoding_harness.hpp"

namespace {

using namespace encoding;

// Distinct values in every field, so that a record pointer one byte off shows.
Args distinctFields(const Kind& k) {
    // Fields not set below, such as data, mask and the flags, keep the kind's defaults, so a table
    // row must either state or expect those.
    Args a = k.defaults;
    // The last byte of each address run is the logical address and the bytes before it are the
    // path. Here two path bytes lead to 0xFE, and below five lead to 0x80.
    a.target = {0x03, 0x04, 0xFE};
    a.reply = {0x05, 0x06, 0x07, 0x08, 0x09, 0x80};  // five path bytes: code 2, three leading zeros
    a.key = 0xA1;
    a.transactionID = 0xB2C3;
    a.address = 0xD4E5F607;
    a.extendedAddress = 0x18;
    a.status = 0x29;
    a.targetLogicalAddress = 0x3A;
    // Eight is large enough that every kind in the table needs some padding, from one byte for the
    // write command to six for the read command, so a record that ignores padding cannot match.
    a.alignment = 8;
    return a;
}

struct RecordCase {
    KindBit kind;
    void (*change)(Args&);
    Relative expected;  // offsets from the first packet byte, kNull for null
};

// Target path 03 04, reply path 05 to 09 (field of 8 bytes), alignment 8.
const RecordCase kRecords[] = {
    {WriteCommand,
     [](Args& a) {
         // Verify and acknowledge get opposite values so that swapped flags show. The raw length
         // is 2 path bytes + 24 header + 4 data + 1 data CRC = 31, rounded up to 32. The single
         // padding byte sits at offset 2, which puts the header at 3 and makes the target address
         // run 4 bytes long: path, padding and logical address.
         a.verify = 1;
         a.acknowledge = 0;
     },
     {.packetType = RMAP_PACKET_TYPE_WRITE_COMMAND, .targetAddress = 0, .targetAddressLength = 4, .replyAddress = 7,
      .replyAddressLength = 9, .protocolIdentifier = 4, .instruction = 5, .verifyBeforeWrite = 1,
      .performAcknowledgement = 0, .incrementAddress = 1, .key = 6, .transactionID = 16, .address = 19,
      .extendedAddress = 18, .status = kNull, .header = 3, .headerLength = 24, .headerCRC = 26, .data = 27,
      .dataLengthField = 23, .dataLength = 4, .dataCRC = 31, .mask = kNull, .maskLength = 0, .packet = 0,
      .packetLength = 32}},
    {ReadCommand, [](Args& a) { a.dataLength = 0x10; },
     {.packetType = RMAP_PACKET_TYPE_READ_COMMAND, .targetAddress = 0, .targetAddressLength = 9, .replyAddress = 12,
      .replyAddressLength = 9, .protocolIdentifier = 9, .instruction = 10, .verifyBeforeWrite = 0,
      .performAcknowledgement = 1, .incrementAddress = 1, .key = 11, .transactionID = 21, .address = 24,
      .extendedAddress = 23, .status = kNull, .header = 8, .headerLength = 24, .headerCRC = 31, .data = kNull,
      .dataLengthField = 28, .dataLength = 0x10, .dataCRC = kNull, .mask = kNull, .maskLength = 0, .packet = 0,
      .packetLength = 32}},
    {RmwCommand, [](Args&) {},
     {.packetType = RMAP_PACKET_TYPE_READ_MODIFY_WRITE_COMMAND, .targetAddress = 0, .targetAddressLength = 8,
      .replyAddress = 11, .replyAddressLength = 9, .protocolIdentifier = 8, .instruction = 9, .verifyBeforeWrite = 1,
      .performAcknowledgement = 1, .incrementAddress = 1, .key = 10, .transactionID = 20, .address = 23,
      .extendedAddress = 22, .status = kNull, .header = 7, .headerLength = 24, .headerCRC = 30, .data = 31,
      .dataLengthField = 27, .dataLength = 4, .dataCRC = 39, .mask = 35, .maskLength = 4, .packet = 0,
      .packetLength = 40}},
    {WriteReply,
     [](Args& a) {
         // A write reply has no data part: 5 path bytes + 8 header bytes = 13, rounded up to 16.
         // Three padding bytes put the header at 8, and the reply address run covers 5 + 3 + 1 = 9
         // bytes from the packet's start.
         a.verify = 1;
         a.increment = 0;
     },
     {.packetType = RMAP_PACKET_TYPE_WRITE_REPLY, .targetAddress = 12, .targetAddressLength = 1, .replyAddress = 0,
      .replyAddressLength = 9, .protocolIdentifier = 9, .instruction = 10, .verifyBeforeWrite = 1,
      .performAcknowledgement = 1, .incrementAddress = 0, .key = kNull, .transactionID = 13, .address = kNull,
      .extendedAddress = kNull, .status = 11, .header = 8, .headerLength = 8, .headerCRC = 15, .data = kNull,
      .dataLengthField = kNull, .dataLength = 0, .dataCRC = kNull, .mask = kNull, .maskLength = 0, .packet = 0,
      .packetLength = 16}},
    {ReadReply,
     [](Args& a) {
         a.increment = 0;
         // Three bytes keep the data length apart from the usual four. The raw length is 5 + 12 +
         // 3 + 1 = 21, padded to 24, so the data starts at 20 and its CRC follows at 23.
         a.data = {0x11, 0x22, 0x33};
     },
     {.packetType = RMAP_PACKET_TYPE_READ_REPLY, .targetAddress = 12, .targetAddressLength = 1, .replyAddress = 0,
      .replyAddressLength = 9, .protocolIdentifier = 9, .instruction = 10, .verifyBeforeWrite = 0,
      .performAcknowledgement = 1, .incrementAddress = 0, .key = kNull, .transactionID = 13, .address = kNull,
      .extendedAddress = kNull, .status = 11, .header = 8, .headerLength = 12, .headerCRC = 19, .data = 20,
      .dataLengthField = 16, .dataLength = 3, .dataCRC = 23, .mask = kNull, .maskLength = 0, .packet = 0,
      .packetLength = 24}},
    {RmwReply, [](Args&) {},
     {.packetType = RMAP_PACKET_TYPE_READ_MODIFY_WRITE_REPLY, .targetAddress = 11, .targetAddressLength = 1,
      .replyAddress = 0, .replyAddressLength = 8, .protocolIdentifier = 8, .instruction = 9, .verifyBeforeWrite = 1,
      .performAcknowledgement = 1, .incrementAddress = 1, .key = kNull, .transactionID = 12, .address = kNull,
      .extendedAddress = kNull, .status = 10, .header = 7, .headerLength = 12, .headerCRC = 18, .data = 19,
      .dataLengthField = 15, .dataLength = 4, .dataCRC = 23, .mask = kNull, .maskLength = 0, .packet = 0,
      .packetLength = 24}},
};

// The bytes the record points at hold what the caller passed.
void expectFieldsBehindPointers(const RMAP_Packet& r, const Args& a, bool command) {
    // The header starts at the logical address the packet is sent to: the target's for a command,
    // the initiator's for a reply.
    EXPECT_EQ(r.header[0], command ? a.target.back() : a.reply.back());
    EXPECT_EQ(*r.protocolIdentifier, 1);
    EXPECT_EQ(r.transactionID[0], 0xB2);
    EXPECT_EQ(r.transactionID[1], 0xC3);
    // The header length counts the CRC byte itself, so the CRC is its last byte and is calculated
    // over one byte less.
    EXPECT_EQ(r.headerCRC, r.header + r.headerLength - 1);
    EXPECT_EQ(*r.headerCRC, RMAP_CalculateCRC(r.header, r.headerLength - 1));
    // Both address runs end in their logical address, whichever way the packet travels. A reply
    // carries the target only as a single header byte, taken from targetLogicalAddress, hence 0x3A
    // instead of the 0xFE that ends a command's target run.
    EXPECT_EQ(r.replyAddress[r.replyAddressLength - 1], 0x80);
    EXPECT_EQ(r.targetAddress[r.targetAddressLength - 1], command ? 0xFE : 0x3A);
    // Key and address pointers are null in replies and the status pointer is null in commands, so
    // each is followed only on its own side.
    if (command) {
        EXPECT_EQ(*r.key, 0xA1);
        EXPECT_EQ(*r.extendedAddress, 0x18);
        EXPECT_EQ(Bytes(r.address, r.address + 4), hex("D4 E5 F6 07"));
    } else {
        EXPECT_EQ(*r.status, 0x29);
    }
    // Read commands and write replies have null data and data CRC pointers; there is nothing to
    // compare for them.
    if (r.data != nullptr) {
        EXPECT_EQ(Bytes(r.data, r.data + r.dataLength), a.data);
        if (r.mask != nullptr) {
            EXPECT_EQ(Bytes(r.mask, r.mask + r.maskLength), a.mask);
        }
        // The CRC range is taken from the pointers and not from dataLength, because the mask
        // counts too: in the read-modify-write command the data is at 31 and the CRC at 39, so 8
        // bytes are covered although dataLength is 4.
        EXPECT_EQ(*r.dataCRC, RMAP_CalculateCRC(r.data, static_cast<std::uint32_t>(r.dataCRC - r.data)));
    }
}

TEST(EncodingLayout, RecordOfEveryKind) {
    for (const RecordCase& c : kRecords) {
        const Kind& k = kind(c.kind);
        SCOPED_TRACE(k.name);
        Args args = distinctFields(k);
        // The row's change has to come after distinctFields, which would otherwise overwrite it
        // with defaults.
        c.change(args);
        Outputs out;
        // A failed fill ends the test here, before the record's pointers are followed.
        ASSERT_TRUE(out.fill(k, args));
        // Comparing offsets instead of pointers lets the table hold constants wherever the buffer
        // happens to lie.
        EXPECT_EQ(out.relativeRecord(), c.expected);
        expectFieldsBehindPointers(out.record(), args, (k.bit & Commands) != 0);
    }
}

// With no data, a kind that carries data still points its data (and mask) at
// the data CRC byte, the packet's last.
TEST(EncodingLayout, EmptyDataPointsAtTheDataCRC) {
    for (const Kind& k : kinds()) {
        // These two kinds carry no data part and so have no data CRC to point at.
        if (k.bit == WriteReply || k.bit == ReadCommand) continue;
        SCOPED_TRACE(k.name);
        Args args = k.defaults;
        args.data.clear();
        args.mask.clear();
        Outputs out;
        ASSERT_TRUE(out.fill(k, args));
        const RMAP_Packet& r = out.record();
        const std::uint8_t* last = out.buffer() + out.packetLength() - 1;
        EXPECT_EQ(r.data, last);
        EXPECT_EQ(r.dataCRC, last);
        // The CRC over no bytes at all is zero.
        EXPECT_EQ(*last, 0);
        EXPECT_EQ(r.dataLength, 0u);
        EXPECT_EQ(r.mask, k.bit == RmwCommand ? last : nullptr);
        EXPECT_EQ(r.maskLength, 0);
    }
}

Bytes run(std::uint32_t length, std::uint8_t first, std::uint8_t last) {
    Bytes bytes;
    // Writing i + 1 < length avoids the wrap that length - 1 would give for zero; even then the
    // result holds the one last byte. For example, run(5, 0x01, 0xFE) gives 01 02 03 04 FE.
    for (std::uint32_t i = 0; i + 1 < length; ++i) bytes.push_back(static_cast<std::uint8_t>(first + i));
    bytes.push_back(last);
    return bytes;
}

// Every reply address length the code can describe, across path lengths and
// alignments: the leading path, then zero padding up to the alignment, then the
// header; commands carry the reply path right-aligned in whole words. Build
// and the register shortcut lay out what fill does.
TEST(EncodingLayout, PathsPaddingAndReplyCodes) {
    // Values that are not powers of two catch rounding done with bit masks, and 127 makes the
    // padding longer than most of the packets themselves.
    const std::int32_t alignments[] = {1, 2, 3, 4, 5, 8, 16, 127};
    for (const Kind& k : kinds()) {
        const bool command = (k.bit & Commands) != 0;
        for (std::uint32_t targetLength : {1u, 2u, 5u}) {
            // A reply has no target path, so longer targets would only repeat the same packets.
            if (!command && targetLength != 1) continue;
            // Thirteen bytes are twelve path bytes and the logical address: three words, the most
            // a two-bit code can express.
            for (std::uint32_t replyLength = 1; replyLength <= 13; ++replyLength)
                for (std::int32_t alignment : alignments) {
                    SCOPED_TRACE(std::string(k.name) + ": target " + std::to_string(targetLength) + ", reply " +
                                 std::to_string(replyLength) + ", alignment " + std::to_string(alignment));
                    Args args = k.defaults;
                    args.target = run(targetLength, 0x01, 0xFE);
                    args.reply = run(replyLength, 0x41, 0x80);
                    args.alignment = alignment;
                    const Bytes& leading = command ? args.target : args.reply;
                    const std::uint64_t raw = k.rawLength(args);
                    // Rounds up to the next multiple of the alignment: a raw length of 22 with
                    // alignment 8 gives (22 + 7) / 8 * 8 = 24, leaving 2 bytes of padding. A
                    // length that is already a multiple stays as it is.
                    const std::uint64_t total = (raw + alignment - 1) / alignment * alignment;
                    const std::uint32_t padding = static_cast<std::uint32_t>(total - raw);
                    const std::uint32_t code = expectedCode(replyLength);

                    ASSERT_EQ(k.length(args), total);
                    Outputs out;
                    ASSERT_TRUE(out.fill(k, args));
                    ASSERT_TRUE(out.wroteOnlyThePacket());
                    const Bytes packet = out.packet();
                    // The logical address is left out of the path because the padding goes between
                    // the two; it becomes the header's first byte.
                    const std::size_t path = leading.size() - 1;
                    EXPECT_EQ(Bytes(packet.begin(), packet.begin() + path), Bytes(leading.begin(), leading.end() - 1));
                    EXPECT_EQ(Bytes(packet.begin() + path, packet.begin() + path + padding), Bytes(padding, 0));
                    const std::uint8_t* header = out.buffer() + path + padding;
                    EXPECT_EQ(header[0], leading.back());
                    // The code is in the low two bits of the instruction byte, and replies carry
                    // it as well, although they have no reply address field.
                    EXPECT_EQ(header[2] & 3, code);

                    const RMAP_Packet& r = out.record();
                    EXPECT_EQ(r.header, header);
                    EXPECT_EQ(r.packet, out.buffer());
                    EXPECT_EQ(r.packetLength, total);
                    EXPECT_EQ(*r.headerCRC, RMAP_CalculateCRC(header, r.headerLength - 1));
                    if (command) {
                        // Six reply bytes hold five path bytes, so code 2 gives an 8-byte field
                        // with 8 - 5 = 3 leading zeros. A lone logical address has code 0, no
                        // field and no zeros.
                        const std::uint32_t zeros = 4 * code - (replyLength - 1);
                        EXPECT_EQ(r.headerLength, 16 + 4 * code);
                        EXPECT_EQ(r.targetAddressLength, targetLength + padding);
                        EXPECT_EQ(r.replyAddress, header + 4);
                        EXPECT_EQ(r.replyAddressLength, 4 * code + 1);
                        EXPECT_EQ(Bytes(header + 4, header + 4 + zeros), Bytes(zeros, 0));
                        // The range ends one byte past the field, since the initiator's logical
                        // address follows the path directly and completes args.reply.
                        EXPECT_EQ(Bytes(header + 4 + zeros, header + 5 + 4 * code), args.reply);
                    } else {
                        EXPECT_EQ(r.replyAddressLength, replyLength + padding);
                        EXPECT_EQ(r.replyAddress, out.buffer());
                    }

                    Outputs built;
                    ASSERT_TRUE(built.build(k, args));
                    EXPECT_EQ(built.packet(), packet);
                    EXPECT_EQ(built.relativeRecord(), out.relativeRecord());

                    // Leaving out the record must not change a single packet byte.
                    Args withoutRecord = args;
                    withoutRecord.withoutRecord = true;
                    Outputs bare;
                    ASSERT_TRUE(bare.fill(k, withoutRecord));
                    EXPECT_EQ(bare.packet(), packet);

                    if (k.shortcut != nullptr) {
                        // The conversion works on a copy, because the shortcut still needs the
                        // original arguments; both calls should then describe the same packet.
                        Args general = args;
                        k.asRegisterBuild(general);
                        Outputs shortcut, reference;
                        ASSERT_TRUE(shortcut.buildShortcut(k, args));
                        ASSERT_TRUE(reference.build(k, general));
                        EXPECT_EQ(shortcut.packet(), reference.packet());
                        EXPECT_EQ(shortcut.relativeRecord(), reference.relativeRecord());
                    }
                }
        }
    }
}

// The largest data the 24-bit field can describe is laid out whole.
TEST(EncodingLayout, LargestData) {
    for (KindBit bit : {WriteCommand, ReadReply}) {
        const Kind& k = kind(bit);
        SCOPED_TRACE(k.name);
        Args args = k.defaults;
        args.data.assign(0xFFFFFF, 0);
        // Sparse marks make a shifted or cut copy visible in otherwise zero data. A step of 4093
        // moves them slowly against 4096-byte blocks, so they do not fall at the same place in
        // each.
        for (std::size_t i = 0; i < args.data.size(); i += 4093) args.data[i] = static_cast<std::uint8_t>(i >> 12);
        Outputs out;
        ASSERT_TRUE(out.build(k, args));
        const RMAP_Packet& r = out.record();
        // Equality with the raw length relies on the default alignment adding no padding.
        EXPECT_EQ(r.packetLength, k.rawLength(args));
        EXPECT_EQ(Bytes(r.dataLengthField, r.dataLengthField + 3), hex("FF FF FF"));
        // Comparing in place avoids a second vector of 16,777,215 bytes.
        EXPECT_TRUE(std::equal(args.data.begin(), args.data.end(), r.data));
        EXPECT_EQ(*r.dataCRC, RMAP_CalculateCRC(args.data.data(), 0xFFFFFF));
        EXPECT_EQ(r.dataCRC, r.packet + r.packetLength - 1);
    }
}

}  // namespace
