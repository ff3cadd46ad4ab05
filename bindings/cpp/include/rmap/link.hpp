// SPDX-License-Identifier: MIT
// <rmap/link.hpp>: RMAP over TCP (SSDTP2 or GRESB) for C++20, RAII over the
// link library's C ABI (rmap_link.h); every rule is the library's.
//
//   rmap::link::Server server(target, {});                 // a target on a free loopback port
//   rmap::link::Client link("127.0.0.1", server.port(), {});
//   auto written = link.write(rmap::link::Request{.address = 0x10}, bytes);
//   auto read = link.read(rmap::link::Request{.address = 0x10}, 4);  // read.ok(), read.data
#pragma once

#include <rmap_link.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace rmap::link {

using Bytes = std::vector<std::uint8_t>;

enum class Framing : std::int32_t { Ssdtp2 = RMAP_FRAMING_SSDTP2, Gresb = RMAP_FRAMING_GRESB };

// "ssdtp2" or "gresb"; nullopt for anything else.
inline std::optional<Framing> framingNamed(std::string_view name) {
    if (name == "ssdtp2") return Framing::Ssdtp2;
    if (name == "gresb") return Framing::Gresb;
    return std::nullopt;
}
inline const char* framingName(Framing framing) { return framing == Framing::Ssdtp2 ? "ssdtp2" : "gresb"; }

// HOST:PORT (HOST a name or an address, [v6] in brackets).
struct Endpoint {
    std::string host;
    std::uint16_t port = 0;
};
// Throws std::invalid_argument with the reason.
inline Endpoint parseEndpoint(std::string_view text) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) {
        throw std::invalid_argument("expected HOST:PORT, got \"" + std::string(text) + "\"");
    }
    std::string_view host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const std::string_view portText = text.substr(colon + 1);
    unsigned port = 0;
    const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (error != std::errc() || end != portText.data() + portText.size() || port > 65535) {
        throw std::invalid_argument("bad port \"" + std::string(portText) + "\" (0 to 65535)");
    }
    return {std::string(host), static_cast<std::uint16_t>(port)};
}

// A link that could not be opened or started: code is an RMAP_LINK_* value.
class LinkError : public std::runtime_error {
public:
    LinkError(std::int32_t code, const std::string& what) : std::runtime_error(what), code_(code) {}
    std::int32_t code() const { return code_; }

private:
    std::int32_t code_;
};

// One transaction's parameters; unset values take the link's.
struct Request {
    Bytes target{0xFE};  // path bytes, then the target logical address
    Bytes reply{0xFE};   // path bytes back, then our logical address
    std::uint8_t key = 0;
    std::uint8_t extendedAddress = 0;
    std::uint32_t address = 0;
    bool increment = true;
    bool verify = false;
    bool acknowledge = true;
    std::chrono::nanoseconds timeout{0};  // 0: the link's
    int retries = -1;                     // -1: the link's
    int retryWrites = -1;                 // -1: the link's; 1 lets retries resend writes (they may act twice)
    int lenient = -1;                     // -1: the link's

    RMAP_LinkRequest toC() const {
        RMAP_LinkRequest r;
        RMAP_LinkDefaultRequest(&r);
        r.targetAddress = target.data();
        r.targetAddressLength = static_cast<std::uint32_t>(target.size());
        r.replyAddress = reply.data();
        r.replyAddressLength = static_cast<std::uint32_t>(reply.size());
        r.key = key;
        r.extendedAddress = extendedAddress;
        r.address = address;
        r.incrementAddress = increment;
        r.verifyBeforeWrite = verify;
        r.acknowledge = acknowledge;
        r.timeout = static_cast<std::uint64_t>(timeout.count());
        r.retries = retries;
        r.retryWrites = retryWrites;
        r.lenient = lenient;
        return r;
    }
};

