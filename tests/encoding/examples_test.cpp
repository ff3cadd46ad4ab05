// SPDX-License-Identifier: MIT
// Whole packets byte for byte, packet lengths, and how wide integer arguments
// are cut down to the fields they fill.
#include <functional>

#include "encoding_harness.hpp"
#include "kind_vectors.h"

namespace {

using namespace encoding;

// One packet to lay out, with its expected bytes either as hex text in bytes or in the shared
// table through vector. When vector is set, bytes is null and is not read.
struct Example {
    const char* label;
    KindBit kind;
    std::function<void(Args&)> change;  // applied to the kind's defaults
    const char* bytes;
    // A packet of the table the bare-metal program checks too: its arguments
    // and bytes replace the defaults and `bytes`.
    const RMAP_KindVector* vector = nullptr;
};

// For rows that take their arguments unchanged from the defaults or the vector, so that change can
// be called without testing for an empty function.
void none(Args&) {}

// index is not checked against the size of the table. A wrong but existing index is caught later,
// when the packet type is compared with the kind.
const RMAP_KindVector* shared(int index) { return &rmap_kind_vectors[index]; }

// Copies a shared vector over the defaults. The addresses, flags, key and status are the same for
// the whole table; only the transaction identifier, the data and the mask come from v. Fields not
// set here, such as registerValue, keep their defaults.
void applyVector(const RMAP_KindVector& v, Args& a) {
    a.target.assign(std::begin(rmap_vector_target), std::end(rmap_vector_target));
    a.reply.assign(std::begin(rmap_vector_reply), std::end(rmap_vector_reply));
    a.targetLogicalAddress = RMAP_VECTOR_TARGET_LOGICAL_ADDRESS;
    a.verify = RMAP_VECTOR_VERIFY;
    a.acknowledge = RMAP_VECTOR_ACKNOWLEDGE;
    a.increment = RMAP_VECTOR_INCREMENT;
    a.key = RMAP_VECTOR_KEY;
    a.status = RMAP_VECTOR_STATUS;
    a.address = RMAP_VECTOR_ADDRESS;
    a.extendedAddress = RMAP_VECTOR_EXTENDED_ADDRESS;
    a.alignment = RMAP_VECTOR_ALIGNMENT;
    a.transactionID = v.transactionID;
    // A read command passes only the length it asks for.
    a.data = v.data != nullptr ? Bytes(v.data, v.data + v.dataLength) : Bytes(v.dataLength, 0);
    // The mask has a length of its own in the table and is left empty for a vector without one.
    a.mask = v.mask != nullptr ? Bytes(v.mask, v.mask + v.maskLength) : Bytes();
}

// Defaults: target FE, reply 80, key 20, transaction 0x102, address 0x100,
// extended address 0, verify 0, acknowledge 1, increment 1, status 0,
// target logical address FE, alignment 1.
const Example kExamples[] = {
    {"write command", WriteCommand, none, nullptr, shared(RMAP_VECTOR_WRITE_COMMAND)},
    {"write command, two target path bytes, alignment 4", WriteCommand,
     [](Args& a) {
         // The raw length is 2 path bytes + 16 header + 4 data + 1 CRC = 23, which alignment 4
         // raises to 24. The one zero goes between the path and the logical address FE, not at the
         // end.
         a.target = {0x01, 0x02, 0xFE};
         a.alignment = 4;
     },
     "01 02 00 FE 01 6C 20 80 01 02 00 00 00 01 00 00 00 04 AC 01 02 03 04 5D"},
    {"write command, reply path 11 22", WriteCommand, [](Args& a) { a.reply = {0x11, 0x22, 0x80}; },
     "FE 01 6D 20 00 00 11 22 80 01 02 00 00 00 01 00 00 00 04 0B 01 02 03 04 5D"},
    {"write command without data", WriteCommand,
     [](Args& a) {
         // The data CRC byte stays even without data, as the final 00, so the packet has 17 bytes
         // and not 16.
         a.dataPointer = nullptr;
         a.dataLength = 0;
     },
     "FE 01 6C 20 80 01 02 00 00 00 01 00 00 00 00 AB 00"},
    {"write reply", WriteReply, none, nullptr, shared(RMAP_VECTOR_WRITE_REPLY)},
    {"write reply, verify and increment", WriteReply, [](Args& a) { a.verify = 1; }, "80 01 3C 00 FE 01 02 45"},
    {"write reply, reply path 05 06, alignment 4", WriteReply,
     [](Args& a) {
         // Path 2 + 8 = 10 is padded to 12 with two zeros. The two path bytes fill one block of
         // four, which turns the instruction 2C into 2D.
         a.reply = {0x05, 0x06, 0x80};
         a.alignment = 4;
     },
     "05 06 00 00 80 01 2D 00 FE 01 02 34"},
    {"write reply along a command's reply address field, zeros and all", WriteReply,
     [](Args& a) { a.reply = {0x00, 0x00, 0x11, 0x22, 0x80}; }, "00 00 11 22 80 01 2D 00 FE 01 02 34"},
    {"read command", ReadCommand, none, nullptr, shared(RMAP_VECTOR_READ_COMMAND)},
    {"read command, one path byte each way, alignment 8", ReadCommand,
     [](Args& a) {
         // In the command the reply path 05 is filled from the left to a block of four, 00 00 00
         // 05, and the logical address 80 follows separately. That gives 1 + 16 + 4 = 21 bytes,
         // and alignment 8 adds three zeros after the target path byte 03.
         a.target = {0x03, 0xFE};
         a.reply = {0x05, 0x80};
         // Without increment the instruction loses bit 0x04: 4C becomes 48, and the one reply
         // address block makes it 49.
         a.increment = 0;
         a.transactionID = 1;
         a.address = 0x10;
         a.dataLength = 0x100;
         a.alignment = 8;
     },
     "03 00 00 00 FE 01 49 20 00 00 00 05 80 00 01 00 00 00 00 10 00 01 00 3C"},
    {"read reply", ReadReply, none, nullptr, shared(RMAP_VECTOR_READ_REPLY)},
    {"read reply without data", ReadReply,
     [](Args& a) {
         // The header is 12 bytes and the data CRC still follows, 13 in all. With increment off
         // the instruction is 08 instead of 0C.
         a.increment = 0;
         a.dataPointer = nullptr;
         a.dataLength = 0;
     },
     "80 01 08 00 FE 01 02 00 00 00 00 3F 00"},
    {"read reply with a status, from target 20", ReadReply,
     [](Args& a) {
         a.increment = 0;
         // The status 0A appears at offset 3 and the target logical address 20 at offset 4. 0x20
         // is also the lowest logical address accepted.
         a.status = 0x0A;
         a.targetLogicalAddress = 0x20;
         // Here the data becomes empty without a null pointer or an explicit length, the other way
         // to ask for no data. The length field must again be 00 00 00.
         a.data.clear();
     },
     "80 01 08 0A 20 01 02 00 00 00 00 35 00"},
    {"read reply, reply path 05, alignment 4", ReadReply,
     [](Args& a) {
         // 1 path byte + 12 header + 3 data + 1 CRC = 17, raised to 20 by three zeros after the
         // path.
         a.reply = {0x05, 0x80};
         a.data = {0x11, 0x22, 0x33};
         a.alignment = 4;
     },
     "05 00 00 00 80 01 0D 00 FE 01 02 00 00 00 03 D1 11 22 33 FC"},
    {"read reply, five reply path bytes", ReadReply,
     [](Args& a) {
         // Five path bytes need two blocks of four, so the low bits are 2 and the instruction is
         // 08 | 02 = 0A. Unlike in a command, the path itself is not filled up to 8 bytes: the
         // reply starts with just these five.
         a.reply = {0x01, 0x02, 0x03, 0x04, 0x05, 0x80};
         a.increment = 0;
         a.data = {0x11};
     },
     "01 02 03 04 05 80 01 0A 00 FE 01 02 00 00 00 01 F6 11 8D"},
    {"read-modify-write command", RmwCommand, none, nullptr, shared(RMAP_VECTOR_RMW_COMMAND)},
    {"read-modify-write command, alignment 4", RmwCommand, [](Args& a) { a.alignment = 4; },
     "00 00 00 FE 01 5C 20 80 01 02 00 00 00 01 00 00 00 08 E2 11 22 33 44 FF 00 FF 00 03"},
    {"read-modify-write command, reply path 05 06", RmwCommand, [](Args& a) { a.reply = {0x05, 0x06, 0x80}; },
     "FE 01 5D 20 00 00 05 06 80 01 02 00 00 00 01 00 00 00 08 15 11 22 33 44 FF 00 FF 00 03"},
    {"read-modify-write command, twelve reply path bytes", RmwCommand,
     [](Args& a) { a.reply = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x80}; },
     "FE 01 5F 20 01 02 03 04 05 06 07 08 09 0A 0B 0C 80 01 02 00 00 00 01 00 00 00 08 78 "
     "11 22 33 44 FF 00 FF 00 03"},
    {"read-modify-write command without data, paths both ways, alignment 8", RmwCommand,
     [](Args& a) {
         // Two target path bytes + 16 header + 8 for the reply address + 1 CRC = 27, so alignment
         // 8 adds five zeros before FE. The five reply path bytes are filled to 00 00 00 05 06 07
         // 08 09, two blocks, which gives the instruction 5E.
         a.target = {0x03, 0x04, 0xFE};
         a.reply = {0x05, 0x06, 0x07, 0x08, 0x09, 0x80};
         a.data.clear();
         a.mask.clear();
         a.dataPointer = nullptr;
         a.maskPointer = nullptr;
         a.alignment = 8;
     },
     "03 04 00 00 00 00 00 FE 01 5E 20 00 00 00 05 06 07 08 09 80 01 02 00 00 00 01 00 00 00 00 6A 00"},
    {"read-modify-write command without data", RmwCommand,
     [](Args& a) {
         a.dataPointer = nullptr;
         a.maskPointer = nullptr;
         // The default data and mask are left in place, so this explicit 0 is what makes the
         // packet empty. With null pointers, any other length would be refused.
         a.dataLength = 0;
     },
     "FE 01 5C 20 80 01 02 00 00 00 01 00 00 00 00 EC 00"},
    {"read-modify-write reply", RmwReply, none, nullptr, shared(RMAP_VECTOR_RMW_REPLY)},
    {"read-modify-write reply without data", RmwReply,
     [](Args& a) {
         // The identifier takes two bytes even when it is small, so 1 is laid out as 00 01.
         a.transactionID = 1;
         a.dataPointer = nullptr;
         a.dataLength = 0;
     },
     "80 01 1C 00 FE 00 01 00 00 00 00 C1 00"},
    {"read-modify-write reply, reply path 01 02, alignment 4", RmwReply,
     [](Args& a) {
         // 2 path bytes + 12 header + 4 data + 1 CRC = 19, so a single zero brings the reply to
         // 20.
         a.reply = {0x01, 0x02, 0x80};
         a.transactionID = 1;
         a.alignment = 4;
     },
     "01 02 00 80 01 1D 00 FE 00 01 00 00 00 04 EA 01 02 03 04 5D"},
};

