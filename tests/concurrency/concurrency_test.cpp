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

#include "packet_table.hpp"
#include "record_comparison.hpp"
#include "rmap.h"

namespace {

using encoding::Args;
using encoding::Bytes;
using encoding::Kind;
using encoding::kinds;

constexpr std::uint8_t kText[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
constexpr std::int32_t kAlignment = 4;

// Each kind from the packet table with path bytes, a reply address that needs
// leading zeros, padding and a transaction of its own.
Args argumentsFor(const Kind& k, std::uint32_t transaction, std::int32_t alignment) {
    Args a = k.defaults;
    a.target = {0x04, 0x09, 0xFE};
    a.reply = {0x01, 0x02, 0x03, 0x04, 0x05, 0x80};
    // Read-modify-write kinds keep their four bytes; the others carry (or ask for) seven.
    if ((k.bit & (encoding::RmwCommand | encoding::RmwReply)) == 0 && !a.data.empty())
        a.data = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70};
    a.verify = 1;
    a.transactionID = transaction;
    a.address = 0x1000 + transaction;
    a.extendedAddress = 2;
    a.registerValue = 0xCAFEF00D;
    a.alignment = alignment;
    return a;
}

// Everything a round produced, pointers taken relative to the bytes they point into.
class Digest {
public:
    void add(std::int64_t value) { values_.push_back(value); }
    void bytes(const std::uint8_t* bytes, std::uint32_t length) { values_.insert(values_.end(), bytes, bytes + length); }
    void pointer(const void* p, const std::uint8_t* base) {
        add(p == nullptr ? -1 : static_cast<const std::uint8_t*>(p) - base);
    }

    void record(const RMAP_Packet& r, const std::uint8_t* base) { records_.push_back(rmap::test::relative(r, base)); }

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
    std::vector<rmap::test::Relative> records_;
};

// length and record are read only after the build call that writes them.
void build(Digest& d, std::uint8_t* packet, const std::uint32_t& length, const RMAP_Packet& record) {
    d.add(packet != nullptr);
    if (packet == nullptr) return;
    d.packet(packet, length, record);
    RMAP_FreeBuffer(packet);
}

// Every build function of the packet table, the register shortcuts included.
void buildEveryKind(Digest& d) {
    std::uint32_t n = 0;
    RMAP_Packet r{};
    std::uint32_t transaction = 0x1234;
    for (const Kind& k : kinds()) {
        const Args a = argumentsFor(k, transaction++, kAlignment);
        build(d, k.build(a, &n, &r), n, r);
        if (k.shortcut != nullptr) build(d, k.shortcut(a, &n, &r), n, r);
    }
}

void fillEveryKind(Digest& d) {
    std::uint8_t buffer[128];
    std::uint32_t n = 0;
    RMAP_Packet r{};
    std::uint32_t transaction = 0x1240;
    for (const Kind& k : kinds()) {
        const std::uint8_t ok = k.fill(argumentsFor(k, transaction++, kAlignment), &n, &r, buffer, sizeof buffer);
        d.add(ok);
        if (ok != 0) d.packet(buffer, n, r);
    }
    // One byte short: only the needed length comes back.
    const Kind& reply = encoding::kind(encoding::WriteReply);
    d.add(reply.fill(argumentsFor(reply, 0x1240, kAlignment), &n, &r, buffer, 7));
    d.add(n);
}

void everythingElse(Digest& d) {
    d.add(RMAP_GetVersion());
    RMAP_FreeBuffer(nullptr);
    d.add(RMAP_CalculateCRC(kText, sizeof kText));
    d.add(RMAP_CalculateCRCWithSeed(kText + 4, 5, RMAP_CalculateCRC(kText, 4)));
    d.add(RMAP_IsCRCValid(kText, sizeof kText, 0x20));
    for (const Kind& k : kinds()) d.add(k.length(argumentsFor(k, 0, kAlignment)));
}

// Packets every thread reads at once: one of each kind as received, and
// damaged ones that stop the check at different points.
struct SharedPackets {
    std::vector<std::vector<std::uint8_t>> packets;

    SharedPackets() {
        std::uint32_t n = 0;
        RMAP_Packet r{};
        auto keep = [&](std::uint8_t* built) {
            ASSERT_NE(built, nullptr);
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
        std::uint32_t transaction = 1;
        for (const Kind& k : kinds()) keep(k.build(argumentsFor(k, transaction++, 1), &n, &r));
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
