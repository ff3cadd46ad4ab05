// SPDX-License-Identifier: MIT
// The target handling a 4-byte write, a 4-byte read and a 1 KiB read, each
// beside the packet library doing the same packets' work alone: check the
// command, fill its reply (from the same memory, for a read). The closing
// table gives each pair's ratio from the best repetition of each side.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "rmap.h"
#include "owned_target.hpp"
#include "rmap_node.h"
#include "timing_support.hpp"

namespace {

const std::uint8_t kTarget[] = {0xFE};
const std::uint8_t kReply[] = {0x67};
constexpr std::uint32_t kTargetLogicalAddress = 0xFE;
constexpr std::uint32_t kAddress = 0x1000;
constexpr std::uint32_t kMemory = 4096;
using bench::fail;

struct Command {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool write;
    std::uint32_t length;  // data written or asked for
};

std::vector<std::uint8_t> writeCommand(std::uint32_t length) {
    std::vector<std::uint8_t> data(length, 0x5A), out(64 + length);
    std::uint32_t n = 0;
    RMAP_FillWriteCommandPacket(kTarget, 1, kReply, 1, 0, 1, 1, 0, 0x1234, kAddress, 0, data.data(), length, &n,
                                nullptr, 1, out.data(), static_cast<std::uint32_t>(out.size()));
    out.resize(n);
    return out;
}

std::vector<std::uint8_t> readCommand(std::uint32_t length) {
    std::vector<std::uint8_t> out(64);
    std::uint32_t n = 0;
    RMAP_FillReadCommandPacket(kTarget, 1, kReply, 1, 1, 0, 0x1234, kAddress, 0, length, &n, nullptr, 1, out.data(),
                               static_cast<std::uint32_t>(out.size()));
    out.resize(n);
    return out;
}

const std::vector<Command>& commands() {
    static const std::vector<Command> list = {
        {"write_4", writeCommand(4), true, 4},
        {"read_4", readCommand(4), false, 4},
        {"read_1024", readCommand(1024), false, 1024},
    };
    return list;
}

void targetHandles(benchmark::State& state, const Command& command) {
    const rmap::test::TargetPtr owned = rmap::test::makeOwnedTarget(kMemory, kAddress);
    RMAP_Target* target = owned.get();
    std::vector<std::uint8_t> reply(command.length + RMAP_REPLY_OVERHEAD);
    const auto capacity = static_cast<std::uint32_t>(reply.size());
    std::uint32_t length = 0;
    const auto size = static_cast<std::uint32_t>(command.bytes.size());
    if (target == nullptr ||
        RMAP_TargetHandlePacket(target, command.bytes.data(), size, RMAP_END_EOP, 0, reply.data(), capacity,
                                &length) != RMAP_STATUS_SUCCESS) {
        fail(state, "the target refused the command");
    } else {
        for (auto _ : state) {
            std::int32_t outcome = RMAP_TargetHandlePacket(target, command.bytes.data(), size, RMAP_END_EOP, 0,
                                                           reply.data(), capacity, &length);
            benchmark::DoNotOptimize(outcome);
            benchmark::ClobberMemory();
        }
    }
}

// What a hand-written target needs of the packet library for the same packet.
void libraryCheckAndFill(benchmark::State& state, const Command& command) {
    std::vector<std::uint8_t> memory(kMemory, 0x3C);
    std::vector<std::uint8_t> reply(command.length + RMAP_REPLY_OVERHEAD);
    const auto capacity = static_cast<std::uint32_t>(reply.size());
    const auto size = static_cast<std::uint32_t>(command.bytes.size());
    RMAP_Packet record;
    std::uint32_t length = 0;
    for (auto _ : state) {
        std::int32_t status = RMAP_CheckPacketValid(command.bytes.data(), size, &record, 1);
        std::uint8_t filled;
        if (command.write) {
            std::uint32_t n = 0;
            const std::uint8_t* data = RMAP_GetData(&record, &n);
            std::copy(data, data + n, memory.data());
            filled = RMAP_FillWriteReplyPacket(kReply, 1, kTargetLogicalAddress, 0, 1, 0, 0x1234, &length, nullptr, 1,
                                               reply.data(), capacity);
        } else {
            filled = RMAP_FillReadReplyPacket(kReply, 1, kTargetLogicalAddress, 1, 0, 0x1234, memory.data(),
                                              command.length, &length, nullptr, 1, reply.data(), capacity);
        }
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(filled);
        benchmark::ClobberMemory();
    }
}

void printRatios(const bench::BestTimes& times) {
    const char* labels[] = {"target handling a 4-byte write / check + fill of the same packets",
                            "target handling a 4-byte read / check + fill of the same packets",
                            "target handling a 1 KiB read / check + fill of the same packets"};
    std::printf("\n| figure | ratio | target |\n| --- | --- | --- |\n");
    for (std::size_t i = 0; i < commands().size(); ++i) {
        const std::string name = commands()[i].name;
        const auto top = times.seconds("target/" + name);
        const auto bottom = times.seconds("library/" + name);
        if (!top || !bottom || *bottom <= 0) continue;
        std::printf("| %s | %.2f | at most 1.5 |\n", labels[i], *top / *bottom);
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (const Command& command : commands()) {
        benchmark::RegisterBenchmark((std::string("target/") + command.name).c_str(), targetHandles, command);
        benchmark::RegisterBenchmark((std::string("library/") + command.name).c_str(), libraryCheckAndFill, command);
    }
    return bench::runAndReport(argc, argv, nullptr, printRatios);
}
