// SPDX-License-Identifier: MIT
// The fault engine with no socket: every action and every match as rows of a
// table, over commands built by the packet library and replies given by the
// node's target, then holding, its bounds, records and determinism.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "fault_traffic.hpp"

namespace rmap::test {
namespace {

// Each test drives a fault engine through FaultBench at times it passes in itself, so no clock is
// read and outcomes are repeatable. The Actions suite gives one packet to one plan per table row
// and compares the deliveries with packets edited by hand. The Matches suite replays a fixed
// session through drop rules and compares the positions that vanish. The single tests after them
// cover what spans several packets or needs the engine's own state: reordering, separate
// connections, limits on held packets, records and the answers of the raw submit and take calls.
constexpr std::uint64_t kNow = 1000 * kMillisecond;

// Offsets in a header (from the logical address), as the standard lays them out.
constexpr std::size_t kReplyStatus = 3, kReplyTID = 5, kWriteReplyCRC = 7, kReadReplyLength = 8;
constexpr std::size_t kCommandKey = 3;

// Cuts the packet where header() finds the end of the path, edits the rest and joins the two
// again. Offsets inside change therefore count from the logical address: in kReadReply, which
// begins with path bytes 1 and 2, h[3] is byte 5 of the packet. The rest runs to the packet's end,
// so h.back() is the data CRC when data is present.
Bytes withHeader(const Bytes& packet, const std::function<void(Bytes&)>& change) {
    Bytes h = header(packet);
    change(h);
    // header() only drops a prefix, so the size difference is the path length: 19 - 17 = 2 for
    // kReadReply.
    Bytes out(packet.begin(), packet.end() - static_cast<std::ptrdiff_t>(header(packet).size()));
    out.insert(out.end(), h.begin(), h.end());
    return out;
}

// The defaults describe an untouched delivery, so a row spells out only what its rule changes. The
// delay is in nanoseconds and counts from kNow.
struct Expected {
    Bytes bytes;
    std::int32_t end = RMAP_END_EOP;
    std::uint64_t delay = 0;
};

// One plan, one packet and what must come out. The expectation is a function of the packet, so a
// row edits the real bytes instead of listing them, and the order of its vector is the order of
// delivery.
struct ActionRow {
    const char* name;
    std::string rule;
    Bytes packet;
    std::int32_t direction;
    std::function<std::vector<Expected>(const Bytes&)> expected;
    std::int32_t status;  // what the packet library says of the first packet delivered (-1: not checked)
};

// These four are initialised from top to bottom, and the table below copies them, so each must
// stay above its users. The replies come from the one static target inside replyTo, whose memory
// keeps earlier writes.
const Bytes kRead = readCommand(7, 0x100);
const Bytes kReadReply = replyTo(kRead);
const Bytes kWrite = writeCommand(8, 0x1000);
const Bytes kWriteReply = replyTo(kWrite);

// Expectation for rules that must leave the packet alone.
std::vector<Expected> same(const Bytes& in) { return {{in}}; }

// The last column tells a detectable fault from a consistent lie: an edit that leaves a CRC stale
// expects an error status, while one that recomputes the CRC expects 0 although the content has
// changed.
const ActionRow kActionRows[] = {
    {"drop", "drop", kRead, RMAP_FAULT_TO_TARGET, [](const Bytes&) { return std::vector<Expected>{}; }, -1},
    {"delay", "delay=25", kRead, RMAP_FAULT_TO_TARGET,
     [](const Bytes& in) { return std::vector<Expected>{{in, RMAP_END_EOP, 25 * kMillisecond}}; }, 0},
    {"delays add up", "delay=5;delay=7", kRead, RMAP_FAULT_TO_TARGET,
     [](const Bytes& in) { return std::vector<Expected>{{in, RMAP_END_EOP, 12 * kMillisecond}}; }, 0},
    {"duplicate", "duplicate=2", kReadReply, RMAP_FAULT_TO_INITIATOR,
     [](const Bytes& in) { return std::vector<Expected>{{in}, {in}, {in}}; }, 0},
    {"a duplicate keeps the packet as it stood", "duplicate;set=tid:+1", kReadReply, RMAP_FAULT_TO_INITIATOR,
     [](const Bytes& in) {
         // The duplicate is taken before set runs, so the edited packet comes out first and the
         // old one second. TID 7 becomes 8 in its low byte, and the header CRC at offset 11 covers
         // bytes 0 to 10.
         return std::vector<Expected>{{withHeader(in,
                                                  [](Bytes& h) {
                                                      h[kReplyTID + 1] += 1;
                                                      h[11] = RMAP_CalculateCRC(h.data(), 11);
                                                  })},
                                      {in}};
     },
     0},
    {"truncate keeps the path and N bytes", "truncate=10", kReadReply, RMAP_FAULT_TO_INITIATOR,
     [](const Bytes& in) { return std::vector<Expected>{{Bytes(in.begin(), in.begin() + 2 + 10)}}; },
     RMAP_STATUS_EARLY_EOP},
    {"eep", "eep", kWrite, RMAP_FAULT_TO_TARGET,
     [](const Bytes& in) { return std::vector<Expected>{{in, RMAP_END_EEP}}; }, 0},
    {"corrupt the header CRC", "corrupt=header-crc", kWriteReply, RMAP_FAULT_TO_INITIATOR,
     [](const Bytes& in) { return std::vector<Expected>{{withHeader(in, [](Bytes& h) { h[kWriteReplyCRC] ^= 0xFF; })}}; },
     RMAP_STATUS_GENERAL_ERROR},
    {"corrupt the data CRC", "corrupt=data-crc", kWrite, RMAP_FAULT_TO_TARGET,
     [](const Bytes& in) { return std::vector<Expected>{{withHeader(in, [](Bytes& h) { h.back() ^= 0xFF; })}}; },
     RMAP_STATUS_INVALID_DATA_CRC},
    {"corrupt a byte", "corrupt=byte:12:0x81", kReadReply, RMAP_FAULT_TO_INITIATOR,
     [](const Bytes& in) { return std::vector<Expected>{{withHeader(in, [](Bytes& h) { h[12] ^= 0x81; })}}; },
     RMAP_STATUS_INVALID_DATA_CRC},
    {"fix the data CRC after a corrupt byte", "corrupt=byte:12:0x81;fix=data-crc", kReadReply,
     RMAP_FAULT_TO_INITIATOR,
     [](const Bytes& in) {
         // The four data bytes sit at 12 to 15 and their CRC follows at 16. With it recomputed the
         // packet checks as valid while carrying altered data.
         return std::vector<Expected>{{withHeader(in, [](Bytes& h) {
             h[12] ^= 0x81;
             h.back() = RMAP_CalculateCRC(h.data() + 12, 4);
         })}};
     },
     0},
    {"fix the header CRC", "set=status:9:keep-crc;fix=header-crc", kWriteReply, RMAP_FAULT_TO_INITIATOR,
     [](const Bytes& in) {
         // Actions run in plan order: set leaves the old CRC in place, then fix repairs it. In a
         // write reply the CRC is at offset 7 and covers bytes 0 to 6, so the same constant serves
         // as index and as length.
         return std::vector<Expected>{{withHeader(in, [](Bytes& h) {
             h[kReplyStatus] = 9;
             h[kWriteReplyCRC] = RMAP_CalculateCRC(h.data(), kWriteReplyCRC);
         })}};
     },
     0},
    {"set the TID, header CRC recomputed", "set=tid:0x1234", kWriteReply, RMAP_FAULT_TO_INITIATOR,
     [](const Bytes& in) {
         // The TID is big-endian: 0x1234 puts 0x12 at offset 5 and 0x34 at offset 6.
         return std::vector<Expected>{{withHeader(in, [](Bytes& h) {
             h[kReplyTID] = 0x12;
             h[kReplyTID + 1] = 0x34;
             h[kWriteReplyCRC] = RMAP_CalculateCRC(h.data(), kWriteReplyCRC);
         })}};
     },
     0},
    {"set keeping the CRC", "set=tid:0x1234:keep-crc", kWriteReply, RMAP_FAULT_TO_INITIATOR,
     [](const Bytes& in) {
         // The same edit as the row above without the CRC, which is why the packet check now
         // fails.
         return std::vector<Expected>{{withHeader(in, [](Bytes& h) {
             h[kReplyTID] = 0x12;
             h[kReplyTID + 1] = 0x34;
         })}};
     },
     RMAP_STATUS_GENERAL_ERROR},
    {"set the status", "set=status:10", kReadReply, RMAP_FAULT_TO_INITIATOR,
     [](const Bytes& in) {
         // The 0 expected below is the packet check's verdict on the format, not the reply's
         // status byte, which is 10 here.
         return std::vector<Expected>{{withHeader(in, [](Bytes& h) {
             h[kReplyStatus] = 10;
             h[11] = RMAP_CalculateCRC(h.data(), 11);
         })}};
     },
     0},
    {"set the key", "set=key:^0x20", kWrite, RMAP_FAULT_TO_TARGET,
     [](const Bytes& in) {
         // A command's header CRC is at offset 19 and covers bytes 0 to 18. The data CRC has its
         // own range, so it stays valid without being touched.
         return std::vector<Expected>{{withHeader(in, [](Bytes& h) {
             h[kCommandKey] ^= 0x20;
             h[19] = RMAP_CalculateCRC(h.data(), 19);
         })}};
     },
     0},
    {"set the instruction with a mask", "set=instruction:&0xFB", kReadReply, RMAP_FAULT_TO_INITIATOR,
     [](const Bytes& in) {
         // The mask 0xFB clears only bit 0x04 and keeps the rest of the instruction.
         return std::vector<Expected>{{withHeader(in, [](Bytes& h) {
             h[2] &= 0xFB;
             h[11] = RMAP_CalculateCRC(h.data(), 11);
         })}};
     },
     0},
    {"set the target logical address of a reply", "set=target:0x33", kWriteReply, RMAP_FAULT_TO_INITIATOR,
     [](const Bytes& in) {
         // In a reply the target's logical address lies between the status at 3 and the TID at 5.
         return std::vector<Expected>{{withHeader(in, [](Bytes& h) {
             h[4] = 0x33;
             h[kWriteReplyCRC] = RMAP_CalculateCRC(h.data(), kWriteReplyCRC);
         })}};
     },
     0},
    {"set the initiator logical address of a command", "set=initiator:0x81", kRead, RMAP_FAULT_TO_TARGET,
     [](const Bytes& in) {
         return std::vector<Expected>{{withHeader(in, [](Bytes& h) {
             h[8] = 0x81;  // after a reply address field of 4 bytes
             h[19] = RMAP_CalculateCRC(h.data(), 19);
         })}};
     },
     0},
    {"set the address and extended address", "set=address:+0x10;set=extended:2", kRead, RMAP_FAULT_TO_TARGET,
     [](const Bytes& in) {
         // Two set actions edit one header. The address takes bytes 12 to 15, high byte first, so
         // 0x100 + 0x10 = 0x110 changes only byte 15. One CRC over the final bytes is enough,
         // because nothing of the intermediate CRC remains.
         return std::vector<Expected>{{withHeader(in, [](Bytes& h) {
             h[11] = 2;
             h[15] += 0x10;
             h[19] = RMAP_CalculateCRC(h.data(), 19);
         })}};
     },
     0},
    {"set the data length", "set=length:+1", kReadReply, RMAP_FAULT_TO_INITIATOR,
     [](const Bytes& in) {
         // The length takes three bytes from offset 8, so +1 turns the low byte at 10 from 4 into
         // 5. The header CRC is right, but the packet is now one byte shorter than it claims,
         // hence the early end.
         return std::vector<Expected>{{withHeader(in, [](Bytes& h) {
             h[kReadReplyLength + 2] += 1;
             h[11] = RMAP_CalculateCRC(h.data(), 11);
         })}};
     },
     RMAP_STATUS_EARLY_EOP},
    {"put zeros in front of the path", "set=path:+0.0", kWriteReply, RMAP_FAULT_TO_INITIATOR,
     [](const Bytes& in) {
         // The path becomes 0.0.1.2. header() skips every leading byte below 32, zeros included,
         // so statusOf still finds the header.
         Bytes out{0, 0};
         out.insert(out.end(), in.begin(), in.end());
         return std::vector<Expected>{{out}};
     },
     0},
    {"replace the path", "set=path:none", kWriteReply, RMAP_FAULT_TO_INITIATOR,
     [](const Bytes& in) { return std::vector<Expected>{{header(in)}}; }, 0},
    {"a field the packet lacks: no change", "set=status:3", kRead, RMAP_FAULT_TO_TARGET, same, 0},
    {"a read command carries no data CRC", "corrupt=data-crc", kRead, RMAP_FAULT_TO_TARGET, same, 0},
};

class Actions : public testing::TestWithParam<ActionRow> {};

// Collects deliveries in two steps, those at kNow and those due up to the longest delay, so
// immediate and delayed rows share one check. A packet that passes is reported by the bench with
// kNow as its due time, which lets the due check hold for it too.
TEST_P(Actions, DeliverWhatTheRuleSays) {
    const ActionRow& row = GetParam();
    FaultBench bench(row.rule);
    auto out = bench.submit(row.packet, row.direction, kNow);
    // Jumping ahead by the maximum delay releases a timed packet whatever its row's delay, and an
    // extra delivery would show up in the size check.
    auto later = bench.at(kNow + RMAP_FAULT_MAX_DELAY_MS * kMillisecond);
    out.insert(out.end(), later.begin(), later.end());
    const auto expected = row.expected(row.packet);
    // An assertion that stops the test, since the loop indexes expected by the size of out.
    ASSERT_EQ(out.size(), expected.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].bytes, expected[i].bytes) << "packet " << i;
        EXPECT_EQ(out[i].end, expected[i].end) << "packet " << i;
        EXPECT_EQ(out[i].due, kNow + expected[i].delay) << "packet " << i;
        EXPECT_EQ(out[i].direction, row.direction);
    }
    // Only the bytes are judged, not the end marker, so the eep row expects 0 here and relies on
    // the end comparison above.
    if (row.status >= 0 && !out.empty()) {
        EXPECT_EQ(statusOf(out[0].bytes), row.status);
    }
}

