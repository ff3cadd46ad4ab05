// SPDX-License-Identifier: MIT
// The proxy of rmap_link_proxy.h: the link server takes the initiators'
// connections, a raw client link per connection carries its packets to the
// target, and every packet either way goes through the one fault engine.
// Deliveries happen one at a time, in the engine's order; a timer thread
// delivers what the engine holds for later.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "link_server.hpp"
#include "rmap_link_proxy.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kReceivePoll = 100'000'000;  // a target reader looks up every 100 ms to see it must stop
constexpr std::uint32_t kLongestPacket = (16u << 20) + 64 + RMAP_FAULT_MAX_GROWTH;

std::uint64_t steadyNow() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}
std::uint64_t wallNow() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

void writeReason(char* reason, const std::string& text) {
    if (reason != nullptr) std::snprintf(reason, RMAP_LINK_REASON_SIZE, "%s", text.c_str());
}

// Packets a client sends before its connection to the target is up wait, up to these bounds.
constexpr std::size_t kEarlyPackets = 256;
constexpr std::size_t kEarlyBytes = 1u << 20;

// One client connection's way to the target, and the thread that opens it and then reads it. The
// connection is opened on that thread, so a slow target delays only its own client's packets.
struct Upstream {
    std::mutex lock;              // link, connected, early
    RMAP_Link* link = nullptr;
    bool connected = false;
    struct Early {
        Bytes bytes;
        std::int32_t end;
    };
    std::vector<Early> early;     // packets for the target that came before the link was up
    std::size_t earlyBytes = 0;
    std::thread reader;
    std::atomic<bool> stopping{false};
};

}  // namespace

