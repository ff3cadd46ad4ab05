// SPDX-License-Identifier: MIT
// The node layer's own target as the device under test: every case passes or
// is skipped with a reason, in each configuration the suite knows of, and the
// device's memory ends as it began.
#include <gtest/gtest.h>

#include <random>

#include "in_process.hpp"

namespace {

using rmap::test::EnginePtr;

struct Device {
    std::uint64_t base = 0;
    std::uint32_t size = 65536;
    std::uint8_t logicalAddress = 0xFE;
    std::uint8_t key = 0;
    std::uint32_t verifyBuffer = 256;
};

// One run: a device and how much the suite learns of it. What stays undeclared turns the cases
// that need it into skips, which skipped lists by identifier. The tests fill the fields by
// position, so their order matters.
struct Setting {
    const char* name;
    Device device;
    std::vector<std::uint64_t> unmapped;  // declared to the suite
    bool declareVerifyBuffer = false;
    bool carriesEEP = true;
    std::vector<std::uint8_t> replyPath;
    std::vector<const char*> skipped;  // identifiers expected to be skipped
};

// target works on memory without owning it, so memory must keep its buffer as long as target lives
// and must not be resized. Declared last, target is destroyed first.
struct Golden {
    std::vector<std::uint8_t> memory;
    rmap::test::TargetPtr target;
};

// The target is null when its creation fails, which callers have to check. Moving the result out
// keeps the vector's buffer, so the pointer lent to the region stays valid.
Golden makeDevice(const Device& d) {
    Golden g;
    g.memory.resize(d.size);
    // A fixed seed gives the same contents on each run, and varied ones, so a byte left changed by
    // a case shows in the comparison with the start.
    std::mt19937 random(7);
    for (auto& byte : g.memory) byte = static_cast<std::uint8_t>(random());
    RMAP_TargetRegion region{};
    // Splits the 40-bit base: 0x0120000003 becomes extended address 0x01 and address 0x20000003.
    region.extendedAddress = static_cast<std::uint8_t>(d.base >> 32);
    region.address = static_cast<std::uint32_t>(d.base);
    region.size = d.size;
    region.access = RMAP_ACCESS_ALL;
    region.backing = RMAP_BACKING_LENT;
    region.memory = g.memory.data();
    RMAP_TargetConfig config{};
    config.logicalAddresses = &d.logicalAddress;
    config.logicalAddressCount = 1;
    config.defaultKey = d.key;
    config.verifyBufferSize = d.verifyBuffer;
    config.regions = &region;
    config.regionCount = 1;
    g.target.reset(RMAP_TargetCreate(&config));
    return g;
}

// Starts from the defaults and overrides what the setting knows. replyPath points into s, so s has
// to outlive the use of the result.
RMAP_ConformanceConfig configFor(const Setting& s) {
    RMAP_ConformanceConfig c;
    RMAP_ConformanceDefaultConfig(&c);
    c.targetLogicalAddress = s.device.logicalAddress;
    c.key = s.device.key;
    c.regionBase = s.device.base;
    c.regionSize = s.device.size;
    for (const auto address : s.unmapped) c.unmapped[c.unmappedCount++] = address;
    // Zero leaves the buffer size undeclared, and the verify-buffer cases are then skipped.
    c.verifyBufferSize = s.declareVerifyBuffer ? s.device.verifyBuffer : 0;
    c.carriesEEP = s.carriesEEP ? 1 : 0;
    c.replyPath = s.replyPath.data();
    c.replyPathLength = static_cast<std::uint32_t>(s.replyPath.size());
    c.timeout = 50000000;
    return c;
}

// Four of the unmapped addresses are the first byte past their region, as 0x1000 + 4096 = 0x2000.
// everything_declared adds 0x0020000010: its low 32 bits lie inside the range of the region at
// 0x0120000003, so only the extended address tells them apart. It is also the one setting that
// does not skip address.extended.
const std::vector<Setting> kSettings = {
    {"like_the_tool_target", {}, {}, false, true, {},
     {"write.unmapped", "write.unmapped.no-reply", "write.verify-buffer", "write.verify-buffer.no-reply",
      "read.unmapped", "rmw.unmapped", "address.extended", "address.past-end"}},
    {"everything_declared", {0x0120000003, 200, 0x33, 0x42, 64},
     {0x0120000003 + 200, 0x0020000010, 0x0200000000}, true, true, {}, {}},
    {"no_eep", {0x1000, 4096, 0xFE, 0, 256}, {0x2000}, true, false, {},
     {"header.incomplete.eep", "header.eep-after-header", "write.verified.eep", "write.eep", "read.eep",
      "rmw.eep", "address.extended"}},
    {"reply_path", {0, 1024, 0xFE, 0, 256}, {1024}, false, true, {0x03, 0x07},
     {"write.verify-buffer", "write.verify-buffer.no-reply", "reply.address", "reply.address.leading-zeros",
      "address.extended", "annex.pairs-3-4"}},
    {"large_region", {0x40000000, 1 << 20, 0xFE, 0, 1000}, {0x40000000 + (1 << 20)}, true, true, {},
     {"address.extended"}},
};

class GoldenDevice : public testing::TestWithParam<Setting> {};

TEST_P(GoldenDevice, PassesEveryCaseOrSkipsWithAReason) {
    const Setting& s = GetParam();
    Golden device = makeDevice(s.device);
    ASSERT_NE(device.target, nullptr);
    const std::vector<std::uint8_t> before = device.memory;
    const RMAP_ConformanceConfig config = configFor(s);
    const char* error = nullptr;
    EnginePtr engine(RMAP_ConformanceCreate(&config, &error));
    ASSERT_NE(engine, nullptr) << error;
    const auto record = rmap::test::runInProcess(engine.get(), rmap::test::targetDevice(device.target.get()));
    ASSERT_TRUE(record.bounded);
    const auto v = rmap::test::verdictsOf(engine.get());
    EXPECT_EQ(v.summary.state, RMAP_CONFORMANCE_FINISHED) << v.summary.reason;
    EXPECT_EQ(v.summary.restored, 1u) << v.summary.reason;
    EXPECT_EQ(v.summary.unexpectedPackets, 0u);
    for (const auto& failure : v.failures) ADD_FAILURE() << failure;
    std::vector<std::string> skippedIds;
    for (const auto& skip : v.skips) {
        // An entry reads identifier, colon, space, reason; the text has to go on past the colon
        // and space.
        const auto colon = skip.find(": ");
        EXPECT_GT(skip.size(), colon + 2) << "a skip without its reason: " << skip;
        skippedIds.push_back(skip.substr(0, colon));
    }
    // Compares the order as well, so skipped has to follow the order in which the suite reports
    // its skips.
    EXPECT_EQ(skippedIds, std::vector<std::string>(s.skipped.begin(), s.skipped.end()));
    // With no failures, this sum shows that every case ended in a verdict; one dropped without
    // notice would leave it short.
    EXPECT_EQ(v.passed + v.skips.size(), RMAP_ConformanceCaseCount());
    EXPECT_TRUE(device.memory == before) << "the device's memory is not as it was before the run";
    // Never waited for a reply that a conforming device does not give.
    EXPECT_LT(record.elapsed, 1000000000u);
}

// gtest wants these names unique and made of letters, digits and underscores only, which limits
// Setting::name.
INSTANTIATE_TEST_SUITE_P(Settings, GoldenDevice, testing::ValuesIn(kSettings),
                         [](const auto& info) { return std::string(info.param.name); });

// Along a declared reply path, the routers on the way back use the path bytes up: replies that come
// without them pass as well, and a wrong field in one is still named.
TEST(Conformance, RepliesWhosePathWasUsedUpPass) {
    Setting s{"routed", {0, 1024, 0xFE, 0, 256}, {1024}, false, true, {0x03, 0x07}, {}};
    Golden device = makeDevice(s.device);
    const RMAP_ConformanceConfig config = configFor(s);
    // Runs the suite once against the shared device, shortening each reply on its way back and, on
    // request, falsifying some. Both runs work on the same memory.
    const auto routed = [&](auto changeStatus) {
        EnginePtr engine(RMAP_ConformanceCreate(&config, nullptr));
        auto golden = rmap::test::targetDevice(device.target.get());
        rmap::test::runInProcess(engine.get(), [&](const auto& packet, std::uint32_t end, auto& out) {
            std::deque<rmap::test::Delivery> replies;
            golden(packet, end, replies);
            for (auto& reply : replies) {
                reply.bytes.erase(reply.bytes.begin(), reply.bytes.begin() + 2);  // 03 07 taken by the routers
                // Eight bytes without the path is a write reply, with its status in byte 3; only
                // status 3, invalid key, turns into 10. Byte 7 is recomputed over the first seven,
                // so that the status is wrong but the CRC is not.
                if (changeStatus && reply.bytes.size() == 8 && reply.bytes[3] == 3) {
                    reply.bytes[3] = 10;
                    reply.bytes[7] = RMAP_CalculateCRC(reply.bytes.data(), 7);
                }
                out.push_back(reply);
            }
        });
        return rmap::test::verdictsOf(engine.get());
    };
    const auto plain = routed(false);
    EXPECT_EQ(plain.summary.state, RMAP_CONFORMANCE_FINISHED) << plain.summary.reason;
    EXPECT_TRUE(plain.failures.empty()) << plain.failures.front();
    const auto wrong = routed(true);
    ASSERT_FALSE(wrong.failures.empty());
    // Each eight-byte reply with status 3 is altered, so more failures may follow; only the first
    // is compared.
    EXPECT_EQ(wrong.failures.front(), "write.key: a command with another key: status is 10 (command not implemented "
                                      "or not authorised), expected 3 (invalid key)");
}

// The standard's published packets, byte for byte, where the configuration is the published one.
TEST(Conformance, SendsTheAnnexPacketsAsPublished) {
    // Region, logical address and key have to match the packets below: 0xFE leads each, key 0x00
    // follows the instruction byte, and 16 bytes at 0xA0000000 or 0xA0000010 stay within the 256.
    Setting s{"annex", {0xA0000000, 256, 0xFE, 0x00, 256}, {}, false, true, {}, {}};
    Golden device = makeDevice(s.device);
    RMAP_ConformanceConfig config = configFor(s);
    config.only = "annex";
    EnginePtr engine(RMAP_ConformanceCreate(&config, nullptr));
    ASSERT_NE(engine, nullptr);
    const auto record = rmap::test::runInProcess(engine.get(), rmap::test::targetDevice(device.target.get()));
    const std::vector<std::vector<std::uint8_t>> published = {
        {0xFE, 0x01, 0x6C, 0x00, 0x67, 0x00, 0x00, 0x00, 0xA0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x9F, 0x01, 0x23,
         0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x56},
        {0xFE, 0x01, 0x4C, 0x00, 0x67, 0x00, 0x01, 0x00, 0xA0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0xC9},
        {0xFE, 0x01, 0x6E, 0x00, 0x00, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x00, 0x67, 0x00, 0x02, 0x00,
         0xA0, 0x00, 0x00, 0x10, 0x00, 0x00, 0x10, 0x7F, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
         0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB4},
        {0xFE, 0x01, 0x4D, 0x00, 0x99, 0xAA, 0xBB, 0xCC, 0x67, 0x00, 0x03, 0x00, 0xA0, 0x00, 0x00, 0x10, 0x00,
         0x00, 0x10, 0xF7},
    };
    // Looks for each packet anywhere in what was sent; order and further packets do not matter.
    for (const auto& packet : published)
        EXPECT_NE(std::find(record.sent.begin(), record.sent.end(), packet), record.sent.end())
            << "not sent: " << packet.size() << "-byte command";
    const auto v = rmap::test::verdictsOf(engine.get());
    EXPECT_EQ(v.passed, 2u);
    EXPECT_TRUE(v.failures.empty());
}

TEST(Conformance, RefusesConfigurationsItCannotRun) {
    // Spoils an otherwise default configuration and returns the error text. An empty string means
    // it was accepted or refused without a reason, and the search for a phrase in it then fails
    // the test.
    const auto refused = [](auto change) {
        RMAP_ConformanceConfig c;
        RMAP_ConformanceDefaultConfig(&c);
        change(c);
        const char* error = nullptr;
        EnginePtr engine(RMAP_ConformanceCreate(&c, &error));
        return engine == nullptr && error != nullptr ? std::string(error) : std::string();
    };
    EXPECT_NE(refused([](auto& c) { c.targetLogicalAddress = 31; }).find("logical address"), std::string::npos);
    EXPECT_NE(refused([](auto& c) { c.regionSize = 47; }).find("48 bytes"), std::string::npos);
    // 0xFFFFFFFF00 + 512 = 0x10000000100 runs past the 40-bit limit; 256 bytes would just fit.
    EXPECT_NE(refused([](auto& c) { c.regionBase = 0xFFFFFFFF00; c.regionSize = 512; }).find("40-bit"),
              std::string::npos);
    EXPECT_NE(refused([](auto& c) { c.unmapped[c.unmappedCount++] = 0x10; }).find("inside"), std::string::npos);
    EXPECT_NE(refused([](auto& c) { c.replyPathLength = 13; }).find("12 bytes"), std::string::npos);
    EXPECT_EQ(RMAP_ConformanceCreate(nullptr, nullptr), nullptr);
}

// A pattern without a wildcard matches whole dotted parts, so write.verified takes in
// write.verified.data-crc but write.verify does not. Commas separate alternatives, and a null
// pattern matches too.
TEST(Conformance, SelectsCasesByGlobOrDottedPrefix) {
    EXPECT_TRUE(RMAP_ConformanceMatches("write", "write.verified.data-crc"));
    EXPECT_TRUE(RMAP_ConformanceMatches("write.verified", "write.verified.data-crc"));
    EXPECT_TRUE(RMAP_ConformanceMatches("*.data-crc", "rmw.data-crc"));
    EXPECT_TRUE(RMAP_ConformanceMatches("read.key,rmw.*", "rmw.eep"));
    EXPECT_FALSE(RMAP_ConformanceMatches("write.verify", "write.verified.data-crc"));
    EXPECT_FALSE(RMAP_ConformanceMatches("read", "rmw.key"));
    EXPECT_TRUE(RMAP_ConformanceMatches(nullptr, "rmw.key"));
    // Identifiers are unique and dotted.
    std::vector<std::string> ids;
    RMAP_ConformanceCase c{};
    for (std::uint32_t i = 0; RMAP_ConformanceGetCase(i, &c) != 0; ++i) {
        ids.emplace_back(c.identifier);
        EXPECT_NE(ids.back().find('.'), std::string::npos);
        EXPECT_GT(std::string(c.description).size(), 10u);
    }
    // adjacent_find sees only neighbours, so duplicates have to be sorted together first.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
    EXPECT_EQ(ids.size(), RMAP_ConformanceCaseCount());
}

}  // namespace
