// SPDX-License-Identifier: MIT
// The bulk engine against the node library's target, with no socket: areas
// read, written and verified in chunks through an initiator, replies held back,
// reordered, dropped, duplicated, refused and cut short. Each transfer must
// move exactly the area's bytes in address order, or stop at the first
// failure in that order naming where and why, with the bytes done before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "bulk_rig.hpp"

namespace rmap::test {
namespace {

// Whole transfers run through BulkRig, which joins the engine to an initiator and a target whose
// memory the tests compare with the bytes moved. Other tests step the engine by hand, with
// replyEvent standing in for the initiator or submissions collecting the offered commands, to
// reach cases the rig's initiator would filter out. In both styles a chunk is known by the context
// of its request, and results are judged in address order whatever order replies come in. Test
// data comes from a formula that shifts with each 256-byte block, so a chunk stored in a wrong
// place shows up.
Bytes pattern(std::size_t length, std::uint8_t seed) {
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 31 + (i >> 7));
    return bytes;
}

// Every command in address order, each starting where the one before ended.
void expectAddressOrder(const std::vector<RMAP_InitiatorRequest>& submitted, std::uint32_t start,
                        std::uint32_t chunk) {
    for (std::size_t i = 0; i < submitted.size(); ++i) {
        // Holds only where every chunk but the last is full, so it does not suit areas that cross
        // the 32-bit address wrap, where a chunk is cut early.
        EXPECT_EQ(submitted[i].address, start + i * chunk) << "command " << i;
        EXPECT_EQ(submitted[i].context, i);
    }
}

// One area to read and how it is divided: window limits how many chunks may be outstanding at
// once.
struct Shape {
    std::uint32_t address;
    std::uint64_t length;
    std::uint32_t chunk;
    std::uint32_t window;
};

TEST(Bulk, ReadsEveryShapeInOrderWithinTheWindow) {
    // The shapes include a window of one, an area smaller than its chunk, an area of exactly one
    // chunk, the rig's whole 65536-byte region, an empty area, and 4715 chunks against a window of
    // 1000.
    const Shape shapes[] = {
        {0, 40000, 4096, 16}, {3, 9999, 1000, 1}, {100, 5, 4096, 8},   {0, 4096, 4096, 4},
        {0, 65536, 512, 64},  {17, 0, 64, 4},     {0, 33000, 7, 1000},
    };
    for (const Shape& s : shapes) {
        SCOPED_TRACE(testing::Message() << "length " << s.length << ", chunk " << s.chunk << ", window " << s.window);
        // The two low bits of turn are independent switches, so the four turns cover both reply
        // orders with and without a caller's buffer.
        for (const int turn : {0, 1, 2, 3}) {
            const bool reversed = (turn & 1) != 0;
            const bool inPlace = (turn & 2) != 0;  // into the caller's room, with a guard byte on each side
            SCOPED_TRACE(testing::Message() << (reversed ? "newest first" : "in order") << (inPlace ? ", in place" : ""));
            // A fresh rig each turn, because output, submitted and mostOutstanding accumulate over
            // runs; a second read on the same rig would fail its offset check.
            BulkRig rig;
            rig.lastInFirstOut = reversed;
            RMAP_BulkConfig config = BulkRig::config(RMAP_BULK_READ, s.address, s.length, s.chunk, s.window);
            Bytes room(s.length + 2, 0xA5);
            if (inPlace) config.into = room.data() + 1;
            const RMAP_BulkResult r = rig.run(config);
            EXPECT_EQ(r.error, RMAP_BULK_OK);
            EXPECT_EQ(r.done, s.length);
            // Division rounded up: 33000 bytes in chunks of 7 give 33006 / 7 = 4715, and an empty
            // area gives 63 / 64 = 0.
            EXPECT_EQ(r.chunks, (s.length + s.chunk - 1) / s.chunk);
            const Bytes area(rig.memory() + s.address, rig.memory() + s.address + s.length);
            EXPECT_EQ(rig.output, area);
            if (inPlace) {
                EXPECT_EQ(Bytes(room.begin() + 1, room.end() - 1), area);
                EXPECT_EQ(room.front(), 0xA5);
                EXPECT_EQ(room.back(), 0xA5);
                EXPECT_TRUE(rig.outputInPlace) << "each chunk's bytes are handed out where they lie in the room";
            }
            EXPECT_LE(rig.mostOutstanding, s.window);
            // With enough chunks to fill it, the window must be reached exactly, which catches an
            // engine that sends too few at a time. Ten chunks cannot fill a window of 16, so there
            // only the upper limit applies.
            if (r.chunks >= s.window) {
                EXPECT_EQ(rig.mostOutstanding, s.window);
            }
            expectAddressOrder(rig.submitted, s.address, s.chunk);
        }
    }
}

TEST(Bulk, WritesThenVerifiesAndNamesTheFirstDifferentByte) {
    BulkRig rig;
    // 20000 bytes in chunks of 1024 make 20 chunks, the last one 544 bytes long, so the short tail
    // is written and verified too.
    const Bytes image = pattern(20000, 5);
    rig.lastInFirstOut = true;
    RMAP_BulkResult r = rig.run(BulkRig::config(RMAP_BULK_WRITE, 0x100, image.size(), 1024, 8), image);
    EXPECT_EQ(r.error, RMAP_BULK_OK);
    EXPECT_EQ(r.done, image.size());
    EXPECT_EQ(Bytes(rig.memory() + 0x100, rig.memory() + 0x100 + image.size()), image);
    EXPECT_EQ(rig.memory()[0xFF], static_cast<std::uint8_t>(0xFF * 13));  // nothing before the area
    // The byte just past the area must still hold the rig's fill, i * 13 + (i >> 8) cut to eight
    // bits. The byte before it needs no shift term, as 0xFF >> 8 is 0.
    EXPECT_EQ(rig.memory()[0x100 + image.size()], static_cast<std::uint8_t>((0x100 + image.size()) * 13 + ((0x100 + image.size()) >> 8)));
    for (const auto& request : rig.submitted) EXPECT_EQ(request.retries, 0u);  // writes are not resent

    r = rig.run(BulkRig::config(RMAP_BULK_VERIFY, 0x100, image.size(), 1024, 8), image);
    EXPECT_EQ(r.error, RMAP_BULK_OK);
    EXPECT_EQ(r.done, image.size());

    // Two differences; whichever is answered first, the earlier one is named with its own bytes.
    rig.memory()[0x100 + 15000] ^= 0x40;
    // Offset 15000 lies in chunk 14 and 17000 in chunk 16, close enough to share a window of 8, so
    // newest-first replies can show the later difference first. The two masks differ, so found
    // also tells which difference was reported.
    rig.memory()[0x100 + 17000] ^= 0x41;
    for (bool reversed : {true, false}) {
        rig.lastInFirstOut = reversed;
        r = rig.run(BulkRig::config(RMAP_BULK_VERIFY, 0x100, image.size(), 1024, 8), image);
        EXPECT_EQ(r.error, RMAP_BULK_ERROR_MISMATCH);
        EXPECT_EQ(r.failedAddress, 0x100u + 15000);
        // A mismatch counts bytes up to the differing one, not up to the start of its chunk at
        // 14336.
        EXPECT_EQ(r.done, 15000u);
        EXPECT_EQ(r.expected, image[15000]);
        EXPECT_EQ(r.found, image[15000] ^ 0x40);
        EXPECT_EQ(r.outstanding, 0u);
    }
}

// One way for a reply to go wrong, with the error and status the result must then carry. A status
// of -1 stands for no reply at all.
struct Failure {
    const char* name;
    std::int32_t operation;
    Fate fate;
    std::int32_t error;
    std::int32_t status;
};

// One chunk's reply goes wrong; the transfer stops there, names it, and keeps the chunks before.
TEST(Bulk, StopsAtTheFailingChunkWithTheBytesBeforeItDone) {
    const Failure failures[] = {
        {"read refused", RMAP_BULK_READ, Fate::ErrorStatus, RMAP_BULK_ERROR_STATUS, 10},
        {"write refused", RMAP_BULK_WRITE, Fate::ErrorStatus, RMAP_BULK_ERROR_STATUS, 10},
        // The initiator itself finds a reply of status 0 with fewer bytes than asked invalid.
        {"read cut short", RMAP_BULK_READ, Fate::Short, RMAP_BULK_ERROR_INVALID_REPLY, 0},
        {"verify cut short", RMAP_BULK_VERIFY, Fate::Short, RMAP_BULK_ERROR_INVALID_REPLY, 0},
        {"read unanswered", RMAP_BULK_READ, Fate::Dropped, RMAP_BULK_ERROR_TIMEOUT, -1},
        {"write unanswered", RMAP_BULK_WRITE, Fate::Dropped, RMAP_BULK_ERROR_TIMEOUT, -1},
    };
    constexpr std::uint32_t kChunk = 1000, kFailing = 6;
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        BulkRig rig;
        // The image is a copy of the target's own memory, so the same input suits a write and a
        // verify, and a verify has no mismatch of its own to report.
        const Bytes image(rig.memory() + 64, rig.memory() + 64 + 20000);
        // The chunk at offset 6000 meets the bad fate and its neighbours are delivered. No retries
        // are configured, so a dropped reply ends in a timeout after one attempt.
        rig.fate = [&f](std::uint64_t offset, std::uint32_t) {
            return offset == kFailing * kChunk ? f.fate : Fate::Delivered;
        };
        // Newest first lets chunks after the failing one be answered before it, and they must
        // still not count as done.
        rig.lastInFirstOut = true;
        const RMAP_BulkResult r = rig.run(BulkRig::config(f.operation, 64, image.size(), kChunk, 4), image);
        EXPECT_EQ(r.error, f.error) << RMAP_BulkErrorName(r.error);
        EXPECT_EQ(r.status, f.status);
        // The address is the area's start plus the offset, 64 + 6000 = 6064, while done counts
        // from the start of the area and is 6000.
        EXPECT_EQ(r.failedAddress, 64u + kFailing * kChunk);
        EXPECT_EQ(r.failedLength, kChunk);
        EXPECT_EQ(r.done, kFailing * kChunk);
        // The failure is reported only once the other commands in flight have been settled.
        EXPECT_EQ(r.outstanding, 0u);
        // Nothing started past the window beyond the failure.
        EXPECT_LE(rig.submitted.size(), kFailing + 4);
        if (f.operation == RMAP_BULK_READ) {
            // Bytes of later chunks that did arrive are held back, so the output ends where the
            // failing chunk begins.
            EXPECT_EQ(rig.output, Bytes(image.begin(), image.begin() + r.done));
        }
    }
}

