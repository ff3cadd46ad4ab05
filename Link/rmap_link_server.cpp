// SPDX-License-Identifier: MIT
// The server half of rmap_link.h: a node-layer target behind the link
// server, on threads of its own, with the caller's observers and hook.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <thread>

#include "link.hpp"
#include "link_c.hpp"

using rmap::link::c::writeReason;

namespace {

constexpr std::uint64_t kSecond = 1'000'000'000ull;

struct Counters {
    std::atomic<std::uint64_t> accepted{0}, refused{0}, open{0}, packets{0}, replies{0}, dropped{0}, timeCodes{0},
        framingErrors{0}, idleClosed{0}, paired{0}, expired{0};
};

}  // namespace

struct RMAP_LinkServer {
    RMAP_LinkServerOptions options{};
    RMAP_Target* target = nullptr;
    std::unique_ptr<rmap::link::Server> server;
    std::thread runner;
    Counters counters;
    std::vector<std::uint8_t> scratch;
    std::vector<std::uint8_t> replaced;

    void notice(const rmap::link::LinkNotice& n) {
        std::int32_t kind = RMAP_LINK_NOTICE_WARNING;
        std::uint32_t value = 0;
        const std::string& m = n.message;
        if (m == "connected") {
            kind = RMAP_LINK_NOTICE_CONNECTED;
            counters.accepted++;
            counters.open++;
        } else if (m.starts_with("closed")) {
            kind = RMAP_LINK_NOTICE_CLOSED;
            if (counters.open > 0) counters.open--;
            if (m.find("framing error") != std::string::npos) counters.framingErrors++;
            if (m.find("in time") != std::string::npos) counters.idleClosed++;
        } else if (m.starts_with("refused")) {
            kind = RMAP_LINK_NOTICE_REFUSED;
            counters.refused++;
        } else if (m.starts_with("time-code ")) {
            kind = RMAP_LINK_NOTICE_TIME_CODE;
            value = static_cast<std::uint32_t>(std::stoul(m.substr(10)));
            counters.timeCodes++;
        } else if (m.starts_with("replies leave on") || m == "connected for replies") {
            kind = RMAP_LINK_NOTICE_PAIRING;
            if (m.starts_with("replies leave on")) counters.paired++;
        }
        if (options.notices == nullptr) return;
        const RMAP_LinkNotice notice{n.connection, kind, value, n.peer.c_str(), m.c_str()};
        options.notices(options.noticeContext, &notice);
    }

    // Asks the hook about one packet; false when it is dropped. bytes may be redirected to `replaced`.
    bool hooked(std::int32_t direction, std::uint64_t connection, std::uint64_t time,
                std::span<const std::uint8_t>& bytes, std::int32_t& endMarker, std::uint32_t& copies) {
        copies = 0;
        if (options.hook == nullptr) return true;
        replaced.resize(std::max<std::size_t>(bytes.size() + 4096, 65536));
        const RMAP_LinkHookPacket packet{connection, direction, endMarker, time, bytes.data(),
                                         static_cast<std::uint32_t>(bytes.size()), replaced.data(),
                                         static_cast<std::uint32_t>(replaced.size())};
        RMAP_LinkHookDecision decision{};
        decision.verdict = RMAP_LINK_HOOK_PASS;
        decision.outEndMarker = endMarker;
        options.hook(options.hookContext, &packet, &decision);
        if (decision.delay > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(decision.delay));
        if (decision.verdict == RMAP_LINK_HOOK_DROP) return false;
        if (decision.verdict == RMAP_LINK_HOOK_REPLACE) {
            bytes = std::span<const std::uint8_t>(replaced.data(), std::min<std::size_t>(decision.outLength, replaced.size()));
            endMarker = decision.outEndMarker == RMAP_END_EEP ? RMAP_END_EEP : RMAP_END_EOP;
        }
        copies = std::min<std::uint32_t>(decision.copies, 16);
        return true;
    }

