// SPDX-License-Identifier: MIT
// Handling packets takes nothing from the heap, whatever their outcome: the
// target's memory, staging buffer and counters all exist from its creation.
#include <gtest/gtest.h>

#include "allocation_interposer.hpp"
#include "target_fixture.hpp"

namespace rmap::test {
namespace {

TEST_F(TargetTest, HandlingAllocatesNothing) {
    if (!interposed()) GTEST_SKIP() << "no allocation interposer here";
    Bytes broken = writeCommand(kRam, {1, 2, 3, 4});
    broken.back() ^= 1;
    const std::vector<Bytes> packets = {
        writeCommand(kRam, {1, 2, 3, 4}), readCommand(kRam, 1024), readCommand(kRam, 64, false),
        readModifyWriteCommand(kRam, {1, 2}, {3, 4}), readCommand(kRegisters, 16), broken,
        writeCommand(0x7000000000, {1}), Bytes{0xFE, 0x01, 0x4C},
    };
    std::vector<std::uint8_t> reply(4096);
    std::uint32_t length = 0;
    const long allocations = allocationsDuring([&] {
        for (const Bytes& packet : packets)
            for (const std::uint32_t end : {RMAP_END_EOP, RMAP_END_EEP})
                RMAP_TargetHandlePacket(target_, packet.data(), static_cast<std::uint32_t>(packet.size()), end, 0,
                                        reply.data(), static_cast<std::uint32_t>(reply.size()), &length);
    });
    EXPECT_EQ(allocations, 0);
}

}  // namespace
}  // namespace rmap::test
