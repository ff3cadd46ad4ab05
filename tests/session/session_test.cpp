// SPDX-License-Identifier: MIT
// The link session with no socket: a client session and a server session
// joined by hand, bytes carried in every split, times given as numbers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "owned_target.hpp"
#include "rmap_node.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
// Times in these tests are nanosecond counts: kMs is one millisecond and kS, a thousand times
// larger, one second. Tests hand them to the session as numbers, so timeouts of a minute are
// reached without waiting.
constexpr std::uint64_t kMs = 1'000'000;
constexpr std::uint64_t kS = 1'000'000'000;

struct SessionDeleter {
    void operator()(RMAP_Session* s) const { RMAP_SessionDestroy(s); }
};
using SessionPtr = std::unique_ptr<RMAP_Session, SessionDeleter>;

// Value initialisation zeroes every field that is not set here, so a test changes only the limits,
// timers or hook it is about. The target is stored as a bare pointer, so the caller keeps
// ownership of it.
RMAP_SessionConfig config(std::int32_t framing, std::int32_t role, RMAP_Target* target = nullptr) {
    RMAP_SessionConfig c{};
    c.framing = framing;
    c.role = role;
    c.target = target;
    return c;
}

// Takes everything waiting and reports all of it as sent at `now`. The copy has to come first,
// because the pointer refers to bytes the session holds and may give up once they are reported
// sent. The report also matters to the session: a write without reply completes only after it.
Bytes takeOutput(RMAP_Session* s, std::uint64_t now) {
    const std::uint8_t* bytes = nullptr;
    const std::size_t n = RMAP_SessionOutput(s, &bytes);
    Bytes out(bytes, bytes + n);
    RMAP_SessionOutputSent(s, n, now);
    return out;
}

// Feeds bytes in pieces of `split` and gathers the events (copied, for after the calls).
struct Seen {
    // The field that matters depends on the kind: outcome, status and data for a completed
    // request, reason and text for a close, value for a time code.
    std::int32_t kind;
    std::int32_t outcome;
    std::int32_t status;
    std::int32_t reason;
    std::uint32_t value;
    Bytes data;
    std::string text;
};

// Cuts the bytes into pieces of at most `split`, so 7 bytes with a split of 3 arrive as 3, 3 and
// 1. The split must be at least 1, since a piece of 0 bytes would never advance `at`.
std::vector<Seen> feed(RMAP_Session* s, const Bytes& bytes, std::size_t split, std::uint64_t now) {
    std::vector<Seen> seen;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t piece = std::min(split, bytes.size() - at);
        std::size_t used = 0;
        // One call reports at most one event and may use fewer bytes than it was offered, so the
        // rest of the piece is offered again until all of it is used.
        while (used < piece) {
            RMAP_SessionEvent e;
            const std::size_t n = RMAP_SessionReceive(s, bytes.data() + at + used, piece - used, now, &e);
            if (e.kind != RMAP_SESSION_EVENT_NONE) {
                seen.push_back({e.kind, e.outcome, e.status, e.reason, e.value, Bytes(e.data, e.data + e.length),
                                e.text});
            }
            // Both conditions are needed. A call may report an event while using no bytes, and
            // then the loop must go on; no bytes and no event means the session has stopped
            // reading, and without this return the loop would never end. The bytes left over are
            // dropped.
            if (n == 0 && e.kind == RMAP_SESSION_EVENT_NONE) return seen;  // it takes no more
            used += n;
        }
        at += piece;
    }
    return seen;
}

// Poll gives one event per call, so it is repeated at the same time until it answers NONE. This is
// how the tests see what time alone causes: resends, timeouts, closes and delayed packets.
std::vector<Seen> pollAll(RMAP_Session* s, std::uint64_t now) {
    std::vector<Seen> seen;
    RMAP_SessionEvent e;
    while (RMAP_SessionPoll(s, now, &e) != RMAP_SESSION_EVENT_NONE) {
        seen.push_back({e.kind, e.outcome, e.status, e.reason, e.value, Bytes(e.data, e.data + e.length), e.text});
    }
    return seen;
}