// GoogleTest accepts only letters, digits and underscores in these names, and they must be unique.
// "corrupt a byte" becomes "corrupt_a_byte", so two row names may not differ in punctuation alone.
INSTANTIATE_TEST_SUITE_P(Engine, Actions, testing::ValuesIn(kActionRows), [](const auto& info) {
    std::string name;
    // The cast matters because std::isalnum is undefined for negative char values.
    for (const char* c = info.param.name; *c; ++c) {
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    }
    return name;
});

// A session's traffic: each command and then its reply, on one connection.
struct Packet {
    Bytes bytes;
    std::int32_t direction;
};

// Six commands give twelve packets, with command i at index 2i and its reply at 2i + 1. The index
// sets in the match table depend on this order, so adding or moving a command means recounting
// them.
std::vector<Packet> session() {
    const std::vector<Bytes> commands = {
        writeCommand(1, 0x1000), readCommand(2, 0x2000),        readModifyWriteCommand(3, 0x10F0),
        readCommand(4, 0x20000), writeCommand(5, 0x1100),       readCommand(6, 0x1004),
    };
    std::vector<Packet> traffic;
    for (const Bytes& command : commands) {
        traffic.push_back({command, RMAP_FAULT_TO_TARGET});
        traffic.push_back({replyTo(command), RMAP_FAULT_TO_INITIATOR});
    }
    return traffic;
}

