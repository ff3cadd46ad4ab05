// SPDX-License-Identifier: MIT
// Matching received packets to outstanding transactions: what completes one,
// what is only counted, and that nothing counted disturbs the transaction.
#include <gtest/gtest.h>

#include <functional>

#include "initiator_support.hpp"

namespace rmap::test {
namespace {

// Feeds good, altered and misdirected packets to initiators with transactions outstanding, and
// checks the event, the note and the counters that result. The tests start a command, build a
// reply from the identifier it was given, bend one property of that reply and hand it over. A
// packet that completes the transaction, validly or not, brings the outstanding count down, while
// one that is merely counted must leave the transaction able to accept its proper reply
// afterwards. The two small helpers damage a finished packet without recomputing its CRCs.
Bytes corrupted(Bytes bytes, std::size_t at) {
    bytes.at(at) ^= 0x40;
    return bytes;
}

// The length has to be below the packet's own for this to cut: resize would otherwise append
// zeros.
Bytes truncated(Bytes bytes, std::size_t length) {
    bytes.resize(length);
    return bytes;
}

// One outstanding read of 4 bytes, then one received packet; each case says
// what the initiator makes of it.
TEST(InitiatorMatching, EachReceivedPacketAgainstAnOutstandingRead) {
    struct Case {
        const char* name;
        // A function rather than finished bytes, because the identifier is known only once the
        // read has started.
        std::function<Bytes(std::uint32_t id)> packet;
        std::int32_t expected;
        const char* note = "";
    };
    const Bytes data{1, 2, 3, 4};
    // The order of checks shows in the results. A bad header CRC or a wrong overall length gives
    // CORRUPT, an unknown identifier UNMATCHED, and a known identifier with the wrong kind or
    // addresses MISMATCHED. Only then does the content count: with status 0 the reply must carry
    // exactly the 4 bytes asked for, while with an error status 0 or 2 bytes are accepted and 5
    // are not. The 4-byte read reply is 17 bytes long, so offset 6 is the identifier's low byte,
    // 11 the header CRC and 14 the third data byte.
    const Case cases[] = {
        {"the reply", [&](std::uint32_t id) { return readReply(id, data); }, RMAP_INITIATOR_EVENT_REPLY},
        {"fewer bytes than asked", [&](std::uint32_t id) { return readReply(id, {9}); },
         RMAP_INITIATOR_EVENT_INVALID_REPLY, "asked for 4 bytes, the reply carries 1"},
        {"no bytes at all", [&](std::uint32_t id) { return readReply(id, {}); }, RMAP_INITIATOR_EVENT_INVALID_REPLY,
         "asked for 4 bytes, the reply carries 0"},
        {"an error status, no data", [&](std::uint32_t id) { return readReply(id, {}, 10); },
         RMAP_INITIATOR_EVENT_REPLY},
        {"an error status, some data", [&](std::uint32_t id) { return readReply(id, {1, 2}, 1); },
         RMAP_INITIATOR_EVENT_REPLY},
        {"an error status, too much data", [&](std::uint32_t id) { return readReply(id, {1, 2, 3, 4, 5}, 1); },
         RMAP_INITIATOR_EVENT_INVALID_REPLY, "asked for 4 bytes, the reply carries 5"},
        {"another identifier", [&](std::uint32_t id) { return readReply(id + 1, data); },
         RMAP_INITIATOR_EVENT_UNMATCHED},
        {"a write reply", [&](std::uint32_t id) { return writeReply(id); }, RMAP_INITIATOR_EVENT_MISMATCHED},
        {"a read-modify-write reply", [&](std::uint32_t id) { return rmwReply(id, data); },
         RMAP_INITIATOR_EVENT_MISMATCHED},
        {"to another initiator", [&](std::uint32_t id) { return readReply(id, data, 0, 0x81); },
         RMAP_INITIATOR_EVENT_MISMATCHED},
        {"from another target", [&](std::uint32_t id) { return readReply(id, data, 0, 0x80, 0xFD); },
         RMAP_INITIATOR_EVENT_MISMATCHED},
        {"more bytes than asked", [&](std::uint32_t id) { return readReply(id, {1, 2, 3, 4, 5}); },
         RMAP_INITIATOR_EVENT_INVALID_REPLY, "asked for 4 bytes, the reply carries 5"},
        {"corrupted data", [&](std::uint32_t id) { return corrupted(readReply(id, data), 14); },
         RMAP_INITIATOR_EVENT_INVALID_REPLY, "the reply's data CRC does not match its data"},
        {"a wrong header CRC", [&](std::uint32_t id) { return corrupted(readReply(id, data), 11); },
         RMAP_INITIATOR_EVENT_CORRUPT},
        {"a corrupted identifier", [&](std::uint32_t id) { return corrupted(readReply(id, data), 6); },
         RMAP_INITIATOR_EVENT_CORRUPT},
        {"cut short", [&](std::uint32_t id) { return truncated(readReply(id, data), 15); },
         RMAP_INITIATOR_EVENT_CORRUPT},
        {"a byte too many", [&](std::uint32_t id) {
             // The header still declares 4 data bytes, so 17 bytes are expected and the appended
             // zero makes 18.
             Bytes b = readReply(id, data);
             b.push_back(0);
             return b;
         },
         RMAP_INITIATOR_EVENT_CORRUPT},
        {"three bytes", [&](std::uint32_t) { return Bytes{0x80, 1, 0}; }, RMAP_INITIATOR_EVENT_CORRUPT},
    };
    Route route;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new initiator for each case keeps the outstanding count and the last note free of what
        // an earlier case did.
        auto initiator = makeInitiator();
        auto request = route.request();
        // Not zero, so that a completed transaction's context can be told from the 0 found in an
        // event that completes nothing.
        request.context = 77;
        const Started s = startRead(initiator.get(), request, 4);
        const Received event = receive(initiator.get(), c.packet(s.transactionID));
        EXPECT_EQ(event.type, c.expected);
        EXPECT_STREQ(RMAP_InitiatorLastNote(initiator.get()), c.note);
        // An invalid reply also ends the transaction: it was identified as the answer, so waiting
        // longer would bring nothing better. The other results leave the count at 1.
        const bool completes = c.expected == RMAP_INITIATOR_EVENT_REPLY || c.expected == RMAP_INITIATOR_EVENT_INVALID_REPLY;
        EXPECT_EQ(counters(initiator.get()).outstanding, completes ? 0u : 1u);
        if (completes) {
            EXPECT_EQ(event.context, 77u);
            EXPECT_EQ(event.transactionID, s.transactionID);
            EXPECT_EQ(event.packetType, RMAP_PACKET_TYPE_READ_COMMAND);
            EXPECT_EQ(event.attempts, 1u);
            if (c.expected == RMAP_INITIATOR_EVENT_INVALID_REPLY) {
                // The unusable data is withheld, so a caller must look at the event type before
                // following the pointer.
                EXPECT_EQ(event.data, nullptr);
            }
        } else {
            EXPECT_EQ(event.context, 0u);
            // What was only counted leaves the transaction to its own reply.
            const Received next = receive(initiator.get(), readReply(s.transactionID, data));
            EXPECT_EQ(next.type, RMAP_INITIATOR_EVENT_REPLY);
            EXPECT_EQ(next.bytes, data);
        }
    }
}

// A reply's instruction is its command's with the command bit cleared: a write
// reply that sets the verify bit of an unverified write, or a reply whose reply
// address length code differs, does not mirror it. It completes as an invalid
// reply, or, for a lenient request, as a reply whose note is the warning.
TEST(InitiatorMatching, AReplyMustMirrorItsCommandsInstructionUnlessLenient) {
    struct Case {
        const char* name;
        bool lenient;
        std::function<Bytes(std::uint32_t id)> reply;
        std::int32_t expected;
        const char* note;
    };
    // The command's 0x6D without its command bit 0x40 is 0x2D, which is what the reply must carry.
    // Setting the verify bit 0x10 gives 0x3D, and a reply address length code of 0 in place of 1
    // gives 0x2C. The lenient case gets the same note as the strict one but a different event
    // type.
    const Case cases[] = {
        {"the mirror", false, [](std::uint32_t id) { return writeReply(id); }, RMAP_INITIATOR_EVENT_REPLY, ""},
        {"the verify bit set", false, [](std::uint32_t id) { return writeReply(id, 0, true); },
         RMAP_INITIATOR_EVENT_INVALID_REPLY,
         "the reply's instruction is 0x3D, the command's 0x6D calls for 0x2D (the verify bit differs)"},
        {"the verify bit set, lenient", true, [](std::uint32_t id) { return writeReply(id, 0, true); },
         RMAP_INITIATOR_EVENT_REPLY,
         "the reply's instruction is 0x3D, the command's 0x6D calls for 0x2D (the verify bit differs)"},
        {"another reply address length", false,
         [](std::uint32_t id) {
             // Built here because writeReply puts a path byte in front, which gives length code 1.
             // Without one the packet is exactly 8 bytes, already begins at the logical address
             // and needs nothing stripped.
             Bytes reply(8);
             std::uint32_t length = 0;
             const std::uint8_t address[] = {kInitiatorLogicalAddress};  // code 0, the command's is 1
             RMAP_FillWriteReplyPacket(address, 1, kTargetLogicalAddress, 0, 1, 0, id, &length, nullptr, 1,
                                       reply.data(), 8);
             return reply;
         },
         RMAP_INITIATOR_EVENT_INVALID_REPLY,
         "the reply's instruction is 0x2C, the command's 0x6D calls for 0x2D (the reply address length differs)"},
    };
    Route route;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto initiator = makeInitiator();
        auto request = route.request();
        request.lenient = c.lenient;
        const Started s = startWrite(initiator.get(), request, {1, 2});
        ASSERT_EQ(s.result, RMAP_INITIATOR_OK);
        const Received event = receive(initiator.get(), c.reply(s.transactionID));
        EXPECT_EQ(event.type, c.expected);
        // The replies carry status 0, so an invalid reply is recognised by its event type and not
        // by its status.
        EXPECT_EQ(event.status, 0);
        EXPECT_STREQ(RMAP_InitiatorLastNote(initiator.get()), c.note);
        // Strict or lenient, the transaction is over once its reply has been seen.
        EXPECT_EQ(counters(initiator.get()).outstanding, 0u);
    }
    // Lenience forgives the instruction alone: a short read reply stays invalid.
    auto initiator = makeInitiator();
    auto request = route.request();
    request.lenient = 1;
    // readReply builds an incrementing reply, so its instruction does not mirror this
    // fixed-address read either. That difference is forgiven, which leaves the length, 2 bytes
    // against 16, as the reason for the refusal and the text of the note.
    request.incrementAddress = 0;
    const Started read = startRead(initiator.get(), request, 16);
    EXPECT_EQ(receive(initiator.get(), readReply(read.transactionID, {1, 2})).type, RMAP_INITIATOR_EVENT_INVALID_REPLY);
    EXPECT_STREQ(RMAP_InitiatorLastNote(initiator.get()), "asked for 16 bytes, the reply carries 2");
    // Without an initiator the note is an empty string and not a null pointer, so it can be
    // printed or compared directly.
    EXPECT_STREQ(RMAP_InitiatorLastNote(nullptr), "");
}