// What a transaction came to.
struct Result {
    std::int32_t error = RMAP_LINK_OK;  // RMAP_LINK_*
    int status = -1;                    // the reply's status byte, -1 without a reply
    Bytes data;                         // read: the bytes read; read-modify-write: the bytes before
    unsigned attempts = 0;
    std::uint32_t transactionID = 0;
    std::uint32_t warnings = 0;  // RMAP_LINK_WARNING_*
    std::string reason;          // why, or the warning

    bool ok() const { return error == RMAP_LINK_OK; }
    const char* errorName() const { return RMAP_LinkErrorName(error); }

    static Result from(const RMAP_LinkResult& r, Bytes data = {}) {
        data.resize(r.error == RMAP_LINK_OK || r.error == RMAP_LINK_ERROR_STATUS ? r.dataLength : 0);
        return {r.error, r.status, std::move(data), r.attempts, r.transactionID, r.warnings, r.reason};
    }
};

using PacketObserver = std::function<void(const RMAP_LinkPacketEvent&)>;
using NoticeObserver = std::function<void(const RMAP_LinkNotice&)>;

struct ClientOptions {
    Framing framing = Framing::Ssdtp2;
    bool raw = false;  // packets as they are (sendPacket, receivePacket), no transactions
    std::chrono::nanoseconds connectTimeout = std::chrono::seconds(5);
    std::chrono::nanoseconds timeout = std::chrono::seconds(1);
    unsigned retries = 0;
    bool retryWrites = false;
    bool lenient = false;
    std::uint32_t maxFrame = 0;     // 0: 4096
    std::uint32_t packetLimit = 0;  // 0: the framing's default
    std::uint32_t maxOutstanding = 0;
    std::chrono::nanoseconds spinTime{0};  // busy-poll this long after the last byte before sleeping; 0: never
    PacketObserver observer;
    NoticeObserver notices;
};

// A packet received by a raw client.
struct Packet {
    Bytes bytes;
    std::int32_t endMarker = RMAP_END_EOP;
};

// A connection to a target; safe to use from several threads.
class Client {
public:
    Client(const std::string& host, std::uint16_t port, ClientOptions options = {})
        : callbacks_(std::make_unique<Callbacks>(Callbacks{std::move(options.observer), std::move(options.notices)})) {
        RMAP_LinkClientOptions o;
        RMAP_LinkClientDefaultOptions(&o);
        o.framing = static_cast<std::int32_t>(options.framing);
        o.mode = options.raw ? RMAP_LINK_MODE_RAW : RMAP_LINK_MODE_INITIATOR;
        o.connectTimeout = static_cast<std::uint64_t>(options.connectTimeout.count());
        o.timeout = static_cast<std::uint64_t>(options.timeout.count());
        o.retries = options.retries;
        o.retryWrites = options.retryWrites;
        o.lenient = options.lenient;
        o.maxFrame = options.maxFrame;
        o.packetLimit = options.packetLimit;
        o.maxOutstanding = options.maxOutstanding;
        o.spinTime = static_cast<std::uint64_t>(options.spinTime.count());
        if (callbacks_->observer) {
            o.observer = [](void* c, const RMAP_LinkPacketEvent* e) { static_cast<Callbacks*>(c)->observer(*e); };
            o.observerContext = callbacks_.get();
        }
        if (callbacks_->notices) {
            o.notices = [](void* c, const RMAP_LinkNotice* n) { static_cast<Callbacks*>(c)->notices(*n); };
            o.noticeContext = callbacks_.get();
        }
        char reason[RMAP_LINK_REASON_SIZE] = "";
        RMAP_Link* link = nullptr;
        const std::int32_t error = RMAP_LinkOpen(host.c_str(), port, &o, &link, reason);
        if (error != RMAP_LINK_OK) throw LinkError(error, reason);
        link_.reset(link);
    }

