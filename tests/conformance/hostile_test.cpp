// SPDX-License-Identifier: MIT
// Hostile devices: silent, twice, other transaction identifiers, huge, garbage,
// floods, a closed connection. The run always ends within a bounded number of
// steps, reports each as a failure with its reason (or cannot run), and never
// waits longer than a timeout per awaited reply.
#include <gtest/gtest.h>

#include <random>

#include "in_process.hpp"

namespace {

using rmap::test::Delivery;
using rmap::test::EnginePtr;

constexpr std::uint64_t kTimeout = 10000000;  // 10 ms on the engine's clock

struct Fixture {
    std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(65536);
    rmap::test::TargetPtr target;
    EnginePtr engine;

    Fixture() {
        RMAP_TargetRegion region{};
        region.size = static_cast<std::uint32_t>(memory.size());
        region.access = RMAP_ACCESS_ALL;
        region.backing = RMAP_BACKING_LENT;
        region.memory = memory.data();
        RMAP_TargetConfig config{};
        config.regions = &region;
        config.regionCount = 1;
        target.reset(RMAP_TargetCreate(&config));
        RMAP_ConformanceConfig c;
        RMAP_ConformanceDefaultConfig(&c);
        c.timeout = kTimeout;
        engine.reset(RMAP_ConformanceCreate(&c, nullptr));
    }

    // The target's replies, passed through change (which may drop, repeat or rewrite them).
    rmap::test::Device through(std::function<void(std::vector<std::uint8_t>&, std::deque<Delivery>&)> change) {
        auto golden = rmap::test::targetDevice(target.get());
        return [golden, change](const std::vector<std::uint8_t>& packet, std::uint32_t end, std::deque<Delivery>& out) {
            std::deque<Delivery> replies;
            golden(packet, end, replies);
            for (auto& reply : replies) change(reply.bytes, out);
        };
    }
};

std::string firstFailure(const rmap::test::Verdicts& v) { return v.failures.empty() ? "" : v.failures.front(); }

TEST(HostileDevice, SilentFromTheStartCannotRun) {
    Fixture f;
    const auto record = rmap::test::runInProcess(f.engine.get(), [](auto&, auto, auto&) {});
    ASSERT_TRUE(record.bounded);
    const auto v = rmap::test::verdictsOf(f.engine.get());
    EXPECT_EQ(v.summary.state, RMAP_CONFORMANCE_CANNOT_RUN);
    EXPECT_NE(std::string(v.summary.reason).find("does not answer a plain read"), std::string::npos);
    EXPECT_EQ(v.summary.notRun, RMAP_ConformanceCaseCount());
    EXPECT_EQ(record.sent.size(), 1u);
}

TEST(HostileDevice, WrongKeyAtTheStartCannotRun) {
    Fixture f;
    RMAP_ConformanceConfig c;
    RMAP_ConformanceDefaultConfig(&c);
    c.key = 9;
    f.engine.reset(RMAP_ConformanceCreate(&c, nullptr));
    rmap::test::runInProcess(f.engine.get(), rmap::test::targetDevice(f.target.get()));
    const auto v = rmap::test::verdictsOf(f.engine.get());
    EXPECT_EQ(v.summary.state, RMAP_CONFORMANCE_CANNOT_RUN);
    EXPECT_NE(std::string(v.summary.reason).find("status 3 (invalid key)"), std::string::npos) << v.summary.reason;
}

struct Hostility {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&, std::deque<Delivery>&)> change;
    const char* reason;  // a part of some failing case's reason
};

std::vector<std::uint8_t> randomBytes(std::mt19937& random, std::size_t length) {
    std::vector<std::uint8_t> bytes(length);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
}

