// SPDX-License-Identifier: MIT
// Runs the conformance engine against a device in the same process, on a clock
// of its own: no socket, no sleep. A reply the device gives is delivered at the
// next wait; a wait with nothing to deliver jumps the clock to its deadline.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rmap_conformance.h"
#include "owned_target.hpp"
#include "rmap_node.h"

namespace rmap::test {

struct Delivery {
    std::vector<std::uint8_t> bytes;
    std::uint32_t endMarker = RMAP_END_EOP;
};

// A device: takes one packet and may queue any number of packets to deliver.
using Device = std::function<void(const std::vector<std::uint8_t>& packet, std::uint32_t endMarker,
                                  std::deque<Delivery>& out)>;

struct EngineDeleter {
    void operator()(RMAP_Conformance* engine) const { RMAP_ConformanceDestroy(engine); }
};
using EnginePtr = std::unique_ptr<RMAP_Conformance, EngineDeleter>;

struct RunRecord {
    std::uint64_t calls = 0;     // calls of RMAP_ConformanceNext
    std::uint64_t elapsed = 0;   // on the engine's clock
    std::vector<std::vector<std::uint8_t>> sent;
    bool bounded = true;         // false when maxCalls ran out
};

// Drives engine until DONE or maxCalls; closes the connection at the closeAfter-th sent packet (0: never).
inline RunRecord runInProcess(RMAP_Conformance* engine, const Device& device, std::uint64_t maxCalls = 100000,
                              std::uint64_t closeAfter = 0) {
    RunRecord record;
    std::deque<Delivery> pending;
    std::uint64_t now = 1000;
    RMAP_ConformanceAction action{};
    while (true) {
        if (++record.calls > maxCalls) {
            record.bounded = false;
            break;
        }
        const std::int32_t kind = RMAP_ConformanceNext(engine, now, &action);
        if (kind == RMAP_CONFORMANCE_DONE || kind == 0) break;
        if (kind == RMAP_CONFORMANCE_SEND) {
            std::vector<std::uint8_t> packet(action.packet, action.packet + action.length);
            record.sent.push_back(packet);
            if (closeAfter != 0 && record.sent.size() == closeAfter) {
                RMAP_ConformanceClosed(engine, "the peer closed it", now);
                continue;
            }
            device(packet, action.endMarker, pending);
            now += 1000;
            continue;
        }
        if (pending.empty()) {
            now = action.deadline;
            RMAP_ConformanceTimeout(engine, now);
            continue;
        }
        const Delivery d = std::move(pending.front());
        pending.pop_front();
        now += 500;
        RMAP_ConformanceReceive(engine, d.bytes.data(), static_cast<std::uint32_t>(d.bytes.size()), d.endMarker, now);
    }
    record.elapsed = now;
    return record;
}

// A device that is a node-layer target.
inline Device targetDevice(RMAP_Target* target) {
    return [target](const std::vector<std::uint8_t>& packet, std::uint32_t endMarker, std::deque<Delivery>& out) {
        std::vector<std::uint8_t> reply(70000);
        std::uint32_t length = 0;
        RMAP_TargetHandlePacket(target, packet.data(), static_cast<std::uint32_t>(packet.size()), endMarker, 0,
                                reply.data(), static_cast<std::uint32_t>(reply.size()), &length);
        if (length != 0) out.push_back(Delivery{std::vector<std::uint8_t>(reply.begin(), reply.begin() + length)});
    };
}

struct Verdicts {
    std::vector<std::string> failures;  // "identifier: reason"
    std::vector<std::string> skips;
    std::uint32_t passed = 0;
    RMAP_ConformanceSummary summary{};
};

inline Verdicts verdictsOf(const RMAP_Conformance* engine) {
    Verdicts v;
    RMAP_ConformanceGetSummary(engine, &v.summary);
    RMAP_ConformanceResult r{};
    for (std::uint32_t i = 0; RMAP_ConformanceGetResult(engine, i, &r) != 0; ++i) {
        const std::string line = std::string(r.identifier) + ": " + r.reason;
        if (r.verdict == RMAP_CONFORMANCE_PASS) ++v.passed;
        if (r.verdict == RMAP_CONFORMANCE_FAIL || r.verdict == RMAP_CONFORMANCE_NOT_RUN) v.failures.push_back(line);
        if (r.verdict == RMAP_CONFORMANCE_SKIP) v.skips.push_back(line);
    }
    return v;
}

}  // namespace rmap::test