// The length function, the fill function (into a guarded buffer) and the
// build function all give the packet, and nothing past it is written.
TEST(EncodingExamples, EveryFunctionLaysOutThePacket) {
    for (const Example& example : kExamples) {
        SCOPED_TRACE(example.label);
        const Kind& k = kind(example.kind);
        // A copy, so that the changes of one example do not reach the next one of the same kind.
        Args args = k.defaults;
        if (example.vector != nullptr) {
            // Guards against a row that pairs a kind with the wrong table index, which would
            // otherwise appear as a confusing difference in bytes.
            ASSERT_EQ(example.vector->packetType, k.packetType);
            applyVector(*example.vector, args);
        }
        // Applied after the vector, so a row could still alter a shared packet's arguments; the
        // rows with a vector use none and keep them.
        example.change(args);
        const Bytes expected = example.vector != nullptr
                                   ? Bytes(example.vector->bytes, example.vector->bytes + example.vector->length)
                                   : hex(example.bytes);

        EXPECT_EQ(k.length(args), expected.size());
        Outputs filled;
        // The assertion ends the test on a refusal, since there would be no packet to compare
        // below.
        ASSERT_TRUE(filled.fill(k, args));
        // Compared as hex text, so a failure prints both packets in the notation of the table.
        EXPECT_EQ(toHex(filled.packet()), toHex(expected));
        EXPECT_TRUE(filled.wroteOnlyThePacket());

        Outputs built;
        ASSERT_TRUE(built.build(k, args));
        EXPECT_EQ(toHex(built.packet()), toHex(expected));
        // The two packets lie in different buffers, so the raw pointers in their records differ
        // even when the layouts agree. Comparing relativeRecord() leaves that difference out.
        EXPECT_EQ(built.relativeRecord(), filled.relativeRecord());
    }
}