// The indexes of the session's packets that a drop rule removes.
std::set<std::size_t> droppedBy(const std::string& rule, std::uint64_t seed = 0) {
    RMAP_FaultOptions options{};
    options.seed = seed;
    // A new bench for each call starts the match counters and random draws afresh, so calls do not
    // affect one another.
    FaultBench bench(rule, options);
    std::set<std::size_t> dropped;
    const auto traffic = session();
    // Emptiness is the only sign of a drop here. A packet held by delay or reorder would look the
    // same, so the helper suits drop rules alone.
    for (std::size_t i = 0; i < traffic.size(); ++i)
        if (bench.submit(traffic[i].bytes, traffic[i].direction, kNow).empty()) dropped.insert(i);
    return dropped;
}

// Conditions in one rule must all hold: kind=reply,kind=write leaves only write replies. Replies
// carry no address, yet an address range also picks the replies to matching commands, as indexes
// 1, 5 and 11 show for 0x1000-0x10FF.
struct MatchRow {
    const char* rule;
    // Counting starts at 1 and covers the packets that meet the other conditions. For
    // kind=command,after=1,every=2,count=2 the commands 0, 2, 4, 6, 8, 10 are matches 1 to 6. The
    // even ones are 2, 6 and 10, and count=2 ends it after 6. Matches skipped by after still count
    // towards every.
    std::set<std::size_t> dropped;
};

