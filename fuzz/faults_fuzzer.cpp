// SPDX-License-Identifier: MIT
// Fault rules as text, and the engine running what they say. An input is rule
// text up to its first NUL, then packets: each a header byte (direction, end
// marker, connection, time step), a length byte and that many bytes. Text that
// parses must write back as canonical text that parses to the same rules; the
// engine must deliver no packet longer than its input allows, keep what it
// holds within its bounds, and let go of everything when its connections are
// forgotten.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "harness.hpp"
#include "rmap_fault.h"

namespace {

constexpr std::uint32_t kHeldPackets = 64;
constexpr std::uint64_t kHeldBytes = 4096;

RMAP_FaultPlan* planOf(std::string_view text) {
    RMAP_FaultPlan* plan = RMAP_FaultPlanCreate();
    char error[512];
    const std::int32_t added = RMAP_FaultPlanAddText(plan, text.data(), text.size(), error, sizeof error);
    RMAP_FUZZ_REQUIRE(added >= -1);
    RMAP_FUZZ_REQUIRE(std::memchr(error, 0, sizeof error) != nullptr);
    if (added < 0) RMAP_FUZZ_REQUIRE(RMAP_FaultPlanRuleCount(plan) == 0 && error[0] != 0);
    return plan;
}

void checkCanonical(const RMAP_FaultPlan* plan) {
    for (std::uint32_t i = 0; i < RMAP_FaultPlanRuleCount(plan); ++i) {
        const char* text = RMAP_FaultPlanRuleText(plan, i);
        RMAP_FaultPlan* again = planOf(text);
        RMAP_FUZZ_REQUIRE(RMAP_FaultPlanRuleCount(again) == 1);
        RMAP_FaultRule a, b;
        RMAP_FaultPlanGetRule(plan, i, &a);
        RMAP_FaultPlanGetRule(again, 0, &b);
        RMAP_FUZZ_REQUIRE(std::strcmp(RMAP_FaultPlanRuleText(again, 0), text) == 0);
        RMAP_FUZZ_REQUIRE(a.action == b.action && a.target == b.target && a.argument == b.argument &&
                          a.value == b.value && a.kinds == b.kinds && a.matches == b.matches);
        RMAP_FaultPlanDestroy(again);
    }
}

void drain(RMAP_FaultEngine* engine, std::uint64_t connection, std::uint64_t now, std::uint32_t longest) {
    std::vector<std::uint8_t> buffer(256 + RMAP_FAULT_MAX_GROWTH);
    RMAP_FaultDelivery delivery;
    while (RMAP_FaultEngineTake(engine, connection, now, buffer.data(), static_cast<std::uint32_t>(buffer.size()),
                                &delivery) == 1) {
        RMAP_FUZZ_REQUIRE(delivery.length <= longest + RMAP_FAULT_MAX_GROWTH);
        RMAP_FUZZ_REQUIRE(delivery.due <= now);
    }
    RMAP_FaultRecord record;
    while (RMAP_FaultEngineTakeRecord(engine, &record)) RMAP_FUZZ_REQUIRE(record.rule < 256);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
    const std::size_t textLength = end ? static_cast<std::size_t>(end - data) : size;
    RMAP_FaultPlan* plan = planOf(std::string_view(reinterpret_cast<const char*>(data), textLength));
    checkCanonical(plan);

    RMAP_FaultOptions options{};
    options.seed = textLength;
    options.maxHeldPackets = kHeldPackets;
    options.maxHeldBytes = kHeldBytes;
    RMAP_FaultEngine* engine = RMAP_FaultEngineCreate(plan, &options);
    RMAP_FaultPlanDestroy(plan);  // the engine keeps its own copy

    rmap::fuzz::Input input(data + textLength, size - textLength);
    std::uint64_t now = 0;
    std::uint32_t longest = 0;
    while (input.remaining() > 0) {
        const std::uint8_t control = input.byte();
        std::vector<std::uint8_t> packet(input.byte());
        input.copy(packet.data(), packet.size());
        longest = std::max<std::uint32_t>(longest, static_cast<std::uint32_t>(packet.size()));
        now += static_cast<std::uint64_t>(control >> 4) * 3000000;  // steps of 3 ms
        const RMAP_FaultPacket in{packet.data(), static_cast<std::uint32_t>(packet.size()), control & 1,
                                  (control >> 1) & 1, static_cast<std::uint64_t>((control >> 2) & 3), now};
        RMAP_FUZZ_REQUIRE(RMAP_FaultEngineSubmit(engine, &in) >= 0);
        drain(engine, in.connection, now, longest);
        // Held packets past the due ones stay within the bound (due ones were just taken).
        RMAP_FUZZ_REQUIRE(RMAP_FaultEngineHeld(engine, RMAP_FAULT_ANY_CONNECTION) <= kHeldPackets + 17);
    }
    for (std::uint64_t connection = 0; connection < 4; ++connection) {
        drain(engine, connection, UINT64_MAX - 1, longest);
        RMAP_FaultEngineForget(engine, connection, now);
    }
    RMAP_FUZZ_REQUIRE(RMAP_FaultEngineHeld(engine, RMAP_FAULT_ANY_CONNECTION) == 0);
    RMAP_FaultEngineDestroy(engine);
    return 0;
}