TEST(Bulk, ReadsAreResentPerTheInitiatorsRuleWritesOnlyWhenAsked) {
    {
        BulkRig rig;
        // Attempts 1 and 2 are lost and the third gets through, which uses up exactly the two
        // retries allowed.
        rig.fate = [](std::uint64_t offset, std::uint32_t attempt) {
            return offset == 3000 && attempt < 3 ? Fate::Dropped : Fate::Delivered;
        };
        const RMAP_BulkResult r = rig.run(BulkRig::config(RMAP_BULK_READ, 0, 8000, 1000, 4, 2));
        EXPECT_EQ(r.error, RMAP_BULK_OK);
        EXPECT_EQ(r.resends, 2u);
        EXPECT_EQ(rig.output, Bytes(rig.memory(), rig.memory() + 8000));
    }
    const Bytes image = pattern(8000, 9);
    for (std::uint32_t retryWrites : {0u, 1u}) {
        SCOPED_TRACE(retryWrites ? "retry writes" : "writes not retried");
        // The second argument goes to the initiator as its retained size. A write command here
        // carries 1000 data bytes plus its header, which fits in 2048 but not in the default 64.
        BulkRig rig(64 * 1024, 2048);
        rig.fate = [](std::uint64_t offset, std::uint32_t attempt) {
            return offset == 3000 && attempt == 1 ? Fate::Dropped : Fate::Delivered;
        };
        // Two retries are requested in both turns; retryWrites alone decides whether they apply to
        // a write.
        RMAP_BulkConfig config = BulkRig::config(RMAP_BULK_WRITE, 0, image.size(), 1000, 4, 2);
        config.retryWrites = retryWrites;
        const RMAP_BulkResult r = rig.run(config, image);
        EXPECT_EQ(r.error, retryWrites ? RMAP_BULK_OK : RMAP_BULK_ERROR_TIMEOUT);
        EXPECT_EQ(r.resends, retryWrites ? 1u : 0u);
        // The target handles a command before its reply is dropped, so the chunk at 3000 has
        // reached memory. It still does not count, because done covers acknowledged chunks only.
        EXPECT_EQ(r.done, retryWrites ? image.size() : 3000u);
    }
}