// Keeps a read, a write and a read-modify-write outstanding together and answers them in the
// reverse order of their starts, so matching has to go by identifier.
TEST(InitiatorMatching, ReplyDataStatusAndCountersPerKind) {
    auto initiator = makeInitiator();
    Route route;
    const Started read = startRead(initiator.get(), route.request(), 4);
    const Started write = startWrite(initiator.get(), route.request(), {1, 2});
    // Declared outside the block because its identifier is needed later to build the reply.
    Started rmw;
    {
        const std::uint8_t data[] = {0xF0, 0x0F}, mask[] = {0xFF, 0xFF};
        auto request = route.request();
        rmw.command.resize(64);
        std::uint32_t length = 0;
        // The length of 2 counts the data alone. The mask adds another 2 bytes to the command, but
        // the reply is measured against the 2.
        rmw.result = RMAP_InitiatorStartReadModifyWrite(initiator.get(), &request, data, mask, 2, 0,
                                                        rmw.command.data(), 64, &length, &rmw.transactionID);
        ASSERT_EQ(rmw.result, RMAP_INITIATOR_OK);
        RMAP_Packet packet;
        // The first byte is the path byte 0x03, which is consumed on the way, so the packet proper
        // starts one byte later and is one byte shorter.
        ASSERT_EQ(RMAP_CheckPacketValid(rmw.command.data() + 1, length - 1, &packet, 1), RMAP_STATUS_SUCCESS);
        std::uint8_t maskLength = 0;
        EXPECT_EQ(RMAP_GetMask(&packet, &maskLength)[0], 0xFF);
        EXPECT_EQ(maskLength, 2);
    }
    // Out of order, each finding its own.
    Received e = receive(initiator.get(), rmwReply(rmw.transactionID, {0xAA, 0xBB, 0xCC}));
    EXPECT_EQ(e.type, RMAP_INITIATOR_EVENT_INVALID_REPLY);  // three bytes for a two-byte half
    EXPECT_STREQ(RMAP_InitiatorLastNote(initiator.get()), "asked for 2 bytes, the reply carries 3");
    // An error status from the target is still a valid answer: the event is a REPLY and the status
    // tells the caller that the write failed.
    e = receive(initiator.get(), writeReply(write.transactionID, 3));
    EXPECT_EQ(e.type, RMAP_INITIATOR_EVENT_REPLY);
    EXPECT_EQ(e.status, 3);
    EXPECT_EQ(e.packetType, RMAP_PACKET_TYPE_WRITE_COMMAND);
    EXPECT_EQ(e.dataLength, 0u);
    e = receive(initiator.get(), readReply(read.transactionID, {5, 6, 7, 8}));
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(e.bytes, (Bytes{5, 6, 7, 8}));
    // A valid command reaching the initiator is no reply.
    EXPECT_EQ(receive(initiator.get(), Bytes(write.command.begin() + 1, write.command.end())).type,
              RMAP_INITIATOR_EVENT_NOT_A_REPLY);
    // The same reply twice: the second matches nothing.
    EXPECT_EQ(receive(initiator.get(), readReply(read.transactionID, {5, 6, 7, 8})).type,
              RMAP_INITIATOR_EVENT_UNMATCHED);

    // Five packets were received: two replies, one invalid, one command and one repeat. The first
    // three ended the three transactions started, so none is outstanding.
    const auto c = counters(initiator.get());
    EXPECT_EQ(c.started, 3u);
    EXPECT_EQ(c.replies, 2u);
    EXPECT_EQ(c.invalidReplies, 1u);
    EXPECT_EQ(c.notReplies, 1u);
    EXPECT_EQ(c.unmatched, 1u);
    EXPECT_EQ(c.outstanding, 0u);
}

