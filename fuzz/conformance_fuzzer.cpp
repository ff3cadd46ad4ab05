// SPDX-License-Identifier: MIT
// The conformance engine against a device whose every answer the fuzzer picks:
// the node target's reply, that reply damaged, repeated or ended with an EEP,
// random bytes, nothing until the deadline, or a closed connection. Whatever
// comes, the run ends within a bounded number of calls, with every case given a
// verdict and every reason one line.
#include <cstring>
#include <deque>
#include <vector>

#include "harness.hpp"
#include "rmap_conformance.h"
#include "rmap_node.h"

namespace {

// One reply on its way to the engine. Replies queued from the node target keep the default EOP;
// only the damaging choices below set another end.
struct Packet {
    std::vector<std::uint8_t> bytes;
    std::uint32_t end = RMAP_END_EOP;
};

constexpr const char* kSelections[] = {"", "header", "write", "read", "rmw", "reply", "address", "annex,write.verify*"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    rmap::fuzz::Input in(data, size);
    // From 48 to 48 + 255 * 4 = 1068 bytes, always a multiple of four.
    const std::uint32_t regionSize = 48 + in.byte() * 4u;
    std::vector<std::uint8_t> memory(regionSize);
    RMAP_TargetRegion region{};
    region.address = 0x1000;
    region.size = regionSize;
    region.access = RMAP_ACCESS_ALL;
    region.backing = RMAP_BACKING_LENT;
    // The region is lent, so this vector must keep its size and outlive the target.
    region.memory = memory.data();
    RMAP_TargetConfig targetConfig{};
    targetConfig.regions = &region;
    targetConfig.regionCount = 1;
    // From 1 to 256, so never zero.
    targetConfig.verifyBufferSize = 1 + in.byte();
    RMAP_Target* target = RMAP_TargetCreate(&targetConfig);
    RMAP_FUZZ_REQUIRE(target != nullptr);

    RMAP_ConformanceConfig config;
    RMAP_ConformanceDefaultConfig(&config);
    config.regionBase = 0x1000;
    config.regionSize = regionSize;
    config.carriesEEP = in.flag() ? 1 : 0;
    // When the flag is clear the engine keeps its default here and may differ from what the target
    // really has.
    if (in.flag()) config.verifyBufferSize = targetConfig.verifyBufferSize;
    // The first address past the region, so the target really has nothing there: size 48 gives
    // 0x1030.
    if (in.flag()) config.unmapped[config.unmappedCount++] = 0x1000 + regionSize;
    config.only = kSelections[in.byte() % (sizeof kSelections / sizeof kSelections[0])];
    config.timeout = 1000;
    RMAP_Conformance* engine = RMAP_ConformanceCreate(&config, nullptr);
    RMAP_FUZZ_REQUIRE(engine != nullptr);

    std::deque<Packet> replies;  // what the node target answered, not yet delivered
    std::vector<std::uint8_t> reply(70000);
    std::uint64_t now = 1;
    RMAP_ConformanceAction action{};
    std::uint32_t calls = 0;
    bool done = false;
    // Reaching the bound leaves done false, and the check after the loop then reports an engine
    // that does not end.
    while (!done && ++calls < 100000) {
        const std::int32_t kind = RMAP_ConformanceNext(engine, now, &action);
        if (kind == RMAP_CONFORMANCE_DONE) {
            done = true;
            break;
        }
        // The target acts on a command at once, but its answer waits in the queue until the engine
        // asks to wait. Several answers can therefore pile up and arrive late.
        if (kind == RMAP_CONFORMANCE_SEND) {
            std::uint32_t length = 0;
            RMAP_TargetHandlePacket(target, action.packet, action.length, action.endMarker, now, reply.data(),
                                    static_cast<std::uint32_t>(reply.size()), &length);
            // The bytes are copied because the next command overwrites the shared reply buffer. A
            // length of zero means no answer, and nothing is queued.
            if (length != 0) replies.push_back(Packet{{reply.begin(), reply.begin() + length}});
            ++now;
            continue;
        }
        // A deadline already past would make the timeout branch below move time backwards.
        RMAP_FUZZ_REQUIRE(kind == RMAP_CONFORMANCE_WAIT && action.deadline >= now);
        Packet p;
        // Once the input is spent the choice is always 0: queued replies go out undamaged, then
        // each wait times out, so the run can still reach its end.
        const std::uint8_t choice = in.remaining() == 0 ? 0 : in.byte() % 8;
        // With an empty queue, choices 0 to 4 fall through to the timeout.
        if (choice <= 4 && !replies.empty()) {
            p = replies.front();
            // Choice 4 leaves the reply at the front, so a later wait can deliver it again.
            if (choice != 4) replies.pop_front();
            // The mask is 1 to 255, never zero, so the chosen byte always changes.
            if (choice == 1 && !p.bytes.empty()) p.bytes[in.byte() % p.bytes.size()] ^= static_cast<std::uint8_t>(1 + in.byte() % 255);
            if (choice == 2) p.end = RMAP_END_EEP;
            // The new length is at most one less than the old, so this always cuts something off.
            if (choice == 3 && !p.bytes.empty()) p.bytes.resize(in.byte() % p.bytes.size());
        } else if (choice == 5) {
            p.bytes.resize(in.byte() % 48);
            in.copy(p.bytes.data(), p.bytes.size());
            p.end = in.byte() & 1;
        } else if (choice == 6 && in.byte() == 0xC5) {
            RMAP_ConformanceClosed(engine, "closed by the fuzzer", now);
            continue;
        } else {
            now = action.deadline;
            RMAP_ConformanceTimeout(engine, now);
            continue;
        }
        ++now;
        RMAP_ConformanceReceive(engine, p.bytes.data(), static_cast<std::uint32_t>(p.bytes.size()), p.end, now);
    }
    RMAP_FUZZ_REQUIRE(done);
    RMAP_ConformanceSummary summary{};
    RMAP_ConformanceGetSummary(engine, &summary);
    RMAP_FUZZ_REQUIRE(summary.state != RMAP_CONFORMANCE_RUNNING);
    RMAP_FUZZ_REQUIRE(summary.passed + summary.failed + summary.skipped + summary.notRun ==
                      RMAP_ConformanceResultCount(engine));
    RMAP_ConformanceResult result{};
    // The call returns 0 for the first index past the last result, which ends the loop.
    for (std::uint32_t i = 0; RMAP_ConformanceGetResult(engine, i, &result) != 0; ++i) {
        RMAP_FUZZ_REQUIRE(std::strchr(result.reason, '\n') == nullptr && std::strlen(result.reason) < 600);
        // A run that ended before finishing, such as on a closed connection, may leave cases not
        // run.
        if (summary.state == RMAP_CONFORMANCE_FINISHED) RMAP_FUZZ_REQUIRE(result.verdict != RMAP_CONFORMANCE_NOT_RUN);
    }
    RMAP_ConformanceDestroy(engine);
    // Must come before the lent memory goes, which happens when the function returns.
    RMAP_TargetDestroy(target);
    return 0;
}
