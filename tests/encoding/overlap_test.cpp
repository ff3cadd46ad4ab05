// SPDX-License-Identifier: MIT
// Fill functions whose inputs overlap their output buffer: refused without
// writing anything, except data (and a mask) lying exactly where the fill
// would copy it, which is left in place and only taken into the CRC.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "rmap.h"

namespace {

constexpr std::uint32_t kUntouched = 0xDEADBEEF;
constexpr std::uint8_t kSentinel = 0xA5;

// One arena holds the output buffer and, wherever a case puts them, the
// inputs; the rest of it is sentinel bytes, so any write shows.
struct Arena {
    std::array<std::uint8_t, 128> bytes{};
    Arena() { bytes.fill(kSentinel); }
    std::uint8_t* at(std::size_t offset) { return bytes.data() + offset; }
    void put(std::size_t offset, std::vector<std::uint8_t> run) { std::memcpy(at(offset), run.data(), run.size()); }
};

const std::vector<std::uint8_t> kTarget = {0x05, 0xFE};  // one path byte, then the logical address
const std::vector<std::uint8_t> kReply = {0x80};
const std::vector<std::uint8_t> kData = {0x11, 0x22, 0x33, 0x44};
const std::vector<std::uint8_t> kMask = {0xF0, 0x0F, 0xFF, 0x00};

constexpr std::size_t kBuffer = 32;  // the output buffer's offset in the arena; 64 bytes of room
constexpr std::uint32_t kRoom = 64;

// Where each input of a fill lies in the arena, as an offset relative to the
// output buffer (negative: before it); inputs not named lie far after it.
struct Placement {
    const char* what;
    int target = 70;
    int reply = 75;
    int data = 80;
    int mask = 86;
};

std::uint8_t* inArena(Arena& arena, int offset) { return arena.at(static_cast<std::size_t>(kBuffer + offset)); }

std::uint8_t fillWriteCommand(Arena& arena, const Placement& at, std::uint32_t* length, RMAP_Packet* record) {
    return RMAP_FillWriteCommandPacket(inArena(arena, at.target), 2, inArena(arena, at.reply), 1, 0, 1, 1, 0x20, 0x1234,
                                       0xA0000000, 0, inArena(arena, at.data), 4, length, record, 1, arena.at(kBuffer),
                                       kRoom);
}

std::uint8_t fillReadModifyWriteCommand(Arena& arena, const Placement& at, std::uint32_t* length, RMAP_Packet* record) {
    return RMAP_FillReadModifyWriteCommandPacket(inArena(arena, at.target), 2, inArena(arena, at.reply), 1, 0x20,
                                                 0x1234, 0xA0000000, 0, 8, inArena(arena, at.data),
                                                 inArena(arena, at.mask), length, record, 1, arena.at(kBuffer), kRoom);
}

std::uint8_t fillReadReply(Arena& arena, const Placement& at, std::uint32_t* length, RMAP_Packet* record) {
    return RMAP_FillReadReplyPacket(inArena(arena, at.reply), 1, 0xFE, 1, 0, 0x1234, inArena(arena, at.data), 4, length,
                                    record, 1, arena.at(kBuffer), kRoom);
}

using Fill = std::uint8_t (*)(Arena&, const Placement&, std::uint32_t*, RMAP_Packet*);

void placeInputs(Arena& arena, const Placement& at) {
    arena.put(kBuffer + at.target, kTarget);
    arena.put(kBuffer + at.reply, kReply);
    arena.put(kBuffer + at.data, kData);
    arena.put(kBuffer + at.mask, kMask);
}

// Each fill with its inputs placed apart: the bytes every other placement must give.
std::vector<std::uint8_t> reference(Fill fill) {
    Arena arena;
    const Placement apart{"apart"};
    placeInputs(arena, apart);
    std::uint32_t length = 0;
    EXPECT_EQ(fill(arena, apart, &length, nullptr), 1);
    return {arena.at(kBuffer), arena.at(kBuffer) + length};
}

struct Case {
    const char* kind;
    Fill fill;
    Placement at;
};

TEST(FillOverlap, RefusesInputsOverlappingTheOutputAndWritesNothing) {
    const Case cases[] = {
        {"write command", fillWriteCommand, {"target address at the buffer's start", 0}},
        {"write command", fillWriteCommand, {"target address straddling the buffer's start", -1}},
        {"write command", fillWriteCommand, {"reply address inside", 70, 10}},
        {"write command", fillWriteCommand, {"data one byte after its place", 70, 75, 18}},
        {"write command", fillWriteCommand, {"data one byte before its place", 70, 75, 16}},
        {"write command", fillWriteCommand, {"data straddling the packet's end", 70, 75, 19}},
        {"write command", fillWriteCommand, {"data over the buffer's start", 70, 75, -2}},
        {"read-modify-write command", fillReadModifyWriteCommand, {"mask in the data's place", 70, 75, 80, 17}},
        {"read-modify-write command",
         fillReadModifyWriteCommand,
         {"data in place, mask past its place", 70, 75, 17, 22}},
        {"read reply", fillReadReply, {"reply address inside", 70, 3}},
        {"read reply", fillReadReply, {"data over the header", 70, 75, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + ": " + c.at.what);
        Arena arena;
        placeInputs(arena, c.at);
        const Arena before = arena;
        std::uint32_t length = kUntouched;
        RMAP_Packet record{};
        record.packetLength = kUntouched;
        EXPECT_EQ(c.fill(arena, c.at, &length, &record), 0);
        EXPECT_EQ(length, kUntouched);
        EXPECT_EQ(record.packetLength, kUntouched);
        EXPECT_EQ(arena.bytes, before.bytes);
    }
}

// Data received straight into its place (after one path byte, a 16-byte
// command header or a 12-byte reply header) gets the header laid in front.
TEST(FillOverlap, DataAndMaskAlreadyInPlaceAreTakenAsTheyLie) {
    const Case cases[] = {
        {"write command", fillWriteCommand, {"data in place", 70, 75, 1 + 16}},
        {"read-modify-write command", fillReadModifyWriteCommand, {"data and mask in place", 70, 75, 17, 21}},
        {"read-modify-write command", fillReadModifyWriteCommand, {"mask alone in place", 70, 75, 80, 21}},
        {"read reply", fillReadReply, {"data in place", 70, 75, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + ": " + c.at.what);
        Arena arena;
        placeInputs(arena, c.at);
        std::uint32_t length = 0;
        RMAP_Packet record{};
        ASSERT_EQ(c.fill(arena, c.at, &length, &record), 1);
        const std::vector<std::uint8_t> expected = reference(c.fill);
        EXPECT_EQ(std::vector<std::uint8_t>(arena.at(kBuffer), arena.at(kBuffer) + length), expected);
        EXPECT_EQ(arena.bytes[kBuffer + length], kSentinel);
        EXPECT_EQ(RMAP_CheckPacketValid(record.header,
                                        length - static_cast<std::uint32_t>(record.header - record.packet), nullptr, 1),
                  RMAP_STATUS_SUCCESS);
    }
}

// A buffer too short for the packet is never written, so inputs lying in it
// do no harm: the fill reports the length it needs, as for any short buffer.
TEST(FillOverlap, ShortBufferOverlappingAnInputStillReportsTheLength) {
    Arena arena;
    const Placement at{"target address in a short buffer", 0};
    placeInputs(arena, at);
    const Arena before = arena;
    std::uint32_t length = kUntouched;
    EXPECT_EQ(
        RMAP_FillWriteCommandPacket(arena.at(kBuffer), 2, arena.at(kBuffer + 75), 1, 0, 1, 1, 0x20, 0x1234, 0xA0000000,
                                    0, arena.at(kBuffer + 80), 4, &length, nullptr, 1, arena.at(kBuffer), 8),
        0);
    EXPECT_EQ(length, 22u);
    EXPECT_EQ(arena.bytes, before.bytes);
}

}  // namespace