// The shortcuts have a fixed data size of 4 bytes, and their packets must match the layout of the
// general functions. They only build, so there is no length or fill to compare with.
TEST(EncodingExamples, RegisterShortcuts) {
    struct Case {
        KindBit kind;
        std::function<void(Args&)> change;
        const char* bytes;
    };
    const Case cases[] = {
        {WriteCommand, [](Args& a) { a.registerValue = 0x12345678; },
         "FE 01 6C 20 80 01 02 00 00 00 01 00 00 00 04 AC 12 34 56 78 FD"},
        {ReadCommand, none, "FE 01 4C 20 80 01 02 00 00 00 01 00 00 00 04 D6"},
        {RmwCommand, none, "FE 01 5C 20 80 01 02 00 00 00 01 00 00 00 08 E2 11 22 33 44 FF 00 FF 00 03"},
    };
    for (const Case& c : cases) {
        const Kind& k = kind(c.kind);
        SCOPED_TRACE(k.name);
        Args args = k.defaults;
        c.change(args);
        Outputs shortcut;
        ASSERT_TRUE(shortcut.buildShortcut(k, args));
        EXPECT_EQ(toHex(shortcut.packet()), c.bytes);
        const RMAP_Packet& r = shortcut.record();
        // The record counts data without the mask. For the read-modify-write command it says 4,
        // although the length field in the packet is 8, four bytes of data and four of mask.
        EXPECT_EQ(r.dataLength, 4u);
        // Data and mask lie in the new packet, not in the call's own storage.
        EXPECT_EQ(r.data, c.kind == ReadCommand ? nullptr : r.packet + 16);
        // Without path bytes the header is 16 bytes, so the data starts at 16 and the mask right
        // after its four bytes, at 20.
        if (c.kind == RmwCommand) {
            EXPECT_EQ(r.mask, r.packet + 20);
            EXPECT_EQ(r.maskLength, 4);
        }
    }
}