RMAP_InitiatorRequest request(std::uint32_t address) {
    // Static because the request holds only pointers to the address bytes, which must stay valid
    // after this function returns.
    static const std::uint8_t fe[] = {0xFE};
    RMAP_InitiatorRequest r{};
    r.targetAddress = fe;
    r.targetAddressLength = 1;
    r.replyAddress = fe;
    r.replyAddressLength = 1;
    r.address = address;
    r.incrementAddress = 1;
    r.acknowledge = 1;
    // A test that needs no reply timeout sets this to 0 itself; retries and context stay 0 unless
    // set.
    r.timeout = 100 * kMs;
    return r;
}

// The test parameter is the framing, and both ends are created with the same one.
class SessionPair : public ::testing::TestWithParam<std::int32_t> {
protected:
    void SetUp() override {
        target = rmap::test::makeOwnedTarget(1 << 20);
        ASSERT_TRUE(target);
        auto s = config(GetParam(), RMAP_SESSION_ROLE_SERVER, target.get());
        server.reset(RMAP_SessionCreate(&s, 0));
        auto c = config(GetParam(), RMAP_SESSION_ROLE_CLIENT);
        client.reset(RMAP_SessionCreate(&c, 0));
        ASSERT_TRUE(server && client);
    }
    // Carries the client's output to the server and back, in pieces of split; returns the client's events.
    std::vector<Seen> exchange(std::size_t split, std::uint64_t now = 0) {
        // Feeding the server is enough to run the commands against the target, so the replies
        // already wait in its output when the next step takes it. No poll is needed in between,
        // and `now` stays the same for the whole trip.
        const auto handled = feed(server.get(), takeOutput(client.get(), now), split, now);
        for (const auto& e : handled) EXPECT_EQ(e.kind, RMAP_SESSION_EVENT_HANDLED);
        return feed(client.get(), takeOutput(server.get(), now), split, now);
    }
    // Declared before the sessions on purpose: members are destroyed in reverse order, so the
    // target outlives the server that points to it.
    rmap::test::TargetPtr target;
    SessionPtr server;
    SessionPtr client;
};

TEST_P(SessionPair, WritesAndReadsBackInEverySplit) {
    // The splits run from single bytes, which cut every header and field apart, up to 1 MiB, which
    // is larger than the whole exchange and delivers it in one piece.
    for (std::size_t split : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{13},
                              std::size_t{4096}, std::size_t{1} << 20}) {
        SCOPED_TRACE(split);
        Bytes data(300);
        // The cast keeps the value modulo 256: with split 7, byte 36 is 36 * 7 + 7 = 259, stored
        // as 3. Adding the split shifts the pattern, so the small splits each write different
        // bytes.
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + split);
        auto r = request(0x100);
        r.context = 11;
        ASSERT_EQ(RMAP_SessionStartWrite(client.get(), &r, data.data(), 300, 0, nullptr), RMAP_INITIATOR_OK);
        auto events = exchange(split);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].kind, RMAP_SESSION_EVENT_COMPLETED);
        EXPECT_EQ(events[0].outcome, RMAP_INITIATOR_EVENT_REPLY);
        EXPECT_EQ(events[0].status, 0);
        r.context = 12;
        ASSERT_EQ(RMAP_SessionStartRead(client.get(), &r, 300, 0, nullptr), RMAP_INITIATOR_OK);
        events = exchange(split);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].outcome, RMAP_INITIATOR_EVENT_REPLY);
        EXPECT_EQ(events[0].data, data);
    }
}

// With acknowledge off no reply will ever arrive, so the only thing that can finish the request is
// the report, made inside takeOutput, that its bytes have left. The completion then appears at the
// next poll, with outcome NONE because there was no reply.
TEST_P(SessionPair, AWriteWithoutReplyCompletesOnceSent) {
    auto r = request(0);
    r.acknowledge = 0;
    r.context = 5;
    const std::uint8_t byte = 1;
    ASSERT_EQ(RMAP_SessionStartWrite(client.get(), &r, &byte, 1, 0, nullptr), RMAP_INITIATOR_OK);
    EXPECT_TRUE(pollAll(client.get(), 0).empty());  // not yet sent
    takeOutput(client.get(), 0);
    const auto done = pollAll(client.get(), 0);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].kind, RMAP_SESSION_EVENT_COMPLETED);
    EXPECT_EQ(done[0].outcome, RMAP_INITIATOR_EVENT_NONE);
}

