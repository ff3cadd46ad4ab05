// SPDX-License-Identifier: MIT
// <rmap/node.hpp>: what the classes add to the C API (ownership, spans, chrono,
// results), with replies built by <rmap/rmap.hpp>.
#include <rmap/node.hpp>

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using namespace std::chrono_literals;

const std::uint8_t kTarget[] = {0x07, 0xFE};
const std::uint8_t kReply[] = {0x80};

rmap::Request request() {
    return rmap::Request{.targetAddress = kTarget, .replyAddress = kReply, .key = 0x20, .address = 0x40};
}

rmap::BuiltPacket readReply(std::uint16_t id, rmap::ByteView data) {
    auto built = rmap::ReadReply{.replyAddress = kReply, .targetLogicalAddress = 0xFE, .transactionID = id,
                                 .data = data}.build();
    EXPECT_TRUE(built);
    return std::move(*built);
}

TEST(NodeInitiator, ReadsThroughItsOwnBufferAndMatchesTheReply) {
    auto initiator = rmap::Initiator::create({.maxOutstanding = 4, .firstTransactionID = 9});
    ASSERT_TRUE(initiator);
    std::array<std::uint8_t, 64> buffer{};
    auto r = request();
    r.context = 42;
    auto started = initiator->read(r, 4, 0ns, buffer);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->transactionID, 9);
    EXPECT_EQ(started->command.data(), buffer.data());
    auto command = rmap::check(started->command.subspan(1), true);  // past the path byte
    ASSERT_TRUE(command);
    EXPECT_EQ(command->type(), rmap::PacketType::ReadCommand);
    EXPECT_EQ(*command->address(), 0x40u);

    const std::uint8_t data[] = {1, 2, 3, 4};
    auto reply = readReply(9, data);
    const rmap::Event event = initiator->receive(reply.fromHeader());
    EXPECT_EQ(event.type, rmap::EventType::Reply);
    EXPECT_TRUE(event.completes());
    EXPECT_EQ(event.packetType, rmap::PacketType::ReadCommand);
    EXPECT_EQ(event.status, 0);
    EXPECT_EQ(event.context, 42u);
    EXPECT_EQ(std::vector<std::uint8_t>(event.data.begin(), event.data.end()), std::vector<std::uint8_t>(data, data + 4));
    EXPECT_EQ(initiator->receive(reply.fromHeader()).type, rmap::EventType::Unmatched);
    EXPECT_EQ(initiator->counters().unmatched, 1u);
}

TEST(NodeInitiator, RefusalsComeBackAsResults) {
    auto initiator = rmap::Initiator::create({.maxOutstanding = 1, .retainedCommandLength = 0});
    ASSERT_TRUE(initiator);
    std::array<std::uint8_t, 8> small{};
    std::array<std::uint8_t, 64> buffer{};
    const std::uint8_t two[] = {1, 2}, one[] = {1};

    auto tooSmall = initiator->read(request(), 4, 0ns, small);
    ASSERT_FALSE(tooSmall);
    EXPECT_EQ(tooSmall.error(), (rmap::StartFailure{rmap::StartError::Buffer, 17}));
    EXPECT_EQ(initiator->readModifyWrite(request(), two, one, 0ns, buffer).error().error, rmap::StartError::Argument);
    auto retried = request();
    retried.retries = 1;
    EXPECT_EQ(initiator->read(retried, 4, 0ns, buffer).error().error, rmap::StartError::NotRetained);
    EXPECT_EQ(initiator->write(retried, two, 0ns, buffer).error().error, rmap::StartError::RetryKind);
    auto noReply = request();
    noReply.replyAddress = {};
    EXPECT_EQ(initiator->read(noReply, 4, 0ns, buffer).error().error, rmap::StartError::Argument);
    ASSERT_TRUE(initiator->read(request(), 4, 0ns, buffer));
    EXPECT_EQ(initiator->write(request(), two, 0ns, buffer).error().error, rmap::StartError::Full);
    EXPECT_EQ(rmap::to_string(rmap::StartError::Full), "Full");

    EXPECT_FALSE(rmap::Initiator::create({.maxOutstanding = 0}));
    EXPECT_EQ(rmap::Initiator::create({.maxOutstanding = 70000}).error().argument, "maxOutstanding");
}

TEST(NodeInitiator, TimeIsChronoAndResendsCarryTheCommand) {
    auto initiator = rmap::Initiator::create();
    ASSERT_TRUE(initiator);
    std::array<std::uint8_t, 64> buffer{};
    auto r = request();
    r.timeout = 2ms;
    r.retries = 1;
    auto started = initiator->read(r, 4, 1s, buffer);
    ASSERT_TRUE(started);
    EXPECT_EQ(initiator->nextDeadline(), std::optional<std::chrono::nanoseconds>(1s + 2ms));
    EXPECT_FALSE(initiator->poll(1s + 1ms));
    auto resend = initiator->poll(1s + 2ms);
    ASSERT_TRUE(resend);
    EXPECT_EQ(resend->type, rmap::EventType::Resend);
    EXPECT_FALSE(resend->completes());
    EXPECT_TRUE(std::equal(resend->data.begin(), resend->data.end(), started->command.begin(), started->command.end()));
    auto timeout = initiator->poll(1s + 4ms);
    ASSERT_TRUE(timeout);
    EXPECT_EQ(timeout->type, rmap::EventType::Timeout);
    EXPECT_EQ(timeout->attempts, 2u);
    EXPECT_FALSE(initiator->nextDeadline());
}

TEST(NodeInitiator, MovesOwnershipAndCancels) {
    auto made = rmap::Initiator::create();
    ASSERT_TRUE(made);
    rmap::Initiator first = std::move(*made);
    std::array<std::uint8_t, 64> buffer{};
    auto started = first.read(request(), 4, 0ns, buffer);
    ASSERT_TRUE(started);
    rmap::Initiator second = std::move(first);
    EXPECT_EQ(second.counters().outstanding, 1u);
    EXPECT_TRUE(second.cancel(started->transactionID));
    EXPECT_FALSE(second.cancel(started->transactionID));
    // The moved-from object is empty, and every call on it is refused safely.
    EXPECT_EQ(first.native(), nullptr);
    EXPECT_EQ(first.read(request(), 4, 0ns, buffer).error().error, rmap::StartError::Argument);
    EXPECT_EQ(first.receive(buffer).type, rmap::EventType::Corrupt);
    EXPECT_FALSE(first.poll(1h));
}

}  // namespace