// Session: 0 write 0x1000 TID 1, 1 its reply; 2 read 0x2000 TID 2, 3 reply; 4 rmw 0x10F0 TID 3, 5 reply;
// 6 read 0x20000 TID 4 (outside memory), 7 its status-10 reply; 8 write 0x1100 TID 5, 9 reply; 10 read 0x1004, 11 reply.
const MatchRow kMatchRows[] = {
    {"drop", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    {"drop@kind=read", {2, 3, 6, 7, 10, 11}},
    {"drop@kind=write", {0, 1, 8, 9}},
    {"drop@kind=rmw", {4, 5}},
    {"drop@kind=command", {0, 2, 4, 6, 8, 10}},
    {"drop@kind=reply", {1, 3, 5, 7, 9, 11}},
    {"drop@kind=read-reply", {3, 7, 11}},
    {"drop@kind=reply,kind=write", {1, 9}},
    {"drop@status=10", {7}},
    {"drop@status=0", {1, 3, 5, 9, 11}},
    {"drop@status=1-12", {7}},
    {"drop@address=0x1000-0x10FF", {0, 1, 4, 5, 10, 11}},
    {"drop@address=0x20000", {6, 7}},
    {"drop@tid=2", {2, 3}},
    {"drop@tid=4-5", {6, 7, 8, 9}},
    {"drop@direction=to-target", {0, 2, 4, 6, 8, 10}},
    {"drop@direction=to-initiator", {1, 3, 5, 7, 9, 11}},
    {"drop@every=3", {2, 5, 8, 11}},
    {"drop@first=2", {0, 1}},
    {"drop@after=9", {9, 10, 11}},
    {"drop@nth=4", {3}},
    {"drop@kind=read-reply,nth=2", {7}},
    {"drop@count=3", {0, 1, 2}},
    {"drop@kind=command,after=1,every=2,count=2", {2, 6}},
    {"drop@p=0", {}},
    {"drop@p=1", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
};

class Matches : public testing::TestWithParam<MatchRow> {};

// Compares whole sets, so a packet dropped by mistake fails the row just as a missed one does.
TEST_P(Matches, PickThePacketsTheySay) { EXPECT_EQ(droppedBy(GetParam().rule), GetParam().dropped); }

INSTANTIATE_TEST_SUITE_P(Engine, Matches, testing::ValuesIn(kMatchRows));

TEST(Engine, DrawsDependOnTheSeedAloneAndCountBounds) {
    std::string rule = "drop@p=0.5";
    const auto first = droppedBy(rule, 42);
    EXPECT_EQ(droppedBy(rule, 42), first);
    std::set<std::set<std::size_t>> outcomes;
    for (std::uint64_t seed = 0; seed < 8; ++seed) outcomes.insert(droppedBy(rule, seed));
    // Asks for five distinct outcomes among eight seeds and not eight, since two seeds may happen
    // to drop the same packets.
    EXPECT_GT(outcomes.size(), 4u);  // different seeds, different packets
    // count limits how often the rule is applied, so whatever the draws say, at most two of the
    // twelve packets go.
    for (std::uint64_t seed = 0; seed < 8; ++seed) EXPECT_LE(droppedBy("drop@p=0.5,count=2", seed).size(), 2u);
}

// With nth=1 only the first reply is held. The two replies differ in TID, which makes the swapped
// order visible in the bytes.
TEST(Engine, ReorderHoldsOnePacketUntilTheNextHasPassed) {
    FaultBench bench("reorder@kind=reply,nth=1");
    const Bytes first = replyTo(readCommand(1, 0)), second = replyTo(readCommand(2, 4));
    EXPECT_TRUE(bench.submit(first, RMAP_FAULT_TO_INITIATOR, kNow).empty());
    EXPECT_EQ(RMAP_FaultEngineNextDue(bench.engine(), 1), UINT64_MAX);  // it waits for a packet, not a time
    // A packet the other way does not release it.
    EXPECT_EQ(bench.submit(readCommand(3, 0), RMAP_FAULT_TO_TARGET, kNow + 1).size(), 1u);
    // The passing reply and the one it releases come out of the same submit, in that order.
    const auto out = bench.submit(second, RMAP_FAULT_TO_INITIATOR, kNow + 2);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].bytes, second);
    EXPECT_EQ(out[1].bytes, first);
}