// The initiator's retry rule is the only one: a read is resent, a write only when the request allows it.
TEST_P(SessionPair, RetriesFollowTheInitiatorsRule) {
    auto r = request(0);
    // Two retries mean three sendings in all. With a timeout of 100 ms they leave at 0, 100 and
    // 200 ms, and the request fails at 300 ms, when the last one has gone unanswered as well.
    r.retries = 2;
    ASSERT_EQ(RMAP_SessionStartRead(client.get(), &r, 4, 0, nullptr), RMAP_INITIATOR_OK);
    const Bytes first = takeOutput(client.get(), 0);
    std::uint64_t deadline = 0;
    ASSERT_EQ(RMAP_SessionNextDeadline(client.get(), &deadline), 1);
    EXPECT_EQ(deadline, 100 * kMs);
    for (const std::uint64_t at : {100 * kMs, 200 * kMs}) {
        const auto resent = pollAll(client.get(), at);
        ASSERT_EQ(resent.size(), 1u);
        EXPECT_EQ(resent[0].kind, RMAP_SESSION_EVENT_RESENT);
        // The output is taken on each round, so what is compared is this resend alone. Equal bytes
        // mean that the transaction identifier is unchanged too.
        EXPECT_EQ(takeOutput(client.get(), at), first);  // the same command again
    }
    const auto timedOut = pollAll(client.get(), 300 * kMs);
    ASSERT_EQ(timedOut.size(), 1u);
    EXPECT_EQ(timedOut[0].outcome, RMAP_INITIATOR_EVENT_TIMEOUT);
    const std::uint8_t byte = 0;
    // The request still carries retries = 2, which is what makes the write refusable: repeating a
    // write may not be harmless, so the caller has to ask for it with retryAnyKind.
    EXPECT_EQ(RMAP_SessionStartWrite(client.get(), &r, &byte, 1, 0, nullptr), RMAP_INITIATOR_ERROR_RETRY_KIND);
    r.retryAnyKind = 1;
    EXPECT_EQ(RMAP_SessionStartWrite(client.get(), &r, &byte, 1, 0, nullptr), RMAP_INITIATOR_OK);
}

TEST_P(SessionPair, TimeCodesReachTheOtherEnd) {
    if (GetParam() == RMAP_FRAMING_GRESB) {
        EXPECT_EQ(RMAP_SessionSendTimeCode(client.get(), 9), 0);  // GRESB's payload is unpublished
        return;
    }
    // 0x49 is 73, more than six bits can hold, so the check on the value also shows that the upper
    // bits of the byte are carried.
    ASSERT_EQ(RMAP_SessionSendTimeCode(client.get(), 0x49), 1);
    const auto events = feed(server.get(), takeOutput(client.get(), 0), 3, 0);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, RMAP_SESSION_EVENT_TIME_CODE);
    EXPECT_EQ(events[0].value, 0x49u);
}

// Runs each SessionPair test twice, once for each framing.
INSTANTIATE_TEST_SUITE_P(Framings, SessionPair, ::testing::Values(RMAP_FRAMING_SSDTP2, RMAP_FRAMING_GRESB));

// SSDTP2 packets longer than maxFrame leave in continuation frames none longer than it.
TEST(Session, SplitsLongPacketsIntoFramesOfMaxFrame) {
    auto c = config(RMAP_FRAMING_SSDTP2, RMAP_SESSION_ROLE_RAW_HOST);
    c.maxFrame = 4096;
    SessionPtr host(RMAP_SessionCreate(&c, 0));
    // 65553 bytes fill 16 frames of 4096 and leave 17 bytes for one more, hence the 17 frames
    // expected below.
    Bytes packet(65536 + 17);
    for (std::size_t i = 0; i < packet.size(); ++i) packet[i] = static_cast<std::uint8_t>(i);
    ASSERT_EQ(RMAP_SessionSendPacket(host.get(), packet.data(), static_cast<std::uint32_t>(packet.size()), RMAP_END_EEP), 1);
    const Bytes out = takeOutput(host.get(), 0);
    std::size_t frames = 0;
    // Walks the output frame by frame. Each frame starts with a 12-byte header whose bytes 2 to 11
    // hold the length, most significant byte first, so the next header lies 12 + length bytes
    // further on.
    for (std::size_t at = 0; at < out.size(); ++frames) {
        std::uint64_t length = 0;
        for (int i = 2; i < 12; ++i) length = length << 8 | out[at + i];
        EXPECT_LE(length, 4096u);
        at += 12 + length;
    }
    EXPECT_EQ(frames, 17u);
    auto b = config(RMAP_FRAMING_SSDTP2, RMAP_SESSION_ROLE_RAW_BRIDGE);
    SessionPtr bridge(RMAP_SessionCreate(&b, 0));
    // The pieces of 1000 bytes do not line up with the frames, and the receiver must still join
    // all 17 into a single packet event.
    const auto events = feed(bridge.get(), out, 1000, 0);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, RMAP_SESSION_EVENT_PACKET);
    EXPECT_EQ(events[0].data, packet);
}