// A reply of status 0 to the chunk whose request carried context, as an initiator reports it.
RMAP_InitiatorEvent replyEvent(std::uint64_t context, const Bytes& data) {
    RMAP_InitiatorEvent event{};
    event.type = RMAP_INITIATOR_EVENT_REPLY;
    // The event borrows the bytes, so data must outlive each use of the event; passing a temporary
    // would leave a dangling pointer.
    event.data = data.data();
    event.dataLength = static_cast<std::uint32_t>(data.size());
    event.attempts = 1;
    event.context = context;
    return event;
}

// Duplicated replies are the initiator's to discard; the engine also refuses an event it has had.
TEST(Bulk, DuplicatesCompleteNothingTwice) {
    BulkRig rig;
    rig.fate = [](std::uint64_t, std::uint32_t) { return Fate::Duplicated; };
    const RMAP_BulkResult r = rig.run(BulkRig::config(RMAP_BULK_READ, 0, 10000, 1000, 4));
    EXPECT_EQ(r.error, RMAP_BULK_OK);
    EXPECT_EQ(rig.output, Bytes(rig.memory(), rig.memory() + 10000));

    // From here the engine runs without an initiator, so repeated and foreign events reach it
    // directly.
    RMAP_BulkConfig config = BulkRig::config(RMAP_BULK_READ, 0, 10, 10, 1);
    RMAP_Bulk* bulk = RMAP_BulkCreate(&config);
    RMAP_BulkStep step;
    ASSERT_EQ(RMAP_BulkNext(bulk, &step), RMAP_BULK_STEP_SUBMIT);
    const Bytes data(10, 0xAB);
    RMAP_InitiatorEvent event = replyEvent(step.request.context, data);
    EXPECT_EQ(RMAP_BulkTakeEvent(bulk, &event), 1);
    // The chunk is already complete, so the same event is refused and its bytes are not handed out
    // a second time.
    EXPECT_EQ(RMAP_BulkTakeEvent(bulk, &event), 0);
    // Only context 0 was submitted, so 7 belongs to no chunk.
    event.context = 7;
    EXPECT_EQ(RMAP_BulkTakeEvent(bulk, &event), 0);
    event.type = RMAP_INITIATOR_EVENT_UNMATCHED;
    EXPECT_EQ(RMAP_BulkTakeEvent(bulk, &event), 0);
    ASSERT_EQ(RMAP_BulkNext(bulk, &step), RMAP_BULK_STEP_OUTPUT);
    EXPECT_EQ(Bytes(step.data, step.data + step.length), data);
    EXPECT_EQ(RMAP_BulkNext(bulk, &step), RMAP_BULK_STEP_DONE);
    RMAP_BulkDestroy(bulk);
}