// The rule matches all four packets, but one that finds another waiting goes through and releases
// it instead of being held as well. TIDs 0, 1, 2, 3 therefore leave as 1, 0, 3, 2.
TEST(Engine, ReorderOnEveryPacketSwapsPairs) {
    FaultBench bench("reorder");
    std::vector<Bytes> delivered;
    for (std::uint16_t tid = 0; tid < 4; ++tid)
        for (const auto& d : bench.submit(readCommand(tid, 0), RMAP_FAULT_TO_TARGET, kNow)) delivered.push_back(d.bytes);
    EXPECT_EQ(delivered, (std::vector<Bytes>{readCommand(1, 0), readCommand(0, 0), readCommand(3, 0), readCommand(2, 0)}));
}

// Connection 1 holds a reordered packet and connection 2 a delayed one. Traffic, due times and
// takes on either must leave the other alone.
TEST(Engine, ConnectionsAreKeptApart) {
    FaultBench bench("reorder@tid=1;delay=10@tid=2");
    EXPECT_TRUE(bench.submit(readCommand(1, 0), RMAP_FAULT_TO_TARGET, kNow, 1).empty());
    EXPECT_EQ(bench.submit(readCommand(3, 0), RMAP_FAULT_TO_TARGET, kNow, 2).size(), 1u);  // no release on 2
    EXPECT_TRUE(bench.submit(readCommand(2, 0), RMAP_FAULT_TO_TARGET, kNow, 2).empty());
    EXPECT_EQ(RMAP_FaultEngineNextDue(bench.engine(), 2), kNow + 10 * kMillisecond);
    // At the moment connection 2's packet is due, a take on connection 1 still yields nothing.
    EXPECT_TRUE(bench.at(kNow + 10 * kMillisecond, 1).empty());
    EXPECT_EQ(bench.at(kNow + 10 * kMillisecond, 2).size(), 1u);
    // Connection 1's packet is still waiting, because no later packet has passed there.
    EXPECT_EQ(RMAP_FaultEngineHeld(bench.engine(), 1), 1u);
}