// The server under test closes after 60 s idle or 5 s of stalled input, expects at least 1000
// bytes per second within a frame, and limits waiting output to 1024 bytes. Everything starts at
// time 0, so deadlines can be read as absolute times.
class ServerTimers : public ::testing::Test {
protected:
    void SetUp() override {
        target = rmap::test::makeOwnedTarget(4096);
        auto c = config(RMAP_FRAMING_SSDTP2, RMAP_SESSION_ROLE_SERVER, target.get());
        c.idleTimeout = 60 * kS;
        c.stallTimeout = 5 * kS;
        c.minimumRate = 1000;
        c.outputLimit = 1024;
        server.reset(RMAP_SessionCreate(&c, 0));
    }
    // Gives the reason of the last event at this time, or 0 when there is none, so 0 stands for a
    // session that is still open. The poll consumes the events, so a close is reported to the
    // first caller only.
    std::int32_t closedAt(std::uint64_t now) {
        const auto events = pollAll(server.get(), now);
        return events.empty() ? 0 : events.back().reason;
    }
    rmap::test::TargetPtr target;
    SessionPtr server;
};

TEST_F(ServerTimers, IdleBetweenFramesCloses) {
    std::uint64_t deadline = 0;
    ASSERT_EQ(RMAP_SessionNextDeadline(server.get(), &deadline), 1);
    EXPECT_EQ(deadline, 60 * kS);
    // The limit is inclusive: one nanosecond before 60 s the session is open, at exactly 60 s it
    // closes.
    EXPECT_EQ(closedAt(60 * kS - 1), 0);
    EXPECT_EQ(closedAt(60 * kS), RMAP_SESSION_CLOSE_IDLE);
    EXPECT_EQ(RMAP_SessionWantsInput(server.get()), 0);
}

// A frame that trickles in below the minimum rate is closed at the stall time
// however often a byte comes; one that keeps up the rate is not.
TEST_F(ServerTimers, TheStallTimerCountsProgressNotBytes) {
    const Bytes header = {0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x00};  // a frame of 4096 bytes
    feed(server.get(), header, 12, 0);
    const std::uint8_t byte = 0xFE;
    std::uint64_t now = 0;
    std::int32_t reason = 0;
    // One byte every 500 ms is 2 bytes per second against a minimum of 1000, so the bytes must not
    // restart the stall timer.
    for (; now < 30 * kS && reason == 0; now += 500 * kMs) {
        RMAP_SessionEvent e;
        RMAP_SessionReceive(server.get(), &byte, 1, now, &e);
        reason = closedAt(now);
    }
    EXPECT_EQ(reason, RMAP_SESSION_CLOSE_STALL);
    // The loop adds its step once more after the close is seen, so a close at 5 s leaves `now` at
    // 5.5 s. The bound of 6 s allows for that.
    EXPECT_LE(now, 6 * kS);

    auto c = config(RMAP_FRAMING_SSDTP2, RMAP_SESSION_ROLE_SERVER, target.get());
    c.stallTimeout = 5 * kS;
    c.minimumRate = 1000;
    SessionPtr steady(RMAP_SessionCreate(&c, 0));
    feed(steady.get(), header, 12, 0);
    const Bytes chunk(1000, 0xAA);
    // Chunks at 0, 1, 2 and 3 s bring 4000 of the 4096 bytes at exactly the minimum rate. The
    // frame stays unfinished, so any event here would be an unwanted close.
    for (now = 0; now < 4 * kS; now += kS) {
        feed(steady.get(), chunk, 1000, now);
        EXPECT_TRUE(pollAll(steady.get(), now).empty());
    }
}

