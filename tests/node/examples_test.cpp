// SPDX-License-Identifier: MIT
// The standard's example command and reply pairs (ECSS-E-ST-50-52C Annex A.4)
// byte for byte through the target, the reply address rule, the reply builder
// on its own, the counters and report, and read-modify-write atomicity when
// several threads share one target.
#include <gtest/gtest.h>

#include <thread>

#include "target_fixture.hpp"

namespace rmap::test {
namespace {

// One region at 0xA0000000 lent from guarded pages, key 0, logical address 0xFE.
class Examples : public ::testing::Test {
protected:
    void SetUp() override {
        RMAP_TargetRegion region{};
        region.address = 0xA0000000;
        region.size = memory_.size();
        region.access = RMAP_ACCESS_ALL;
        region.backing = RMAP_BACKING_LENT;
        region.memory = memory_.data();
        RMAP_TargetConfig config{};
        config.regions = &region;
        config.regionCount = 1;
        target_ = RMAP_TargetCreate(&config);
        ASSERT_NE(target_, nullptr);
    }
    void TearDown() override { RMAP_TargetDestroy(target_); }

    Bytes reply(const Bytes& command) {
        Bytes out(256);
        std::uint32_t length = 0;
        outcome_ = RMAP_TargetHandlePacket(target_, command.data(), static_cast<std::uint32_t>(command.size()),
                                           RMAP_END_EOP, 0, out.data(), static_cast<std::uint32_t>(out.size()),
                                           &length);
        out.resize(length);
        return out;
    }

    GuardedPages memory_{4096};
    RMAP_Target* target_ = nullptr;
    std::int32_t outcome_ = -1;
};

struct Pair {
    const char* name;
    Bytes command;  // as the target receives it: from the target logical address on
    Bytes reply;    // as it leaves the target: the reply path first
};

TEST_F(Examples, AnnexA4PairsByteForByte) {
    const Pair pairs[] = {
        {"incrementing write with reply",
         {0xFE, 0x01, 0x6C, 0x00, 0x67, 0x00, 0x00, 0x00, 0xA0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x9F, 0x01,
          0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x56},
         {0x67, 0x01, 0x2C, 0x00, 0xFE, 0x00, 0x00, 0xED}},
        {"incrementing read of what it wrote",
         {0xFE, 0x01, 0x4C, 0x00, 0x67, 0x00, 0x01, 0x00, 0xA0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0xC9},
         {0x67, 0x01, 0x0C, 0x00, 0xFE, 0x00, 0x01, 0x00, 0x00, 0x00, 0x10, 0x6D, 0x01, 0x23, 0x45, 0x67, 0x89,
          0xAB, 0xCD, 0xEF, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x56}},
        {"write with SpaceWire addresses",
         {0xFE, 0x01, 0x6E, 0x00, 0x00, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x00, 0x67, 0x00, 0x02, 0x00,
          0xA0, 0x00, 0x00, 0x10, 0x00, 0x00, 0x10, 0x7F, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
          0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB4},
         {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x00, 0x67, 0x01, 0x2E, 0x00, 0xFE, 0x00, 0x02, 0x1D}},
        {"read with SpaceWire addresses",
         {0xFE, 0x01, 0x4D, 0x00, 0x99, 0xAA, 0xBB, 0xCC, 0x67, 0x00, 0x03, 0x00, 0xA0, 0x00, 0x00, 0x10, 0x00,
          0x00, 0x10, 0xF7},
         {0x99, 0xAA, 0xBB, 0xCC, 0x67, 0x01, 0x0D, 0x00, 0xFE, 0x00, 0x03, 0x00, 0x00, 0x00, 0x10, 0x52, 0xA0,
          0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB4}},
        // Not one of the standard's: a three-byte read-modify-write of what the third pair wrote.
        {"read-modify-write of three bytes",
         {0xFE, 0x01, 0x5C, 0x00, 0x67, 0x00, 0x04, 0x00, 0xA0, 0x00, 0x00, 0x10, 0x00, 0x00, 0x06, 0x9D, 0xC0,
          0x18, 0x02, 0xF0, 0x3C, 0x03, 0xE3},
         {0x67, 0x01, 0x1C, 0x00, 0xFE, 0x00, 0x04, 0x00, 0x00, 0x00, 0x03, 0x4F, 0xA0, 0xA1, 0xA2, 0xD7}},
    };
    for (const Pair& pair : pairs) {
        SCOPED_TRACE(pair.name);
        EXPECT_EQ(reply(pair.command), pair.reply);
        EXPECT_EQ(outcome_, RMAP_STATUS_SUCCESS);
    }
    // (mask AND data) OR (NOT mask AND old), byte by byte.
    EXPECT_EQ(Bytes(memory_.data() + 0x10, memory_.data() + 0x13), (Bytes{0xC0, 0x99, 0xA2}));
}

// The Reply SpaceWire Address is the reply address field without its leading
// zeros; the reply's instruction keeps the command's reply address length code.
TEST_F(Examples, ReplyAddressDropsLeadingZeros) {
    struct Row {
        Bytes field;
        Bytes path;
    };
    const Row rows[] = {
        {{}, {}},
        {{0x00, 0x00, 0x00, 0x00}, {0x00}},
        {{0x00, 0x00, 0x01, 0x02}, {0x01, 0x02}},
        {{0x00, 0x01, 0x00, 0x02}, {0x01, 0x00, 0x02}},
        {{0x00, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x00}, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x00}},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x11}, {0x11}},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x00}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.field.size() << "-byte field");
        Bytes replyAddress = row.field;
        replyAddress.push_back(0x67);
        const Bytes command = writeCommand(0xA0000000, {1, 2, 3, 4}, false, true, true, 0, replyAddress);
        ASSERT_EQ(command[2] & 3, row.field.size() / 4);
        Bytes expected = row.path;
        expected.push_back(0x67);
        RMAP_Packet record;
        ASSERT_EQ(RMAP_CheckPacketValid(command.data(), static_cast<std::uint32_t>(command.size()), &record, 1), 0);
        std::uint8_t out[13];
        const std::uint32_t n = RMAP_GetReplySpaceWireAddress(&record, out, sizeof out);
        EXPECT_EQ(Bytes(out, out + n), expected);
        const Bytes r = reply(command);
        ASSERT_GT(r.size(), row.path.size());
        EXPECT_EQ(Bytes(r.begin(), r.begin() + static_cast<long>(expected.size())), expected);
        EXPECT_EQ(r[row.path.size() + 2], command[2] & 0x3F);  // the command's instruction, packet type 00
        EXPECT_EQ(checkReply(r, row.path.size()).status, RMAP_STATUS_SUCCESS);
    }
}