// TID 1 falls due at 5 ms but nobody takes it before TID 2 arrives at 6 ms.
TEST(Engine, ALaterPacketWaitsBehindOneAlreadyDue) {
    FaultBench bench("delay=5@tid=1");
    EXPECT_TRUE(bench.submit(readCommand(1, 0), RMAP_FAULT_TO_TARGET, kNow).empty());
    // The delayed packet is due before the next one arrives: the next must not overtake it.
    const std::uint64_t later = kNow + 6 * kMillisecond;
    const Bytes next = readCommand(2, 0);
    const RMAP_FaultPacket second{next.data(), static_cast<std::uint32_t>(next.size()), RMAP_END_EOP,
                                  RMAP_FAULT_TO_TARGET, 1, later};
    // Submitted without the bench to see the answer itself. No rule matches TID 2, yet the engine
    // must queue it: a pass would let the caller send it ahead of the packet still inside.
    EXPECT_EQ(RMAP_FaultEngineSubmit(bench.engine(), &second), RMAP_FAULT_QUEUED);
    const auto out = bench.at(later);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].bytes, readCommand(1, 0));
    EXPECT_EQ(out[1].bytes, next);
}

// A limit never loses a packet: the one that does not fit is delivered undelayed, and the refusal
// is counted and recorded.
TEST(Engine, HeldPacketsStopAtTheBoundAndThePacketGoesAtOnce) {
    // The options not set stay 0, which does not forbid holding: two packets are held here with
    // maxHeldBytes at 0.
    RMAP_FaultOptions options{};
    options.maxHeldPackets = 2;
    FaultBench bench("delay=100", options);
    for (std::uint16_t tid = 0; tid < 2; ++tid)
        EXPECT_TRUE(bench.submit(readCommand(tid, 0), RMAP_FAULT_TO_TARGET, kNow).empty());
    const auto third = bench.submit(readCommand(2, 0), RMAP_FAULT_TO_TARGET, kNow);
    ASSERT_EQ(third.size(), 1u);
    // Due at its own arrival time, so the 100 ms delay was given up.
    EXPECT_EQ(third[0].due, kNow);
    EXPECT_EQ(RMAP_FaultEngineBoundCount(bench.engine()), 1u);
    const auto records = bench.records();
    ASSERT_EQ(records.size(), 4u);  // three delays applied, one refused at the bound
    // The refused packet leaves two records, its delay as applied and then the bound, so the bound
    // comes last.
    EXPECT_EQ(records[3].event, RMAP_FAULT_EVENT_BOUND);
    EXPECT_EQ(records[3].transactionID, 2);

    RMAP_FaultOptions bytes{};
    bytes.maxHeldBytes = 30;  // one read command is 20 bytes
    FaultBench byBytes("delay=100", bytes);
    EXPECT_TRUE(byBytes.submit(readCommand(0, 0), RMAP_FAULT_TO_TARGET, kNow).empty());
    // Holding this one too would make 20 + 20 = 40 bytes, above 30, so it leaves at once.
    EXPECT_EQ(byBytes.submit(readCommand(1, 0), RMAP_FAULT_TO_TARGET, kNow).size(), 1u);
}