// Replies that cannot leave stop the reading; if they never move, the session closes.
TEST_F(ServerTimers, WaitingRepliesStopTheReadingThenClose) {
    auto r = request(0);
    r.timeout = 0;
    auto c = config(RMAP_FRAMING_SSDTP2, RMAP_SESSION_ROLE_CLIENT);
    SessionPtr client(RMAP_SessionCreate(&c, 0));
    // Each reply carries 256 data bytes plus its header, so four of them already pass the output
    // limit of 1024, far short of the 20 commands sent.
    for (int i = 0; i < 20; ++i) ASSERT_EQ(RMAP_SessionStartRead(client.get(), &r, 256, 0, nullptr), RMAP_INITIATOR_OK);
    const Bytes commands = takeOutput(client.get(), 0);
    const auto handled = feed(server.get(), commands, commands.size(), 0);
    EXPECT_LT(handled.size(), 20u);  // it stopped taking commands once replies piled up
    EXPECT_EQ(RMAP_SessionWantsInput(server.get()), 0);
    // Nothing has taken the server's output since time 0, so the idle limit of 60 s applies even
    // though commands are still waiting to be read.
    EXPECT_EQ(closedAt(59 * kS), 0);
    EXPECT_EQ(closedAt(60 * kS), RMAP_SESSION_CLOSE_IDLE);
}

// The other framing's first bytes: closed with a hint, nothing reaches the target.
TEST(Session, TheOtherFramingIsNamedAndNeverHandled) {
    auto target = rmap::test::makeOwnedTarget(4096);
    for (const std::int32_t framing : {RMAP_FRAMING_SSDTP2, RMAP_FRAMING_GRESB}) {
        const std::int32_t other = framing == RMAP_FRAMING_SSDTP2 ? RMAP_FRAMING_GRESB : RMAP_FRAMING_SSDTP2;
        auto wrongConfig = config(other, RMAP_SESSION_ROLE_CLIENT);
        SessionPtr wrong(RMAP_SessionCreate(&wrongConfig, 0));
        auto r = request(0);
        const std::uint8_t data[4] = {1, 2, 3, 4};
        ASSERT_EQ(RMAP_SessionStartWrite(wrong.get(), &r, data, 4, 0, nullptr), RMAP_INITIATOR_OK);
        auto s = config(framing, RMAP_SESSION_ROLE_SERVER, target.get());
        SessionPtr server(RMAP_SessionCreate(&s, 0));
        for (std::size_t split : {std::size_t{1}, std::size_t{100}}) {
            SessionPtr fresh(RMAP_SessionCreate(&s, 0));
            const std::uint8_t* out = nullptr;
            // The output is read but never reported as sent, so the same bytes are there again for
            // the next split.
            const std::size_t n = RMAP_SessionOutput(wrong.get(), &out);
            const auto events = feed(fresh.get(), Bytes(out, out + n), split, 0);
            // The close is the only event: the session then takes no more bytes, and feed returns.
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].reason, RMAP_SESSION_CLOSE_WRONG_FRAMING);
            EXPECT_NE(events[0].text.find(std::string("this looks like ") +
                                          (other == RMAP_FRAMING_SSDTP2 ? "SSDTP2" : "GRESB")),
                      std::string::npos);
        }
        EXPECT_EQ(RMAP_TargetCount(target.get(), 0), 0u);
    }
}

struct Hook {
    std::int32_t verdict = RMAP_SESSION_HOOK_PASS;
    std::uint32_t copies = 0;
    std::uint64_t delay = 0;
    std::int32_t direction = RMAP_DIRECTION_RECEIVED;
    int calls = 0;
    static void call(void* context, const RMAP_SessionHookPacket* packet, RMAP_SessionHookDecision* decision) {
        auto& self = *static_cast<Hook*>(context);
        // Counted before the direction is checked, so the count covers packets both ways,
        // including those the hook leaves alone.
        self.calls++;
        // Returning here leaves the decision as the session prepared it, which lets packets of the
        // other direction through.
        if (packet->direction != self.direction) return;
        decision->verdict = self.verdict;
        decision->copies = self.copies;
        decision->delay = self.delay;
        if (self.verdict == RMAP_SESSION_HOOK_REPLACE) {
            // A replacement is written into the buffer the session provides, and its length and
            // end marker must be set as well. The packet must not be empty, because its last byte
            // is changed next.
            std::memcpy(packet->out, packet->bytes, packet->length);
            // Only the last byte changes, so the header is still valid. The target can therefore
            // answer, and the client sees a data CRC status instead of silence.
            packet->out[packet->length - 1] ^= 0xFF;  // the data CRC broken
            decision->outLength = packet->length;
            decision->outEndMarker = RMAP_END_EOP;
        }
    }
};