struct RMAP_LinkProxy {
    RMAP_LinkProxyOptions options{};
    std::string host, targetHost;
    RMAP_FaultEngine* engine = nullptr;
    std::unique_ptr<rmap::link::TargetServer> server;
    std::thread timer;
    std::mutex delivering;  // one delivery at a time, so the wire keeps the engine's order
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kLongestPacket);
    std::mutex upstreamsLock;
    std::map<std::uint64_t, std::shared_ptr<Upstream>> upstreams;
    std::mutex timerLock;
    std::condition_variable timerWake;
    bool stopping = false;
    std::vector<std::uint64_t> closing;  // clients closed, whose target connections the timer thread ends

    ~RMAP_LinkProxy() { RMAP_FaultEngineDestroy(engine); }

    void notice(std::uint64_t connection, std::int32_t kind, const std::string& peer, const std::string& message) {
        if (options.notices == nullptr) return;
        const RMAP_LinkNotice n{connection, kind, 0, peer.c_str(), message.c_str()};
        options.notices(options.noticeContext, &n);
    }

    std::shared_ptr<Upstream> upstreamOf(std::uint64_t connection) {
        std::lock_guard lock(upstreamsLock);
        const auto found = upstreams.find(connection);
        return found == upstreams.end() ? nullptr : found->second;
    }

    // A client connected: its own connection to the target, opened on a thread of its own.
    void connect(std::uint64_t connection, const std::string& peer) {
        auto up = std::make_shared<Upstream>();
        {
            std::lock_guard lock(upstreamsLock);
            upstreams[connection] = up;
        }
        up->reader = std::thread([this, connection, peer, up] {
            if (open(connection, peer, *up)) readTarget(connection, *up);
        });
    }

    // Opens the connection to the target and sends what the client sent meanwhile; false when it failed
    // (the client is closed) or the client has gone.
    bool open(std::uint64_t connection, const std::string& peer, Upstream& up) {
        RMAP_LinkClientOptions o;
        RMAP_LinkClientDefaultOptions(&o);
        o.framing = options.targetFraming;
        o.mode = RMAP_LINK_MODE_RAW;
        o.connectTimeout = options.connectTimeout;
        o.spinTime = options.spinTime;
        RMAP_Link* link = nullptr;
        char reason[RMAP_LINK_REASON_SIZE] = "";
        if (RMAP_LinkOpen(targetHost.c_str(), options.targetPort, &o, &link, reason) != RMAP_LINK_OK) {
            if (!up.stopping) server->close(connection, std::string("the target cannot be reached: ") + reason);
            return false;
        }
        {
            std::lock_guard lock(up.lock);
            up.link = link;
            if (up.stopping) return false;
            for (const auto& packet : up.early)
                RMAP_LinkSendPacket(link, packet.bytes.data(), static_cast<std::uint32_t>(packet.bytes.size()), packet.end);
            up.early.clear();
            up.connected = true;
        }
        notice(connection, RMAP_LINK_NOTICE_CONNECTED, peer,
               "connected to the target " + targetHost + ":" + std::to_string(options.targetPort));
        return true;
    }

    // Towards the target: sent, or kept until the connection is up; false when neither.
    bool sendUp(std::uint64_t connection, const std::uint8_t* bytes, std::uint32_t length, std::int32_t end) {
        const auto up = upstreamOf(connection);
        if (!up) return false;
        std::lock_guard lock(up->lock);
        if (up->connected) return RMAP_LinkSendPacket(up->link, bytes, length, end) == RMAP_LINK_OK;
        if (up->early.size() >= kEarlyPackets || up->earlyBytes + length > kEarlyBytes) {
            notice(connection, RMAP_LINK_NOTICE_WARNING, "",
                   "packet dropped: the connection to the target is not up yet and holds enough");
            return false;
        }
        up->early.push_back({Bytes(bytes, bytes + length), end});
        up->earlyBytes += length;
        return true;
    }

    void disconnect(std::uint64_t connection) {
        std::shared_ptr<Upstream> up;
        {
            std::lock_guard lock(upstreamsLock);
            const auto found = upstreams.find(connection);
            if (found == upstreams.end()) return;
            up = found->second;
            upstreams.erase(found);
        }
        {
            std::lock_guard lock(up->lock);
            up->stopping = true;
            if (up->link != nullptr) RMAP_LinkShutdown(up->link);
        }
        if (up->reader.joinable()) up->reader.join();
        RMAP_LinkClose(up->link);
        std::lock_guard lock(delivering);
        RMAP_FaultEngineForget(engine, connection, steadyNow());
        reportRecords();
    }

    void readTarget(std::uint64_t connection, Upstream& up) {
        std::vector<std::uint8_t> packet(kLongestPacket);
        while (!up.stopping) {
            std::uint32_t length = 0;
            std::int32_t end = RMAP_END_EOP;
            const std::int32_t got = RMAP_LinkReceivePacket(up.link, kReceivePoll, packet.data(),
                                                            static_cast<std::uint32_t>(packet.size()), &length, &end);
            if (got == RMAP_LINK_ERROR_TIMEOUT) continue;
            if (got != RMAP_LINK_OK) {
                if (!up.stopping) server->close(connection, std::string("the target: ") + RMAP_LinkErrorName(got));
                return;
            }
            pass(packet.data(), length, end, RMAP_FAULT_TO_INITIATOR, connection);
        }
    }

    // One packet through the engine, then everything it has due on that connection.
    void pass(const std::uint8_t* bytes, std::uint32_t length, std::int32_t end, std::int32_t direction,
              std::uint64_t connection) {
        {
            std::lock_guard lock(delivering);
            const RMAP_FaultPacket in{bytes, length, end, direction, connection, steadyNow()};
            if (RMAP_FaultEngineSubmit(engine, &in) == RMAP_FAULT_PASS) deliver(bytes, length, end, direction, connection);
            deliverDue(connection, in.time);
            reportRecords();
        }
        // The timer thread wakes only when there is something held for it to deliver later.
        if (RMAP_FaultEngineHeld(engine, RMAP_FAULT_ANY_CONNECTION) != 0) {
            { const std::lock_guard lock(timerLock); }  // the timer thread is waiting, or sees the packet
            timerWake.notify_one();
        }
    }

    void deliverDue(std::uint64_t connection, std::uint64_t now) {
        RMAP_FaultDelivery d;
        while (RMAP_FaultEngineTake(engine, connection, now, buffer.data(), static_cast<std::uint32_t>(buffer.size()),
                                    &d) == 1)
            deliver(buffer.data(), d.length, d.endMarker, d.direction, d.connection);
    }

    void deliver(const std::uint8_t* bytes, std::uint32_t length, std::int32_t end, std::int32_t direction,
                 std::uint64_t connection) {
        bool sent = false;
        if (direction == RMAP_FAULT_TO_TARGET) {
            sent = sendUp(connection, bytes, length, end);
        } else {
            sent = server->send(connection, std::span<const std::uint8_t>(bytes, length),
                                end);
        }
        if (!sent || options.observer == nullptr) return;
        const RMAP_LinkPacketEvent event{
            wallNow(), connection, direction == RMAP_FAULT_TO_TARGET ? RMAP_DIRECTION_SENT : RMAP_DIRECTION_RECEIVED,
            end, bytes, length};
        options.observer(options.observerContext, &event);
    }

    void reportRecords() {
        RMAP_FaultRecord record;
        char line[512];
        while (RMAP_FaultEngineTakeRecord(engine, &record)) {
            if (options.records == nullptr) continue;
            RMAP_FaultRecordDescribe(RMAP_FaultEnginePlan(engine), &record, line, sizeof line);
            options.records(options.recordContext, &record, line);
        }
    }

    // Delivers what the engine held for later, when it falls due, and ends the connections to the target
    // of clients that closed (away from the server's notice, which runs under the server's own locks).
    void runTimer() {
        std::unique_lock lock(timerLock);
        while (!stopping) {
            if (!closing.empty()) {
                const std::vector<std::uint64_t> closed = std::move(closing);
                closing.clear();
                lock.unlock();
                for (const std::uint64_t connection : closed) disconnect(connection);
                lock.lock();
                continue;
            }
            const std::uint64_t due = RMAP_FaultEngineNextDue(engine, RMAP_FAULT_ANY_CONNECTION);
            const std::uint64_t now = steadyNow();
            if (due > now) {
                const auto wait = std::chrono::nanoseconds(std::min<std::uint64_t>(due - now, 1'000'000'000));
                timerWake.wait_for(lock, wait);
                continue;
            }
            lock.unlock();
            {
                std::lock_guard deliveringLock(delivering);
                deliverDue(RMAP_FAULT_ANY_CONNECTION, steadyNow());
                reportRecords();
            }
            lock.lock();
        }
    }

    void onNotice(const RMAP_LinkNotice& n) {
        notice(n.connection, n.kind, n.peer, n.message);
        if (n.kind == RMAP_LINK_NOTICE_CONNECTED) connect(n.connection, n.peer);
        if (n.kind == RMAP_LINK_NOTICE_CLOSED) {
            {
                std::lock_guard lock(timerLock);
                closing.push_back(n.connection);
            }
            timerWake.notify_one();
        }
    }

    void stop() {
        if (server) server->stop();
        {
            std::lock_guard lock(timerLock);
            stopping = true;
        }
        timerWake.notify_one();
        if (timer.joinable()) timer.join();
        std::vector<std::uint64_t> open;
        {
            std::lock_guard lock(upstreamsLock);
            for (const auto& [connection, up] : upstreams) open.push_back(connection);
        }
        for (const std::uint64_t connection : open) disconnect(connection);
        server.reset();
    }
};

extern "C" {

RMAP_LINK_API int32_t RMAP_LinkProxyStart(const RMAP_LinkProxyOptions* options, RMAP_LinkProxy** proxy, char* reason) {
    if (proxy != nullptr) *proxy = nullptr;
    if (options == nullptr || proxy == nullptr || options->targetHost == nullptr || options->targetPort == 0) {
        writeReason(reason, "no options, no place for the proxy, or no target");
        return RMAP_LINK_ERROR_ARGUMENT;
    }
    const auto framingValid = [](std::int32_t f) {
        return f == 0 || f == RMAP_FRAMING_SSDTP2 || f == RMAP_FRAMING_GRESB;
    };
    if (!framingValid(options->framing) || !framingValid(options->targetFraming)) {
        writeReason(reason, "invalid framing");
        return RMAP_LINK_ERROR_ARGUMENT;
    }
    std::unique_ptr<RMAP_LinkProxy> made(new (std::nothrow) RMAP_LinkProxy);
    if (!made) {
        writeReason(reason, "no memory for a proxy");
        return RMAP_LINK_ERROR_NO_MEMORY;
    }
    RMAP_LinkProxy& p = *made;
    p.options = *options;
    if (p.options.framing == 0) p.options.framing = RMAP_FRAMING_SSDTP2;
    if (p.options.targetFraming == 0) p.options.targetFraming = p.options.framing;
    if (p.options.maxConnections == 0) p.options.maxConnections = 64;
    p.host = options->host != nullptr ? options->host : "127.0.0.1";
    p.targetHost = options->targetHost;
    p.engine = RMAP_FaultEngineCreate(options->plan, &options->faults);
    if (p.engine == nullptr) {
        writeReason(reason, "no memory for the fault engine");
        return RMAP_LINK_ERROR_NO_MEMORY;
    }
    try {
        RMAP_LinkServerOptions s;
        RMAP_LinkServerDefaultOptions(&s);
        s.host = p.host.c_str();
        s.port = options->port;
        s.framing = p.options.framing;
        s.maxConnections = p.options.maxConnections;
        s.threads = 2;
        s.spinTime = p.options.spinTime;
        s.notices = [](void* context, const RMAP_LinkNotice* n) { static_cast<RMAP_LinkProxy*>(context)->onNotice(*n); };
        s.noticeContext = &p;
        p.server = std::make_unique<rmap::link::TargetServer>(
            nullptr, s, [&p](std::uint64_t connection, const std::uint8_t* bytes, std::uint32_t length, std::int32_t end) {
                p.pass(bytes, length, end, RMAP_FAULT_TO_TARGET, connection);
            });
        p.timer = std::thread([&p] { p.runTimer(); });
        p.server->start();
    } catch (const rmap::link::LinkError& error) {
        writeReason(reason, error.what());
        p.stop();
        return RMAP_LINK_ERROR_LISTEN;
    } catch (const std::exception& error) {
        writeReason(reason, error.what());
        p.stop();
        return RMAP_LINK_ERROR_INTERNAL;
    }
    *proxy = made.release();
    return RMAP_LINK_OK;
}

RMAP_LINK_API uint16_t RMAP_LinkProxyPort(const RMAP_LinkProxy* proxy) {
    return proxy == nullptr || !proxy->server ? 0 : proxy->server->port();
}

RMAP_LINK_API const RMAP_FaultEngine* RMAP_LinkProxyFaults(const RMAP_LinkProxy* proxy) {
    return proxy == nullptr ? nullptr : proxy->engine;
}

RMAP_LINK_API void RMAP_LinkProxyStop(RMAP_LinkProxy* proxy) {
    if (proxy == nullptr) return;
    proxy->stop();
    delete proxy;
}

}  // extern "C"