TEST(Engine, ForgettingAConnectionDiscardsWhatItHeldAndSaysSo) {
    FaultBench bench("reorder");
    EXPECT_TRUE(bench.submit(readCommand(9, 0), RMAP_FAULT_TO_TARGET, kNow, 5).empty());
    // Empties the record queue of the reorder's own entry, so that what is read below comes from
    // the forget call alone.
    bench.records();
    // The result is the number of packets discarded.
    EXPECT_EQ(RMAP_FaultEngineForget(bench.engine(), 5, kNow), 1u);
    EXPECT_EQ(RMAP_FaultEngineHeld(bench.engine(), RMAP_FAULT_ANY_CONNECTION), 0u);
    const auto records = bench.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].event, RMAP_FAULT_EVENT_DISCARDED);
    EXPECT_EQ(records[0].connection, 5u);
}

// The read command meets neither rule and must leave no record, so the single record belongs to
// the reply.
TEST(Engine, RecordsNameRuleKindTIDAndDirection) {
    FaultBench bench("delay=1@kind=write;drop@kind=read-reply,nth=1");
    bench.submit(readCommand(3, 0), RMAP_FAULT_TO_TARGET, kNow);
    bench.submit(replyTo(readCommand(3, 0)), RMAP_FAULT_TO_INITIATOR, kNow);
    const auto records = bench.records();
    ASSERT_EQ(records.size(), 1u);
    // The index counts from 0, while the described text counts from 1: index 1 prints as "fault
    // rule 2".
    EXPECT_EQ(records[0].rule, 1u);
    EXPECT_EQ(records[0].action, RMAP_FAULT_DROP);
    EXPECT_EQ(records[0].event, RMAP_FAULT_EVENT_APPLIED);
    EXPECT_EQ(records[0].packetType, RMAP_PACKET_TYPE_READ_REPLY);
    EXPECT_EQ(records[0].transactionID, 3);
    EXPECT_EQ(records[0].direction, RMAP_FAULT_TO_INITIATOR);
    char line[160];
    RMAP_FaultRecordDescribe(RMAP_FaultEnginePlan(bench.engine()), &records[0], line, sizeof line);
    EXPECT_STREQ(line, "fault rule 2 (drop@kind=read-reply,nth=1): drop read reply TID 3 to-initiator");
    EXPECT_EQ(RMAP_FaultEngineRuleCount(bench.engine(), 0), 0u);
    EXPECT_EQ(RMAP_FaultEngineRuleCount(bench.engine(), 1), 1u);
}