// The hook drops, replaces, repeats and delays packets both ways.
TEST(Session, TheHookDropsReplacesRepeatsAndDelays) {
    struct Case {
        const char* name;
        Hook hook;
        std::size_t replies;      // reaching the client before any poll
        std::size_t afterDelay;   // after the delay
        std::int32_t status;      // of the first completion
    };
    // A status of -1 is never compared, since those cases deliver no event. In the repeat case
    // `copies` counts the extras: 2 copies and the packet itself make 3 events.
    const Case cases[] = {
        {"pass", {}, 1, 0, 0},
        {"drop command", {RMAP_SESSION_HOOK_DROP, 0, 0, RMAP_DIRECTION_RECEIVED, 0}, 0, 0, -1},
        {"drop reply", {RMAP_SESSION_HOOK_DROP, 0, 0, RMAP_DIRECTION_SENT, 0}, 0, 0, -1},
        {"corrupt command", {RMAP_SESSION_HOOK_REPLACE, 0, 0, RMAP_DIRECTION_RECEIVED, 0}, 1, 0, RMAP_STATUS_INVALID_DATA_CRC},
        {"repeat reply", {RMAP_SESSION_HOOK_PASS, 2, 0, RMAP_DIRECTION_SENT, 0}, 3, 0, 0},  // 1 completes, 2 ignored
        {"delay command", {RMAP_SESSION_HOOK_PASS, 0, 50 * kMs, RMAP_DIRECTION_RECEIVED, 0}, 0, 1, 0},
        {"delay reply", {RMAP_SESSION_HOOK_PASS, 0, 50 * kMs, RMAP_DIRECTION_SENT, 0}, 0, 1, 0},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        auto target = rmap::test::makeOwnedTarget(4096);
        // A copy, because the callback changes the call count and the table is const. It is
        // declared before the server so that it outlives the session holding its address.
        Hook hook = test.hook;
        auto s = config(RMAP_FRAMING_SSDTP2, RMAP_SESSION_ROLE_SERVER, target.get());
        s.hook = &Hook::call;
        s.hookContext = &hook;
        SessionPtr server(RMAP_SessionCreate(&s, 0));
        auto c = config(RMAP_FRAMING_SSDTP2, RMAP_SESSION_ROLE_CLIENT);
        SessionPtr client(RMAP_SessionCreate(&c, 0));
        auto r = request(0);
        r.timeout = 0;
        const std::uint8_t data[4] = {1, 2, 3, 4};
        ASSERT_EQ(RMAP_SessionStartWrite(client.get(), &r, data, 4, 0, nullptr), RMAP_INITIATOR_OK);
        feed(server.get(), takeOutput(client.get(), 0), 64, 0);
        auto events = feed(client.get(), takeOutput(server.get(), 0), 64, 0);
        EXPECT_EQ(events.size(), test.replies);
        if (!events.empty()) {
            EXPECT_EQ(events[0].status, test.status);
        }
        std::uint64_t deadline = 0;
        if (test.afterDelay > 0) {
            // A held packet shows up as the server's next deadline, 50 ms after time 0. Polling at
            // that time lets it go: a delayed command is handled then and its reply queued, a
            // delayed reply is simply queued.
            ASSERT_EQ(RMAP_SessionNextDeadline(server.get(), &deadline), 1);
            EXPECT_EQ(deadline, 50 * kMs);
            pollAll(server.get(), 50 * kMs);
            events = feed(client.get(), takeOutput(server.get(), 50 * kMs), 64, 50 * kMs);
            EXPECT_EQ(events.size(), test.afterDelay);
        }
        EXPECT_GT(hook.calls, 0);
    }
}

