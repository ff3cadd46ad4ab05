// SPDX-License-Identifier: MIT
// The initiator against the node library's target, in process: a batch of
// transactions whose replies arrive reordered, duplicated, dropped and
// damaged. Every transaction must end exactly once, with the data the target's
// memory held, and every reply that completes nothing must be told apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "initiator_support.hpp"
#include "owned_target.hpp"

namespace rmap::test {
namespace {

constexpr std::uint32_t kRegionSize = 1024;

// A target at 0xFE with one owned region of kRegionSize bytes at 0, filled with i * 7.
TargetPtr makeTarget() {
    TargetPtr target = makeOwnedTarget(kRegionSize);
    if (target) {
        std::uint8_t* memory = RMAP_TargetRegionMemory(target.get(), 0);
        for (std::uint32_t i = 0; i < kRegionSize; ++i) memory[i] = static_cast<std::uint8_t>(i * 7);
    }
    return target;
}

// The target's answer to a command sent along the one-byte route {0xFE} -> {0x80}.
Bytes answer(RMAP_Target* target, const Bytes& command) {
    Bytes reply(kRegionSize + RMAP_REPLY_OVERHEAD);
    std::uint32_t length = 0;
    RMAP_TargetHandlePacket(target, command.data(), static_cast<std::uint32_t>(command.size()), RMAP_END_EOP, 0,
                            reply.data(), static_cast<std::uint32_t>(reply.size()), &length);
    reply.resize(length);
    return reply;
}

RMAP_InitiatorRequest directRequest(std::uint32_t address, std::uint64_t timeout = 1000, std::uint32_t retries = 0) {
    static const std::uint8_t target[] = {kTargetLogicalAddress}, reply[] = {kInitiatorLogicalAddress};
    RMAP_InitiatorRequest r = rmapTestRequest(target, sizeof target, reply, sizeof reply);
    r.address = address;
    r.timeout = timeout;
    r.retries = retries;
    return r;
}

struct Expected {
    std::int32_t kind;
    Bytes data;  // what a fitting reply carries
};

// What is done to one reply on its way back.
enum class Fate { Delivered, Dropped, Duplicated, HeaderDamaged, DataDamaged };

TEST(InitiatorWithTarget, RepliesReorderedDuplicatedDroppedAndDamaged) {
    auto target = makeTarget();
    ASSERT_NE(target, nullptr);
    auto initiator = makeInitiator(64);
    std::map<std::uint32_t, Expected> expected;
    std::vector<std::pair<std::uint32_t, Bytes>> replies;  // identifier, reply
    const std::uint8_t* memory = RMAP_TargetRegionMemory(target.get(), 0);

    for (std::uint32_t i = 0; i < 48; ++i) {
        const std::uint32_t address = 16 * i;
        Started s;
        Expected e;
        if (i % 3 == 0) {
            const Bytes data{static_cast<std::uint8_t>(i), 0x55};
            s = startWrite(initiator.get(), directRequest(address), data);
            e = {RMAP_PACKET_TYPE_WRITE_COMMAND, {}};
        } else if (i % 3 == 1) {
            const std::uint32_t length = i % 13 + 1;
            s = startRead(initiator.get(), directRequest(address), length);
            e = {RMAP_PACKET_TYPE_READ_COMMAND, Bytes(memory + address, memory + address + length)};
        } else {
            const std::uint8_t data[] = {0xFF, 0x00}, mask[] = {0x0F, 0xF0};
            auto request = directRequest(address);
            s.command.resize(64);
            std::uint32_t length = 0;
            s.result = RMAP_InitiatorStartReadModifyWrite(initiator.get(), &request, data, mask, 2, 0,
                                                          s.command.data(), 64, &length, &s.transactionID);
            s.command.resize(length);
            e = {RMAP_PACKET_TYPE_READ_MODIFY_WRITE_COMMAND, Bytes(memory + address, memory + address + 2)};
        }
        ASSERT_EQ(s.result, RMAP_INITIATOR_OK);
        replies.emplace_back(s.transactionID, answer(target.get(), s.command));
        ASSERT_FALSE(replies.back().second.empty());
        expected[s.transactionID] = e;
    }
    // The target performed every write and read-modify-write.
    EXPECT_EQ(memory[16 * 3], 3);
    EXPECT_EQ(memory[16 * 2], static_cast<std::uint8_t>((0xFF & 0x0F) | ((16 * 2 * 7) & 0xF0)));

    std::mt19937 random(2026);
    std::shuffle(replies.begin(), replies.end(), random);
    std::vector<std::pair<std::uint32_t, Bytes>> delivered, late;
    std::map<std::uint32_t, Fate> fates;
    for (std::size_t n = 0; n < replies.size(); ++n) {
        auto [id, reply] = replies[n];
        const Fate fate = static_cast<Fate>(n % 5);
        fates[id] = fate;
        switch (fate) {
            case Fate::Dropped:
                continue;
            case Fate::Duplicated:
                late.emplace_back(id, reply);
                break;
            case Fate::HeaderDamaged:
                reply[5] ^= 0x01;  // in the identifier: the header CRC no longer holds
                break;
            case Fate::DataDamaged:
                if (reply.size() > 8) reply.back() ^= 0x80;  // the data CRC (a write reply has none: left whole)
                break;
            case Fate::Delivered:
                break;
        }
        delivered.emplace_back(id, reply);
    }
    delivered.insert(delivered.end(), late.begin(), late.end());

    std::map<std::uint32_t, int> ends;
    for (const auto& [id, reply] : delivered) {
        const Received event = receive(initiator.get(), reply);
        const Fate fate = fates[id];
        const bool damagedData = fate == Fate::DataDamaged && reply.size() > 8;
        if (fate == Fate::HeaderDamaged) {
            EXPECT_EQ(event.type, RMAP_INITIATOR_EVENT_CORRUPT) << id;
        } else if (ends[id] != 0) {
            EXPECT_EQ(event.type, RMAP_INITIATOR_EVENT_UNMATCHED) << id;  // the duplicate
        } else if (damagedData) {
            EXPECT_EQ(event.type, RMAP_INITIATOR_EVENT_INVALID_REPLY) << id;
            ++ends[id];
        } else {
            EXPECT_EQ(event.type, RMAP_INITIATOR_EVENT_REPLY) << id;
            EXPECT_EQ(event.packetType, expected[id].kind) << id;
            EXPECT_EQ(event.status, 0) << id;
            EXPECT_EQ(event.bytes, expected[id].data) << id;
            ++ends[id];
        }
    }
    // What never came back whole times out.
    RMAP_InitiatorEvent event;
    while (RMAP_InitiatorPoll(initiator.get(), 1000, &event) != RMAP_INITIATOR_EVENT_NONE) {
        EXPECT_EQ(event.type, RMAP_INITIATOR_EVENT_TIMEOUT);
        const Fate fate = fates[event.transactionID];
        EXPECT_TRUE(fate == Fate::Dropped || fate == Fate::HeaderDamaged) << event.transactionID;
        ++ends[event.transactionID];
    }
    for (const auto& [id, e] : expected) EXPECT_EQ(ends[id], 1) << id;
    const auto c = counters(initiator.get());
    EXPECT_EQ(c.outstanding, 0u);
    EXPECT_EQ(c.replies + c.invalidReplies + c.timeouts, expected.size());
    EXPECT_GT(c.timeouts, 0u);
    EXPECT_GT(c.invalidReplies, 0u);
    EXPECT_GT(c.unmatched, 0u);
    EXPECT_GT(c.corrupt, 0u);
}

// A read whose reply is lost is resent; the target answers the resend.
TEST(InitiatorWithTarget, ALostReplyIsRecoveredByTheRetry) {
    auto target = makeTarget();
    ASSERT_NE(target, nullptr);
    auto initiator = makeInitiator();
    const Started s = startRead(initiator.get(), directRequest(100, 50, 1), 4);
    ASSERT_EQ(s.result, RMAP_INITIATOR_OK);
    answer(target.get(), s.command);  // answered, but the reply is lost
    RMAP_InitiatorEvent resend;
    ASSERT_EQ(RMAP_InitiatorPoll(initiator.get(), 50, &resend), RMAP_INITIATOR_EVENT_RESEND);
    const Received event = receive(initiator.get(), answer(target.get(), eventData(resend)));
    EXPECT_EQ(event.type, RMAP_INITIATOR_EVENT_REPLY);
    EXPECT_EQ(event.attempts, 2u);
    const std::uint8_t* memory = RMAP_TargetRegionMemory(target.get(), 0);
    EXPECT_EQ(event.bytes, Bytes(memory + 100, memory + 104));
    EXPECT_EQ(RMAP_TargetCount(target.get(), RMAP_STATUS_SUCCESS), 2u);
}

// A reply with an error status completes its transaction with that status.
TEST(InitiatorWithTarget, ATargetErrorIsTheReplysStatus) {
    auto target = makeTarget();
    ASSERT_NE(target, nullptr);
    auto initiator = makeInitiator();
    const Started s = startRead(initiator.get(), directRequest(kRegionSize - 2), 4);  // past the region's end
    const Received event = receive(initiator.get(), answer(target.get(), s.command));
    EXPECT_EQ(event.type, RMAP_INITIATOR_EVENT_REPLY);
    EXPECT_EQ(event.status, RMAP_STATUS_NOT_IMPLEMENTED_OR_NOT_AUTHORISED);
    EXPECT_TRUE(event.bytes.empty());
}

}  // namespace
}  // namespace rmap::test
