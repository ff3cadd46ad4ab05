// SPDX-License-Identifier: MIT
// Build functions when the heap says no. The binary links the allocation
// interposer, whose malloc and free the shared library's calls bind to, so a
// test can refuse the next allocation and watch every allocation and release a
// build call makes. Where nothing can be interposed the test is skipped.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "rmap.h"

#include "allocation_interposer.hpp"

namespace {

const rmap::test::HeapWatch& watch = rmap::test::heapWatch();

constexpr std::uint8_t kTarget[] = {0x02, 0xFE};
constexpr std::uint8_t kReply[] = {0x01, 0x02, 0x80};
constexpr std::uint8_t kData[] = {1, 2, 3, 4, 5, 6};
constexpr std::uint8_t kMask[] = {7, 8, 9};
constexpr std::int32_t kAlignment = 4;

using BuildCall = std::function<std::uint8_t*(std::uint32_t*, RMAP_Packet*)>;

struct Builder {
    std::string name;
    BuildCall build;
    std::uint32_t length;  // from the length function
};

std::vector<Builder> everyBuilder() {
    return {
        {"write command",
         [](std::uint32_t* n, RMAP_Packet* r) {
             return RMAP_BuildWriteCommandPacket(kTarget, 2, kReply, 3, 1, 1, 0, 0x20, 7, 0x100, 0, kData, 6, n, r,
                                                 kAlignment);
         },
         RMAP_CalculateWriteCommandPacketLength(2, 3, 6, kAlignment)},
        {"write register",
         [](std::uint32_t* n, RMAP_Packet* r) {
             return RMAP_BuildWriteRegisterPacket(kTarget, 2, kReply, 3, 0, 1, 0, 0x20, 7, 0x100, 0, 0xA5A5A5A5, n, r,
                                                  kAlignment);
         },
         RMAP_CalculateWriteCommandPacketLength(2, 3, 4, kAlignment)},
        {"write reply",
         [](std::uint32_t* n, RMAP_Packet* r) {
             return RMAP_BuildWriteReplyPacket(kReply, 3, 0xFE, 0, 1, 0, 7, n, r, kAlignment);
         },
         RMAP_CalculateWriteReplyPacketLength(3, kAlignment)},
        {"read command",
         [](std::uint32_t* n, RMAP_Packet* r) {
             return RMAP_BuildReadCommandPacket(kTarget, 2, kReply, 3, 1, 0x20, 7, 0x100, 0, 32, n, r, kAlignment);
         },
         RMAP_CalculateReadCommandPacketLength(2, 3, kAlignment)},
        {"read register",
         [](std::uint32_t* n, RMAP_Packet* r) {
             return RMAP_BuildReadRegisterPacket(kTarget, 2, kReply, 3, 0, 0x20, 7, 0x100, 0, n, r, kAlignment);
         },
         RMAP_CalculateReadCommandPacketLength(2, 3, kAlignment)},
        {"read reply",
         [](std::uint32_t* n, RMAP_Packet* r) {
             return RMAP_BuildReadReplyPacket(kReply, 3, 0xFE, 1, 0, 7, kData, 6, n, r, kAlignment);
         },
         RMAP_CalculateReadReplyPacketLength(3, 6, kAlignment)},
        {"read-modify-write command",
         [](std::uint32_t* n, RMAP_Packet* r) {
             return RMAP_BuildReadModifyWriteCommandPacket(kTarget, 2, kReply, 3, 0x20, 7, 0x100, 0, 6, kData, kMask,
                                                           n, r, kAlignment);
         },
         RMAP_CalculateReadModifyWriteCommandPacketLength(2, 3, 6, kAlignment)},
        {"read-modify-write register",
         [](std::uint32_t* n, RMAP_Packet* r) {
             return RMAP_BuildReadModifyWriteRegisterPacket(kTarget, 2, kReply, 3, 0x20, 7, 0x100, 0, 1, 0xFF, n, r,
                                                            kAlignment);
         },
         RMAP_CalculateReadModifyWriteCommandPacketLength(2, 3, 8, kAlignment)},
        {"read-modify-write reply",
         [](std::uint32_t* n, RMAP_Packet* r) {
             return RMAP_BuildReadModifyWriteReplyPacket(kReply, 3, 0xFE, 0, 7, 3, kData, n, r, kAlignment);
         },
         RMAP_CalculateReadModifyWriteReplyPacketLength(3, 3, kAlignment)},
    };
}

class AllocationFailure : public testing::Test {
protected:
    void SetUp() override {
        if (!rmap::test::interposed()) GTEST_SKIP() << "malloc can be replaced only without sanitizers, on glibc";
    }
    void TearDown() override { rmap::test::stopWatchingHeap(); }

    static void startWatching(bool refuse) { rmap::test::startWatchingHeap(refuse); }
    static void stopWatching() { rmap::test::stopWatchingHeap(); }
};

TEST_F(AllocationFailure, EveryBuilderReturnsNullKeepsTheLengthAndLeavesTheRecord) {
    for (const Builder& b : everyBuilder()) {
        SCOPED_TRACE(b.name);
        ASSERT_NE(b.length, 0u);
        std::uint32_t packetLength = 0;
        RMAP_Packet record;
        std::memset(&record, 0x5C, sizeof record);
        RMAP_Packet untouched;
        std::memset(&untouched, 0x5C, sizeof untouched);

        startWatching(true);
        std::uint8_t* packet = b.build(&packetLength, &record);
        stopWatching();

        EXPECT_EQ(packet, nullptr);
        // The one allocation asked for exactly the packet and nothing else was
        // taken from the heap, so nothing can have been left behind.
        EXPECT_EQ(watch.refusals.load(), 1) << "the build call never reached this malloc";
        EXPECT_EQ(watch.lastSize.load(), b.length);
        EXPECT_EQ(watch.allocations.load(), 0);
        EXPECT_EQ(watch.releases.load(), 0);
        EXPECT_EQ(packetLength, b.length);
        EXPECT_EQ(std::memcmp(&record, &untouched, sizeof record), 0);
    }
}

TEST_F(AllocationFailure, WhenTheHeapAgreesOneExactBlockIsTakenAndFreeBufferReturnsIt) {
    for (const Builder& b : everyBuilder()) {
        SCOPED_TRACE(b.name);
        std::uint32_t packetLength = 0;
        RMAP_Packet record{};

        startWatching(false);
        std::uint8_t* packet = b.build(&packetLength, &record);
        void* const allocated = watch.lastBlock.load();
        const long allocations = watch.allocations.load();
        const std::size_t size = watch.lastSize.load();
        const bool recordPointsIntoIt = record.packet == packet;
        RMAP_FreeBuffer(packet);
        stopWatching();

        ASSERT_NE(packet, nullptr);
        EXPECT_EQ(allocations, 1);
        EXPECT_EQ(size, b.length);
        EXPECT_EQ(static_cast<void*>(packet), allocated);
        EXPECT_TRUE(recordPointsIntoIt);
        EXPECT_EQ(watch.releases.load(), 1);
        EXPECT_EQ(watch.lastReleased.load(), allocated);
    }
}

}  // namespace