TEST(Session, RefusesABadConfigurationAndNulls) {
    auto c = config(3, RMAP_SESSION_ROLE_CLIENT);
    EXPECT_EQ(RMAP_SessionCreate(&c, 0), nullptr);
    c = config(RMAP_FRAMING_GRESB, RMAP_SESSION_ROLE_SERVER);  // no target
    EXPECT_EQ(RMAP_SessionCreate(&c, 0), nullptr);
    EXPECT_EQ(RMAP_SessionCreate(nullptr, 0), nullptr);
    RMAP_SessionEvent e;
    // The event is filled in even when the session is null, so a caller can read its kind after
    // any call.
    EXPECT_EQ(RMAP_SessionReceive(nullptr, nullptr, 5, 0, &e), 0u);
    EXPECT_EQ(e.kind, RMAP_SESSION_EVENT_NONE);
    EXPECT_EQ(RMAP_SessionPoll(nullptr, 0, &e), RMAP_SESSION_EVENT_NONE);
    EXPECT_EQ(RMAP_SessionStartRead(nullptr, nullptr, 1, 0, nullptr), RMAP_INITIATOR_ERROR_ARGUMENT);
    c = config(RMAP_FRAMING_SSDTP2, RMAP_SESSION_ROLE_RAW_HOST);
    SessionPtr raw(RMAP_SessionCreate(&c, 0));
    auto r = request(0);
    EXPECT_EQ(RMAP_SessionStartRead(raw.get(), &r, 1, 0, nullptr), RMAP_INITIATOR_ERROR_ARGUMENT);  // no initiator
    EXPECT_EQ(RMAP_SessionSendPacket(raw.get(), nullptr, 3, RMAP_END_EOP), 0);
    EXPECT_EQ(RMAP_SessionSendPacket(raw.get(), nullptr, 0, 9), 0);
    RMAP_SessionDestroy(nullptr);
}

// ---- GRESB pairing ----------------------------------------------------------

struct PairingDeleter {
    void operator()(RMAP_Pairing* p) const { RMAP_PairingDestroy(p); }
};

struct Decided {
    std::int32_t kind;
    std::uint64_t packet;
    std::uint64_t reply;
};

// Collects the decisions in the order they were made, until none is due at `now`. Each is handed
// out once, so a second call at the same time returns only what is new.
std::vector<Decided> decide(RMAP_Pairing* p, std::uint64_t now) {
    std::vector<Decided> out;
    RMAP_PairingDecision d;
    while (RMAP_PairingNext(p, now, &d) != RMAP_PAIRING_NONE) out.push_back({d.kind, d.packetConnection, d.replyConnection});
    return out;
}

// The hostile sequences: every reply connection goes to the client that opened it, or to nobody.
TEST(Pairing, PairsOnlyWhatItCanProve) {
    std::unique_ptr<RMAP_Pairing, PairingDeleter> p(RMAP_PairingCreate(nullptr));
    // A stale reply connection from the next client's port + 1, long before it: never that client's.
    RMAP_PairingAddReplyConnection(p.get(), 100, "10.0.0.1", 5001, 0);
    // Opened and closed on its own: forgotten.
    RMAP_PairingAddReplyConnection(p.get(), 101, "10.0.0.1", 6001, 0);
    RMAP_PairingRemove(p.get(), 101);
    EXPECT_EQ(RMAP_PairingWaiting(p.get()), 1u);
    // A client whose reply connection comes from the port after its packet connection's: proven at once.
    RMAP_PairingAddPacketConnection(p.get(), 1, "10.0.0.1", 7000, 5 * kS);
    RMAP_PairingAddReplyConnection(p.get(), 2, "10.0.0.1", 7001, 5 * kS);
    // 7001 is the port after 7000 and both connections arrived together, so no grace time is
    // needed. Reply connection 100 comes from the same address but stays unpaired.
    auto d = decide(p.get(), 5 * kS);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].kind, RMAP_PAIRING_PAIRED);
    EXPECT_EQ(d[0].packet, 1u);
    EXPECT_EQ(d[0].reply, 2u);
    // A packet connection from 5000 six seconds after the stale one on 5001: the port proves nothing so late.
    RMAP_PairingAddPacketConnection(p.get(), 3, "10.0.0.1", 5000, 6 * kS);
    EXPECT_TRUE(decide(p.get(), 9 * kS).empty());
    // Connection 100 was added at time 0 and expires at 10 s. Packet connection 3 has the matching
    // port 5000, yet it is not given connection 100 at 9 s or later.
    d = decide(p.get(), 10 * kS);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].kind, RMAP_PAIRING_EXPIRED);
    EXPECT_EQ(d[0].reply, 100u);
    EXPECT_TRUE(decide(p.get(), 12 * kS).empty());
    // A packet connection that is still waiting has a reason to show; one that is paired gives an
    // empty text.
    EXPECT_NE(std::string(RMAP_PairingWhyUnpaired(p.get(), 3)), "");
    EXPECT_EQ(std::string(RMAP_PairingWhyUnpaired(p.get(), 1)), "");
}