// An initiator finds a status-0 reply with fewer bytes invalid itself; a caller driving the engine from its own
// completions may not, and the engine holds the same line.
TEST(Bulk, AReplyWithFewerBytesThanItsChunkFailsIt) {
    RMAP_BulkConfig config = BulkRig::config(RMAP_BULK_READ, 0x40, 100, 100, 1);
    RMAP_Bulk* bulk = RMAP_BulkCreate(&config);
    RMAP_BulkStep step;
    ASSERT_EQ(RMAP_BulkNext(bulk, &step), RMAP_BULK_STEP_SUBMIT);
    const Bytes data(99, 0xCD);
    const RMAP_InitiatorEvent event = replyEvent(step.request.context, data);
    // The return value says that the event matched an outstanding chunk, not that the reply was
    // good; the failure shows in the next step.
    EXPECT_EQ(RMAP_BulkTakeEvent(bulk, &event), 1);
    EXPECT_EQ(RMAP_BulkNext(bulk, &step), RMAP_BULK_STEP_FAILED);
    RMAP_BulkResult r;
    RMAP_BulkGetResult(bulk, &r);
    // The engine has its own error for this, distinct from the INVALID_REPLY that results when the
    // initiator finds the fault.
    EXPECT_EQ(r.error, RMAP_BULK_ERROR_SHORT_REPLY);
    EXPECT_EQ(r.replyLength, 99u);
    EXPECT_EQ(r.failedAddress, 0x40u);
    // The 99 bytes that came are not counted, since a chunk is done as a whole or not at all.
    EXPECT_EQ(r.done, 0u);
    RMAP_BulkDestroy(bulk);
}

