// SPDX-License-Identifier: MIT
// The fault proxy with an empty plan on loopback: the median 4-byte read of
// an initiator through the proxy to a target, against the same initiator
// straight to the target (goal: at most 1.30 times). Both framings.
// `--quick` runs a short pass; every read must succeed either way.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "owned_target.hpp"
#include "rmap_link.h"
#include "rmap_link_proxy.h"

namespace {

using Clock = std::chrono::steady_clock;

// The median round trip of `rounds` 4-byte reads, in microseconds; negative when a read fails.
double medianRead(std::uint16_t port, std::int32_t framing, int rounds) {
    RMAP_LinkClientOptions options;
    RMAP_LinkClientDefaultOptions(&options);
    options.framing = framing;
    RMAP_Link* link = nullptr;
    if (RMAP_LinkOpen("127.0.0.1", port, &options, &link, nullptr) != RMAP_LINK_OK) return -1;
    RMAP_LinkRequest request;
    RMAP_LinkDefaultRequest(&request);
    std::uint8_t data[4];
    std::vector<double> times;
    for (int i = 0; i < rounds + rounds / 10 + 10; ++i) {
        const auto start = Clock::now();
        if (RMAP_LinkRead(link, &request, 4, data, nullptr) != RMAP_LINK_OK) {
            RMAP_LinkClose(link);
            return -1;
        }
        if (i >= rounds / 10 + 10) times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    RMAP_LinkClose(link);
    std::nth_element(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int rounds = quick ? 500 : 20000;
    auto target = rmap::test::makeOwnedTarget(0x1000);
    bool failed = false;
    for (const std::int32_t framing : {RMAP_FRAMING_SSDTP2, RMAP_FRAMING_GRESB}) {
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
        if (RMAP_LinkProxyStart(&p, &proxy, nullptr) != RMAP_LINK_OK) return 1;
        const double direct = medianRead(RMAP_LinkServerPort(server), framing, rounds);
        const double proxied = medianRead(RMAP_LinkProxyPort(proxy), framing, rounds);
        const char* name = framing == RMAP_FRAMING_GRESB ? "GRESB" : "SSDTP2";
        if (direct < 0 || proxied < 0) {
            std::fprintf(stderr, "%s: a read failed\n", name);
            failed = true;
        } else {
            std::printf("%-6s 4-byte read median: direct %.1f us, through the proxy %.1f us: %.2f times (goal 1.30)\n",
                        name, direct, proxied, proxied / direct);
        }
        RMAP_LinkProxyStop(proxy);
        RMAP_LinkServerStop(server);
    }
    return failed ? 1 : 0;
}