TEST(Pairing, CrossedConnectionsWaitAndALonePairJoinsAfterTheGrace) {
    std::unique_ptr<RMAP_Pairing, PairingDeleter> p(RMAP_PairingCreate(nullptr));
    // Two clients from one address whose reply connections come from unrelated ports: nothing is proven.
    RMAP_PairingAddPacketConnection(p.get(), 1, "10.0.0.2", 4000, 0);
    RMAP_PairingAddPacketConnection(p.get(), 2, "10.0.0.2", 4100, 10 * kMs);
    RMAP_PairingAddReplyConnection(p.get(), 3, "10.0.0.2", 4400, 20 * kMs);
    RMAP_PairingAddReplyConnection(p.get(), 4, "10.0.0.2", 4300, 30 * kMs);
    // Neither 4400 nor 4300 follows 4000 or 4100, and with two candidates on each side waiting
    // longer cannot settle which belong together.
    EXPECT_TRUE(decide(p.get(), 5 * kS).empty());
    EXPECT_NE(std::string(RMAP_PairingWhyUnpaired(p.get(), 1)).find("2 reply connections"), std::string::npos);
    // One client alone from another address: its reply connection joins it after the grace time.
    RMAP_PairingAddPacketConnection(p.get(), 5, "10.0.0.3", 4000, 5 * kS);
    RMAP_PairingAddReplyConnection(p.get(), 6, "10.0.0.3", 9999, 5 * kS + 50 * kMs);
    EXPECT_TRUE(decide(p.get(), 5 * kS + 100 * kMs).empty());
    std::uint64_t deadline = 0;  // the crossed ones are not due again: nothing about them changed
    ASSERT_EQ(RMAP_PairingNextDeadline(p.get(), &deadline), 1);
    // The pair is due 250 ms after its packet connection and 200 ms after its reply connection, so
    // at 100 ms, just above, it was still too early.
    EXPECT_EQ(deadline, 5 * kS + 250 * kMs);
    auto d = decide(p.get(), deadline);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].packet, 5u);
    EXPECT_EQ(d[0].reply, 6u);
    // The crossed ones expire, and are never handed to anyone.
    d = decide(p.get(), 11 * kS);
    // Reply connections 3 and 4 were added at 20 and 30 ms, so by 11 s both have waited more than
    // 10 s. Connection 6 is already paired and does not appear.
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].kind, RMAP_PAIRING_EXPIRED);
    EXPECT_EQ(d[1].kind, RMAP_PAIRING_EXPIRED);
}

TEST(Pairing, WaitingReplyConnectionsAreBoundedApartFromPacketConnections) {
    RMAP_PairingConfig c{};
    c.maxWaiting = 4;
    std::unique_ptr<RMAP_Pairing, PairingDeleter> p(RMAP_PairingCreate(&c));
    // No packet connection exists for this address, so all five have to wait, and the fifth
    // exceeds the limit of 4.
    for (std::uint64_t id = 1; id <= 5; ++id) {
        RMAP_PairingAddReplyConnection(p.get(), id, "10.0.0.9", static_cast<std::uint16_t>(3000 + id), 0);
    }
    auto d = decide(p.get(), 0);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].kind, RMAP_PAIRING_REFUSED);
    EXPECT_EQ(d[0].reply, 1u);  // the oldest makes room
    // A client's reply connection arriving just before its packet connection still finds its pair.
    RMAP_PairingAddReplyConnection(p.get(), 21, "10.0.0.7", 2501, 0);
    RMAP_PairingAddPacketConnection(p.get(), 20, "10.0.0.7", 2500, 0);
    d = decide(p.get(), 0);
    // Connection 21 is the fifth waiting again, so an older one is refused the moment it arrives.
    // Its packet connection comes afterwards, which is why the refusal precedes the pairing.
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].kind, RMAP_PAIRING_REFUSED);
    EXPECT_EQ(d[1].kind, RMAP_PAIRING_PAIRED);
    EXPECT_EQ(d[1].reply, 21u);
    // A packet connection still pairs with its own reply connection, the limit full or not.
    RMAP_PairingAddPacketConnection(p.get(), 10, "10.0.0.8", 2000, 0);
    RMAP_PairingAddReplyConnection(p.get(), 11, "10.0.0.8", 2001, 0);
    d = decide(p.get(), 0);
    // The refusal and the pairing above left three waiting, so connection 11 pushes nobody out and
    // the pairing is the only decision.
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].kind, RMAP_PAIRING_PAIRED);
}

}  // namespace
