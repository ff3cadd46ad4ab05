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
const std::uint8_t kDirect[] = {0xFE};  // no path: the target logical address alone

// The addresses are arrays with static storage, so the request can still be used after this
// function has returned. Each test gets its own copy and may change retries, timeout or reply
// address without touching the others.
rmap::Request request() {
    return rmap::Request{.targetAddress = kTarget, .replyAddress = kReply, .key = 0x20, .address = 0x40};
}

// The caller passes the transaction ID because a reply completes a transaction only if it carries
// the ID of one that is open.
rmap::BuiltPacket readReply(std::uint16_t id, rmap::ByteView data) {
    auto built = rmap::ReadReply{.replyAddress = kReply, .targetLogicalAddress = 0xFE, .transactionID = id,
                                 .data = data}.build();
    EXPECT_TRUE(built);
    return std::move(*built);
}

TEST(NodeInitiator, ReadsThroughItsOwnBufferAndMatchesTheReply) {
    // The first ID is fixed at 9 so that the reply further down can be built with the ID the read
    // will have.
    auto initiator = rmap::Initiator::create({.maxOutstanding = 4, .firstTransactionID = 9});
    ASSERT_TRUE(initiator);
    std::array<std::uint8_t, 64> buffer{};
    auto r = request();
    r.context = 42;
    auto started = initiator->read(r, 4, 0ns, buffer);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->transactionID, 9);
    EXPECT_EQ(started->command.data(), buffer.data());
    // The strict check also shows that the command span ends with the packet: it has 17 of the
    // buffer's 64 bytes, the path byte and a header of 16.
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
    // The first reply closed transaction 9, so the same bytes now find no partner and only raise
    // the unmatched counter.
    EXPECT_EQ(initiator->receive(reply.fromHeader()).type, rmap::EventType::Unmatched);
    EXPECT_EQ(initiator->counters().unmatched, 1u);
}