TEST(EncodingExamples, PacketLengths) {
    // got is filled in while the table is built, so the length functions have all run before the
    // first comparison.
    struct Case {
        const char* label;
        std::uint32_t got;
        std::uint32_t expected;
    };
    // A refused length is 0, which no packet can have. With paths 3 and 6, which count the logical
    // address, the write command is 2 + 16 + 8 + 4 + 1 = 31, padded to 32. At the top of the range
    // 0xFFFFFFF0 - 1 + 16 = 0xFFFFFFFF still fits for a read command, while rounding it up to an
    // even length would wrap to 0.
    const Case cases[] = {
        {"write command, paths 3 and 6, 4 data, alignment 8", RMAP_CalculateWriteCommandPacketLength(3, 6, 4, 8), 32},
        {"write command, largest data", RMAP_CalculateWriteCommandPacketLength(1, 1, 0xFFFFFF, 1), 0xFFFFFF + 17},
        {"write command, data one too long", RMAP_CalculateWriteCommandPacketLength(1, 1, 0x1000000, 1), 0},
        {"write reply (1, 1)", RMAP_CalculateWriteReplyPacketLength(1, 1), 8},
        {"write reply (1, 16)", RMAP_CalculateWriteReplyPacketLength(1, 16), 16},
        {"write reply (9, 8)", RMAP_CalculateWriteReplyPacketLength(9, 8), 16},
        {"write reply, alignment 0x101 counts as 1", RMAP_CalculateWriteReplyPacketLength(1, 0x101), 8},
        {"write reply, alignment 0x17F counts as 127", RMAP_CalculateWriteReplyPacketLength(1, 0x17F), 127},
        {"write reply, alignment -255 counts as 1", RMAP_CalculateWriteReplyPacketLength(1, -255), 8},
        {"write reply (0, 1)", RMAP_CalculateWriteReplyPacketLength(0, 1), 0},
        {"write reply (1, 0x80)", RMAP_CalculateWriteReplyPacketLength(1, 0x80), 0},
        {"read command (1, 1, 1)", RMAP_CalculateReadCommandPacketLength(1, 1, 1), 16},
        {"read command (2, 2, 1)", RMAP_CalculateReadCommandPacketLength(2, 2, 1), 21},
        {"read command (2, 2, 8)", RMAP_CalculateReadCommandPacketLength(2, 2, 8), 24},
        {"read reply (1, 0, 1)", RMAP_CalculateReadReplyPacketLength(1, 0, 1), 13},
        {"read reply (1, 4, 1)", RMAP_CalculateReadReplyPacketLength(1, 4, 1), 17},
        {"read reply (2, 3, 4)", RMAP_CalculateReadReplyPacketLength(2, 3, 4), 20},
        {"read reply, largest data", RMAP_CalculateReadReplyPacketLength(1, 0xFFFFFF, 1), 0xFFFFFF + 13},
        {"read-modify-write command (3, 6, 0, 8)", RMAP_CalculateReadModifyWriteCommandPacketLength(3, 6, 0, 8), 32},
        {"read-modify-write command (1, 3, 8, 1)", RMAP_CalculateReadModifyWriteCommandPacketLength(1, 3, 8, 1), 29},
        {"read-modify-write command, 0x102 compared whole",
         RMAP_CalculateReadModifyWriteCommandPacketLength(1, 1, 0x102, 1), 0},
        {"read-modify-write reply (1, 3, 1)", RMAP_CalculateReadModifyWriteReplyPacketLength(1, 3, 1), 16},
        {"read-modify-write reply (3, 4, 4)", RMAP_CalculateReadModifyWriteReplyPacketLength(3, 4, 4), 20},
        {"read-modify-write reply, 0x104 compared whole", RMAP_CalculateReadModifyWriteReplyPacketLength(1, 0x104, 1),
         0},
        // Totals at the top of the 32-bit range: the largest that fits is
        // given, one that would wrap around is refused.
        {"read command, raw 0xFFFFFFFF", RMAP_CalculateReadCommandPacketLength(0xFFFFFFF0, 1, 1), 0xFFFFFFFF},
        {"read command, padded past 32 bits", RMAP_CalculateReadCommandPacketLength(0xFFFFFFF0, 1, 2), 0},
        {"read command, raw past 32 bits", RMAP_CalculateReadCommandPacketLength(0xFFFFFFF1, 1, 1), 0},
        {"write command, raw past 32 bits", RMAP_CalculateWriteCommandPacketLength(0xFFFFFFF0, 1, 0x100, 1), 0},
        {"write command, padded past 32 bits", RMAP_CalculateWriteCommandPacketLength(0xFFFFFFEF, 1, 0, 4), 0},
        {"write command, largest that fits", RMAP_CalculateWriteCommandPacketLength(0xFFFFFFEF, 1, 0, 1), 0xFFFFFFFF},
        {"read-modify-write command, raw past 32 bits",
         RMAP_CalculateReadModifyWriteCommandPacketLength(0xFFFFFFF0, 13, 8, 1), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.label;
}

// A wide argument gives the same packet and record as its low part alone.
TEST(EncodingExamples, WideArgumentsCountOnlyTheirLowPart) {
    // kinds is a set of kind bits, so one row runs for several packet kinds. wide and narrow
    // change the same argument, and the second holds what should remain of the first.
    struct Case {
        unsigned kinds;
        const char* label;
        std::function<void(Args&)> wide;
        std::function<void(Args&)> narrow;
    };
    // Most arguments keep their low byte, so 0x1AB becomes 0xAB, but the transaction identifier
    // keeps 16 bits. Negative alignments follow the same rule: -255 is 0xFFFFFF01 and counts as 1.
    // The read-modify-write build cuts 0x102 to 2, although the length function compares that
    // value whole and refuses it.
    const Case cases[] = {
        {Commands, "key 0x1AB", [](Args& a) { a.key = 0x1AB; }, [](Args& a) { a.key = 0xAB; }},
        {AllKinds, "transaction identifier 0x30102", [](Args& a) { a.transactionID = 0x30102; },
         [](Args& a) { a.transactionID = 0x102; }},
        {Commands, "extended address 0xFF7E", [](Args& a) { a.extendedAddress = 0xFF7E; },
         [](Args& a) { a.extendedAddress = 0x7E; }},
        {Replies, "status 0x1FF", [](Args& a) { a.status = 0x1FF; }, [](Args& a) { a.status = 0xFF; }},
        {Replies, "target logical address 0x120", [](Args& a) { a.targetLogicalAddress = 0x120; },
         [](Args& a) { a.targetLogicalAddress = 0x20; }},
        {WriteCommand | WriteReply, "verify 0x101", [](Args& a) { a.verify = 0x101; }, [](Args& a) { a.verify = 1; }},
        {WriteCommand, "acknowledge 0x100", [](Args& a) { a.acknowledge = 0x100; },
         [](Args& a) { a.acknowledge = 0; }},
        {WriteCommand | WriteReply | ReadCommand | ReadReply, "increment 0x100", [](Args& a) { a.increment = 0x100; },
         [](Args& a) { a.increment = 0; }},
        {AllKinds, "alignment 0x104", [](Args& a) { a.alignment = 0x104; }, [](Args& a) { a.alignment = 4; }},
        {AllKinds, "alignment 0x17F", [](Args& a) { a.alignment = 0x17F; }, [](Args& a) { a.alignment = 127; }},
        {AllKinds, "alignment 0x7FFFFF08", [](Args& a) { a.alignment = 0x7FFFFF08; }, [](Args& a) { a.alignment = 8; }},
        {AllKinds, "alignment -255", [](Args& a) { a.alignment = -255; }, [](Args& a) { a.alignment = 1; }},
        // The data length parameter of this kind is one byte wide.
        {RmwCommand, "data length 0x102", [](Args& a) { a.dataLength = 0x102; },
         [](Args& a) { a.dataLength = 2; }},
    };
    for (const Case& c : cases) {
        for (const Kind& k : kinds()) {
            if ((c.kinds & k.bit) == 0) continue;
            SCOPED_TRACE(std::string(k.name) + ": " + c.label);
            // Both start from the same defaults, so the argument under test is the only possible
            // cause of a difference.
            Args wide = k.defaults, narrow = k.defaults;
            c.wide(wide);
            c.narrow(narrow);
            Outputs a, b;
            ASSERT_TRUE(a.build(k, wide));
            ASSERT_TRUE(b.build(k, narrow));
            EXPECT_EQ(toHex(a.packet()), toHex(b.packet()));
            // The record is compared too, because a wide value could be cut in the packet and
            // still be stored differently in the record.
            EXPECT_EQ(a.relativeRecord(), b.relativeRecord());
        }
    }
}

// Only bit 0 of a flag reaches the instruction, while the record keeps the
// argument's low byte as it was given.
TEST(EncodingExamples, FlagsReachTheInstructionByBitZero) {
    // Member pointers let one loop set a different argument and read back the matching record
    // field. bit is the mask of that flag in the instruction byte.
    struct Case {
        KindBit kind;
        std::uint32_t Args::*flag;
        std::uint8_t bit;
        std::uint8_t RMAP_Packet::*recordFlag;
    };
    const Case cases[] = {
        {WriteCommand, &Args::verify, 0x10, &RMAP_Packet::verifyBeforeWrite},
        {WriteCommand, &Args::acknowledge, 0x08, &RMAP_Packet::performAcknowledgement},
        {WriteCommand, &Args::increment, 0x04, &RMAP_Packet::incrementAddress},
        {WriteReply, &Args::verify, 0x10, &RMAP_Packet::verifyBeforeWrite},
        {WriteReply, &Args::increment, 0x04, &RMAP_Packet::incrementAddress},
        {ReadCommand, &Args::increment, 0x04, &RMAP_Packet::incrementAddress},
        {ReadReply, &Args::increment, 0x04, &RMAP_Packet::incrementAddress},
    };
    // 2 and 0xFE are not zero but have bit 0 clear, so a plain test for nonzero would set the
    // instruction bit wrongly. 0x100 leaves a low byte of 0, and 0xFFFFFFFF one of 0xFF.
    const std::uint32_t values[] = {0, 1, 2, 3, 0x100, 0x101, 0xFE, 0xFFFFFFFF};
    for (const Case& c : cases)
        for (std::uint32_t value : values) {
            const Kind& k = kind(c.kind);
            SCOPED_TRACE(std::string(k.name) + " flag value " + std::to_string(value));
            Args args = k.defaults;
            args.*c.flag = value;
            Outputs out;
            ASSERT_TRUE(out.fill(k, args));
            const RMAP_Packet& r = out.record();
            // instruction points into the packet held by out, so this reads the byte really laid
            // out and not a copy of the argument.
            EXPECT_EQ((*r.instruction & c.bit) != 0, (value & 1) != 0);
            // The two sides can disagree on purpose: for 2 the instruction bit is clear while the
            // record holds 2, and for 0x101 the bit is set and the record holds 1.
            EXPECT_EQ(r.*c.recordFlag, value & 0xFF);
        }
}

}  // namespace
