// SPDX-License-Identifier: MIT
// Starting transactions: identifiers, the outstanding limit, the commands built,
// and what refuses a start without consuming anything.
#include <gtest/gtest.h>

#include <set>

#include "initiator_support.hpp"

namespace rmap::test {
namespace {

// Checks what a start hands out and what it refuses: identifiers in sequence, commands that the
// packet library can read back, and errors that leave the counters and the next identifier as they
// were. An identifier is taken when a start succeeds and stays reserved until a reply or a cancel
// ends its transaction. The number outstanding is bounded by the configuration, so tests choose
// small limits to reach the edges quickly. Writes without acknowledgement stay outside this
// bookkeeping.
TEST(InitiatorIdentifiers, CountUpFromTheFirstAndWrapAt16Bits) {
    auto initiator = makeInitiator(4, 65534);
    Route route;
    std::vector<std::uint32_t> identifiers;
    for (int i = 0; i < 3; ++i) identifiers.push_back(startRead(initiator.get(), route.request(), 4).transactionID);
    EXPECT_EQ(identifiers, (std::vector<std::uint32_t>{65534, 65535, 0}));
}

// One transaction held while the counter goes round more than once: its
// identifier is never given again. Identifiers that share its slot (the same
// low bits; three outstanding make four slots) are passed over too.
TEST(InitiatorIdentifiers, NeverGiveOneStillOutstanding) {
    // Identifier 100 has low bits 00, so with four slots the held read blocks every multiple of 4.
    auto initiator = makeInitiator(3, 100);
    Route route;
    const Started held = startRead(initiator.get(), route.request(), 4);
    ASSERT_EQ(held.result, RMAP_INITIATOR_OK);
    std::set<std::uint32_t> seen;
    // Each pass ends its own read, so at most two are outstanding and the limit of 3 is never met.
    // The 131072 passes go round the 49152 usable identifiers more than twice.
    for (std::uint32_t i = 0; i < 2 * 65536; ++i) {
        const Started s = startRead(initiator.get(), route.request(), 4);
        ASSERT_EQ(s.result, RMAP_INITIATOR_OK);
        ASSERT_NE(s.transactionID, held.transactionID) << "after " << i << " transactions";
        seen.insert(s.transactionID);
        ASSERT_EQ(RMAP_InitiatorCancel(initiator.get(), s.transactionID), 1);
    }
    // A quarter of the identifiers share the held read's slot: 65536 - 16384 = 49152 are seen.
    EXPECT_EQ(seen.size(), 65536u - 65536u / 4);
    // The held read still accepts its reply after the counter has passed its identifier several
    // times.
    EXPECT_EQ(receive(initiator.get(), readReply(held.transactionID, {1, 2, 3, 4})).type, RMAP_INITIATOR_EVENT_REPLY);
}

TEST(InitiatorIdentifiers, CarryTheCommandBuiltByThePacketLibrary) {
    auto initiator = makeInitiator();
    Route route;
    const Started s = startWrite(initiator.get(), route.request(), {0xDE, 0xAD});
    ASSERT_EQ(s.result, RMAP_INITIATOR_OK);
    ASSERT_EQ(s.command[0], 0x03);  // the path byte leads
    RMAP_Packet packet;
    // The check starts after the path byte, since a target sees the packet from its logical
    // address on.
    ASSERT_EQ(RMAP_CheckPacketValid(s.command.data() + 1, static_cast<std::uint32_t>(s.command.size() - 1), &packet, 1),
              RMAP_STATUS_SUCCESS);
    EXPECT_EQ(RMAP_GetPacketType(&packet), RMAP_PACKET_TYPE_WRITE_COMMAND);
    EXPECT_EQ(RMAP_GetTransactionID(&packet), s.transactionID);
    EXPECT_EQ(RMAP_GetKey(&packet), 0x20);
    EXPECT_EQ(RMAP_GetAddress(&packet, nullptr), 0x1000u);
    EXPECT_EQ(RMAP_GetPerformAcknowledgement(&packet), 1);
    std::uint32_t replyLength = 0;
    const std::uint8_t* reply = RMAP_GetReplyAddress(&packet, &replyLength);
    ASSERT_EQ(replyLength, 5u);  // the field's padding zeros, the path byte, our logical address
    EXPECT_EQ(reply[3], 0x05);
    EXPECT_EQ(reply[4], kInitiatorLogicalAddress);
}

TEST(InitiatorLimits, FullAtMaxOutstandingUntilOneCompletes) {
    auto initiator = makeInitiator(2);
    Route route;
    const Started first = startRead(initiator.get(), route.request(), 4);
    startRead(initiator.get(), route.request(), 4);
    // The third start is refused while two reads wait. The reply to the first then frees a place,
    // and the next start brings the count back to 2.
    EXPECT_EQ(startRead(initiator.get(), route.request(), 4).result, RMAP_INITIATOR_ERROR_FULL);
    EXPECT_EQ(receive(initiator.get(), readReply(first.transactionID, {1, 2, 3, 4})).type, RMAP_INITIATOR_EVENT_REPLY);
    EXPECT_EQ(startRead(initiator.get(), route.request(), 4).result, RMAP_INITIATOR_OK);
    EXPECT_EQ(counters(initiator.get()).outstanding, 2u);
}

// A refused start builds nothing the caller could send by mistake and takes no identifier.
TEST(InitiatorLimits, RefusedStartsTakeNothing) {
    // The read command takes 21 bytes and the write 21 + 8 + 1 = 30, against 24 retained, so a
    // retried read is accepted and a retried write is not.
    auto initiator = makeInitiator(8, 7, 24);  // a read command fits, a write of 8 bytes not
    Route route;
    std::uint8_t small[4];
    std::uint32_t length = 0, id = 0;
    auto request = route.request();
    EXPECT_EQ(RMAP_InitiatorStartRead(initiator.get(), &request, 4, 0, small, sizeof small, &length, &id),
              RMAP_INITIATOR_ERROR_BUFFER);
    // The needed length is reported even though the start was refused, so a caller can size its
    // buffer and try again.
    EXPECT_EQ(length, 21u);  // what the command needs: path byte, header with a 4-byte reply field

    struct Case {
        const char* name;
        RMAP_InitiatorRequest request;
        std::int32_t expected;
    };
    auto withRetries = [&](std::uint32_t retries, bool anyKind) {
        auto r = route.request(10, retries);
        r.retryAnyKind = anyKind;
        return r;
    };
    const std::uint8_t longReply[14] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0x80};
    auto badReply = route.request();
    badReply.replyAddress = longReply;  // longer than a reply address can be
    badReply.replyAddressLength = sizeof longReply;
    auto noTarget = route.request();
    noTarget.targetAddress = nullptr;
    // Some cases break more than one rule, which fixes the order of the checks. 256 retries of a
    // write report the bad argument before the retry kind, and a single retry without permission
    // reports the kind although the command is also too long to keep.
    const Case cases[] = {
        {"retries past 255", withRetries(256, false), RMAP_INITIATOR_ERROR_ARGUMENT},
        {"retried write without asking", withRetries(1, false), RMAP_INITIATOR_ERROR_RETRY_KIND},
        {"retried write longer than kept", withRetries(1, true), RMAP_INITIATOR_ERROR_NOT_RETAINED},
        {"reply address too long", badReply, RMAP_INITIATOR_ERROR_ARGUMENT},
        {"no target address", noTarget, RMAP_INITIATOR_ERROR_ARGUMENT},
    };
    for (const Case& c : cases)
        EXPECT_EQ(startWrite(initiator.get(), c.request, Bytes(8, 0)).result, c.expected) << c.name;
    // Reads may be retried without retryAnyKind; the flag matters for writes.
    EXPECT_EQ(startRead(initiator.get(), withRetries(2, false), 4).result, RMAP_INITIATOR_OK);