// The reply builder on its own: each kind, and its refusals.
TEST(ReplyToCommand, BuildsEachKindAndRefusesWhatHasNoReply) {
    const Bytes read = readCommand(0xA0000000, 4);
    RMAP_Packet record;
    ASSERT_EQ(RMAP_CheckPacketValid(read.data(), static_cast<std::uint32_t>(read.size()), &record, 1), 0);
    const std::uint8_t data[4] = {9, 8, 7, 6};
    std::uint8_t out[64];
    std::uint32_t length = 0;
    ASSERT_EQ(RMAP_FillReplyToCommand(&record, 0, data, 4, out, sizeof out, &length), 1);
    CheckedReply r = checkReply(Bytes(out, out + length));
    EXPECT_EQ(r.type, RMAP_PACKET_TYPE_READ_REPLY);
    EXPECT_EQ(r.data, (Bytes{9, 8, 7, 6}));
    // A failed read carries no data, whatever is passed.
    ASSERT_EQ(RMAP_FillReplyToCommand(&record, 10, data, 4, out, sizeof out, &length), 1);
    r = checkReply(Bytes(out, out + length));
    EXPECT_EQ(r.status, 10);
    EXPECT_TRUE(r.data.empty());
    // Too small a buffer: 0, and the size needed.
    EXPECT_EQ(RMAP_FillReplyToCommand(&record, 0, data, 4, out, 10, &length), 0);
    EXPECT_EQ(length, 17u);

    const Bytes silentWrite = writeCommand(0xA0000000, {1}, false, false);
    ASSERT_EQ(RMAP_CheckPacketValid(silentWrite.data(), static_cast<std::uint32_t>(silentWrite.size()), &record, 1), 0);
    EXPECT_EQ(RMAP_FillReplyToCommand(&record, 0, nullptr, 0, out, sizeof out, &length), 0);
    const Bytes rmw = readModifyWriteCommand(0xA0000000, {1, 2}, {3, 4});
    ASSERT_EQ(RMAP_CheckPacketValid(rmw.data(), static_cast<std::uint32_t>(rmw.size()), &record, 1), 0);
    ASSERT_EQ(RMAP_FillReplyToCommand(&record, 0, data, 2, out, sizeof out, &length), 1);
    EXPECT_EQ(checkReply(Bytes(out, out + length)).type, RMAP_PACKET_TYPE_READ_MODIFY_WRITE_REPLY);
    EXPECT_EQ(RMAP_FillReplyToCommand(&record, 0, data, 5, out, sizeof out, &length), 0);  // at most 4 bytes
    // A reply is not a command.
    ASSERT_EQ(RMAP_CheckPacketValid(out, length, &record, 1), 0);
    EXPECT_EQ(RMAP_FillReplyToCommand(&record, 0, nullptr, 0, out, sizeof out, &length), 0);
    EXPECT_EQ(RMAP_FillReplyToCommand(nullptr, 0, nullptr, 0, out, sizeof out, &length), 0);
}