    Result read(const Request& request, std::uint32_t length) {
        const RMAP_LinkRequest r = request.toC();
        Bytes data(length);
        RMAP_LinkResult result;
        RMAP_LinkRead(link_.get(), &r, length, data.data(), &result);
        return Result::from(result, std::move(data));
    }
    Result write(const Request& request, std::span<const std::uint8_t> data) {
        const RMAP_LinkRequest r = request.toC();
        RMAP_LinkResult result;
        RMAP_LinkWrite(link_.get(), &r, data.data(), static_cast<std::uint32_t>(data.size()), &result);
        return Result::from(result);
    }
    Result readModifyWrite(const Request& request, std::span<const std::uint8_t> data,
                           std::span<const std::uint8_t> mask) {
        if (data.size() != mask.size()) throw std::invalid_argument("data and mask must have the same length");
        const RMAP_LinkRequest r = request.toC();
        Bytes before(data.size());
        RMAP_LinkResult result;
        RMAP_LinkReadModifyWrite(link_.get(), &r, data.data(), mask.data(), static_cast<std::uint32_t>(data.size()),
                                 before.data(), &result);
        return Result::from(result, std::move(before));
    }
    // RMAP_LINK_OK, or why not (UNSUPPORTED for GRESB).
    std::int32_t sendTimeCode(std::uint8_t timeCode) { return RMAP_LinkSendTimeCode(link_.get(), timeCode); }
    std::int32_t sendPacket(std::span<const std::uint8_t> bytes, std::int32_t endMarker = RMAP_END_EOP) {
        return RMAP_LinkSendPacket(link_.get(), bytes.data(), static_cast<std::uint32_t>(bytes.size()), endMarker);
    }
    // The next packet a raw client received, or nullopt at the timeout (error: why, when given).
    std::optional<Packet> receivePacket(std::chrono::nanoseconds timeout, std::int32_t* error = nullptr) {
        Packet packet;
        packet.bytes.resize(4096);
        std::uint32_t length = 0;
        std::int32_t code = RMAP_LinkReceivePacket(link_.get(), static_cast<std::uint64_t>(timeout.count()),
                                                   packet.bytes.data(), 4096, &length, &packet.endMarker);
        if (code == RMAP_LINK_ERROR_BUFFER) {
            packet.bytes.resize(length);
            code = RMAP_LinkReceivePacket(link_.get(), 0, packet.bytes.data(), length, &length, &packet.endMarker);
        }
        if (error != nullptr) *error = code;
        if (code != RMAP_LINK_OK) return std::nullopt;
        packet.bytes.resize(length);
        return packet;
    }
    RMAP_LinkClientCounters counters() const {
        RMAP_LinkClientCounters c;
        RMAP_LinkGetClientCounters(link_.get(), &c);
        return c;
    }
    // Ends the connection now; calls in progress and later return RMAP_LINK_ERROR_CLOSED.
    void shutdown() { RMAP_LinkShutdown(link_.get()); }
    RMAP_Link* handle() const { return link_.get(); }

private:
    struct Callbacks {
        PacketObserver observer;
        NoticeObserver notices;
    };
    struct Closer {
        void operator()(RMAP_Link* link) const { RMAP_LinkClose(link); }
    };
    std::unique_ptr<Callbacks> callbacks_;  // before the link: it outlives it
    std::unique_ptr<RMAP_Link, Closer> link_;
};

using HandledObserver = std::function<void(const RMAP_LinkHandled&)>;
using Hook = std::function<void(const RMAP_LinkHookPacket&, RMAP_LinkHookDecision&)>;

struct ServerOptions {
    Framing framing = Framing::Ssdtp2;
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;  // 0: the system chooses
    unsigned threads = 0;
    std::uint32_t packetLimit = 0;
    std::uint32_t replyCapacity = 0;
    std::uint32_t maxConnections = 0;
    std::uint32_t writeQueueLimit = 0;
    std::uint32_t maxFrame = 0;
    std::chrono::nanoseconds idleTimeout{0};   // 0: 300 s
    std::chrono::nanoseconds stallTimeout{0};  // 0: 10 s
    std::uint32_t minimumRate = 0;             // 0: 65536 bytes per second
    std::chrono::nanoseconds pairingTimeout{0};
    std::chrono::nanoseconds spinTime{0};  // a thread busy-polls this long after its last event; 0: never
    PacketObserver observer;
    NoticeObserver notices;
    HandledObserver handled;
    Hook hook;
};