TEST(Bulk, AnInputShorterThanTheAreaWritesNothingPastIt) {
    BulkRig rig;
    const Bytes image = pattern(2500, 3);
    // Taken before the run and reaching to 8000, so stray writes both inside the 4000-byte area
    // and beyond it would be seen.
    const Bytes before(rig.memory(), rig.memory() + 8000);
    const RMAP_BulkResult r = rig.run(BulkRig::config(RMAP_BULK_WRITE, 0, 4000, 1000, 4), image);
    EXPECT_EQ(r.error, RMAP_BULK_ERROR_INPUT_ENDED);
    // The failure is placed where the input ran out, 2500, rather than at the start of the third
    // chunk, 2000.
    EXPECT_EQ(r.failedAddress, 2500u);
    EXPECT_EQ(r.done, 2000u);  // the chunks acknowledged; the half chunk was never sent
    EXPECT_EQ(Bytes(rig.memory(), rig.memory() + 2000), Bytes(image.begin(), image.begin() + 2000));
    EXPECT_EQ(Bytes(rig.memory() + 2000, rig.memory() + 8000), Bytes(before.begin() + 2000, before.end()));
}

// Steps alone, with no initiator: what each chunk's command carries.
std::vector<RMAP_BulkStep> submissions(RMAP_BulkConfig config, std::size_t most) {
    std::vector<RMAP_BulkStep> steps;
    RMAP_Bulk* bulk = RMAP_BulkCreate(&config);
    EXPECT_NE(bulk, nullptr);
    RMAP_BulkStep step;
    // Nothing is answered, so the loop ends at the window, at the end of the area or at most,
    // whichever comes first.
    while (bulk != nullptr && steps.size() < most && RMAP_BulkNext(bulk, &step) == RMAP_BULK_STEP_SUBMIT)
        steps.push_back(step);
    RMAP_BulkDestroy(bulk);
    return steps;
}

TEST(Bulk, ChunksStopAtTheAddressFieldsWrapAndStayPutWithoutIncrement) {
    // 0x1000 bytes remain before the 32-bit address wraps, which is two chunks of 0x800. The other
    // 0x2000 bytes make four more, with the extended address raised by one and the address
    // starting again at 0.
    RMAP_BulkConfig config = BulkRig::config(RMAP_BULK_READ, 0xFFFFF000u, 0x3000, 0x800, 8);
    config.request.extendedAddress = 0x12;
    auto steps = submissions(config, 8);
    ASSERT_EQ(steps.size(), 6u);
    EXPECT_EQ(steps[1].request.address, 0xFFFFF800u);
    EXPECT_EQ(steps[1].length, 0x800u);
    EXPECT_EQ(steps[2].request.extendedAddress, 0x13u);
    EXPECT_EQ(steps[2].request.address, 0u);

    // Only 0x100 bytes lie before the wrap, less than a chunk, so the first command is cut short
    // there and no command spans two extended addresses.
    config = BulkRig::config(RMAP_BULK_READ, 0xFFFFFF00u, 0x300, 0x200, 8);
    steps = submissions(config, 8);
    ASSERT_EQ(steps.size(), 2u);  // 0x100 up to the wrap, then 0x200
    EXPECT_EQ(steps[0].length, 0x100u);
    EXPECT_EQ(steps[1].request.extendedAddress, 1u);

    config = BulkRig::config(RMAP_BULK_READ, 0x40, 4096, 1024, 8);
    // Without increment all four commands name the same address, as when reading a FIFO register,
    // though the offsets in the transfer still advance.
    config.noIncrement = 1;
    steps = submissions(config, 8);
    ASSERT_EQ(steps.size(), 4u);
    for (const auto& s : steps) {
        EXPECT_EQ(s.request.address, 0x40u);
        EXPECT_EQ(s.request.incrementAddress, 0u);
    }
}

