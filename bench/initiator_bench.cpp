// SPDX-License-Identifier: MIT
// One transaction in process: the initiator builds a 4-byte read, the target
// answers it, the initiator matches the reply. Beside it, the packet library
// doing the same packets' work alone: fill the command, check it, fill the
// reply, check it. The closing line is the ratio of the two, from the best of
// the repetitions (a busy machine disturbs both sides alike).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "rmap.h"
#include "rmap_node.h"
#include "timing_support.hpp"

namespace {

const std::uint8_t kTarget[] = {0xFE};
const std::uint8_t kReply[] = {0x80};
constexpr std::uint32_t kAddress = 0x1000;
constexpr std::uint32_t kLength = 4;
using bench::fail;

struct Pair {
    RMAP_Initiator* initiator;
    RMAP_Target* target;
};

Pair makePair() {
    RMAP_InitiatorConfig initiatorConfig;
    RMAP_InitiatorDefaultConfig(&initiatorConfig);
    RMAP_TargetRegion region{};
    region.address = kAddress;
    region.size = 4096;
    region.access = RMAP_ACCESS_ALL;
    region.backing = RMAP_BACKING_OWNED;
    RMAP_TargetConfig targetConfig{};
    targetConfig.regions = &region;
    targetConfig.regionCount = 1;
    return {RMAP_InitiatorCreate(&initiatorConfig), RMAP_TargetCreate(&targetConfig)};
}

void roundTrip(benchmark::State& state) {
    Pair pair = makePair();
    if (pair.initiator == nullptr || pair.target == nullptr) {
        fail(state, "initiator or target not created");
    } else {
        RMAP_InitiatorRequest request{};
        request.targetAddress = kTarget;
        request.targetAddressLength = sizeof kTarget;
        request.replyAddress = kReply;
        request.replyAddressLength = sizeof kReply;
        request.address = kAddress;
        request.incrementAddress = 1;
        std::uint8_t command[32], reply[32];
        std::uint64_t now = 0;
        for (auto _ : state) {
            std::uint32_t commandLength = 0, replyLength = 0, id = 0;
            RMAP_InitiatorEvent event;
            RMAP_InitiatorStartRead(pair.initiator, &request, kLength, now, command, sizeof command, &commandLength,
                                    &id);
            RMAP_TargetHandlePacket(pair.target, command, commandLength, RMAP_END_EOP, now, reply, sizeof reply,
                                    &replyLength);
            if (RMAP_InitiatorReceive(pair.initiator, reply, replyLength, &event) != RMAP_INITIATOR_EVENT_REPLY) {
                fail(state, "the round trip did not complete");
                break;
            }
            benchmark::DoNotOptimize(event);
            ++now;
        }
    }
    RMAP_TargetDestroy(pair.target);
    RMAP_InitiatorDestroy(pair.initiator);
}

// The packet library's share of the same transaction: both packets filled and checked.
void libraryOnly(benchmark::State& state) {
    std::uint8_t command[32], reply[32];
    const std::uint8_t data[kLength] = {1, 2, 3, 4};
    std::uint16_t id = 0;
    for (auto _ : state) {
        std::uint32_t commandLength = 0, replyLength = 0;
        RMAP_Packet checked;
        RMAP_FillReadCommandPacket(kTarget, 1, kReply, 1, 1, 0, id, kAddress, 0, kLength, &commandLength, nullptr, 1,
                                   command, sizeof command);
        const std::int32_t commandStatus = RMAP_CheckPacketValid(command, commandLength, &checked, 1);
        RMAP_FillReadReplyPacket(kReply, 1, kTarget[0], 1, 0, RMAP_GetTransactionID(&checked), data, kLength,
                                 &replyLength, nullptr, 1, reply, sizeof reply);
        const std::int32_t replyStatus = RMAP_CheckPacketValid(reply, replyLength, &checked, 1);
        if (commandStatus != RMAP_STATUS_SUCCESS || replyStatus != RMAP_STATUS_SUCCESS) {
            fail(state, "a packet failed its check");
            break;
        }
        benchmark::DoNotOptimize(checked);
        ++id;
    }
}

BENCHMARK(roundTrip)->Name("round_trip/initiator_target/read_4");
BENCHMARK(libraryOnly)->Name("round_trip/library_fill_and_check/read_4");

}  // namespace

// The round trip against the library's own work on the same two packets.
static void printRatio(const bench::BestTimes& times) {
    const auto node = times.seconds("round_trip/initiator_target/read_4");
    const auto library = times.seconds("round_trip/library_fill_and_check/read_4");
    if (!node || !library || *node <= 0 || *library <= 0) return;
    std::printf("\n| figure | ratio | target |\n| --- | --- | --- |\n");
    std::printf("| initiator-target round trip, 4-byte read / library fill and check of its two packets | %.2f | "
                "at most 1.5 |\n",
                *node / *library);
}

int main(int argc, char** argv) { return bench::runAndReport(argc, argv, nullptr, printRatio); }
