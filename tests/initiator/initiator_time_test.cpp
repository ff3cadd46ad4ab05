// SPDX-License-Identifier: MIT
// Timeouts and retries on a clock the test drives.
#include <gtest/gtest.h>

#include "initiator_support.hpp"

namespace rmap::test {
namespace {

// Checks when transactions expire, are resent or are left alone, with the tests supplying the
// clock values themselves. A start fixes a deadline from its time and timeout, and a poll at or
// after that deadline yields a resend while retries remain and a timeout afterwards. A reply
// removes the deadline along with the transaction. The helper here returns the event itself,
// cleared beforehand, so that a test can read its type and its fields together.
RMAP_InitiatorEvent poll(RMAP_Initiator* initiator, std::uint64_t now) {
    RMAP_InitiatorEvent event{};
    RMAP_InitiatorPoll(initiator, now, &event);
    return event;
}

// Folds "no deadline" into 0, so it suits tests whose deadlines are above zero.
std::uint64_t nextDeadline(const RMAP_Initiator* initiator) {
    std::uint64_t deadline = 0;
    return RMAP_InitiatorNextDeadline(initiator, &deadline) ? deadline : 0;
}

TEST(InitiatorTime, ARetriedReadResendsItsOwnBytesThenTimesOut) {
    auto initiator = makeInitiator();
    Route route;
    auto request = route.request(100, 2);
    request.context = 5;
    const Started s = startRead(initiator.get(), request, 4, 1000);
    EXPECT_EQ(nextDeadline(initiator.get()), 1100u);
    EXPECT_EQ(poll(initiator.get(), 1099).type, RMAP_INITIATOR_EVENT_NONE);
    for (std::uint32_t attempt = 2; attempt <= 3; ++attempt) {
        // The polls come at 1107 and 1207. The second is on time only because the new deadline
        // counts from the late poll, 1107 + 100, and not from the missed 1100.
        const std::uint64_t now = 1000 + 100 * (attempt - 1) + 7;  // polled a little late
        const RMAP_InitiatorEvent e = poll(initiator.get(), now);
        ASSERT_EQ(e.type, RMAP_INITIATOR_EVENT_RESEND);
        EXPECT_EQ(eventData(e), s.command);
        EXPECT_EQ(e.attempts, attempt);
        EXPECT_EQ(e.transactionID, s.transactionID);
        EXPECT_EQ(e.context, 5u);
        // The resend has already moved the deadline, so a second poll at the same time finds
        // nothing due.
        EXPECT_EQ(poll(initiator.get(), now).type, RMAP_INITIATOR_EVENT_NONE);
        EXPECT_EQ(nextDeadline(initiator.get()), now + 100);  // the timeout starts afresh
    }
    // The last resend was at 1207, so the deadline is 1307. Attempts include the first sending:
    // two retries make three.
    const RMAP_InitiatorEvent last = poll(initiator.get(), 1307);
    EXPECT_EQ(last.type, RMAP_INITIATOR_EVENT_TIMEOUT);
    EXPECT_EQ(last.attempts, 3u);
    // The deadline pointer may be null when the caller wants to know only whether one exists.
    EXPECT_EQ(RMAP_InitiatorNextDeadline(initiator.get(), nullptr), 0);
    EXPECT_EQ(receive(initiator.get(), readReply(s.transactionID, {1, 2, 3, 4})).type, RMAP_INITIATOR_EVENT_UNMATCHED);
    const auto c = counters(initiator.get());
    EXPECT_EQ(c.resends, 2u);
    EXPECT_EQ(c.timeouts, 1u);
    EXPECT_EQ(c.outstanding, 0u);
}

TEST(InitiatorTime, ALateReplyToTheFirstAttemptCompletesTheRetriedOne) {
    auto initiator = makeInitiator();
    Route route;
    const Started s = startRead(initiator.get(), route.request(10, 3), 4);
    ASSERT_EQ(poll(initiator.get(), 10).type, RMAP_INITIATOR_EVENT_RESEND);
    // A resend keeps the identifier, so a reply to either sending matches. The event reports 2
    // attempts whichever of them was answered.
    const Received e = receive(initiator.get(), readReply(s.transactionID, {4, 3, 2, 1}));
    EXPECT_EQ(e.type, RMAP_INITIATOR_EVENT_REPLY);
    EXPECT_EQ(e.attempts, 2u);
    // The retried read would have been due at 20; its completion took that deadline away.
    EXPECT_EQ(poll(initiator.get(), 1000).type, RMAP_INITIATOR_EVENT_NONE);
}

// Several deadlines: each expires in its own order, whatever the order of the
// starts, a completed one never expires, and no timeout means none.
TEST(InitiatorTime, ExpiriesComeEarliestFirstAndOnlyForOutstanding) {
    auto initiator = makeInitiator();
    Route route;
    const Started late = startRead(initiator.get(), route.request(300), 4);
    const Started never = startRead(initiator.get(), route.request(0), 4);
    const Started early = startRead(initiator.get(), route.request(100), 4);
    const Started answered = startRead(initiator.get(), route.request(50), 4);
    ASSERT_EQ(receive(initiator.get(), readReply(answered.transactionID, {1, 2, 3, 4})).type, RMAP_INITIATOR_EVENT_REPLY);
    // The deadline at 50 went with the answered read, so 100 is now the earliest.
    EXPECT_EQ(nextDeadline(initiator.get()), 100u);

    EXPECT_EQ(poll(initiator.get(), 99).type, RMAP_INITIATOR_EVENT_NONE);
    // Both deadlines, 100 and 300, have passed by 1000, yet a poll reports one event. A caller has
    // to repeat the poll until it returns NONE.
    const RMAP_InitiatorEvent first = poll(initiator.get(), 1000);
    const RMAP_InitiatorEvent second = poll(initiator.get(), 1000);
    EXPECT_EQ(first.type, RMAP_INITIATOR_EVENT_TIMEOUT);
    EXPECT_EQ(first.transactionID, early.transactionID);
    EXPECT_EQ(second.transactionID, late.transactionID);
    // Even the largest clock value does not expire the read started with timeout 0.
    EXPECT_EQ(poll(initiator.get(), ~std::uint64_t{0}).type, RMAP_INITIATOR_EVENT_NONE);
    EXPECT_EQ(counters(initiator.get()).outstanding, 1u);
    EXPECT_EQ(receive(initiator.get(), readReply(never.transactionID, {1, 2, 3, 4})).type, RMAP_INITIATOR_EVENT_REPLY);
}

TEST(InitiatorTime, DeadlinesNearTheEndOfTheClockSaturate) {
    auto initiator = makeInitiator();
    Route route;
    // Six below 2^64, so adding 100 would wrap to 94 and the read would look overdue at once. The
    // deadline is held at the largest value instead, and the read expires there.
    const std::uint64_t now = ~std::uint64_t{0} - 5;
    startRead(initiator.get(), route.request(100), 4, now);
    EXPECT_EQ(poll(initiator.get(), now + 4).type, RMAP_INITIATOR_EVENT_NONE);
    EXPECT_EQ(poll(initiator.get(), ~std::uint64_t{0}).type, RMAP_INITIATOR_EVENT_TIMEOUT);
}

TEST(InitiatorTime, AWriteRetriesOnlyWhenAsked) {
    auto initiator = makeInitiator();
    Route route;
    auto request = route.request(10, 1);
    request.retryAnyKind = 1;
    const Started s = startWrite(initiator.get(), request, {1, 2, 3, 4});
    ASSERT_EQ(s.result, RMAP_INITIATOR_OK);
    const RMAP_InitiatorEvent e = poll(initiator.get(), 10);
    EXPECT_EQ(e.type, RMAP_INITIATOR_EVENT_RESEND);
    // The write is resent from the initiator's kept copy, which is possible because the command
    // fits in the 64 bytes retained by default.
    EXPECT_EQ(eventData(e), s.command);
    EXPECT_EQ(poll(initiator.get(), 20).type, RMAP_INITIATOR_EVENT_TIMEOUT);
}

}  // namespace
}  // namespace rmap::test