    const auto c = counters(initiator.get());
    // The refused read and the five refused writes are not counted as started.
    EXPECT_EQ(c.started, 1u);
    EXPECT_EQ(c.outstanding, 1u);
    EXPECT_EQ(startRead(initiator.get(), route.request(), 4).transactionID, 8u);  // 7 went to the one that started
}

TEST(InitiatorLimits, ConfigurationOutOfRangeIsRefused) {
    RMAP_InitiatorConfig config;
    RMAP_InitiatorDefaultConfig(&config);
    EXPECT_EQ(config.maxOutstanding, 64u);
    config.maxOutstanding = 0;
    EXPECT_EQ(RMAP_InitiatorCreate(&config), nullptr);
    // Identifiers have 16 bits, so 65536 is the most that could be outstanding at once; one more
    // is refused and the exact limit is accepted.
    config.maxOutstanding = 65537;
    EXPECT_EQ(RMAP_InitiatorCreate(&config), nullptr);
    EXPECT_EQ(RMAP_InitiatorCreate(nullptr), nullptr);
    config.maxOutstanding = 65536;
    InitiatorPtr all(RMAP_InitiatorCreate(&config));
    EXPECT_NE(all, nullptr);
}

TEST(InitiatorCancel, EndsTheTransactionAndItsLateReplyIsUnmatched) {
    auto initiator = makeInitiator();
    Route route;
    const Started s = startRead(initiator.get(), route.request(100), 4);
    EXPECT_EQ(RMAP_InitiatorCancel(initiator.get(), s.transactionID), 1);
    // The result tells whether something was cancelled, so repeating the call is harmless and
    // gives 0.
    EXPECT_EQ(RMAP_InitiatorCancel(initiator.get(), s.transactionID), 0);
    // This value has the same low 16 bits as the identifier but lies outside the identifier range,
    // and it cancels nothing.
    EXPECT_EQ(RMAP_InitiatorCancel(initiator.get(), 0x10000 + s.transactionID), 0);
    RMAP_InitiatorEvent event;
    // The deadline of 100 is long past, but cancelling removed it, so no timeout follows.
    EXPECT_EQ(RMAP_InitiatorPoll(initiator.get(), 1000, &event), RMAP_INITIATOR_EVENT_NONE);
    EXPECT_EQ(receive(initiator.get(), readReply(s.transactionID, {1, 2, 3, 4})).type, RMAP_INITIATOR_EVENT_UNMATCHED);
    const auto c = counters(initiator.get());
    EXPECT_EQ(c.cancelled, 1u);
    EXPECT_EQ(c.unmatched, 1u);
    EXPECT_EQ(c.outstanding, 0u);
}

TEST(InitiatorCancel, AWriteWithoutAcknowledgementIsNeverOutstanding) {
    // A limit of 1 makes the point visible: if the first write took the place, the second would be
    // refused as full.
    auto initiator = makeInitiator(1);
    Route route;
    auto request = route.request();
    request.acknowledge = 0;
    const Started s = startWrite(initiator.get(), request, {1});
    ASSERT_EQ(s.result, RMAP_INITIATOR_OK);
    EXPECT_EQ(counters(initiator.get()).outstanding, 0u);
    EXPECT_EQ(startWrite(initiator.get(), request, {2}).result, RMAP_INITIATOR_OK);  // the one slot stays free
    // The write was given an identifier but nothing waits under it, so a reply that arrives anyway
    // is counted as unmatched.
    EXPECT_EQ(receive(initiator.get(), writeReply(s.transactionID)).type, RMAP_INITIATOR_EVENT_UNMATCHED);
}

}  // namespace
}  // namespace rmap::test
