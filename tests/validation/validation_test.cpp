// SPDX-License-Identifier: MIT
// RMAP_CheckPacketValid: the status for each way a packet can be wrong, and
// exactly which record fields each stopping point has written. Every packet is
// placed right before an inaccessible page, so a read past the buffer faults,
// and the record starts out as a sentinel pattern, so a field written where it
// should have been left alone shows up.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "decoding_support.hpp"
#include "guarded_buffer.hpp"
#include "kind_vectors.h"

namespace {

using namespace rmap::test;
namespace F = rmap::test::field;

// Instruction bytes as a peer sends them; the low two bits are the reply address code.
constexpr std::uint8_t kWriteCommand = 0x6C;
// 0x40 marks a command, 0x08 asks for an acknowledgement and 0x04 increments the address. Without
// 0x20, the write bit, this is a read.
constexpr std::uint8_t kReadCommand = 0x4C;
// The read command with 0x10 added, the bit that means verify in a write.
constexpr std::uint8_t kRmwCommand = 0x5C;
// Each reply byte is its command's byte with the 0x40 bit cleared: 0x6C gives 0x2C, 0x4C gives
// 0x0C and 0x5C gives 0x1C.
constexpr std::uint8_t kWriteReply = 0x2C;
constexpr std::uint8_t kReadReply = 0x0C;
constexpr std::uint8_t kRmwReply = 0x1C;

// The cast only lets an address be stored in the record's pointer fields; nothing here writes
// through the result.
std::uint8_t* at(const std::uint8_t* B, std::uint32_t offset) { return const_cast<std::uint8_t*>(B + offset); }

// ---- What each stopping point leaves in the record ----------------------------

using Expected = RMAP_Packet (*)(const Sample&, const std::uint8_t* B, std::uint32_t N);

// Steps that have read the instruction and the protocol identifier.
constexpr FieldSet kClassified = F::header | F::packet | F::packetLength | F::packetType | F::instruction |
                                 F::verifyBeforeWrite | F::performAcknowledgement | F::incrementAddress |
                                 F::protocolIdentifier;
// Adds what is written once the protocol identifier and reserved bit have passed, for commands and
// replies alike.
constexpr FieldSet kOpened = kClassified | F::key | F::targetAddressLength | F::targetAddress;
// The header CRC and header length belong here because a command's header is known to be whole
// before its data is judged.
constexpr FieldSet kCommandHeader = F::replyAddress | F::replyAddressLength | F::status | F::transactionID |
                                    F::extendedAddress | F::address | F::headerCRC | F::headerLength;
// Leaves out headerCRC and headerLength, which come after the reserved byte check. The reply
// address fields are missing too: a reply that stops early must leave them at the sentinel.
constexpr FieldSet kReplyHeader = F::status | F::transactionID | F::targetAddress | F::extendedAddress | F::address;
constexpr FieldSet kDataFields = F::data | F::dataLengthField | F::dataLength;

// An early end writes these three as empty instead of leaving them alone, so the expected record
// must hold null and 0 here, not the sentinel.
void clearData(RMAP_Packet& r) {
    r.data = nullptr;
    r.dataLengthField = nullptr;
    r.dataLength = 0;
}

// Below eight bytes only these four fields are written. The sample goes unused, but the parameter
// is needed to match the Expected signature.
RMAP_Packet unclassified(const Sample&, const std::uint8_t* B, std::uint32_t N) {
    RMAP_Packet r = sentinelRecord();
    r.header = at(B, 0);
    r.packet = at(B, 0);
    r.packetLength = N;
    r.packetType = RMAP_PACKET_TYPE_INVALID;
    return r;
}

// Starts from the record of an accepted packet and keeps just the listed fields; the others go
// back to the sentinel. The helpers below work the same way.
RMAP_Packet stoppedAfterClassifying(const Sample& s, const std::uint8_t* B, std::uint32_t N) {
    return written(accepted(s, B, N), kClassified);
}

// The accepted record has a real reply address, but a command cut in its header must report none,
// so both fields are overwritten after the selection.
RMAP_Packet stoppedInCommandHeader(const Sample& s, const std::uint8_t* B, std::uint32_t N) {
    RMAP_Packet r = written(accepted(s, B, N), kOpened | F::replyAddress | F::replyAddressLength);
    r.replyAddress = nullptr;
    r.replyAddressLength = 0;
    return r;
}

// The header fields stay valid because the header was complete; only the data fields are emptied.
RMAP_Packet stoppedInCommandData(const Sample& s, const std::uint8_t* B, std::uint32_t N) {
    RMAP_Packet r = written(accepted(s, B, N), kOpened | kCommandHeader | kDataFields);
    clearData(r);
    return r;
}

// The same record is expected whether the reply is whole or cut to eight bytes, as this check
// comes before the length is looked at.
RMAP_Packet stoppedAtReservedByte(const Sample& s, const std::uint8_t* B, std::uint32_t N) {
    return written(accepted(s, B, N), kOpened | kReplyHeader);
}

// headerCRC is expected at its usual place even when the reply ends before it, so at eight bytes
// the record points past the buffer. The comparison may use that address but must not read through
// it.
RMAP_Packet stoppedInReplyData(const Sample& s, const std::uint8_t* B, std::uint32_t N) {
    RMAP_Packet r = written(accepted(s, B, N), kOpened | kReplyHeader | F::headerCRC | F::headerLength | kDataFields);
    clearData(r);
    return r;
}

// Once the data length is read, data points after the header even when D is 0,
// and a read-modify-write command's dataLength is still the whole D.
RMAP_Packet afterDataLength(const Sample& s, const std::uint8_t* B, std::uint32_t N, FieldSet fields) {
    // An accepted record can't be used as it is: for a read-modify-write command with D=8 it holds
    // a dataLength of 4, while a check that stops here has stored 8.
    RMAP_Packet values = accepted(s, B, N);
    values.data = s.carriesData ? at(B, s.H) : nullptr;
    values.dataLength = s.D;
    // A write reply has no data length to read, so its data fields must still be the sentinel.
    if (s.type == RMAP_PACKET_TYPE_WRITE_REPLY) fields &= ~kDataFields;
    return written(values, fields);
}

// The data CRC, mask and mask length are the last fields written, so a stop in the address or
// header CRC checks leaves exactly these three alone.
constexpr FieldSet kBeforeDataCheck = F::all & ~(F::dataCRC | F::mask | F::maskLength);

// The logical addresses and header CRC are judged after the data length was stored, so even a
// packet with a bad target address leaves a nearly complete record.
RMAP_Packet stoppedInHeaderChecks(const Sample& s, const std::uint8_t* B, std::uint32_t N) {
    return afterDataLength(s, B, N, kBeforeDataCheck);
}

// The data CRC is located before the trailing bytes are judged, but only when there is data to
// cover. With D=0 its pointer must still be the sentinel.
RMAP_Packet stoppedAtTrailingBytes(const Sample& s, const std::uint8_t* B, std::uint32_t N) {
    const bool dataCRCFound = s.carriesData && s.D > 0;
    return afterDataLength(s, B, N, kBeforeDataCheck | (dataCRCFound ? F::dataCRC : 0));
}

// Needs no test for D=0, because an empty data field can't fail its CRC.
RMAP_Packet stoppedAtDataCRC(const Sample& s, const std::uint8_t* B, std::uint32_t N) {
    return afterDataLength(s, B, N, kBeforeDataCheck | F::dataCRC);
}

// Selects the same fields as stoppedAtDataCRC, so only the status tells the two stops apart. With
// D=3 the record holds a dataLength of 3 and an untouched mask.
RMAP_Packet stoppedAtMask(const Sample& s, const std::uint8_t* B, std::uint32_t N) {
    return afterDataLength(s, B, N, F::all & ~(F::mask | F::maskLength));
}

// ---- Running a case ------------------------------------------------------------

struct Case {
    std::string name;
    Sample sample;
    // Nonzero normally asks for trailing bytes to be refused, but see the 0x100 case below.
    std::uint32_t checkLength;
    std::int32_t status;
    // A function and not a finished record, because the pointers it must hold are known only once
    // the guarded buffer exists.
    Expected expected;
};

void expectCheck(const Case& c) {
    SCOPED_TRACE(c.name + ", N=" + std::to_string(c.sample.length()) + ", checkLength=" +
                 std::to_string(c.checkLength));
    // Built from the sample's bytes alone, so a cut sample ends at the inaccessible page and
    // reading one byte too far faults.
    const GuardedBuffer buffer(c.sample.bytes);
    RMAP_Packet record = sentinelRecord();
    EXPECT_EQ(RMAP_CheckPacketValid(buffer.data(), buffer.length(), &record, c.checkLength), c.status);
    EXPECT_TRUE(sameRecord(c.expected(c.sample, buffer.data(), buffer.length()), record, buffer.data()));
    // The record is optional, and leaving it out must not change the status.
    EXPECT_EQ(RMAP_CheckPacketValid(buffer.data(), buffer.length(), nullptr, c.checkLength), c.status);
}

// The checks inside use EXPECT, so one failing case doesn't keep the later ones from running.
void expectChecks(const std::vector<Case>& cases) {
    for (const Case& c : cases) expectCheck(c);
}

// Takes the sample by value because cut() changes it in place; the caller's sample stays whole for
// the next length.
Sample cutTo(Sample s, std::uint32_t length) { return s.cut(length); }

// One well-formed packet of every kind, with and without data, with reply
// address fields of every size.
std::vector<std::pair<std::string, Sample>> everyKind() {
    // R is four times the low two instruction bits, so codes 1, 2 and 3 give reply address fields
    // of 4, 8 and 12 bytes. The second argument is the data length D.
    return {
        {"write command R=4", received(kWriteCommand | 1, 4)},
        {"write command D=0", received(kWriteCommand, 0)},
        {"read command R=8", received(kReadCommand | 2, 16)},
        {"read-modify-write command R=12", received(kRmwCommand | 3, 8)},
        {"read-modify-write command D=0", received(kRmwCommand, 0)},
        {"write reply", received(kWriteReply)},
        {"read reply", received(kReadReply, 5)},
        {"read reply D=0", received(kReadReply, 0)},
        {"read-modify-write reply", received(kRmwReply, 2)},
    };
}

// ---- Stopping points, in the order the checks run --------------------------------

TEST(CheckPacketValid, NullBufferWritesNothing) {
    // A null buffer is refused whatever length comes with it, and before the record is touched, so
    // the sentinel must survive whole.
    for (std::uint32_t N : {0u, 8u, 21u}) {
        RMAP_Packet record = sentinelRecord();
        EXPECT_EQ(RMAP_CheckPacketValid(nullptr, N, &record, 1), RMAP_STATUS_GENERAL_ERROR);
        EXPECT_TRUE(sameRecord(sentinelRecord(), record, nullptr));
        EXPECT_EQ(RMAP_CheckPacketValid(nullptr, N, nullptr, 0), RMAP_STATUS_GENERAL_ERROR);
    }
}

TEST(CheckPacketValid, BuffersShorterThanEightBytesCannotBeClassified) {
    // A whole write reply is eight bytes, so cutting it to seven misses by one. The all-zero and
    // all-0xFF contents show that the bytes themselves don't matter at these lengths.
    const Sample contents[] = {received(kWriteReply), Sample{.bytes = std::vector<std::uint8_t>(8, 0x00)},
                               Sample{.bytes = std::vector<std::uint8_t>(8, 0xFF)}};
    std::vector<Case> cases;
    for (const Sample& s : contents)
        for (std::uint32_t N = 0; N < 8; ++N)
            cases.push_back({"short", cutTo(s, N), N % 2, RMAP_STATUS_UNUSED_PACKET_TYPE, unclassified});
    expectChecks(cases);
}

TEST(CheckPacketValid, ProtocolIdentifierIsJudgedBeforeTheReservedInstructionBit) {
    std::vector<Case> cases = {
        {"protocol identifier 2", received(kWriteCommand, 4).set(1, 2), 0, RMAP_STATUS_GENERAL_ERROR,
         stoppedAfterClassifying},
        {"protocol identifier 0 in a reply", received(kReadReply, 4).set(1, 0), 1, RMAP_STATUS_GENERAL_ERROR,
         stoppedAfterClassifying},
        {"protocol identifier 2 and bit 7", received(0xC8).set(1, 2), 0, RMAP_STATUS_GENERAL_ERROR,
         stoppedAfterClassifying},
    };
    // Setting bit 7 alone leaves the protocol identifier right, so here the reserved bit decides
    // the status.
    for (const auto& [name, s] : everyKind()) {
        Sample reserved = s;
        cases.push_back({name + " with bit 7", reserved.set(2, s.instruction() | 0x80), 0,
                         RMAP_STATUS_UNUSED_PACKET_TYPE, stoppedAfterClassifying});
    }
    expectChecks(cases);

    // Bit 7 takes no part in the kind.
    const GuardedBuffer buffer(received(0xC8).bytes);
    // 0xC8 without bit 7 is 0x48, a read command, and the packet type is stored even though the
    // packet is then refused.
    RMAP_Packet record = sentinelRecord();
    EXPECT_EQ(RMAP_CheckPacketValid(buffer.data(), buffer.length(), &record, 0), RMAP_STATUS_UNUSED_PACKET_TYPE);
    EXPECT_EQ(record.packetType, RMAP_PACKET_TYPE_READ_COMMAND);
}

TEST(CheckPacketValid, CommandCutInsideItsHeaderIsAnEarlyEnd) {
    std::vector<Case> cases;
    for (std::uint8_t kind : {kWriteCommand, kReadCommand, kRmwCommand})
        for (std::uint8_t code : {0, 1, 3}) {
            // With code 0 the header is 16 bytes, so lengths 8 to 15 are tried; with code 3 it is
            // 28 and the loop runs to 27.
            const Sample s = received(kind | code, 2);
            Sample noTarget = s;
            noTarget.set(0, 0x00);  // the length is judged before the logical addresses
            for (std::uint32_t N = 8; N < s.H; ++N) {
                cases.push_back({"command", cutTo(s, N), 1, RMAP_STATUS_EARLY_EOP, stoppedInCommandHeader});
                cases.push_back({"target 0", cutTo(noTarget, N), 0, RMAP_STATUS_EARLY_EOP, stoppedInCommandHeader});
            }
        }
    expectChecks(cases);
}

TEST(CheckPacketValid, CommandShorterThanItsDataLengthIsAnEarlyEnd) {
    std::vector<Case> cases = {
        {"write command promising 10 bytes, holding 5", received(kWriteCommand, 10, std::vector<std::uint8_t>(5, 7)),
         1, RMAP_STATUS_EARLY_EOP, stoppedInCommandData},
        {"largest data length", received(kWriteCommand | 2, 0xFFFFFF, std::vector<std::uint8_t>(64, 1)), 0,
         RMAP_STATUS_EARLY_EOP, stoppedInCommandData},
    };
    // Both logical addresses are below 0x20, yet the early end must win, because the length is
    // judged first.
    Sample badAddresses = received(kWriteCommand, 10);
    badAddresses.set(0, 0x1F).set(badAddresses.initiatorAt(), 0x1F);
    const Sample samples[] = {received(kWriteCommand, 10), received(kWriteCommand | 2, 3), received(kRmwCommand | 1, 8),
                              received(kRmwCommand, 3), badAddresses};
    // Starts with a complete header and no data, and ends one byte short. A write of 10 bytes
    // without reply address bytes takes 27, so lengths 16 to 26 are tried. The D=3 sample shows
    // that its odd length isn't judged yet.
    for (const Sample& s : samples)
        for (std::uint32_t N = s.H; N < s.E(); ++N)
            cases.push_back({"cut in data", cutTo(s, N), 0, RMAP_STATUS_EARLY_EOP, stoppedInCommandData});
    expectChecks(cases);
}

TEST(CheckPacketValid, ReplyReservedByteIsJudgedBeforeItsLength) {
    std::vector<Case> cases;
    for (std::uint8_t kind : {kReadReply, kRmwReply})
        for (std::uint8_t reserved : {0x01, 0x80}) {
            // Byte 7 is the reply's reserved byte. Trying its lowest and highest bit shows that a
            // single set bit is enough.
            Sample s = received(kind, 4);
            s.set(7, reserved);
            // Includes the full length, so the status comes from the reserved byte even when
            // nothing is missing.
            for (std::uint32_t N = 8; N <= s.E(); ++N)
                cases.push_back({"reserved byte", cutTo(s, N), 1, RMAP_STATUS_GENERAL_ERROR, stoppedAtReservedByte});
        }
    expectChecks(cases);
}

TEST(CheckPacketValid, ReplyShorterThanItsHeaderOrDataIsAnEarlyEnd) {
    std::vector<Case> cases = {
        {"largest data length", received(kReadReply, 0xFFFFFF, std::vector<std::uint8_t>(64, 1)), 1,
         RMAP_STATUS_EARLY_EOP, stoppedInReplyData},
    };
    for (std::uint8_t kind : {kReadReply, kRmwReply}) {
        const Sample s = received(kind, 4);
        // With D=4 the reply takes 17 bytes. Lengths 8 to 11 cut the header and 12 to 16 cut the
        // data or its CRC, with the same record expected for both.
        for (std::uint32_t N = 8; N < s.E(); ++N)
            cases.push_back({"cut reply", cutTo(s, N), 0, RMAP_STATUS_EARLY_EOP, stoppedInReplyData});
    }
    expectChecks(cases);
}

TEST(CheckPacketValid, LogicalAddressesThenHeaderCRC) {
    std::vector<Case> cases;
    std::vector<std::pair<std::string, Sample>> kinds = everyKind();
    // An odd data length is judged later than the checks here, so it must not change their
    // statuses.
    kinds.push_back({"read-modify-write command D=3", received(kRmwCommand, 3)});
    for (const auto& [name, s] : kinds) {
        const std::uint32_t target = s.targetAt(), initiator = s.initiatorAt();
        // set() and spoil() change a sample in place, so each fault gets its own copy.
        Sample t = s, tc = s, i = s, id = s, crc = s, key = s;
        cases.push_back({name + ": target 0x1F", t.set(target, 0x1F), 1, RMAP_STATUS_INVALID_TARGET_LOGICAL_ADDRESS,
                         stoppedInHeaderChecks});
        // The order matters: set() makes the CRCs right again, so the CRC can be spoiled only
        // after it. The target address must win over the bad CRC.
        cases.push_back({name + ": target 0 and header CRC wrong", tc.set(target, 0).spoil(s.headerCRCAt()), 0,
                         RMAP_STATUS_INVALID_TARGET_LOGICAL_ADDRESS, stoppedInHeaderChecks});
        // 0x20 is the lowest logical address that passes and 0x1F the highest that fails, so this
        // tests both sides of the limit.
        cases.push_back({name + ": target 0x20, initiator 0x1F", i.set(target, 0x20).set(initiator, 0x1F), 0,
                         RMAP_STATUS_GENERAL_ERROR, stoppedInHeaderChecks});
        if (s.carriesData && s.D > 0)
            cases.push_back({name + ": initiator 0, data CRC wrong", id.set(initiator, 0).spoil(s.dataCRCAt()), 0,
                             RMAP_STATUS_GENERAL_ERROR, stoppedInHeaderChecks});
        cases.push_back({name + ": header CRC wrong", crc.spoil(s.headerCRCAt()), 1, RMAP_STATUS_GENERAL_ERROR,
                         stoppedInHeaderChecks});
        // The CRC byte is untouched here; it no longer matches because the key it covers has
        // changed.
        cases.push_back({name + ": key changed after sealing", key.spoil(3), 0, RMAP_STATUS_GENERAL_ERROR,
                         stoppedInHeaderChecks});
    }
    expectChecks(cases);
}

TEST(CheckPacketValid, TrailingBytesFailOnlyWhenTheLengthIsChecked) {
    // The length is judged before a read-modify-write command's data length.
    std::vector<Case> cases = {{"read-modify-write command D=3 + 1", received(kRmwCommand, 3).extend(1), 1,
                                RMAP_STATUS_GENERAL_ERROR, stoppedAtTrailingBytes}};
    for (const auto& [name, s] : everyKind()) {
        Sample longer = s, much = s;
        longer.extend(1);
        cases.push_back({name + " + 1", longer, 1, RMAP_STATUS_GENERAL_ERROR, stoppedAtTrailingBytes});
        cases.push_back({name + " + 1", longer, 0, RMAP_STATUS_SUCCESS, accepted});
        // 0x100 is nonzero but must leave the length check off, so not every nonzero value turns
        // it on.
        cases.push_back({name + " + 1, only bit 8 set", longer, 0x100, RMAP_STATUS_SUCCESS, accepted});
        cases.push_back({name + " + 40", much.extend(40), 0, RMAP_STATUS_SUCCESS, accepted});
        // Two faults at once show the order: with the length checked the extra byte decides, and
        // without it the data CRC does.
        if (s.carriesData && s.D > 0) {
            Sample badData = longer;
            badData.spoil(s.dataCRCAt());
            cases.push_back({name + " + 1, data CRC wrong", badData, 1, RMAP_STATUS_GENERAL_ERROR,
                             stoppedAtTrailingBytes});
            cases.push_back({name + " + 1, data CRC wrong", badData, 0, RMAP_STATUS_INVALID_DATA_CRC,
                             stoppedAtDataCRC});
        }
    }
    expectChecks(cases);
}

TEST(CheckPacketValid, WrongDataCRC) {
    std::vector<Case> cases;
    std::vector<std::pair<std::string, Sample>> kinds = everyKind();
    kinds.push_back({"read-modify-write reply D=100", received(kRmwReply, 100)});
    kinds.push_back({"read-modify-write command D=3", received(kRmwCommand, 3)});  // CRC before length
    for (const auto& [name, s] : kinds) {
        if (!s.carriesData) continue;
        Sample badCRC = s, badData = s;
        if (s.D == 0) {
            // Nothing to cover: the byte is not examined.
            cases.push_back({name + ": any last byte", badCRC.spoil(s.dataCRCAt()), 1, RMAP_STATUS_SUCCESS, accepted});
            continue;
        }
        // The CRC can fail from either side, so one case changes the CRC byte and the other the
        // last byte it covers.
        cases.push_back({name + ": CRC byte", badCRC.spoil(s.dataCRCAt()), 1, RMAP_STATUS_INVALID_DATA_CRC,
                         stoppedAtDataCRC});
        cases.push_back({name + ": last data byte", badData.spoil(s.dataCRCAt() - 1), 0, RMAP_STATUS_INVALID_DATA_CRC,
                         stoppedAtDataCRC});
    }
    expectChecks(cases);
}

TEST(CheckPacketValid, ReadModifyWriteCommandDataMustBeWholeHalvesOfAtMostFour) {
    std::vector<Case> cases;
    // The odd values can't be split into equal data and mask, while 10 and 16 would give halves of
    // more than four bytes. Length and data CRC are right, so only this rule can fail.
    for (std::uint32_t D : {1u, 3u, 5u, 7u, 9u, 10u, 16u, 255u})
        cases.push_back({"D=" + std::to_string(D), received(kRmwCommand | 1, D), 1, RMAP_STATUS_RMW_DATA_LENGTH_ERROR,
                         stoppedAtMask});
    expectChecks(cases);
}

// ---- Packets that pass ---------------------------------------------------------------

TEST(CheckPacketValid, WellFormedPacketsOfEveryKindPass) {
    std::vector<Case> cases;
    for (std::uint8_t code = 0; code < 4; ++code) {
        for (std::uint32_t D : {0u, 1u, 7u, 300u}) cases.push_back({"write command", received(0x60 | code, D), 1, 0, accepted});
        // A read command only asks for data and carries none, so the largest 24-bit length passes
        // in a packet of 16 + R bytes.
        for (std::uint32_t D : {0u, 4u, 0xFFFFFFu}) cases.push_back({"read command", received(0x48 | code, D), 1, 0, accepted});
        // The accepted lengths are the even ones up to 8; D=6 means three data bytes and three
        // mask bytes.
        for (std::uint32_t D : {0u, 2u, 4u, 6u, 8u})
            cases.push_back({"read-modify-write command", received(0x5C | code, D), 1, 0, accepted});
        // Replies carry the reply address code too; it changes nothing in them.
        cases.push_back({"write reply", received(0x38 | code), 1, 0, accepted});
        for (std::uint32_t D : {0u, 1u, 300u}) cases.push_back({"read reply", received(0x04 | code, D), 1, 0, accepted});
        // The limits on data length bind read-modify-write commands only, so a reply with 100
        // bytes passes.
        for (std::uint32_t D : {0u, 4u, 100u})
            cases.push_back({"read-modify-write reply", received(0x1C | code, D), 1, 0, accepted});
    }
    // Without acknowledge or increment, and with every flag set.
    cases.push_back({"read without acknowledge", received(0x40, 4), 1, 0, accepted});
    cases.push_back({"read-modify-write without acknowledge", received(0x50, 8), 1, 0, accepted});
    cases.push_back({"write command, all flags", received(0x7F, 2), 1, 0, accepted});
    Sample lowest = received(kWriteCommand, 4);
    lowest.set(0, 0x20).set(lowest.initiatorAt(), 0x20);
    cases.push_back({"logical addresses 0x20", lowest, 1, 0, accepted});
    // Replies hold the two addresses the other way round: the initiator is at byte 0 and the
    // target at byte 4.
    Sample lowestReply = received(kReadReply, 4);
    lowestReply.set(0, 0x20).set(4, 0x20);
    cases.push_back({"reply logical addresses 0x20", lowestReply, 1, 0, accepted});
    expectChecks(cases);
}

// The record's notable values, read directly rather than through the expected record.
TEST(CheckPacketValid, AcceptedRecordsDescribeThePacketWhereItLies) {
    // Shared by the blocks below and never initialised, so each block asserts success before it
    // reads a field.
    RMAP_Packet r;
    {
        const GuardedBuffer b(received(kReadCommand | 1, 0x123456).bytes);  // exactly 16 + R bytes
        ASSERT_EQ(RMAP_CheckPacketValid(b.data(), b.length(), &r, 1), 0);
        EXPECT_EQ(b.length(), 20u);
        // The length is reported as sent although no data follows. Its field starts at 12 + R,
        // which is 16 for R=4.
        EXPECT_EQ(r.dataLength, 0x123456u);
        EXPECT_EQ(r.dataLengthField, b.data() + 16);
        EXPECT_EQ(r.data, nullptr);
        EXPECT_EQ(r.dataCRC, nullptr);
    }
    {
        const GuardedBuffer b(received(kRmwCommand, 8).bytes);
        ASSERT_EQ(RMAP_CheckPacketValid(b.data(), b.length(), &r, 1), 0);
        // The eight bytes on the wire are split in two: data at 16 to 19 and mask at 20 to 23.
        EXPECT_EQ(r.dataLength, 4u);
        EXPECT_EQ(r.maskLength, 4u);
        EXPECT_EQ(r.data, b.data() + 16);
        EXPECT_EQ(r.mask, r.data + 4);
    }
    {
        const GuardedBuffer b(received(kRmwCommand, 0).bytes);
        ASSERT_EQ(RMAP_CheckPacketValid(b.data(), b.length(), &r, 1), 0);
        EXPECT_EQ(r.data, nullptr);
        EXPECT_EQ(r.mask, nullptr);
        EXPECT_EQ(r.dataLength, 0u);
        EXPECT_EQ(r.maskLength, 0u);
    }
    {
        const GuardedBuffer b(received(kWriteCommand | 3, 0).bytes);  // 17 + R bytes, data CRC included
        ASSERT_EQ(RMAP_CheckPacketValid(b.data(), b.length(), &r, 1), 0);
        EXPECT_EQ(b.length(), 29u);
        EXPECT_EQ(r.headerLength, 28u);
        // Twelve reply address bytes plus the initiator's logical address right after them, which
        // is why index 12 below is the initiator.
        EXPECT_EQ(r.replyAddressLength, 13u);
        EXPECT_EQ(r.replyAddress[12], Sample::kInitiator);
        EXPECT_EQ(r.replyAddress, b.data() + 4);
        EXPECT_EQ(r.targetAddress, b.data());
        EXPECT_EQ(r.targetAddressLength, 1u);
    }
    {
        const GuardedBuffer b(received(kReadReply, 0).bytes);
        ASSERT_EQ(RMAP_CheckPacketValid(b.data(), b.length(), &r, 1), 0);
        EXPECT_EQ(b.length(), 13u);
        // In a reply the status sits where a command has its key, so both pointers name the same
        // byte.
        EXPECT_EQ(r.key, r.status);
        EXPECT_EQ(r.replyAddress, b.data());
        EXPECT_EQ(r.replyAddressLength, 1u);
        EXPECT_EQ(r.targetAddress, b.data() + 4);
    }
    {
        const GuardedBuffer b(received(kWriteReply).extend(1).bytes);
        // The check goes by the length it is given, not by the buffer: the same nine bytes pass
        // when called eight.
        ASSERT_EQ(RMAP_CheckPacketValid(b.data(), 8, &r, 1), 0);
        EXPECT_EQ(RMAP_CheckPacketValid(b.data(), 9, &r, 1), RMAP_STATUS_GENERAL_ERROR);
        ASSERT_EQ(RMAP_CheckPacketValid(b.data(), 9, &r, 0), 0);
        // packetLength is the caller's length, extra byte included, not the eight bytes the reply
        // itself takes.
        EXPECT_EQ(r.packetLength, 9u);
    }
}

// ---- Anything a link can deliver ----------------------------------------------------

// Every instruction byte, every length from empty to one byte too many.
TEST(CheckPacketValid, EveryInstructionAtEveryLength) {
    for (int instruction = 0; instruction < 256; ++instruction) {
        const std::uint8_t I = static_cast<std::uint8_t>(instruction);
        // typeOf() is given the byte with bit 7 still in it. The lengths 8 and 4 are both valid
        // for their kinds, so the data length never causes a failure here.
        const Sample whole = received(I, typeOf(I) == RMAP_PACKET_TYPE_READ_MODIFY_WRITE_COMMAND ? 8 : 4);
        for (std::uint32_t N = 0; N <= whole.E() + 1; ++N) {
            Sample s = whole;
            if (N > whole.E()) s.extend(N - whole.E()); else s.cut(N);
            const GuardedBuffer buffer(s.bytes);
            for (std::uint32_t checkLength : {0u, 1u}) {
                // The branches follow the order of the checks, so bit 7 wins over a cut packet. A
                // write reply succeeds at 8 bytes, and at 9 only while the length goes unchecked.
                std::int32_t expected = RMAP_STATUS_SUCCESS;
                if (N < 8 || (I & 0x80) != 0)
                    expected = RMAP_STATUS_UNUSED_PACKET_TYPE;
                else if (N < whole.E())
                    expected = RMAP_STATUS_EARLY_EOP;
                else if (N > whole.E() && checkLength != 0)
                    expected = RMAP_STATUS_GENERAL_ERROR;
                RMAP_Packet record = sentinelRecord();
                ASSERT_EQ(RMAP_CheckPacketValid(buffer.data(), N, &record, checkLength), expected)
                    << "instruction 0x" << std::hex << instruction << std::dec << ", N=" << N;
            }
        }
    }
}

// Every byte of every kind replaced by values that matter, with and without
// the CRCs made right again, at the full length and cut short: only the
// statuses a check can give, and never a read past the buffer.
TEST(CheckPacketValid, DamagedPacketsGiveOnlyDefinedStatuses) {
    // Compared as plain numbers, so a status newly returned by the check must be added here.
    const std::set<std::int32_t> defined = {0, 1, 2, 4, 5, 11, 12};
    for (const auto& [name, whole] : everyKind())
        for (std::uint32_t offset = 0; offset < whole.length(); ++offset)
            for (std::uint8_t value : {0x00, 0x01, 0x1F, 0x20, 0x7F, 0x80, 0xFF}) {
                // The raw copy keeps CRCs that may no longer match. The sealed one has them
                // recomputed, so the damage can reach checks that a bad CRC would hide.
                Sample raw = whole, sealed = whole;
                raw.bytes[offset] = value;
                sealed.set(offset, value);
                for (const Sample* s : {&raw, &sealed})
                    for (std::uint32_t N : {s->length(), s->length() - 1, std::min<std::uint32_t>(12, s->length())}) {
                        const GuardedBuffer buffer(cutTo(*s, N).bytes);
                        RMAP_Packet record = sentinelRecord();
                        // Uses the offset's parity to switch the length check on and off without
                        // doubling the number of runs.
                        const std::int32_t status = RMAP_CheckPacketValid(buffer.data(), N, &record, offset % 2);
                        EXPECT_TRUE(defined.count(status)) << name << " offset " << offset << ": " << status;
                    }
            }
}

#if RMAP_WITH_ALLOCATION
// A packet passed whole, path bytes or padding in front, is read from its first
// byte: the byte after it is taken for the protocol identifier.
TEST(CheckPacketValid, PathAndPaddingBytesInFrontAreMisread) {
    const std::vector<std::uint8_t> withPath = {0x03, 0xFE}, withoutPath = {0xFE};
    const std::uint8_t reply[] = {0x80}, data[] = {1, 2, 3, 4};
    // With the path byte in front, byte 1 is the logical address 0xFE instead of the protocol
    // identifier. The second pair uses alignment 8 to get padding there.
    for (const auto& [target, alignment] : {std::pair{withPath, 1}, std::pair{withoutPath, 8}}) {
        std::uint32_t length = 0;
        RMAP_Packet built;
        std::uint8_t* bytes =
            RMAP_BuildWriteCommandPacket(target.data(), static_cast<std::uint32_t>(target.size()), reply, 1, 0, 1, 0,
                                         0, 1, 0, 0, data, 4, &length, &built, alignment);
        ASSERT_NE(bytes, nullptr);
        // Makes sure something really lies in front of the header; otherwise the case would test
        // an ordinary packet.
        ASSERT_NE(built.header, built.packet);
        const GuardedBuffer buffer(std::span<const std::uint8_t>(bytes, length));
        EXPECT_EQ(RMAP_CheckPacketValid(buffer.data(), length, nullptr, 0), RMAP_STATUS_GENERAL_ERROR);
        // The build call allocates the packet, so each pass must give its own buffer back.
        RMAP_FreeBuffer(bytes);
    }
}
#endif

// The bad-input rows that the bare-metal program runs too, on the packets of
// the shared table, each ending right before a page that faults.
TEST(CheckPacketValid, SharedBadInputRows) {
    for (const RMAP_BadInputRow& row : rmap_bad_input_rows) {
        const RMAP_KindVector& v = rmap_kind_vectors[row.vector];
        SCOPED_TRACE(std::string(v.name) + ", " + row.what);
        std::vector<std::uint8_t> bytes(v.bytes, v.bytes + v.length);
        // Cuts the packet or pads it with zeros to the row's length, and must come before the
        // spoiling, whose index refers to the resized bytes.
        bytes.resize(row.length, 0);
        // A negative index means nothing is spoiled. Flipping all eight bits guarantees that the
        // byte really changes.
        if (row.spoil >= 0) bytes[static_cast<std::size_t>(row.spoil)] ^= 0xFF;
        const GuardedBuffer buffer(bytes);
        RMAP_Packet record;
        EXPECT_EQ(RMAP_CheckPacketValid(buffer.data(), row.length, &record, row.checkLength), row.status);
    }
}

}  // namespace
