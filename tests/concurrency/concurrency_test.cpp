// SPDX-License-Identifier: MIT
// Every exported function from several threads at once: each thread builds,
// fills and checks packets of every kind in its own buffers and records, and
// all threads check the same shared packets over and over. Each round's every
// output (bytes, records as offsets, accessor results) must equal what one
// thread alone produced. Built with ThreadSanitizer in CI, so a hidden shared
// state (a lazily filled table, a static scratch record) shows as a race even
// when the outputs happen to agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <latch>
#include <thread>
#include <vector>

#include "rmap.h"

namespace {

constexpr std::uint8_t kTarget[] = {0x04, 0x09, 0xFE};
constexpr std::uint8_t kReply[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x80};
constexpr std::uint8_t kData[] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70};
constexpr std::uint8_t kMask[] = {0xF0, 0x0F, 0xFF, 0x00};
constexpr std::uint8_t kText[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
constexpr std::int32_t kAlignment = 4;

// Everything a round produced, pointers taken relative to the bytes they point into.
class Digest {
public:
    void add(std::int64_t value) { values_.push_back(value); }
    void bytes(const std::uint8_t* bytes, std::uint32_t length) { values_.insert(values_.end(), bytes, bytes + length); }
    void pointer(const void* p, const std::uint8_t* base) {
        add(p == nullptr ? -1 : static_cast<const std::uint8_t*>(p) - base);
    }

    void record(const RMAP_Packet& r, const std::uint8_t* base) {
        for (const std::uint8_t* p : {r.targetAddress, r.replyAddress, r.protocolIdentifier, r.instruction, r.key,
                                      r.transactionID, r.address, r.extendedAddress, r.status, r.header, r.headerCRC,
                                      r.data, r.dataLengthField, r.dataCRC, r.mask, r.packet})
            pointer(p, base);
        for (const std::int64_t v : {std::int64_t{r.packetType}, std::int64_t{r.targetAddressLength},
                                     std::int64_t{r.replyAddressLength}, std::int64_t{r.verifyBeforeWrite},
                                     std::int64_t{r.performAcknowledgement}, std::int64_t{r.incrementAddress},
                                     std::int64_t{r.headerLength}, std::int64_t{r.dataLength},
                                     std::int64_t{r.maskLength}, std::int64_t{r.packetLength}})
            add(v);
    }

    void accessors(const RMAP_Packet& r, const std::uint8_t* base) {
        std::uint32_t length = 0;
        std::uint8_t byte = 0;
        add(RMAP_GetPacketType(&r));
        pointer(RMAP_GetTargetAddress(&r, &length), base);
        add(length);
        pointer(RMAP_GetReplyAddress(&r, &length), base);
        add(length);
        add(RMAP_GetVerifyBeforeWrite(&r));
        add(RMAP_GetPerformAcknowledgement(&r));
        add(RMAP_GetIncrementAddress(&r));
        add(RMAP_GetKey(&r));
        add(RMAP_GetTransactionID(&r));
        add(RMAP_GetAddress(&r, &byte));
        add(byte);
        pointer(RMAP_GetData(&r, &length), base);
        add(length);
        add(RMAP_GetStatus(&r));
        add(RMAP_GetHeaderCRC(&r));
        add(RMAP_GetDataCRC(&r));
        pointer(RMAP_GetMask(&r, &byte), base);
        add(byte);
    }

    // A packet this thread made: its bytes, its record, and the check of it
    // from its header into a second record of this thread's own.
    void packet(const std::uint8_t* bytes, std::uint32_t length, const RMAP_Packet& built) {
        add(length);
        this->bytes(bytes, length);
        record(built, bytes);
        RMAP_Packet checked{};
        const auto offset = static_cast<std::uint32_t>(built.header - built.packet);
        add(RMAP_CheckPacketValid(built.header, length - offset, &checked, 1));
        accessors(checked, bytes);
    }

    bool operator==(const Digest&) const = default;

private:
    std::vector<std::int64_t> values_;
};

// length and record are read only after the build call that writes them.
void build(Digest& d, std::uint8_t* packet, const std::uint32_t& length, const RMAP_Packet& record) {
    d.add(packet != nullptr);
    if (packet == nullptr) return;
    d.packet(packet, length, record);
    RMAP_FreeBuffer(packet);
}

void buildEveryKind(Digest& d) {
    std::uint32_t n = 0;
    RMAP_Packet r{};
    build(d, RMAP_BuildWriteCommandPacket(kTarget, 3, kReply, 6, 1, 1, 1, 0x20, 0x1234, 0x1000, 2, kData, 7, &n, &r,
                                          kAlignment),
          n, r);
    build(d, RMAP_BuildWriteRegisterPacket(kTarget, 3, kReply, 6, 0, 1, 0, 0x20, 0x1235, 0x1004, 2, 0xCAFEF00D, &n, &r,
                                           kAlignment),
          n, r);
    build(d, RMAP_BuildWriteReplyPacket(kReply, 6, 0xFE, 1, 1, 0, 0x1234, &n, &r, kAlignment), n, r);
    build(d, RMAP_BuildReadCommandPacket(kTarget, 3, kReply, 6, 1, 0x20, 0x1236, 0x2000, 0, 64, &n, &r, kAlignment),
          n, r);
    build(d, RMAP_BuildReadRegisterPacket(kTarget, 3, kReply, 6, 0, 0x20, 0x1237, 0x2004, 0, &n, &r, kAlignment), n, r);
    build(d, RMAP_BuildReadReplyPacket(kReply, 6, 0xFE, 1, 0, 0x1236, kData, 7, &n, &r, kAlignment), n, r);
    build(d, RMAP_BuildReadModifyWriteCommandPacket(kTarget, 3, kReply, 6, 0x20, 0x1238, 0x3000, 0, 8, kData, kMask,
                                                    &n, &r, kAlignment),
          n, r);
    build(d, RMAP_BuildReadModifyWriteRegisterPacket(kTarget, 3, kReply, 6, 0x20, 0x1239, 0x3004, 0, 0x00FF00FF,
                                                     0xFFFF0000, &n, &r, kAlignment),
          n, r);
    build(d, RMAP_BuildReadModifyWriteReplyPacket(kReply, 6, 0xFE, 0, 0x1238, 4, kData, &n, &r, kAlignment), n, r);
}

void fillEveryKind(Digest& d) {
    std::uint8_t buffer[128];
    std::uint32_t n = 0;
    RMAP_Packet r{};
    auto filled = [&](std::uint8_t ok) {
        d.add(ok);
        if (ok != 0) d.packet(buffer, n, r);
    };
    filled(RMAP_FillWriteCommandPacket(kTarget, 3, kReply, 6, 1, 0, 1, 0x20, 0x1240, 0x1000, 2, kData, 5, &n, &r,
                                       kAlignment, buffer, sizeof buffer));
    filled(RMAP_FillWriteReplyPacket(kReply, 6, 0xFE, 1, 0, 0x01, 0x1240, &n, &r, kAlignment, buffer, sizeof buffer));
    filled(RMAP_FillReadCommandPacket(kTarget, 3, kReply, 6, 1, 0x20, 0x1241, 0x2000, 0, 16, &n, &r, kAlignment,
                                      buffer, sizeof buffer));
    filled(RMAP_FillReadReplyPacket(kReply, 6, 0xFE, 1, 0, 0x1241, kData, 7, &n, &r, kAlignment, buffer,
                                    sizeof buffer));
    filled(RMAP_FillReadModifyWriteCommandPacket(kTarget, 3, kReply, 6, 0x20, 0x1242, 0x3000, 0, 4, kData, kMask, &n,
                                                 &r, kAlignment, buffer, sizeof buffer));
    filled(RMAP_FillReadModifyWriteReplyPacket(kReply, 6, 0xFE, 0, 0x1242, 2, kData, &n, &r, kAlignment, buffer,
                                               sizeof buffer));
    // One byte short: only the needed length comes back.
    d.add(RMAP_FillWriteReplyPacket(kReply, 6, 0xFE, 1, 0, 0x01, 0x1240, &n, &r, kAlignment, buffer, 7));
    d.add(n);
}

void everythingElse(Digest& d) {
    d.add(RMAP_GetVersion());
    RMAP_FreeBuffer(nullptr);
    d.add(RMAP_CalculateCRC(kText, sizeof kText));
    d.add(RMAP_CalculateCRCWithSeed(kText + 4, 5, RMAP_CalculateCRC(kText, 4)));
    d.add(RMAP_IsCRCValid(kText, sizeof kText, 0x20));
    d.add(RMAP_CalculateWriteCommandPacketLength(3, 6, 7, kAlignment));
    d.add(RMAP_CalculateWriteReplyPacketLength(6, kAlignment));
    d.add(RMAP_CalculateReadCommandPacketLength(3, 6, kAlignment));
    d.add(RMAP_CalculateReadReplyPacketLength(6, 7, kAlignment));
    d.add(RMAP_CalculateReadModifyWriteCommandPacketLength(3, 6, 8, kAlignment));
    d.add(RMAP_CalculateReadModifyWriteReplyPacketLength(6, 4, kAlignment));
}

// Packets every thread reads at once: one of each kind as received, and
// damaged ones that stop the check at different points.
struct SharedPackets {
    std::vector<std::vector<std::uint8_t>> packets;

    SharedPackets() {
        std::uint32_t n = 0;
        RMAP_Packet r{};
        auto keep = [&](std::uint8_t* built) {
            const std::vector<std::uint8_t> received(r.header, built + n);
            RMAP_FreeBuffer(built);
            packets.push_back(received);
            std::vector<std::uint8_t> damaged = received;
            damaged.back() ^= 0x5A;
            packets.push_back(damaged);
            // Cut short, inside the header (a write reply has only 8 bytes).
            const auto cut = static_cast<std::ptrdiff_t>(std::min<std::size_t>(10, received.size() - 1));
            packets.emplace_back(received.begin(), received.begin() + cut);
        };
        keep(RMAP_BuildWriteCommandPacket(kTarget, 3, kReply, 6, 1, 1, 1, 0x20, 0x1, 0x10, 0, kData, 7, &n, &r, 1));
        keep(RMAP_BuildReadCommandPacket(kTarget, 3, kReply, 6, 1, 0x20, 0x2, 0x20, 0, 9, &n, &r, 1));
        keep(RMAP_BuildReadModifyWriteCommandPacket(kTarget, 3, kReply, 6, 0x20, 0x3, 0x30, 0, 6, kData, kMask, &n, &r,
                                                    1));
        keep(RMAP_BuildWriteReplyPacket(kReply, 6, 0xFE, 0, 1, 0, 0x1, &n, &r, 1));
        keep(RMAP_BuildReadReplyPacket(kReply, 6, 0xFE, 1, 0, 0x2, kData, 7, &n, &r, 1));
        keep(RMAP_BuildReadModifyWriteReplyPacket(kReply, 6, 0xFE, 0, 0x3, 3, kData, &n, &r, 1));
    }

    void check(Digest& d) const {
        for (const auto& p : packets) {
            RMAP_Packet r{};
            const auto length = static_cast<std::uint32_t>(p.size());
            d.add(RMAP_CheckPacketValid(p.data(), length, &r, 1));
            d.add(RMAP_CheckPacketValid(p.data(), length, nullptr, 0));
            if (RMAP_CheckPacketValid(p.data(), length, &r, 0) == RMAP_STATUS_SUCCESS) d.accessors(r, p.data());
        }
    }
};

Digest round(const SharedPackets& shared) {
    Digest d;
    everythingElse(d);
    buildEveryKind(d);
    fillEveryKind(d);
    shared.check(d);
    return d;
}

TEST(Concurrency, EveryFunctionFromManyThreadsAgreesWithOneThread) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    const SharedPackets shared;
    const Digest expected = round(shared);

    std::atomic<int> disagreements{0};
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            for (int i = 0; i < kRounds; ++i)
                if (!(round(shared) == expected)) disagreements.fetch_add(1);
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(disagreements.load(), 0);
}

}  // namespace