    // The server calls this one packet at a time.
    void handle(const rmap::link::ReceivedPacket& received, rmap::link::Bytes& reply) {
        counters.packets++;
        std::span<const std::uint8_t> bytes = received.bytes;
        std::int32_t end = received.endMarker == RMAP_FRAMING_EEP ? RMAP_END_EEP : RMAP_END_EOP;
        std::uint32_t copies = 0;
        if (!hooked(RMAP_DIRECTION_RECEIVED, received.connection, received.time, bytes, end, copies)) return;
        const rmap::link::Bytes packet(bytes.begin(), bytes.end());
        for (std::uint32_t round = 0; round <= copies; ++round) {
            std::uint32_t length = 0;
            const std::int32_t outcome =
                RMAP_TargetHandlePacket(target, packet.data(), static_cast<std::uint32_t>(packet.size()),
                                        static_cast<std::uint32_t>(end), received.time, scratch.data(),
                                        static_cast<std::uint32_t>(scratch.size()), &length);
            if (options.handled != nullptr) {
                const RMAP_LinkHandled handled{received.connection,
                                               received.peer ? received.peer->c_str() : "",
                                               received.time,
                                               packet.data(),
                                               static_cast<std::uint32_t>(packet.size()),
                                               end,
                                               outcome,
                                               length > 0 ? scratch.data() : nullptr,
                                               length};
                options.handled(options.handledContext, &handled);
            }
            reply.assign(scratch.begin(), scratch.begin() + length);
        }
        if (reply.empty()) return;
        std::span<const std::uint8_t> out(reply);
        std::int32_t replyEnd = RMAP_END_EOP;
        if (!hooked(RMAP_DIRECTION_SENT, received.connection, received.time, out, replyEnd, copies)) {
            counters.dropped++;
            reply.clear();
            return;
        }
        if (out.data() != reply.data()) reply.assign(out.begin(), out.end());
        counters.replies++;
    }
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
    if (server != nullptr) *server = nullptr;
    if (target == nullptr || server == nullptr) {
        writeReason(reason, "no target or no place for the server");
        return RMAP_LINK_ERROR_ARGUMENT;
    }
    RMAP_LinkServerOptions o;
    RMAP_LinkServerDefaultOptions(&o);
    if (options != nullptr) {
        const RMAP_LinkServerOptions d = o;
        o = *options;
        if (o.framing == 0) o.framing = d.framing;
        if (o.maxConnections == 0) o.maxConnections = d.maxConnections;
        if (o.maxWaitingReplyConnections == 0) o.maxWaitingReplyConnections = d.maxWaitingReplyConnections;
        if (o.writeQueueLimit == 0) o.writeQueueLimit = d.writeQueueLimit;
        if (o.maxFrame == 0) o.maxFrame = d.maxFrame;
        if (o.replyCapacity == 0) o.replyCapacity = d.replyCapacity;
        if (o.idleTimeout == 0) o.idleTimeout = d.idleTimeout;
        if (o.stallTimeout == 0) o.stallTimeout = d.stallTimeout;
        if (o.minimumRate == 0) o.minimumRate = d.minimumRate;
        if (o.pairingTimeout == 0) o.pairingTimeout = d.pairingTimeout;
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
    made->options = o;
    made->target = target;
    try {
        made->scratch.resize(o.replyCapacity);
        rmap::link::ServerOptions s;
        s.listen = {o.host != nullptr ? o.host : "127.0.0.1", o.port};
        s.framing = o.framing == RMAP_FRAMING_GRESB ? rmap::link::Framing::Gresb : rmap::link::Framing::Ssdtp2;
        s.packetLimit = o.packetLimit;
        s.maxConnections = o.maxConnections;
        s.writeQueueLimit = o.writeQueueLimit;
        s.threads = o.threads;
        s.stallTimeout = o.stallTimeout == RMAP_LINK_NEVER ? std::chrono::nanoseconds::zero()
                                                           : std::chrono::nanoseconds(o.stallTimeout);
        RMAP_LinkServer* self = made.get();
        if (o.observer != nullptr) {
            s.observer = [self](const rmap::link::PacketEvent& e) {
                const RMAP_LinkPacketEvent event{
                    static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                   e.time.time_since_epoch())
                                                   .count()),
                    e.connection,
                    e.direction == rmap::link::Direction::Sent ? RMAP_DIRECTION_SENT : RMAP_DIRECTION_RECEIVED,
                    e.endMarker == RMAP_FRAMING_EEP ? RMAP_END_EEP : RMAP_END_EOP,
                    e.bytes.data(),
                    static_cast<std::uint32_t>(e.bytes.size())};
                self->options.observer(self->options.observerContext, &event);
            };
        }
        s.notices = [self](const rmap::link::LinkNotice& n) { self->notice(n); };
        made->server = std::make_unique<rmap::link::Server>(
            s, [self](const rmap::link::ReceivedPacket& p, rmap::link::Bytes& reply) { self->handle(p, reply); });
        made->runner = std::thread([self] { self->server->run(); });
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
    return server->server->endpoint().port;
}

RMAP_LINK_API void RMAP_LinkServerGetCounters(const RMAP_LinkServer* server, RMAP_LinkServerCounters* counters) {
    if (counters == nullptr) return;
    *counters = RMAP_LinkServerCounters{};
    if (server == nullptr) return;
    const Counters& c = server->counters;
    counters->connectionsAccepted = c.accepted;
    counters->connectionsRefused = c.refused;
    counters->connectionsOpen = c.open;
    counters->packetsReceived = c.packets;
    counters->repliesSent = c.replies;
    counters->repliesDropped = c.dropped;
    counters->timeCodesReceived = c.timeCodes;
    counters->framingErrors = c.framingErrors;
    counters->idleClosed = c.idleClosed;
    counters->replyConnectionsPaired = c.paired;
    counters->replyConnectionsExpired = c.expired;
}

RMAP_LINK_API void RMAP_LinkServerStop(RMAP_LinkServer* server) {
    if (server == nullptr) return;
    if (server->server) server->server->stop();
    if (server->runner.joinable()) server->runner.join();
    server->server.reset();
    delete server;
}

}  // extern "C"
