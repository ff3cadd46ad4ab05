// SPDX-License-Identifier: MIT
// The server half of rmap_link.h: a node-layer target behind the link
// server, on threads of its own, with the caller's observers and hook.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <thread>

#include "defaults.hpp"
#include "link_c.hpp"
#include "link_server.hpp"

using rmap::link::c::writeReason;

namespace {
constexpr std::uint64_t kSecond = 1'000'000'000ull;
}  // namespace

// The handle given out by the C interface owns one TargetServer. Null checks, error codes and
// reason lines are handled in the functions below, so the C++ class can report failures by
// throwing.
struct RMAP_LinkServer {
    std::unique_ptr<rmap::link::TargetServer> server;
};

extern "C" {

RMAP_LINK_API void RMAP_LinkServerDefaultOptions(RMAP_LinkServerOptions* options) {
    if (options == nullptr) return;
    *options = RMAP_LinkServerOptions{};
    options->framing = RMAP_FRAMING_SSDTP2;
    options->maxConnections = 64;
    options->maxWaitingReplyConnections = 64;
    options->writeQueueLimit = 256 * 1024;
    options->maxFrame = 4096;
    options->replyCapacity = 65536 + RMAP_REPLY_OVERHEAD;
    options->idleTimeout = 300 * kSecond;
    options->stallTimeout = 10 * kSecond;
    options->minimumRate = 65536;
    options->pairingTimeout = 10 * kSecond;
}

RMAP_LINK_API int32_t RMAP_LinkServerStart(RMAP_Target* target, const RMAP_LinkServerOptions* options,
                                           RMAP_LinkServer** server, char* reason) {
    // Cleared ahead of the checks, so each failure below leaves the caller with a null handle.
    if (server != nullptr) *server = nullptr;
    if (target == nullptr || server == nullptr) {
        writeReason(reason, "no target or no place for the server");
        return RMAP_LINK_ERROR_ARGUMENT;
    }
    RMAP_LinkServerOptions o;
    RMAP_LinkServerDefaultOptions(&o);
    if (options != nullptr) {
        // The defaults are kept in d before the caller's options overwrite o, so that the listed
        // fields can still take theirs. threads is not among them: its 0 goes on to the
        // TargetServer, which picks a count from the machine's cores.
        const RMAP_LinkServerOptions d = o;
        o = *options;
        using O = RMAP_LinkServerOptions;
        rmap::link::takeDefaults(o, d, &O::framing, &O::maxConnections, &O::maxWaitingReplyConnections,
                                 &O::writeQueueLimit, &O::maxFrame, &O::replyCapacity, &O::idleTimeout,
                                 &O::stallTimeout, &O::minimumRate, &O::pairingTimeout);
    }
    if ((o.framing != RMAP_FRAMING_SSDTP2 && o.framing != RMAP_FRAMING_GRESB) || o.threads > 256) {
        writeReason(reason, "invalid option (framing, threads at most 256)");
        return RMAP_LINK_ERROR_ARGUMENT;
    }
    std::unique_ptr<RMAP_LinkServer> made(new (std::nothrow) RMAP_LinkServer);
    if (!made) {
        writeReason(reason, "no memory for a server");
        return RMAP_LINK_ERROR_NO_MEMORY;
    }
    try {
        // The constructor already binds the port and start() only launches the threads, so a port
        // in use comes back from here as RMAP_LINK_ERROR_LISTEN. If start() throws after launching
        // some threads, made still owns the server, whose destructor joins them.
        made->server = std::make_unique<rmap::link::TargetServer>(target, o);
        made->server->start();
    } catch (const rmap::link::LinkError& error) {
        writeReason(reason, error.what());
        return RMAP_LINK_ERROR_LISTEN;
    } catch (const std::bad_alloc&) {
        writeReason(reason, "no memory for a server");
        return RMAP_LINK_ERROR_NO_MEMORY;
    } catch (const std::exception& error) {
        writeReason(reason, error.what());
        return RMAP_LINK_ERROR_INTERNAL;
    }
    *server = made.release();
    return RMAP_LINK_OK;
}

RMAP_LINK_API uint16_t RMAP_LinkServerPort(const RMAP_LinkServer* server) {
    if (server == nullptr || !server->server) return 0;
    return server->server->port();
}

RMAP_LINK_API void RMAP_LinkServerGetCounters(const RMAP_LinkServer* server, RMAP_LinkServerCounters* counters) {
    if (counters == nullptr) return;
    *counters = RMAP_LinkServerCounters{};
    if (server == nullptr) return;
    server->server->counters(*counters);
}

RMAP_LINK_API void RMAP_LinkServerStop(RMAP_LinkServer* server) {
    if (server == nullptr) return;
    // Joins the threads; the destructor calls stop() again, finds none left, and closes the open
    // connections from the calling thread. Notices can therefore still arrive during this call,
    // and the callbacks' contexts have to outlive it. A callback on a server thread must not call
    // it, since that thread would be joining itself.
    if (server->server) server->server->stop();
    delete server;
}

}  // extern "C"
