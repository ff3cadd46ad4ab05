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
#include "packet_table.hpp"

namespace {

const rmap::test::HeapWatch& watch = rmap::test::heapWatch();

using BuildCall = std::function<std::uint8_t*(std::uint32_t*, RMAP_Packet*)>;

struct Builder {
    std::string name;
    BuildCall build;
    std::uint32_t length;  // from the length function
};

// Every build function of the packet table, register shortcuts included, with
// path bytes, a reply path and padding.
std::vector<Builder> everyBuilder() {
    std::vector<Builder> builders;
    for (const encoding::Kind& k : encoding::kinds()) {
        encoding::Args a = k.defaults;
        a.target = {0x02, 0xFE};
        a.reply = {0x01, 0x02, 0x80};
        a.alignment = 4;
        builders.push_back({k.name, [&k, a](std::uint32_t* n, RMAP_Packet* r) { return k.build(a, n, r); },
                            k.length(a)});
        if (k.shortcut == nullptr) continue;
        encoding::Args laidOut = a;
        k.asRegisterBuild(laidOut);
        builders.push_back({std::string(k.name) + " register",
                            [&k, a](std::uint32_t* n, RMAP_Packet* r) { return k.shortcut(a, n, r); },
                            k.length(laidOut)});
    }
    return builders;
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