// Three bytes that are no RMAP packet have no TID to set and no kind to match, so the first two
// rules leave them alone. The duplicate rule needs neither and still yields two copies.
TEST(Engine, NonRMAPPacketsMeetOnlyRulesWithoutFields) {
    const Bytes garbage{0x01, 0x02, 0x03};
    FaultBench bench("set=tid:1;drop@kind=command;duplicate");
    const auto out = bench.submit(garbage, RMAP_FAULT_TO_TARGET, kNow);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].bytes, garbage);
    // An empty packet is also carried and duplicated, not rejected.
    EXPECT_EQ(bench.submit({}, RMAP_FAULT_TO_TARGET, kNow).size(), 2u);
}

// A comment and blank lines parse to no rules. The answer is then a pass, meaning that the caller
// delivers its own packet and the engine keeps nothing.
TEST(Engine, AnEmptyPlanPassesEverythingUntouched) {
    FaultBench bench("# nothing\n\n");
    const RMAP_FaultPacket in{kRead.data(), static_cast<std::uint32_t>(kRead.size()), RMAP_END_EOP,
                              RMAP_FAULT_TO_TARGET, 1, kNow};
    EXPECT_EQ(RMAP_FaultEngineSubmit(bench.engine(), &in), RMAP_FAULT_PASS);
    EXPECT_EQ(RMAP_FaultEngineHeld(bench.engine(), RMAP_FAULT_ANY_CONNECTION), 0u);
}

TEST(Engine, TakeAsksForRoomWithoutLosingThePacket) {
    FaultBench bench("duplicate");
    const RMAP_FaultPacket in{kRead.data(), static_cast<std::uint32_t>(kRead.size()), RMAP_END_EOP,
                              RMAP_FAULT_TO_TARGET, 1, kNow};
    ASSERT_EQ(RMAP_FaultEngineSubmit(bench.engine(), &in), RMAP_FAULT_QUEUED);
    std::uint8_t small[4];
    RMAP_FaultDelivery d;
    // Four bytes cannot hold the 20-byte command. The call fails but reports the length needed, so
    // a caller can enlarge its buffer and ask again.
    EXPECT_EQ(RMAP_FaultEngineTake(bench.engine(), 1, kNow, small, sizeof small, &d), -1);
    EXPECT_EQ(d.length, kRead.size());
    // Both copies are still there, so the failed take removed nothing.
    EXPECT_EQ(bench.at(kNow).size(), 2u);
    EXPECT_EQ(RMAP_FaultEngineSubmit(nullptr, &in), -1);
    EXPECT_EQ(RMAP_FaultEngineSubmit(bench.engine(), nullptr), -1);
}

// Drop the third read reply, then corrupt the data CRC of every write to 0x1000-0x10FF.
TEST(Engine, TheOneLineExample) {
    FaultBench bench("drop@kind=read-reply,nth=3; corrupt=data-crc@kind=write-command,address=0x1000-0x10FF");
    std::vector<std::uint16_t> readRepliesDelivered;
    std::vector<std::int32_t> writeStatuses;
    for (std::uint16_t tid = 0; tid < 5; ++tid) {
        const Bytes read = readCommand(tid, 0x10);
        bench.submit(read, RMAP_FAULT_TO_TARGET, kNow);
        // Read replies are counted across the whole loop, with writes in between not counting, so
        // the third is the one for TID 2.
        if (!bench.submit(replyTo(read), RMAP_FAULT_TO_INITIATOR, kNow).empty()) readRepliesDelivered.push_back(tid);
        // Both ends of the range and the nearest addresses tried outside it: 0x1000 and 0x10FF are
        // inside, 0x0FFC and 0x1100 are not.
        for (const std::uint32_t address : {0x0FFCu, 0x1000u, 0x10FFu, 0x1100u}) {
            const auto out = bench.submit(writeCommand(100, address, {1}), RMAP_FAULT_TO_TARGET, kNow);
            writeStatuses.push_back(statusOf(out.at(0).bytes));
        }
    }
    EXPECT_EQ(readRepliesDelivered, (std::vector<std::uint16_t>{0, 1, 3, 4}));
    // Each TID adds four statuses in address order, so positions 1 and 2 of each group are the
    // writes inside the range.
    for (std::size_t i = 0; i < writeStatuses.size(); ++i)
        EXPECT_EQ(writeStatuses[i], i % 4 == 1 || i % 4 == 2 ? RMAP_STATUS_INVALID_DATA_CRC : 0) << i;
}

}  // namespace
}  // namespace rmap::test