TEST(Bulk, RefusesConfigurationsOutOfRange) {
    // bend spoils a configuration that is otherwise in range, so a refusal can be traced to the
    // one rule the case is named for.
    struct Case {
        const char* name;
        void (*bend)(RMAP_BulkConfig&);
    };
    // A window of 1000 is accepted with 7-byte chunks in the read test above, so the buffered
    // bytes case turns on chunk and window taken together. The 2^40 case starts 0x100 bytes before
    // the end of the 40-bit space and asks for 0x1000.
    const Case cases[] = {
        {"operation", [](RMAP_BulkConfig& c) { c.operation = 3; }},
        {"chunk past a data length", [](RMAP_BulkConfig& c) { c.chunk = RMAP_BULK_MAX_CHUNK + 1; }},
        {"window", [](RMAP_BulkConfig& c) { c.window = RMAP_BULK_MAX_WINDOW + 1; }},
        {"buffered bytes", [](RMAP_BulkConfig& c) { c.chunk = RMAP_BULK_MAX_CHUNK; c.window = 1000; c.length = 1ull << 34; }},
        {"past 2^40", [](RMAP_BulkConfig& c) { c.request.extendedAddress = 0xFF; c.request.address = 0xFFFFFF00u; }},
        {"no route", [](RMAP_BulkConfig& c) { c.request.targetAddress = nullptr; }},
        {"no reply route", [](RMAP_BulkConfig& c) { c.request.replyAddressLength = 0; }},
    };
    for (const Case& c : cases) {
        RMAP_BulkConfig config = BulkRig::config(RMAP_BULK_READ, 0, 0x1000);
        c.bend(config);
        EXPECT_EQ(RMAP_BulkCreate(&config), nullptr) << c.name;
    }
    EXPECT_EQ(RMAP_BulkCreate(nullptr), nullptr);
    // The counterpart of the 2^40 case: the same start with a length of 0x100 ends exactly at the
    // limit and must be accepted.
    RMAP_BulkConfig edge = BulkRig::config(RMAP_BULK_READ, 0xFFFFFF00u, 0x100);
    edge.request.extendedAddress = 0xFF;  // ends on the last byte of the space
    RMAP_Bulk* bulk = RMAP_BulkCreate(&edge);
    EXPECT_NE(bulk, nullptr);
    RMAP_BulkDestroy(bulk);
}

TEST(Bulk, AbortFailsAtTheFirstUnfinishedChunk) {
    RMAP_BulkConfig config = BulkRig::config(RMAP_BULK_READ, 0, 10000, 1000, 4);
    RMAP_Bulk* bulk = RMAP_BulkCreate(&config);
    RMAP_BulkStep step;
    std::vector<std::uint64_t> contexts;
    while (RMAP_BulkNext(bulk, &step) == RMAP_BULK_STEP_SUBMIT) contexts.push_back(step.request.context);
    ASSERT_EQ(contexts.size(), 4u);
    // As long as a chunk, since a shorter reply would fail for its length before the abort is
    // tried.
    const Bytes data(1000, 1);
    RMAP_InitiatorEvent event = replyEvent(contexts[0], data);
    EXPECT_EQ(RMAP_BulkTakeEvent(bulk, &event), 1);
    event.context = contexts[2];
    EXPECT_EQ(RMAP_BulkTakeEvent(bulk, &event), 1);
    // Chunks 0 and 2 are now answered and 3 was never started, which leaves chunk 1 as the first
    // unfinished one.
    EXPECT_EQ(RMAP_BulkNotStarted(bulk, contexts[3]), 1);
    RMAP_BulkAbort(bulk);
    // Chunk 0 was complete before the abort and is still handed out. Chunk 2 is complete too, but
    // it lies behind the gap at chunk 1 and its bytes are dropped.
    ASSERT_EQ(RMAP_BulkNext(bulk, &step), RMAP_BULK_STEP_OUTPUT);
    EXPECT_EQ(step.offset, 0u);
    EXPECT_EQ(RMAP_BulkNext(bulk, &step), RMAP_BULK_STEP_FAILED);
    RMAP_BulkResult r;
    RMAP_BulkGetResult(bulk, &r);
    EXPECT_EQ(r.error, RMAP_BULK_ERROR_ABORTED);
    EXPECT_EQ(r.failedAddress, 1000u);
    EXPECT_EQ(r.done, 1000u);
    // Chunk 1 never got a reply, yet the abort stops counting it, so the caller need not wait for
    // it.
    EXPECT_EQ(r.outstanding, 0u);
    EXPECT_STREQ(RMAP_BulkErrorName(r.error), "aborted");
    EXPECT_STREQ(RMAP_BulkErrorName(99), "unknown error");
    RMAP_BulkDestroy(bulk);
}

}  // namespace
}  // namespace rmap::test