TEST(InitiatorMatching, NullArgumentsAreReportedNotFollowed) {
    auto initiator = makeInitiator();
    RMAP_InitiatorEvent event;
    EXPECT_EQ(RMAP_InitiatorReceive(initiator.get(), nullptr, 10, &event), RMAP_INITIATOR_EVENT_CORRUPT);
    EXPECT_EQ(RMAP_InitiatorReceive(nullptr, nullptr, 0, nullptr), RMAP_INITIATOR_EVENT_CORRUPT);
    // Nothing has been started, so even identifier 0 matches nothing. The null event pointer shows
    // that a caller may rely on the returned type alone.
    const Bytes reply = readReply(0, {});
    EXPECT_EQ(RMAP_InitiatorReceive(initiator.get(), reply.data(), static_cast<std::uint32_t>(reply.size()), nullptr), RMAP_INITIATOR_EVENT_UNMATCHED);
    EXPECT_EQ(RMAP_InitiatorPoll(nullptr, 0, &event), RMAP_INITIATOR_EVENT_NONE);
    std::uint32_t length;
    EXPECT_EQ(RMAP_InitiatorStartRead(nullptr, nullptr, 4, 0, nullptr, 0, &length, nullptr),
              RMAP_INITIATOR_ERROR_ARGUMENT);
    RMAP_InitiatorDestroy(nullptr);
}

}  // namespace
}  // namespace rmap::test
