// SPDX-License-Identifier: MIT
// Only the build functions may take memory from the heap: fill, check, the
// accessors, the length and CRC functions allocate nothing, on success or
// failure. The binary links the allocation interposer, so every allocation in
// the process is seen, the library's (a shared object) included.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "rmap.h"

#include "allocation_interposer.hpp"
#include "packet_table.hpp"

namespace {

using rmap::test::allocationsDuring;
constexpr bool kCounting = rmap::test::interposed();

// Path bytes, a reply address that needs a reply address field with leading
// zeros, and padding: the layout's longer ways.
const std::uint8_t kTarget[] = {0x03, 0x07, 0xFE};
const std::uint8_t kReply[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x80};
const std::uint8_t kData[64] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
constexpr std::int32_t kAlignment = 4;

constexpr std::size_t kKinds = 6;
constexpr std::size_t kRoom = 256;

struct Filled {
    std::array<std::uint8_t, kRoom> bytes{};
    std::uint32_t length = 0;
    RMAP_Packet record{};
    std::uint8_t ok = 0;
};

// One packet of each kind of the packet table, with path bytes, a reply
// address that needs leading zeros, and padding: the layout's longer ways.
// Made before counting starts, since the arguments own their bytes.
std::array<encoding::Args, kKinds> everyKindsArguments() {
    std::array<encoding::Args, kKinds> arguments;
    for (std::size_t k = 0; k < kKinds; ++k) {
        encoding::Args& a = arguments[k] = encoding::kinds()[k].defaults;
        a.target.assign(kTarget, kTarget + sizeof kTarget);
        a.reply.assign(kReply, kReply + sizeof kReply);
        a.verify = 1;
        a.transactionID = 0x1234;
        a.address = 0x1000;
        a.alignment = kAlignment;
    }
    return arguments;
}

// Fills one packet of each kind into storage that exists already.
void fillEveryKind(const std::array<encoding::Args, kKinds>& arguments, std::array<Filled, kKinds>& out) {
    for (std::size_t k = 0; k < kKinds; ++k) {
        Filled& f = out[k];
        f.ok = encoding::kinds()[k].fill(arguments[k], &f.length, &f.record, f.bytes.data(), kRoom);
    }
}

// Every accessor, with and without its out-parameters; a checksum of what
// they return keeps the calls from being dropped.
std::uintptr_t readEveryField(const RMAP_Packet* p) {
    std::uint32_t n32 = 0;
    std::uint8_t n8 = 0;
    std::uintptr_t sum = 0;
    sum += static_cast<std::uintptr_t>(RMAP_GetPacketType(p));
    sum += reinterpret_cast<std::uintptr_t>(RMAP_GetTargetAddress(p, &n32)) + n32;
    sum += reinterpret_cast<std::uintptr_t>(RMAP_GetReplyAddress(p, &n32)) + n32;
    sum += reinterpret_cast<std::uintptr_t>(RMAP_GetTargetAddress(p, nullptr));
    sum += RMAP_GetVerifyBeforeWrite(p) + RMAP_GetPerformAcknowledgement(p) + RMAP_GetIncrementAddress(p);
    sum += RMAP_GetKey(p) + RMAP_GetTransactionID(p) + RMAP_GetAddress(p, &n8) + RMAP_GetAddress(p, nullptr);
    sum += reinterpret_cast<std::uintptr_t>(RMAP_GetData(p, &n32)) + n32;
    sum += static_cast<std::uintptr_t>(RMAP_GetStatus(p));
    sum += RMAP_GetHeaderCRC(p) + RMAP_GetDataCRC(p);
    sum += reinterpret_cast<std::uintptr_t>(RMAP_GetMask(p, &n8)) + n8;
    return sum;
}

TEST(NoAllocation, TheCountSeesAllocationsInTheTestAndInTheLibrary) {
    if (!kCounting) GTEST_SKIP() << "allocations are not counted in this build";
    int* volatile fromNew = nullptr;
    EXPECT_GE(allocationsDuring([&] { fromNew = new int(1); }), 1);
    delete fromNew;

    std::uint8_t* built = nullptr;
    std::uint32_t length = 0;
    EXPECT_EQ(allocationsDuring([&] {
                  built = RMAP_BuildWriteCommandPacket(kTarget, 3, kReply, 6, 0, 1, 1, 0x20, 0x1234, 0x1000, 0, kData,
                                                       16, &length, nullptr, kAlignment);
              }),
              1);
    ASSERT_NE(built, nullptr);
    RMAP_FreeBuffer(built);
}

TEST(NoAllocation, FillCheckAndAccessorsOfEveryKind) {
    if (!kCounting) GTEST_SKIP() << "allocations are not counted in this build";
    const auto arguments = everyKindsArguments();
    ASSERT_EQ(encoding::kinds().size(), kKinds);
    std::array<Filled, kKinds> packets;
    std::array<std::int32_t, kKinds * 3> statuses{};
    std::array<RMAP_Packet, kKinds> checked{};
    volatile std::uintptr_t sink = 0;

    const long count = allocationsDuring([&] {
        fillEveryKind(arguments, packets);
        for (std::size_t k = 0; k < kKinds; ++k) {
            Filled& f = packets[k];
            const std::uint8_t* header = f.record.header;
            const auto fromHeader = static_cast<std::uint32_t>(f.length - (header - f.bytes.data()));
            statuses[3 * k] = RMAP_CheckPacketValid(header, fromHeader, &checked[k], 1);
            statuses[3 * k + 1] = RMAP_CheckPacketValid(header, fromHeader, nullptr, 0);
            sink = sink + readEveryField(&f.record) + readEveryField(&checked[k]);
            // Cut short: the record that the failed check leaves is read as well.
            statuses[3 * k + 2] = RMAP_CheckPacketValid(header, fromHeader - 1, &checked[k], 0);
            sink = sink + readEveryField(&checked[k]);
        }
        sink = sink + readEveryField(nullptr);
    });

    EXPECT_EQ(count, 0);
    for (std::size_t k = 0; k < kKinds; ++k) {
        EXPECT_EQ(packets[k].ok, 1) << "kind " << k;
        EXPECT_EQ(statuses[3 * k], RMAP_STATUS_SUCCESS) << "kind " << k;
        EXPECT_EQ(statuses[3 * k + 1], RMAP_STATUS_SUCCESS) << "kind " << k;
        EXPECT_NE(statuses[3 * k + 2], RMAP_STATUS_SUCCESS) << "kind " << k;
    }
}

TEST(NoAllocation, FailuresAllocateNothingEither) {
    if (!kCounting) GTEST_SKIP() << "allocations are not counted in this build";
    std::array<std::uint8_t, kRoom> buffer{};
    std::array<std::uint8_t, kRoom> corrupt{};
    RMAP_Packet record{};
    std::uint32_t length = 0;
    std::array<std::int32_t, 6> results{};

    // A valid write command to corrupt, made before counting starts.
    ASSERT_EQ(RMAP_FillWriteCommandPacket(kTarget + 2, 1, kReply + 5, 1, 0, 1, 1, 0x20, 1, 2, 0, kData, 8, &length,
                                          nullptr, 1, corrupt.data(), kRoom),
              1);
    const std::uint32_t corruptLength = length;
    corrupt[corruptLength - 1] ^= 0xFF;  // data CRC

    const long count = allocationsDuring([&] {
        results[0] = RMAP_FillWriteCommandPacket(kTarget, 3, kReply, 6, 0, 1, 1, 0x20, 1, 2, 0, kData, 40, &length,
                                                 &record, kAlignment, buffer.data(), 10);  // no room
        results[1] = RMAP_FillReadReplyPacket(kReply, 6, 0x1F, 1, 0, 1, kData, 40, &length, &record, kAlignment,
                                              buffer.data(), kRoom);  // target logical address 31
        results[2] = RMAP_CheckPacketValid(corrupt.data(), corruptLength, &record, 1);
        results[3] = RMAP_CheckPacketValid(corrupt.data(), 5, &record, 1);
        results[4] = RMAP_CheckPacketValid(nullptr, 100, &record, 1);
        results[5] = static_cast<std::int32_t>(RMAP_BuildReadModifyWriteCommandPacket(
                         kTarget, 3, kReply, 6, 0x20, 1, 2, 0, 3, kData, kData, &length, &record, 1) != nullptr);
    });

    EXPECT_EQ(count, 0);
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], 0);
    EXPECT_EQ(results[2], RMAP_STATUS_INVALID_DATA_CRC);
    EXPECT_EQ(results[3], RMAP_STATUS_UNUSED_PACKET_TYPE);
    EXPECT_EQ(results[4], RMAP_STATUS_GENERAL_ERROR);
    EXPECT_EQ(results[5], 0);  // a rejected build allocates nothing
}

TEST(NoAllocation, LengthAndCrcFunctions) {
    if (!kCounting) GTEST_SKIP() << "allocations are not counted in this build";
    std::array<std::uint32_t, 9> results{};
    const long count = allocationsDuring([&] {
        results[0] = RMAP_CalculateWriteCommandPacketLength(3, 6, 1000, kAlignment);
        results[1] = RMAP_CalculateWriteReplyPacketLength(6, kAlignment);
        results[2] = RMAP_CalculateReadCommandPacketLength(3, 6, kAlignment);
        results[3] = RMAP_CalculateReadReplyPacketLength(6, 1000, kAlignment);
        results[4] = RMAP_CalculateReadModifyWriteCommandPacketLength(3, 6, 8, kAlignment);
        results[5] = RMAP_CalculateReadModifyWriteReplyPacketLength(6, 4, kAlignment);
        results[6] = RMAP_CalculateCRC(kData, sizeof kData);
        results[7] = RMAP_CalculateCRCWithSeed(kData, sizeof kData, 0x42);
        results[8] = RMAP_IsCRCValid(kData, sizeof kData, results[6]) + RMAP_GetVersion();
    });
    EXPECT_EQ(count, 0);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_NE(results[i], 0u) << i;
}

}  // namespace
