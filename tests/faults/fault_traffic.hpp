// SPDX-License-Identifier: MIT
// Traffic for the fault engine's tests: commands built by the packet library,
// replies given by the node's target, and an engine driven with them at times
// the test chooses, collecting what it delivers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "owned_target.hpp"
#include "rmap.h"
#include "rmap_fault.h"
#include "rmap_node.h"

namespace rmap::test {

using Bytes = std::vector<std::uint8_t>;

// Every command goes to logical address 0xFE and asks for a reply along path 1.2 to initiator 0x80.
inline const Bytes kTargetAddress{0xFE};
inline const Bytes kReplyAddress{0x01, 0x02, 0x80};

inline Bytes writeCommand(std::uint16_t tid, std::uint32_t address, Bytes data = {1, 2, 3, 4}) {
    Bytes out(64 + data.size());
    std::uint32_t length = 0;
    EXPECT_TRUE(RMAP_FillWriteCommandPacket(kTargetAddress.data(), 1, kReplyAddress.data(), 3, 0, 1, 1, 0, tid,
                                            address, 0, data.data(), static_cast<std::uint32_t>(data.size()), &length,
                                            nullptr, 1, out.data(), static_cast<std::uint32_t>(out.size())));
    out.resize(length);
    return out;
}

inline Bytes readCommand(std::uint16_t tid, std::uint32_t address, std::uint32_t length = 4) {
    Bytes out(64);
    std::uint32_t packetLength = 0;
    EXPECT_TRUE(RMAP_FillReadCommandPacket(kTargetAddress.data(), 1, kReplyAddress.data(), 3, 1, 0, tid, address, 0,
                                           length, &packetLength, nullptr, 1, out.data(),
                                           static_cast<std::uint32_t>(out.size())));
    out.resize(packetLength);
    return out;
}

inline Bytes readModifyWriteCommand(std::uint16_t tid, std::uint32_t address) {
    const Bytes data{0xAA, 0xBB}, mask{0xFF, 0x0F};
    Bytes out(64);
    std::uint32_t length = 0;
    EXPECT_TRUE(RMAP_FillReadModifyWriteCommandPacket(kTargetAddress.data(), 1, kReplyAddress.data(), 3, 0, tid,
                                                      address, 0, 4, data.data(), mask.data(), &length, nullptr, 1,
                                                      out.data(), static_cast<std::uint32_t>(out.size())));
    out.resize(length);
    return out;
}

// The golden target's reply to a command (empty for none): 64 KiB of memory at address 0.
inline Bytes replyTo(const Bytes& command) {
    static TargetPtr target = makeOwnedTarget(0x10000);
    Bytes reply(4096);
    std::uint32_t length = 0;
    RMAP_TargetHandlePacket(target.get(), command.data(), static_cast<std::uint32_t>(command.size()), RMAP_END_EOP, 0,
                            reply.data(), static_cast<std::uint32_t>(reply.size()), &length);
    reply.resize(length);
    return reply;
}

// The bytes of a packet from its first header byte (past the path bytes below 32).
inline Bytes header(const Bytes& packet) {
    std::size_t start = 0;
    while (start < packet.size() && packet[start] < 32) ++start;
    return Bytes(packet.begin() + static_cast<std::ptrdiff_t>(start), packet.end());
}

inline std::int32_t statusOf(const Bytes& packet) {
    const Bytes h = header(packet);
    return RMAP_CheckPacketValid(h.data(), static_cast<std::uint32_t>(h.size()), nullptr, 1);
}

struct Delivered {
    Bytes bytes;
    std::int32_t end = RMAP_END_EOP;
    std::int32_t direction = RMAP_FAULT_TO_TARGET;
    std::uint64_t connection = 0;
    std::uint64_t due = 0;
};

struct PlanDeleter {
    void operator()(RMAP_FaultPlan* plan) const { RMAP_FaultPlanDestroy(plan); }
};
struct EngineDeleter {
    void operator()(RMAP_FaultEngine* engine) const { RMAP_FaultEngineDestroy(engine); }
};
using PlanPtr = std::unique_ptr<RMAP_FaultPlan, PlanDeleter>;
using EnginePtr = std::unique_ptr<RMAP_FaultEngine, EngineDeleter>;

inline constexpr std::uint64_t kMillisecond = 1000000;

// An engine over the rules of text, driven as a link would drive it: each
// packet submitted, then what is due taken at once.
class FaultBench {
public:
    explicit FaultBench(const std::string& text, RMAP_FaultOptions options = {}) {
        PlanPtr plan(RMAP_FaultPlanCreate());
        char error[256];
        EXPECT_GE(RMAP_FaultPlanAddText(plan.get(), text.c_str(), text.size(), error, sizeof error), 0) << error;
        engine_.reset(RMAP_FaultEngineCreate(plan.get(), &options));
    }

    RMAP_FaultEngine* engine() const { return engine_.get(); }

    // What the link delivers at time now after this packet: the packet itself when it passes, then what is due.
    std::vector<Delivered> submit(const Bytes& packet, std::int32_t direction, std::uint64_t now,
                                  std::uint64_t connection = 1, std::int32_t end = RMAP_END_EOP) {
        const RMAP_FaultPacket in{packet.data(), static_cast<std::uint32_t>(packet.size()), end, direction,
                                  connection, now};
        std::vector<Delivered> out;
        const std::int32_t answer = RMAP_FaultEngineSubmit(engine_.get(), &in);
        EXPECT_GE(answer, 0);
        if (answer == RMAP_FAULT_PASS) out.push_back({packet, end, direction, connection, now});
        drain(now, connection, out);
        return out;
    }

    // What falls due by now on connection.
    std::vector<Delivered> at(std::uint64_t now, std::uint64_t connection = 1) {
        std::vector<Delivered> out;
        drain(now, connection, out);
        return out;
    }

    std::vector<RMAP_FaultRecord> records() {
        std::vector<RMAP_FaultRecord> out;
        RMAP_FaultRecord record;
        while (RMAP_FaultEngineTakeRecord(engine_.get(), &record)) out.push_back(record);
        return out;
    }

private:
    void drain(std::uint64_t now, std::uint64_t connection, std::vector<Delivered>& out) {
        Bytes buffer(1 << 16);
        RMAP_FaultDelivery d;
        while (RMAP_FaultEngineTake(engine_.get(), connection, now, buffer.data(),
                                    static_cast<std::uint32_t>(buffer.size()), &d) == 1)
            out.push_back({Bytes(buffer.begin(), buffer.begin() + d.length), d.endMarker, d.direction, d.connection,
                           d.due});
    }

    EnginePtr engine_;
};

}  // namespace rmap::test