// After the save reads (the first two packets: the main area and the region's tail), every reply is changed.
constexpr int kSaveReads = 2;
const std::vector<Hostility> kHostilities = {
    {"silent_after_the_save", [n = 0](auto& reply, auto& out) mutable {
         if (n++ < kSaveReads) out.push_back({reply});
     }, "no reply within 10 ms"},
    {"twice", [](auto& reply, auto& out) { out.push_back({reply}); out.push_back({reply}); },
     "a second reply came to"},
    {"other_transaction_identifiers", [n = 0](auto& reply, auto& out) mutable {
         if (n++ >= kSaveReads) {
             reply[5] ^= 0x40;  // the write reply's and read reply's transaction identifier, high byte
             const std::uint32_t headerCRC = reply[2] & 0x20 ? 7 : 11;
             reply[headerCRC] = RMAP_CalculateCRC(reply.data(), headerCRC);
         }
         out.push_back({reply});
     }, "transaction identifier is"},
    {"huge", [n = 0, huge = std::make_shared<std::vector<std::uint8_t>>(std::vector<std::uint8_t>(1 << 20, 0x5A))](
                 auto& reply, auto& out) mutable { out.push_back({n++ < kSaveReads ? reply : *huge}); }, "a packet that is no reply came (1048576 bytes"},
    {"garbage", [n = 0, random = std::mt19937(2)](auto& reply, auto& out) mutable {
         if (n++ < kSaveReads) return out.push_back({reply});
         for (std::uint32_t i = random() % 4; i > 0; --i) out.push_back({randomBytes(random, random() % 40), static_cast<std::uint32_t>(random() % 2)});
     }, ""},
    {"floods", [n = 0](auto& reply, auto& out) mutable {
         if (n++ >= kSaveReads)
             for (int i = 0; i < 20; ++i) out.push_back({std::vector<std::uint8_t>{0x01, 0x02, 0x03}});
         out.push_back({reply});
     }, "a packet that is no reply came (3 bytes: 01 02 03)"},
    {"eep_after_every_reply", [](auto& reply, auto& out) { out.push_back({reply, RMAP_END_EEP}); },
     ""},
};

class Hostile : public testing::TestWithParam<Hostility> {};

TEST_P(Hostile, EveryCaseEndsBoundedWithItsReason) {
    Fixture f;
    const auto record = rmap::test::runInProcess(f.engine.get(), f.through(GetParam().change));
    ASSERT_TRUE(record.bounded);
    const auto v = rmap::test::verdictsOf(f.engine.get());
    EXPECT_NE(v.summary.state, RMAP_CONFORMANCE_RUNNING);
    bool found = false;
    for (const auto& failure : v.failures) found = found || failure.find(GetParam().reason) != std::string::npos;
    EXPECT_TRUE(found) << "no failure says \"" << GetParam().reason << "\"; the first: " << firstFailure(v);
    // Each awaited reply costs at most one timeout: the clock stays within the sends times the timeout.
    EXPECT_LE(record.elapsed, (record.sent.size() + 1) * (kTimeout + 100000));
}

INSTANTIATE_TEST_SUITE_P(Devices, Hostile, testing::ValuesIn(kHostilities),
                         [](const auto& info) { return std::string(info.param.name); });

// The saved bytes are what the restore writes back: a save read drowned in other packets stops the run.
TEST(HostileDevice, FloodDuringTheSaveCannotRun) {
    Fixture f;
    const auto flood = [](const std::vector<std::uint8_t>&, std::uint32_t, std::deque<Delivery>& out) {
        for (int i = 0; i < 20; ++i) out.push_back({std::vector<std::uint8_t>{0x01, 0x02, 0x03}});
    };
    rmap::test::runInProcess(f.engine.get(), flood);
    const auto v = rmap::test::verdictsOf(f.engine.get());
    EXPECT_EQ(v.summary.state, RMAP_CONFORMANCE_CANNOT_RUN);
    EXPECT_NE(std::string(v.summary.reason).find("more than 8 unexpected packets"), std::string::npos)
        << v.summary.reason;
}

TEST(HostileDevice, ClosedConnectionEndsTheRunAsNotAbleToRun) {
    Fixture f;
    rmap::test::runInProcess(f.engine.get(), rmap::test::targetDevice(f.target.get()), 100000, 40);
    const auto v = rmap::test::verdictsOf(f.engine.get());
    EXPECT_EQ(v.summary.state, RMAP_CONFORMANCE_CANNOT_RUN);
    EXPECT_NE(std::string(v.summary.reason).find("the connection closed: the peer closed it during"), std::string::npos)
        << v.summary.reason;
    EXPECT_GT(v.summary.notRun, 0u);
    EXPECT_EQ(v.summary.failed, 1u);
    EXPECT_EQ(v.summary.restored, 0u);
}

}  // namespace