// The report sees each packet with its reply and the caller's time.
TEST_F(Examples, ReportAndCounters) {
    struct Seen {
        std::vector<std::int32_t> outcomes;
        std::vector<std::uint64_t> times;
        std::vector<std::uint32_t> ends;
        std::vector<Bytes> replies;
    } seen;
    RMAP_TargetSetReport(
        target_,
        [](void* context, const RMAP_TargetReport* r) {
            auto* s = static_cast<Seen*>(context);
            s->outcomes.push_back(r->outcome);
            s->times.push_back(r->time);
            s->ends.push_back(r->endMarker);
            s->replies.emplace_back(r->reply, r->reply + r->replyLength);
        },
        &seen);
    const Bytes write = writeCommand(0xA0000000, {1, 2, 3, 4});
    std::uint8_t out[64];
    std::uint32_t length = 0;
    EXPECT_EQ(RMAP_TargetHandlePacket(target_, write.data(), static_cast<std::uint32_t>(write.size()), RMAP_END_EOP,
                                      1000, out, sizeof out, &length),
              0);
    const Bytes firstReply(out, out + length);
    EXPECT_EQ(RMAP_TargetHandlePacket(target_, write.data(), 5, RMAP_END_EEP, 2000, out, sizeof out, &length),
              RMAP_TARGET_DISCARD_INCOMPLETE_HEADER);
    EXPECT_EQ(seen.outcomes, (std::vector<std::int32_t>{0, RMAP_TARGET_DISCARD_INCOMPLETE_HEADER}));
    EXPECT_EQ(seen.times, (std::vector<std::uint64_t>{1000, 2000}));
    EXPECT_EQ(seen.ends, (std::vector<std::uint32_t>{RMAP_END_EOP, RMAP_END_EEP}));
    EXPECT_EQ(seen.replies, (std::vector<Bytes>{firstReply, {}}));
    EXPECT_EQ(RMAP_TargetCount(target_, 0), 1u);
    EXPECT_EQ(RMAP_TargetCount(target_, RMAP_TARGET_COUNT_REPLIES), 1u);
    EXPECT_EQ(RMAP_TargetCount(target_, 13), 0u);  // not a counter
    RMAP_TargetResetCounters(target_);
    EXPECT_EQ(RMAP_TargetCount(target_, 0), 0u);
    EXPECT_EQ(RMAP_TargetCount(target_, RMAP_TARGET_DISCARD_INCOMPLETE_HEADER), 0u);
    RMAP_TargetSetReport(target_, nullptr, nullptr);
}

// Threads sharing one target each set and clear their own bit of one byte with
// read-modify-writes; a read-modify-write that another command interrupted
// would write back a stale bit, and the byte would not end at zero.
TEST_F(Examples, ReadModifyWriteIsAtomicAcrossThreads) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            const std::uint8_t bit = static_cast<std::uint8_t>(1u << t);
            const Bytes set = readModifyWriteCommand(0xA0000000, {bit}, {bit});
            const Bytes clear = readModifyWriteCommand(0xA0000000, {0x00}, {bit});
            std::uint8_t out[32];
            std::uint32_t length = 0;
            for (int i = 0; i < kRounds; ++i) {
                for (const Bytes* command : {&set, &clear})
                    RMAP_TargetHandlePacket(target_, command->data(), static_cast<std::uint32_t>(command->size()),
                                            RMAP_END_EOP, 0, out, sizeof out, &length);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(memory_.data()[0], 0x00);
    EXPECT_EQ(RMAP_TargetCount(target_, 0), 2u * kThreads * kRounds);
}

// Configurations the target refuses to start with.
TEST(TargetConfig, RefusesInconsistentConfigurations) {
    std::uint8_t lent[16];
    auto withRegion = [&](RMAP_TargetRegion region) {
        RMAP_TargetConfig config{};
        config.regions = &region;
        config.regionCount = 1;
        RMAP_Target* target = RMAP_TargetCreate(&config);
        const bool created = target != nullptr;
        RMAP_TargetDestroy(target);
        return created;
    };
    RMAP_TargetRegion good{};
    good.size = 16;
    good.backing = RMAP_BACKING_LENT;
    good.memory = lent;
    EXPECT_TRUE(withRegion(good));
    RMAP_TargetRegion r = good;
    r.size = 0;
    EXPECT_FALSE(withRegion(r));
    r = good;
    r.memory = nullptr;
    EXPECT_FALSE(withRegion(r));
    r = good;
    r.backing = RMAP_BACKING_CALLBACKS;
    EXPECT_FALSE(withRegion(r));
    r = good;
    r.alignment = 3;
    EXPECT_FALSE(withRegion(r));
    r = good;
    r.wordWidth = 6;
    EXPECT_FALSE(withRegion(r));
    r = good;
    r.extendedAddress = 0xFF;
    r.address = 0xFFFFFFF8;  // ends past the 40-bit space
    EXPECT_FALSE(withRegion(r));
    RMAP_TargetRegion overlapping[2] = {good, good};
    overlapping[1].address = 8;
    RMAP_TargetConfig config{};
    config.regions = overlapping;
    config.regionCount = 2;
    EXPECT_EQ(RMAP_TargetCreate(&config), nullptr);
    const std::uint8_t pathAddress = 31;
    RMAP_TargetConfig low{};
    low.logicalAddresses = &pathAddress;
    low.logicalAddressCount = 1;
    EXPECT_EQ(RMAP_TargetCreate(&low), nullptr);
    EXPECT_EQ(RMAP_TargetCreate(nullptr), nullptr);
}

}  // namespace
}  // namespace rmap::test