// A node-layer target served over TCP until the object goes (the target stays the caller's and must outlive it).
class Server {
public:
    Server(RMAP_Target* target, ServerOptions options = {})
        : callbacks_(std::make_unique<Callbacks>(Callbacks{std::move(options.observer), std::move(options.notices),
                                                           std::move(options.handled), std::move(options.hook)})) {
        RMAP_LinkServerOptions o;
        RMAP_LinkServerDefaultOptions(&o);
        o.framing = static_cast<std::int32_t>(options.framing);
        o.host = options.host.c_str();
        o.port = options.port;
        o.threads = options.threads;
        o.packetLimit = options.packetLimit;
        if (options.replyCapacity != 0) o.replyCapacity = options.replyCapacity;
        if (options.maxConnections != 0) o.maxConnections = options.maxConnections;
        if (options.writeQueueLimit != 0) o.writeQueueLimit = options.writeQueueLimit;
        if (options.maxFrame != 0) o.maxFrame = options.maxFrame;
        if (options.idleTimeout.count() != 0) o.idleTimeout = static_cast<std::uint64_t>(options.idleTimeout.count());
        if (options.stallTimeout.count() != 0) o.stallTimeout = static_cast<std::uint64_t>(options.stallTimeout.count());
        if (options.minimumRate != 0) o.minimumRate = options.minimumRate;
        if (options.pairingTimeout.count() != 0) {
            o.pairingTimeout = static_cast<std::uint64_t>(options.pairingTimeout.count());
        }
        o.spinTime = static_cast<std::uint64_t>(options.spinTime.count());
        void* c = callbacks_.get();
        if (callbacks_->observer) {
            o.observer = [](void* x, const RMAP_LinkPacketEvent* e) { static_cast<Callbacks*>(x)->observer(*e); };
            o.observerContext = c;
        }
        if (callbacks_->notices) {
            o.notices = [](void* x, const RMAP_LinkNotice* n) { static_cast<Callbacks*>(x)->notices(*n); };
            o.noticeContext = c;
        }
        if (callbacks_->handled) {
            o.handled = [](void* x, const RMAP_LinkHandled* h) { static_cast<Callbacks*>(x)->handled(*h); };
            o.handledContext = c;
        }
        if (callbacks_->hook) {
            o.hook = [](void* x, const RMAP_LinkHookPacket* p, RMAP_LinkHookDecision* d) {
                static_cast<Callbacks*>(x)->hook(*p, *d);
            };
            o.hookContext = c;
        }
        char reason[RMAP_LINK_REASON_SIZE] = "";
        RMAP_LinkServer* server = nullptr;
        const std::int32_t error = RMAP_LinkServerStart(target, &o, &server, reason);
        if (error != RMAP_LINK_OK) throw LinkError(error, reason);
        server_.reset(server);
    }

    std::uint16_t port() const { return RMAP_LinkServerPort(server_.get()); }
    RMAP_LinkServerCounters counters() const {
        RMAP_LinkServerCounters c;
        RMAP_LinkServerGetCounters(server_.get(), &c);
        return c;
    }
    // Stops serving now (the destructor does it too).
    void stop() { server_.reset(); }

private:
    struct Callbacks {
        PacketObserver observer;
        NoticeObserver notices;
        HandledObserver handled;
        Hook hook;
    };
    struct Stopper {
        void operator()(RMAP_LinkServer* server) const { RMAP_LinkServerStop(server); }
    };
    std::unique_ptr<Callbacks> callbacks_;  // before the server: it outlives it
    std::unique_ptr<RMAP_LinkServer, Stopper> server_;
};

}  // namespace rmap::link
