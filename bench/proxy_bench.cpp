// SPDX-License-Identifier: MIT
// The fault proxy with an empty plan on loopback: the median 4-byte read of
// an initiator through the proxy to a target, against the same initiator
// straight to the target (goal: at most 1.30 times). Both framings.
// `--quick` runs a short pass; every read must succeed either way.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "owned_target.hpp"
#include "rmap_link.h"
#include "rmap_link_proxy.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kToolSpin = 1'000'000;  // the tool's and Python's default, 1 ms

RMAP_Link* openLink(std::uint16_t port, std::int32_t framing) {
    RMAP_LinkClientOptions options;
    RMAP_LinkClientDefaultOptions(&options);
    options.framing = framing;
    RMAP_Link* link = nullptr;
    return RMAP_LinkOpen("127.0.0.1", port, &options, &link, nullptr) == RMAP_LINK_OK ? link : nullptr;
}

// Appends the round trips of `rounds` 4-byte reads, in microseconds; false when a read fails.
bool timeReads(RMAP_Link* link, int rounds, std::vector<double>& times) {
    RMAP_LinkRequest request;
    RMAP_LinkDefaultRequest(&request);
    std::uint8_t data[4];
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        if (RMAP_LinkRead(link, &request, 4, data, nullptr) != RMAP_LINK_OK) return false;
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return true;
}

double median(std::vector<double>& times) {
    std::nth_element(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2), times.end());
    return times[times.size() / 2];
}

// The medians straight to the target and through the proxy, the two timed in turns (blocks of a tenth)
// so that a change in the machine's load falls on both; negative when a read fails.
std::pair<double, double> directAndProxied(std::uint16_t direct, std::uint16_t proxied, std::int32_t framing,
                                           int rounds) {
    RMAP_Link* links[2] = {openLink(direct, framing), openLink(proxied, framing)};
    std::vector<double> times[2];
    bool ok = links[0] != nullptr && links[1] != nullptr;
    for (int which = 0; ok && which < 2; ++which) ok = timeReads(links[which], rounds / 10 + 10, times[which]);  // warm-up
    times[0].clear();
    times[1].clear();
    for (int block = 0; ok && block < 20; ++block) ok = timeReads(links[block % 2], rounds / 10, times[block % 2]);
    RMAP_LinkClose(links[0]);
    RMAP_LinkClose(links[1]);
    if (!ok) return {-1, -1};
    return {median(times[0]), median(times[1])};
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int rounds = quick ? 500 : 20000;
    auto target = rmap::test::makeOwnedTarget(0x1000);
    bool failed = false;
    for (const std::int32_t framing : {RMAP_FRAMING_SSDTP2, RMAP_FRAMING_GRESB}) {
        for (const std::uint64_t spin : {kToolSpin, std::uint64_t{0}}) {
            RMAP_LinkServerOptions s;
            RMAP_LinkServerDefaultOptions(&s);
            s.framing = framing;
            RMAP_LinkServer* server = nullptr;
            RMAP_LinkProxy* proxy = nullptr;
            if (RMAP_LinkServerStart(target.get(), &s, &server, nullptr) != RMAP_LINK_OK) return 1;
            RMAP_LinkProxyOptions p{};
            p.framing = framing;
            p.targetHost = "127.0.0.1";
            p.targetPort = RMAP_LinkServerPort(server);
            p.spinTime = spin;
            if (RMAP_LinkProxyStart(&p, &proxy, nullptr) != RMAP_LINK_OK) return 1;
            const auto [direct, proxied] =
                directAndProxied(RMAP_LinkServerPort(server), RMAP_LinkProxyPort(proxy), framing, rounds);
            const char* name = framing == RMAP_FRAMING_GRESB ? "GRESB" : "SSDTP2";
            if (direct < 0 || proxied < 0) {
                std::fprintf(stderr, "%s: a read failed\n", name);
                failed = true;
            } else {
                std::printf("%-6s 4-byte read median, proxy %s: direct %.1f us, through the proxy %.1f us: %.2f times%s\n",
                            name, spin != 0 ? "busy-polling 1 ms (default)" : "sleeping at once           ", direct,
                            proxied, proxied / direct, spin != 0 ? " (goal 1.30)" : "");
            }
            RMAP_LinkProxyStop(proxy);
            RMAP_LinkServerStop(server);
        }
    }
    return failed ? 1 : 0;
}