TEST(NodeInitiator, RefusalsComeBackAsResults) {
    // With one slot a single accepted read fills the initiator, and with a retained length of 0 it
    // keeps no command bytes to send again.
    auto initiator = rmap::Initiator::create({.maxOutstanding = 1, .retainedCommandLength = 0});
    ASSERT_TRUE(initiator);
    std::array<std::uint8_t, 8> small{};
    std::array<std::uint8_t, 64> buffer{};
    const std::uint8_t two[] = {1, 2}, one[] = {1};

    auto tooSmall = initiator->read(request(), 4, 0ns, small);
    ASSERT_FALSE(tooSmall);
    // The failure also gives the length needed: 2 target bytes, 3 for protocol, instruction and
    // key, 1 reply byte, 2 for the transaction ID, 5 for the address, 3 for the length and 1 CRC
    // make 17.
    EXPECT_EQ(tooSmall.error(), (rmap::StartFailure{rmap::StartError::Buffer, 17}));
    EXPECT_EQ(initiator->readModifyWrite(request(), two, one, 0ns, buffer).error().error, rmap::StartError::Argument);
    auto retried = request();
    retried.retries = 1;
    EXPECT_EQ(initiator->read(retried, 4, 0ns, buffer).error().error, rmap::StartError::NotRetained);
    // The write is refused for its kind even though nothing would be retained for it either, so
    // the kind is judged first.
    EXPECT_EQ(initiator->write(retried, two, 0ns, buffer).error().error, rmap::StartError::RetryKind);
    auto noReply = request();
    noReply.replyAddress = {};
    EXPECT_EQ(initiator->read(noReply, 4, 0ns, buffer).error().error, rmap::StartError::Argument);
    // Accepted although the limit is one, which shows that the refused starts above took no slot.
    // It fills that slot, so the cases that expect other errors come before it.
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
    // Started at 1s with a timeout of 2ms, the read is due at 1.002s. The resend there sets the
    // next deadline to 1.004s, where the one retry is used up and the timeout is reported.
    auto started = initiator->read(r, 4, 1s, buffer);
    ASSERT_TRUE(started);
    EXPECT_EQ(initiator->nextDeadline(), std::optional<std::chrono::nanoseconds>(1s + 2ms));
    EXPECT_FALSE(initiator->poll(1s + 1ms));
    auto resend = initiator->poll(1s + 2ms);
    ASSERT_TRUE(resend);
    EXPECT_EQ(resend->type, rmap::EventType::Resend);
    EXPECT_FALSE(resend->completes());
    // The four-iterator form compares the lengths too, so the resend has to be the whole command
    // with its old transaction ID.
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
    // The move happens with a read outstanding, so the new owner has to take over the transaction
    // as well.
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

// kDirect has no path byte, so these commands begin with the header and reach the target whole.
rmap::BuiltPacket writeCommand(std::uint32_t address, rmap::ByteView data) {
    auto built = rmap::WriteCommand{.targetAddress = kDirect, .replyAddress = kReply, .transactionID = 3,
                                    .address = address, .data = data}.build();
    EXPECT_TRUE(built);
    return std::move(*built);
}

rmap::BuiltPacket readCommand(std::uint32_t address, std::uint32_t length) {
    auto built = rmap::ReadCommand{.targetAddress = kDirect, .replyAddress = kReply, .transactionID = 4,
                                   .address = address, .dataLength = length}.build();
    EXPECT_TRUE(built);
    return std::move(*built);
}

// Owned, lent and callback regions behind one target; the Target keeps the
// callbacks alive and where the C side expects them after it moves.
TEST(NodeTarget, RegionsOfEveryBackingSurviveAMove) {
    // The region callbacks, the report and the lent memory refer to these locals, so they are
    // declared before the target and outlive it.
    std::array<std::uint8_t, 16> lent{};
    std::uint32_t registerValue = 0;
    bool failing = false;
    std::vector<std::int32_t> reported;
    rmap::Target::Config config;
    config.regions = {
        {.base = 0x1000, .size = 64},
        {.base = 0x2000, .size = 16, .lent = lent},
        {.base = 0x3000, .size = 4, .read = [&](std::uint64_t, std::span<std::uint8_t> out) {
             // The lowest byte goes first: 0x04030201 is read as 1, 2, 3, 4.
             for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(registerValue >> (8 * i));
             return !failing;
         },
         .write = [&](std::uint64_t, rmap::ByteView data) {
             // Cleared first because the loop only sets bits. The conversion to 32 bits in the
             // loop keeps a byte of 0x80 or more from being shifted into the sign bit of an int.
             registerValue = 0;
             for (std::size_t i = 0; i < data.size(); ++i) registerValue |= std::uint32_t{data[i]} << (8 * i);
             return !failing;
         }},
    };
    auto made = rmap::Target::create(config);
    ASSERT_TRUE(made);
    // Set before the move, so the later reports show that this callback moves along too.
    made->setReport([&](const RMAP_TargetReport& report) { reported.push_back(report.outcome); });
    rmap::Target target = std::move(*made);

    const std::uint8_t data[] = {1, 2, 3, 4};
    std::array<std::uint8_t, 64> reply{};
    // One address for each backing, with a write and a read each, gives six successful commands.
    for (std::uint32_t address : {0x1000u, 0x2000u, 0x3000u}) {
        SCOPED_TRACE(address);
        auto write = writeCommand(address, data);
        EXPECT_EQ(target.handle(write.fromHeader(), rmap::End::Eop, 0ns, reply).outcome, RMAP_STATUS_SUCCESS);
        auto read = readCommand(address, 4);
        const rmap::Handled handled = target.handle(read.fromHeader(), rmap::End::Eop, 0ns, reply);
        auto checked = rmap::check(handled.reply);
        ASSERT_TRUE(checked);
        EXPECT_TRUE(std::ranges::equal(*checked->data(), data));
    }
    EXPECT_EQ(target.memory(0).size(), 64u);
    EXPECT_EQ(target.memory(0)[3], 4);
    // Lent memory is the caller's own array and not a copy, while a callback region has no memory
    // to show.
    EXPECT_EQ(target.memory(1).data(), lent.data());
    EXPECT_TRUE(target.memory(2).empty());
    EXPECT_EQ(registerValue, 0x04030201u);
    // The callbacks see this through their reference, and a false return becomes the outcome
    // RMAP_STATUS_GENERAL_ERROR.
    failing = true;
    auto read = readCommand(0x3000, 4);
    EXPECT_EQ(target.handle(read.fromHeader(), rmap::End::Eop, 0ns, reply).outcome, RMAP_STATUS_GENERAL_ERROR);
    // Failures are reported too: six successes and this one.
    EXPECT_EQ(reported.size(), 7u);
    EXPECT_EQ(target.count(RMAP_STATUS_SUCCESS), 6u);
    target.setReport({});
    target.handle(read.fromHeader(), rmap::End::Eop, 0ns, reply);
    EXPECT_EQ(reported.size(), 7u);
}

TEST(NodeTarget, RefusedConfigurationsAreErrors) {
    std::array<std::uint8_t, 4> small{};
    rmap::Target::Config lentTooSmall{.regions = {{.base = 0, .size = 16, .lent = small}}};
    EXPECT_EQ(rmap::Target::create(lentTooSmall).error().argument, "lent");
    // A callback region needs both directions; with read alone the error names read.
    rmap::Target::Config oneCallback{.regions = {{.base = 0, .size = 4, .read = [](auto, auto) { return true; }}}};
    EXPECT_EQ(rmap::Target::create(oneCallback).error().argument, "read");
    // 0 to 15 and 8 to 23 share the bytes 8 to 15.
    rmap::Target::Config overlapping{.regions = {{.base = 0, .size = 16}, {.base = 8, .size = 16}}};
    EXPECT_FALSE(rmap::Target::create(overlapping));
    // 0x10 is 16, and logical addresses begin at 32.
    EXPECT_FALSE(rmap::Target::create({.logicalAddresses = {0x10}}));
}

TEST(NodeTargetAndInitiator, AReadModifyWriteRoundTrips) {
    auto target = rmap::Target::create({.regions = {{.base = 0x40, .size = 4}}});
    auto initiator = rmap::Initiator::create();
    ASSERT_TRUE(target && initiator);
    target->memory(0)[0] = 0xF0;
    std::array<std::uint8_t, 64> command{}, reply{};
    const std::uint8_t data[] = {0x0F}, mask[] = {0x0F};
    const rmap::Request r{.targetAddress = kDirect, .replyAddress = kReply, .address = 0x40};
    auto started = initiator->readModifyWrite(r, data, mask, 0ns, command);
    ASSERT_TRUE(started);
    const rmap::Event event =
        initiator->receive(target->handle(started->command, rmap::End::Eop, 0ns, reply).reply);
    EXPECT_EQ(event.type, rmap::EventType::Reply);
    ASSERT_EQ(event.data.size(), 1u);
    EXPECT_EQ(event.data[0], 0xF0);               // the old byte
    EXPECT_EQ(target->memory(0)[0], 0xFF);        // (mask AND data) OR (NOT mask AND old)
}

}  // namespace
