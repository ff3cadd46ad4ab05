// SPDX-License-Identifier: MIT
// A C++ program of its own: <rmap/link.hpp> over SSDTP2 and GRESB, as installed.
#include <cstdio>
#include <rmap/link.hpp>
#include <vector>

// Creates one target and, for each framing, serves it, connects a client on the loopback address
// and checks that four written bytes read back equal. Server and client live in the loop body, so
// both are gone before the next framing starts and before the target is destroyed.
int main() {
    RMAP_TargetRegion region{};
    region.size = 4096;
    region.access = RMAP_ACCESS_ALL;
    region.backing = RMAP_BACKING_OWNED;
    RMAP_TargetConfig config{};
    config.regions = &region;
    config.regionCount = 1;
    RMAP_Target* target = RMAP_TargetCreate(&config);
    bool ok = target != nullptr;
    for (const auto framing : {rmap::link::Framing::Ssdtp2, rmap::link::Framing::Gresb}) {
        rmap::link::ServerOptions serverOptions;
        serverOptions.framing = framing;
        rmap::link::Server server(target, serverOptions);
        rmap::link::ClientOptions options;
        options.framing = framing;
        rmap::link::Client link("127.0.0.1", server.port(), options);
        rmap::link::Request request;
        request.address = 0x80;
        const std::vector<std::uint8_t> data{1, 2, 3, 4};
        // After a failure the && skips further transactions, so a later framing cannot turn ok
        // true again.
        ok = ok && link.write(request, data).ok() && link.read(request, 4).data == data;
    }
    RMAP_TargetDestroy(target);
    std::puts(ok ? "link C++: written and read back over SSDTP2 and GRESB" : "link C++: FAILED");
    return ok ? 0 : 1;
}
