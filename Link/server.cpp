// SPDX-License-Identifier: MIT
// The server loop: a few threads, each running an Asio context, the
// connections dealt out among them, each on a strand. Every connection is a
// node-layer link session in the server role, which decides everything
// (framing, timers, backpressure, the target's replies, the hook); GRESB's
// reply connections are joined to packet connections by the node layer's
// pairing. This file only moves bytes and wakes at the deadlines it is given.
#include <asio.hpp>
#include <algorithm>
#include <array>
#include <atomic>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "link_server.hpp"

namespace rmap::link {

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Each connection holds a buffer of this size inside the object, so 64 connections take 4 MiB for
// reading alone.
constexpr std::size_t kReadBufferSize = 64 * 1024;
// Free ports the system offers before one whose next port up is free too (GRESB's pair).
constexpr int kPortPairAttempts = 50;

// An IPv6 address is put in brackets so that its own colons stay apart from the port's: ::1 with
// port 80 gives [::1]:80.
std::string peerName(const tcp::endpoint& endpoint) {
    const auto address = endpoint.address();
    return (address.is_v6() ? "[" + address.to_string() + "]" : address.to_string()) + ":" +
           std::to_string(endpoint.port());
}

// The peer may be gone by the time it is asked for. The overload with an error code then yields an
// empty endpoint instead of throwing inside a handler.
tcp::endpoint remoteOf(const tcp::socket& socket) {
    asio::error_code error;
    return socket.remote_endpoint(error);
}

// Each step runs only if those before it succeeded, so the message carries the first error. The
// acceptor is closed before the throw, which lets bind() open it again on another attempt.
void openAcceptor(tcp::acceptor& acceptor, const tcp::endpoint& at) {
    asio::error_code error;
    acceptor.open(at.protocol(), error);
    if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) acceptor.bind(at, error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
        asio::error_code ignored;
        acceptor.close(ignored);
        throw LinkError("cannot listen on " + peerName(at) + ": " + error.message());
    }
}

}  // namespace

// What the connections share. One thread runs the main context, which takes the accepts and the
// pairing timer; a connection then runs on a strand of whichever context its socket was accepted
// into. The tables and the pairing are reached from several threads and need the state lock, while
// the counters are atomics and need none.
struct TargetServer::Impl {
    class Connection;

    Impl(RMAP_Target* t, const RMAP_LinkServerOptions& o, PacketSink s) : target(t), options(o), sink(std::move(s)) {
        unsigned threads = options.threads;
        // hardware_concurrency() may return 0 when the count is unknown; the clamp makes that 1
        // and holds a 32-core machine to 8.
        if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
        // Counting starts at 1 because the main context is the first thread's: threads = 4 makes
        // three pool contexts.
        for (unsigned i = 1; i < threads; ++i) {
            pool.push_back(std::make_unique<asio::io_context>(1));
            // A context without work returns from run() at once, so a pool context needs a guard
            // until a connection is dealt to it. The main context has none, as its pending accept
            // keeps it running.
            guards.emplace_back(pool.back()->get_executor());
        }
        RMAP_PairingConfig pc{};
        pc.pairingTimeout = options.pairingTimeout;
        pc.maxWaiting = options.maxWaitingReplyConnections;
        pairing = RMAP_PairingCreate(&pc);
        if (pairing == nullptr) throw LinkError("no memory for the pairing");
    }
    ~Impl() { RMAP_PairingDestroy(pairing); }

    asio::io_context& nextContext() {
        // Round robin over the main context and the pool: with three in the pool the turns go io,
        // pool[0], pool[1], pool[2], io. dealt needs no lock because only accept() gets here,
        // first from bind() before any thread exists and then on the main context's single thread.
        const std::size_t turn = dealt++ % (pool.size() + 1);
        return turn == 0 ? io : *pool[turn - 1];
    }
    std::uint64_t now() const {
        // Nanoseconds since the server was made, on the steady clock. The sessions and the pairing
        // are given this time and return their deadlines in it; at() turns those back into time
        // points.
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started).count());
    }
    Clock::time_point at(std::uint64_t ns) const {
        // A far deadline added to started could overflow the signed count, so anything beyond half
        // its range, about 146 years, becomes the latest time point there is.
        if (ns >= static_cast<std::uint64_t>(std::chrono::nanoseconds::max().count()) / 2) return Clock::time_point::max();
        return started + std::chrono::nanoseconds(ns);
    }

    void notice(std::uint64_t connection, const std::string& peer, std::int32_t kind, std::string message,
                std::uint32_t value = 0) {
        if (options.notices == nullptr) return;
        std::lock_guard lock(calling);
        // The notice only points at the two strings, which end with this call, so a callback that
        // wants to keep them has to copy them.
        const RMAP_LinkNotice n{connection, kind, value, peer.c_str(), message.c_str()};
        options.notices(options.noticeContext, &n);
    }
    void observe(std::uint64_t connection, std::int32_t direction, std::int32_t end, const std::uint8_t* bytes,
                 std::uint32_t length) {
        if (options.observer == nullptr) return;
        // Wall time, unlike the steady clock used for deadlines, since it is handed out as the
        // packet's time stamp. It is taken before the lock, so a wait for another callback to
        // return does not shift it.
        const auto wall = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
        const RMAP_LinkPacketEvent event{static_cast<std::uint64_t>(wall), connection, direction, end, bytes, length};
        std::lock_guard lock(calling);
        options.observer(options.observerContext, &event);
    }
    static void hookTrampoline(void* context, const RMAP_SessionHookPacket* packet, RMAP_SessionHookDecision* d) {
        auto* self = static_cast<Impl*>(context);
        // The session calls this from inside its own functions, and the mutex is not recursive.
        // Code that calls into a session must therefore not hold calling.
        std::lock_guard lock(self->calling);
        self->options.hook(self->options.hookContext, packet, d);
    }

    void bind();
    void accept(tcp::acceptor& acceptor, bool replies);
    void admit(tcp::socket socket, bool replies);
    void admitReplyConnection(tcp::socket socket, std::uint64_t id);
    void watchWaiting(std::uint64_t id);
    void decidePairs();
    void schedulePairing();
    std::shared_ptr<Connection> find(std::uint64_t id);

    RMAP_Target* target;
    RMAP_LinkServerOptions options;
    PacketSink sink;  // without a target
    // The pool outlives the main context: a pending accept there holds a socket of a pool context.
    std::vector<std::unique_ptr<asio::io_context>> pool;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
    asio::io_context io{1};
    std::size_t dealt = 0;
    tcp::acceptor input{io};
    std::optional<tcp::acceptor> output;  // GRESB: reply connections arrive here
    // Holds a reference to each admitted connection until close() erases it. Handlers still
    // pending hold references of their own, so a connection can outlive its entry for a while.
    std::unordered_map<std::uint64_t, std::shared_ptr<Connection>> connections;
    // GRESB: reply connections waiting for their pair, read only to see them close.
    struct Waiting {
        std::shared_ptr<tcp::socket> socket;
        std::string peer;
        std::array<std::uint8_t, 64> sink{};
    };
    std::unordered_map<std::uint64_t, std::shared_ptr<Waiting>> waiting;
    RMAP_Pairing* pairing = nullptr;
    asio::steady_timer pairingTimer{io};
    std::uint64_t nextConnection = RMAP_LINK_FIRST_CONNECTION;
    Clock::time_point started = Clock::now();
    std::mutex state;    // connections, waiting, pairing, nextConnection
    // Where both locks are held, state is taken first, as when decidePairs() sends a notice. Other
    // paths let one go before they take the other.
    std::mutex calling;  // one call at a time into the caller's functions
    std::vector<std::thread> threads;
    // Set under state by the destructor; from then on decidePairs() neither joins connections nor
    // sets the timer again.
    bool stopped = false;
    struct {
        std::atomic<std::uint64_t> accepted{0}, refused{0}, open{0}, packets{0}, replies{0}, dropped{0},
            timeCodes{0}, framingErrors{0}, idleClosed{0}, paired{0}, expired{0};
    } counts;
};

// One packet connection, its session, and (GRESB) the reply connection joined to it.
class TargetServer::Impl::Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(Impl& server, tcp::socket socket, std::uint64_t id)
        : server_(server),
          strand_(asio::make_strand(socket.get_executor())),
          id_(id),
          input_(std::make_shared<tcp::socket>(std::move(socket))),
          remote_(remoteOf(*input_)),
          peer_(peerName(remote_)) {
        RMAP_SessionConfig c{};
        const auto& o = server.options;
        c.framing = o.framing;
        // Without a target the session answers nothing itself: its packets come out as PACKET
        // events, which handle() passes to the sink.
        c.role = server.target != nullptr ? RMAP_SESSION_ROLE_SERVER : RMAP_SESSION_ROLE_RAW_BRIDGE;
        c.connection = id;
        c.maxFrame = o.maxFrame;
        c.packetLimit = o.packetLimit;
        c.outputLimit = o.writeQueueLimit;
        c.idleTimeout = o.idleTimeout;
        c.stallTimeout = o.stallTimeout;
        c.minimumRate = o.minimumRate;
        c.target = server.target;
        c.replyCapacity = o.replyCapacity;
        if (o.hook != nullptr) {
            c.hook = &Impl::hookTrampoline;
            c.hookContext = &server;
        }
        session_ = RMAP_SessionCreate(&c, server.now());
        if (session_ == nullptr) throw LinkError("no memory for a session");
        // With SSDTP2 the replies go back on the socket the packets came in on. With GRESB output_
        // stays empty until attachReplies() sets it, and write() does nothing until then.
        if (o.framing == RMAP_FRAMING_SSDTP2) output_ = input_;
        asio::error_code ignored;
        input_->non_blocking(true, ignored);  // write() tries a send at once, which must not block
    }
    ~Connection() { RMAP_SessionDestroy(session_); }

    std::uint64_t id() const { return id_; }
    const tcp::endpoint& remote() const { return remote_; }
    const std::string& peer() const { return peer_; }

    void start() {
        // Sent before any work is queued, so this notice precedes whatever the session reports.
        // None of this can be done in the constructor, because shared_from_this() needs a
        // shared_ptr that already owns the object.
        server_.notice(id_, peer_, RMAP_LINK_NOTICE_CONNECTED, "connected");
        asio::dispatch(strand_, [self = shared_from_this()] { self->read(); self->arm(); });
    }

    // GRESB: the pairing joined a reply connection to this one.
    void attachReplies(std::shared_ptr<tcp::socket> socket, std::string why) {
        asio::dispatch(strand_, [self = shared_from_this(), socket = std::move(socket), why = std::move(why)]() mutable {
            // The connection may have closed after the pairing chose it. Its waiting entry is
            // already gone by then, so the reply socket has to be closed here.
            if (self->closed_) {
                asio::error_code ignored;
                socket->close(ignored);
                return;
            }
            self->output_ = std::move(socket);
            asio::error_code ignored;
            self->output_->non_blocking(true, ignored);
            self->server_.notice(self->id_, self->peer_, RMAP_LINK_NOTICE_PAIRING,
                                 "replies leave on " + peerName(remoteOf(*self->output_)) + " (" + why + ")");
            self->watchReplies();
            // Replies framed while there was no reply connection are still in the session; this
            // sends them.
            self->write();
        });
    }

    // From any thread: a packet framed after what is queued.
    bool post(std::span<const std::uint8_t> packet, std::int32_t endMarker) {
        // True means the packet was queued for the strand, not that it was sent; a packet the
        // framing cannot carry shows up later as a notice. The bytes are copied because the
        // caller's span may be gone when the strand runs, and closed_ is tested again there since
        // a close may come in between.
        if (closed_) return false;
        asio::dispatch(strand_, [self = shared_from_this(), bytes = std::vector<std::uint8_t>(packet.begin(), packet.end()),
                                 endMarker] {
            if (self->closed_) return;
            if (!RMAP_SessionSendPacket(self->session_, bytes.data(), static_cast<std::uint32_t>(bytes.size()), endMarker)) {
                self->server_.notice(self->id_, self->peer_, RMAP_LINK_NOTICE_WARNING,
                                     "packet not sent: this framing cannot carry it");
                return;
            }
            self->server_.observe(self->id_, RMAP_DIRECTION_SENT, endMarker, bytes.data(),
                                  static_cast<std::uint32_t>(bytes.size()));
            self->write();
            self->arm();
        });
        return true;
    }
    void closeLater(std::string why) {
        asio::dispatch(strand_, [self = shared_from_this(), why = std::move(why)] { self->close(why); });
    }

    // On the strand, or once the contexts have stopped.
    void close(const std::string& why) {
        // The exchange lets one caller through, however many handlers report the same end. Setting
        // the flag before the sockets close means that the handlers cancelled by it find it set
        // and return. The caller must not hold state, which is locked below.
        if (closed_.exchange(true)) return;
        server_.notice(id_, peer_, RMAP_LINK_NOTICE_CLOSED, "closed: " + why);
        asio::error_code ignored;
        input_->close(ignored);
        if (output_) output_->close(ignored);
        timer_.cancel();
        // The map entry erased below may be the last other reference. Declared ahead of the lock,
        // self is released after it, so the object is not destroyed while the lock is held.
        auto self = shared_from_this();
        std::lock_guard lock(server_.state);
        server_.connections.erase(id_);
        RMAP_PairingRemove(server_.pairing, id_);
        if (server_.counts.open > 0) server_.counts.open--;
    }

private:
    // Can be called at any time: reading_ keeps it to one read outstanding. While the session
    // wants no input nothing is read, the socket's receive buffer fills and TCP slows the peer
    // down; the handlers for writes and deadlines call this again later.
    void read() {
        // Never over bytes of the last read that the session has not taken yet.
        if (closed_ || reading_ || start_ < end_ || !RMAP_SessionWantsInput(session_)) return;
        reading_ = true;
        input_->async_read_some(asio::buffer(buffer_), asio::bind_executor(strand_, [self = shared_from_this()](
                                                                                    const asio::error_code& error,
                                                                                    std::size_t n) {
            self->reading_ = false;
            if (self->closed_) return;
            if (error) {
                self->ended(error);
                return;
            }
            self->start_ = 0;
            self->end_ = n;
            self->process();
        }));
    }

    void ended(const asio::error_code& error) {
        // An orderly end of the stream goes to the session, which knows whether it came in the
        // middle of a packet and gives the reason; other errors close the connection with the
        // system's message.
        if (error != asio::error::eof) {
            close(error.message());
            return;
        }
        RMAP_SessionEvent event;
        RMAP_SessionFinish(session_, server_.now(), &event);
        handle(event);
    }

    // Hands the bytes read to the session, event by event, as long as it takes them.
    void process() {
        const std::uint64_t now = server_.now();
        // start_ and end_ bound the bytes not yet taken. If 1000 arrive and the session takes 400
        // and then 600, start_ goes 0, 400, 1000 and a new read begins. If it stops after 400,
        // bytes 400 to 999 stay in buffer_ and the end of a write resumes here.
        while (start_ < end_ && !closed_) {
            RMAP_SessionEvent event;
            const std::size_t n = RMAP_SessionReceive(session_, buffer_.data() + start_, end_ - start_, now, &event);
            start_ += n;
            handle(event);
            // Taking no bytes is not enough to stop, because the session may have an event to
            // report without consuming any. Only no bytes and no event together mean that it is
            // paused.
            if (n == 0 && event.kind == RMAP_SESSION_EVENT_NONE) break;  // it takes no more for now
        }
        if (closed_) return;
        write();
        arm();
        if (start_ >= end_) read();
    }

    void handle(const RMAP_SessionEvent& event) {
        switch (event.kind) {
            case RMAP_SESSION_EVENT_HANDLED: handled(event); break;
            case RMAP_SESSION_EVENT_PACKET:
                server_.counts.packets++;
                server_.observe(id_, RMAP_DIRECTION_RECEIVED, event.endMarker, event.data, event.length);
                if (server_.sink) server_.sink(id_, event.data, event.length, event.endMarker);
                break;
            case RMAP_SESSION_EVENT_TIME_CODE:
                server_.counts.timeCodes++;
                // The text shows the low six bits, while the notice's value carries the whole
                // byte: 0xC5 reads as time-code 5.
                server_.notice(id_, peer_, RMAP_LINK_NOTICE_TIME_CODE,
                               "time-code " + std::to_string(event.value & 0x3F), event.value);
                break;
            case RMAP_SESSION_EVENT_CONTROL:
                server_.notice(id_, peer_, RMAP_LINK_NOTICE_WARNING,
                               "control frame " + std::to_string(event.value) + " ignored");
                break;
            case RMAP_SESSION_EVENT_CLOSED:
                // Counted before close(), which knows the reason only as text. Other reasons, such
                // as the peer leaving, raise neither counter.
                if (event.reason == RMAP_SESSION_CLOSE_FRAMING || event.reason == RMAP_SESSION_CLOSE_WRONG_FRAMING) {
                    server_.counts.framingErrors++;
                }
                if (event.reason == RMAP_SESSION_CLOSE_IDLE || event.reason == RMAP_SESSION_CLOSE_STALL) {
                    server_.counts.idleClosed++;
                }
                close(event.text);
                break;
            default: break;
        }
    }

    void handled(const RMAP_SessionEvent& event) {
        server_.counts.packets++;
        server_.observe(id_, RMAP_DIRECTION_RECEIVED, event.endMarker, event.data, event.length);
        // An outcome of -1 ends here: the packet was received and observed, but it counts as
        // dropped, and neither the handled callback nor a reply follows.
        if (event.outcome == -1) {
            server_.counts.dropped++;
            return;
        }
        if (server_.options.handled != nullptr) {
            const RMAP_LinkHandled h{id_,          peer_.c_str(), server_.now(),    event.data, event.length,
                                     event.endMarker, event.outcome, event.reply, event.replyLength};
            std::lock_guard lock(server_.calling);
            server_.options.handled(server_.options.handledContext, &h);
        }
        if (event.reply == nullptr) return;
        server_.observe(id_, RMAP_DIRECTION_SENT, RMAP_END_EOP, event.reply, event.replyLength);
        // Counts the reply once the session has produced it. The bytes leave later, in the write()
        // that follows in process() or, for GRESB without its reply connection, after
        // attachReplies().
        server_.counts.replies++;
        if (!output_) {
            std::string why;
            {
                // The pairing is read under state, and the scope ends before notice() locks
                // calling.
                std::lock_guard lock(server_.state);
                why = RMAP_PairingWhyUnpaired(server_.pairing, id_);
            }
            server_.notice(id_, peer_, RMAP_LINK_NOTICE_WARNING,
                           "reply kept, not sent: no reply connection yet (" + why + ")");
        }
    }

    // Sends what the session has framed; the bytes stay counted as waiting until they have left. First
    // straight from the session's buffer, as much as the socket takes at once (no copy); the rest is copied
    // and waits for the socket, since the session's buffer may move as replies are added meanwhile.
    void write() {
        // One asynchronous write at a time: a second one started meanwhile could mix its bytes
        // into the first. Whatever is framed during a write goes out when its handler calls this
        // again.
        if (writing_ || !output_ || closed_) return;
        const std::uint8_t* bytes = nullptr;
        std::size_t n = RMAP_SessionOutput(session_, &bytes);
        if (n == 0) return;
        asio::error_code error;
        // Suppose 10,000 bytes are framed and the socket takes 6,000. Those are reported as sent,
        // the session is asked again and gives the other 4,000, and only these are copied and
        // written asynchronously. If the socket would block, nothing is reported and all 10,000
        // are copied.
        const std::size_t sent = output_->write_some(asio::buffer(bytes, n), error);
        if (error && error != asio::error::would_block && error != asio::error::try_again) {
            close("cannot send: " + error.message());
            return;
        }
        if (!error && sent != 0) {
            RMAP_SessionOutputSent(session_, sent, server_.now());
            n = RMAP_SessionOutput(session_, &bytes);
            if (n == 0) {
                // Gone at once: the session may take the rest of the last read again.
                if (start_ < end_)
                    asio::post(strand_, [self = shared_from_this()] {
                        // Posted rather than called, since process() itself calls write() and the
                        // two would otherwise nest deeper with every round. The conditions are
                        // tested again because another handler may run first.
                        if (!self->closed_ && self->start_ < self->end_) self->process();
                    });
                return;
            }
        }
        writing_ = true;
        outgoing_.assign(bytes, bytes + n);
        asio::async_write(*output_, asio::buffer(outgoing_), asio::bind_executor(strand_, [self = shared_from_this()](
                                                                                      const asio::error_code& error,
                                                                                      std::size_t sent) {
            self->writing_ = false;
            if (self->closed_) return;
            if (error) {
                self->close("cannot send: " + error.message());
                return;
            }
            // Reported only now, so bytes in flight still count against the session's output limit
            // and hold back further input until they have gone.
            RMAP_SessionOutputSent(self->session_, sent, self->server_.now());
            self->write();
            if (self->start_ < self->end_) {
                self->process();  // bytes left over from a read the session paused
            } else {
                self->read();
                self->arm();
            }
        }));
    }

    // Wakes at the session's next deadline and lets it decide. A timer already set to wake earlier stays:
    // waking early costs one poll that finds nothing, while moving a timer costs a system call per packet.
    void arm() {
        if (closed_) return;
        std::uint64_t deadline = 0;
        if (!RMAP_SessionNextDeadline(session_, &deadline)) return;
        // With the timer set for 5 s and the deadline moved to 8 s, it fires at 5 s, finds nothing
        // due and is set for 8 s. With the deadline moved to 3 s, expires_at() cancels the old
        // wait, whose handler must leave armed_ alone because the new wait relies on it.
        if (armed_ && armedFor_ <= deadline) return;
        armed_ = true;
        armedFor_ = deadline;
        timer_.expires_at(server_.at(deadline));
        timer_.async_wait(asio::bind_executor(strand_, [self = shared_from_this()](const asio::error_code& error) {
            if (error == asio::error::operation_aborted) return;  // moved earlier: the new wait stands
            self->armed_ = false;
            if (error || self->closed_) return;
            RMAP_SessionEvent event;
            // More than one deadline can be due at once, so the session is polled until it has
            // nothing more to report or an event has closed the connection.
            while (!self->closed_ && RMAP_SessionPoll(self->session_, self->server_.now(), &event) != RMAP_SESSION_EVENT_NONE) {
                self->handle(event);
            }
            if (self->closed_) return;
            self->write();
            self->read();
            self->arm();
        }));
    }

    // GRESB's reply connection carries nothing in; reading it shows when it closes.
    void watchReplies() {
        // On a shared socket this read would take bytes out of the packet stream, so it is only
        // for a separate reply connection.
        if (output_ == input_) return;
        // The reply socket may belong to another context than the strand's. Binding the handler to
        // the strand still keeps it from running alongside the connection's other handlers. What
        // arrives is discarded.
        output_->async_read_some(asio::buffer(sink_), asio::bind_executor(strand_, [self = shared_from_this()](
                                                                                 const asio::error_code& error,
                                                                                 std::size_t) {
            if (self->closed_) return;
            if (error) {
                self->close("reply connection closed");
                return;
            }
            self->watchReplies();
        }));
    }

    Impl& server_;
    // Members are initialised in the order declared here: timer_ is built from strand_, remote_ is
    // read from input_ and peer_ is made from remote_, so these must keep their order. Once the
    // connection has started, its mutable state is touched on the strand alone and needs no lock.
    asio::strand<asio::any_io_executor> strand_;
    asio::steady_timer timer_{strand_};
    std::uint64_t id_;
    std::shared_ptr<tcp::socket> input_;
    std::shared_ptr<tcp::socket> output_;
    tcp::endpoint remote_;
    std::string peer_;
    RMAP_Session* session_ = nullptr;
    std::array<std::uint8_t, kReadBufferSize> buffer_{};
    std::array<std::uint8_t, 512> sink_{};
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    // Holds the bytes of the write in progress, so it must not change while writing_ is set.
    std::vector<std::uint8_t> outgoing_;
    bool writing_ = false;
    bool reading_ = false;
    bool armed_ = false;
    std::uint64_t armedFor_ = 0;
    // Atomic because post() reads it on the caller's thread, outside the strand.
    std::atomic<bool> closed_{false};
};

void TargetServer::Impl::bind() {
    asio::error_code error;
    tcp::resolver resolver(io);
    const std::string host = options.host != nullptr ? options.host : "127.0.0.1";
    const auto results = resolver.resolve(host, std::to_string(options.port),
                                          tcp::resolver::passive | tcp::resolver::numeric_service, error);
    if (error || results.empty()) throw LinkError("cannot resolve " + host + ": " + error.message());
    // Only the first address the name resolves to is used; a host with several is not listened on
    // at the others.
    const tcp::endpoint at = results.begin()->endpoint();
    if (options.framing == RMAP_FRAMING_SSDTP2) {
        openAcceptor(input, at);
    } else {
        // Two neighbouring ports; with port 0, tried until a free pair turns up.
        for (int attempt = 0;; ++attempt) {
            openAcceptor(input, at);
            const auto first = input.local_endpoint().port();
            output.emplace(io);
            try {
                // Adding 1 to 65535 would wrap to 0 in 16 bits, and port 0 asks the system for any
                // port instead of the neighbour.
                if (first == 65535) throw LinkError("no port after 65535");
                openAcceptor(*output, tcp::endpoint(at.address(), static_cast<std::uint16_t>(first + 1)));
                break;
            } catch (const LinkError&) {
                input.close();
                output.reset();
                // A fixed port is not tried again, as the same pair would be asked for. With port
                // 0 the system may offer another one next time; attempt counts from 0, so the 51st
                // failure is the one passed on.
                if (at.port() != 0 || attempt >= kPortPairAttempts) throw;
            }
        }
        // Started only when both acceptors are open. The accept handler keeps a reference to the
        // acceptor inside output, which must therefore not be replaced or reset from here on.
        accept(*output, true);
    }
    accept(input, false);
}

void TargetServer::Impl::accept(tcp::acceptor& acceptor, bool replies) {
    // The new socket belongs to the next context in turn, but the handler runs on the acceptor's,
    // the main one. It starts the following accept itself, also after a failed one, and the chain
    // ends once the acceptor is closed.
    acceptor.async_accept(nextContext(), [this, &acceptor, replies](const asio::error_code& error, tcp::socket socket) {
        if (!acceptor.is_open()) return;
        if (!error) admit(std::move(socket), replies);
        accept(acceptor, replies);
    });
}

void TargetServer::Impl::admit(tcp::socket socket, bool replies) {
    asio::error_code ignored;
    // Without this, small replies could be held back until earlier ones are acknowledged.
    socket.set_option(tcp::no_delay(true), ignored);
    std::unique_lock lock(state);
    // Packet connections, reply connections and refused ones draw on the same numbers, so an id in
    // a notice stands for one socket over the server's life.
    const std::uint64_t id = nextConnection++;
    if (replies) {
        admitReplyConnection(std::move(socket), id);
        return;
    }
    if (connections.size() >= options.maxConnections) {
        // Released early so that the refusal's callback does not run with the tables locked.
        lock.unlock();
        counts.refused++;
        notice(id, peerName(remoteOf(socket)), RMAP_LINK_NOTICE_REFUSED,
               "refused: " + std::to_string(options.maxConnections) + " connections already");
        socket.close(ignored);
        return;
    }
    std::shared_ptr<Connection> connection;
    try {
        connection = std::make_shared<Connection>(*this, std::move(socket), id);
    } catch (const LinkError&) {
        return;
    }
    // Entered before start(), so that a close() coming right after it finds the entry to erase;
    // the other way round, a closed connection could be put into the table and stay there.
    connections[id] = connection;
    counts.accepted++;
    counts.open++;
    if (options.framing == RMAP_FRAMING_GRESB) {
        RMAP_PairingAddPacketConnection(pairing, id, connection->remote().address().to_string().c_str(),
                                        connection->remote().port(), now());
    }
    // start() runs without the lock because close(), which its first read may lead to, takes it.
    // It also comes before decidePairs(), so the connected notice precedes the one about pairing.
    lock.unlock();
    connection->start();
    if (options.framing == RMAP_FRAMING_GRESB) {
        std::lock_guard again(state);
        decidePairs();
    }
}

// Under the state lock.
void TargetServer::Impl::admitReplyConnection(tcp::socket socket, std::uint64_t id) {
    auto entry = std::make_shared<Waiting>();
    const tcp::endpoint remote = remoteOf(socket);
    entry->peer = peerName(remote);
    entry->socket = std::make_shared<tcp::socket>(std::move(socket));
    // Entered before the pairing hears of it, since decidePairs() looks up here the socket that a
    // decision names.
    waiting[id] = entry;
    notice(id, entry->peer, RMAP_LINK_NOTICE_PAIRING, "connected for replies");
    RMAP_PairingAddReplyConnection(pairing, id, remote.address().to_string().c_str(), remote.port(), now());
    watchWaiting(id);
    decidePairs();
}

// A waiting reply connection that closes is forgotten at once.
void TargetServer::Impl::watchWaiting(std::uint64_t id) {
    const auto found = waiting.find(id);
    if (found == waiting.end()) return;
    auto entry = found->second;
    // The handler holds the entry, so the buffer lasts as long as the read even if the entry
    // leaves the table. The handler is on no strand and may run on a pool thread, hence the lock.
    // Bytes that arrive are dropped and the watch goes on.
    entry->socket->async_read_some(asio::buffer(entry->sink), [this, id, entry](const asio::error_code& error, std::size_t) {
        std::lock_guard lock(state);
        const auto still = waiting.find(id);
        if (still == waiting.end() || still->second != entry) return;  // paired or closed meanwhile
        if (!error) {
            watchWaiting(id);
            return;
        }
        waiting.erase(still);
        RMAP_PairingRemove(pairing, id);
        notice(id, entry->peer, RMAP_LINK_NOTICE_PAIRING, "reply connection closed before it was paired");
        decidePairs();
    });
}

std::shared_ptr<TargetServer::Impl::Connection> TargetServer::Impl::find(std::uint64_t id) {
    // Needs the state lock. The shared pointer returned keeps the connection alive after the
    // caller has unlocked, which send() and close() rely on.
    const auto found = connections.find(id);
    return found == connections.end() ? nullptr : found->second;
}

// Under the state lock: carries out what the pairing decides.
void TargetServer::Impl::decidePairs() {
    if (options.framing != RMAP_FRAMING_GRESB || stopped) return;
    RMAP_PairingDecision d;
    while (RMAP_PairingNext(pairing, now(), &d) != RMAP_PAIRING_NONE) {
        const auto found = waiting.find(d.replyConnection);
        std::shared_ptr<Waiting> entry = found == waiting.end() ? nullptr : found->second;
        // Whatever the decision, the socket stops waiting here; this is also how the read still
        // pending in watchWaiting() learns that it has nothing more to do.
        if (found != waiting.end()) waiting.erase(found);
        if (d.kind == RMAP_PAIRING_PAIRED) {
            auto connection = find(d.packetConnection);
            // If the packet connection is no longer in the table, the decision falls through and
            // the reply socket is closed below like an expired one, though it counts as neither
            // paired nor expired.
            if (entry && connection) {
                counts.paired++;
                connection->attachReplies(entry->socket, d.text);
                continue;
            }
        } else {
            counts.expired++;
        }
        if (entry) {
            notice(d.replyConnection, entry->peer, RMAP_LINK_NOTICE_PAIRING, d.text);
            asio::error_code ignored;
            entry->socket->close(ignored);
        }
    }
    schedulePairing();
}

void TargetServer::Impl::schedulePairing() {
    std::uint64_t deadline = 0;
    if (!RMAP_PairingNextDeadline(pairing, &deadline)) return;
    // Setting a new time cancels the wait before it, whose handler returns on the error, so at
    // most one wait goes on to decide. The callers hold state, which also guards the timer, as
    // they may be on different threads.
    pairingTimer.expires_at(at(deadline));
    pairingTimer.async_wait([this](const asio::error_code& error) {
        if (error) return;
        std::lock_guard lock(state);
        decidePairs();
    });
}

TargetServer::TargetServer(RMAP_Target* target, const RMAP_LinkServerOptions& options, PacketSink sink)
    : impl_(std::make_unique<Impl>(target, options, std::move(sink))) {
    // Binding here makes the port known, and its failure reported, before any thread exists.
    // Clients that connect before start() wait in the system's listen queue.
    impl_->bind();
}

// Everything is closed while every context still exists, and the cancelled
// operations run to their end: a GRESB connection's reply socket may belong
// to another context than its packet socket, and no socket may outlive its context.
TargetServer::~TargetServer() {
    stop();
    Impl& impl = *impl_;
    asio::error_code ignored;
    // With the acceptors closed, an accept handler that runs in the rounds below returns instead
    // of starting another.
    impl.input.close(ignored);
    if (impl.output) impl.output->close(ignored);
    impl.pairingTimer.cancel();
    std::vector<std::shared_ptr<Impl::Connection>> open;
    {
        std::lock_guard lock(impl.state);
        impl.stopped = true;
        // Collected first and closed after the lock is gone: close() takes state itself and erases
        // from the very map this loop walks.
        for (auto& [id, connection] : impl.connections) open.push_back(connection);
        for (auto& [id, entry] : impl.waiting) entry->socket->close(ignored);
    }
    for (auto& connection : open) connection->close("server stopped");
    open.clear();
    impl.guards.clear();
    // stop() left the contexts stopped, and a stopped context runs nothing, not even cancelled
    // handlers, until it is restarted.
    impl.io.restart();
    for (auto& context : impl.pool) context->restart();
    // Repeated because a handler on one context can queue work on another already polled in this
    // round. A round that runs nothing ends it, and the limit keeps the destructor from looping
    // without end.
    for (int round = 0; round < 1000; ++round) {
        std::size_t ran = impl.io.poll();
        for (auto& context : impl.pool) ran += context->poll();
        if (ran == 0) break;
    }
    std::lock_guard lock(impl.state);
    impl.waiting.clear();
}

std::uint16_t TargetServer::port() const { return impl_->input.local_endpoint().port(); }

namespace {

// Runs a context; with a spin time, after each event the thread keeps polling for that long before it
// sleeps, so that a packet arriving meanwhile is taken at once rather than after a scheduler wake-up.
void runContext(asio::io_context& io, std::chrono::nanoseconds spin) {
    // Without a spin time the thread sleeps in the system between events, until stop() ends run().
    if (spin.count() == 0) {
        io.run();
        return;
    }
    auto last = Clock::now();
    while (!io.stopped()) {
        // Each poll that ran something starts the spin time afresh. With 200 µs, an event at 150
        // µs keeps the thread polling until 350 µs; only then does run_one() put it to sleep until
        // the next event.
        if (io.poll() != 0) {
            last = Clock::now();
        } else if (Clock::now() - last >= spin) {
            if (io.run_one() == 0) return;  // stopped, or out of work
            last = Clock::now();
        }
    }
}

}  // namespace

void TargetServer::start() {
    // The limit of 60 s also keeps a very large unsigned value from turning negative in the signed
    // nanoseconds.
    const std::chrono::nanoseconds spin(std::min<std::uint64_t>(impl_->options.spinTime, 60'000'000'000ull));
    // One thread for each context, which is what the contexts' concurrency hint of 1 promises. Two
    // threads on one context would also break the unlocked use of dealt.
    impl_->threads.emplace_back([this, spin] { runContext(impl_->io, spin); });
    for (auto& context : impl_->pool) impl_->threads.emplace_back([&context, spin] { runContext(*context, spin); });
}

void TargetServer::stop() {
    // Handlers not yet run stay queued in the stopped contexts, and the destructor runs them after
    // it has closed the connections. A second call finds no threads and does nothing more.
    impl_->io.stop();
    for (auto& context : impl_->pool) context->stop();
    for (auto& thread : impl_->threads) {
        if (thread.joinable()) thread.join();
    }
    impl_->threads.clear();
}

bool TargetServer::send(std::uint64_t connection, std::span<const std::uint8_t> packet, std::int32_t endMarker) {
    std::shared_ptr<Impl::Connection> found;
    {
        // The lock covers the lookup alone, since post() only queues work for the connection's
        // strand. An unknown id and a connection already closed both give false.
        std::lock_guard lock(impl_->state);
        found = impl_->find(connection);
    }
    return found && found->post(packet, endMarker);
}

void TargetServer::close(std::uint64_t connection, const std::string& why) {
    std::shared_ptr<Impl::Connection> found;
    {
        std::lock_guard lock(impl_->state);
        found = impl_->find(connection);
    }
    if (found) found->closeLater(why);
}

void TargetServer::counters(RMAP_LinkServerCounters& c) const {
    // Each counter is read on its own while the threads go on counting, so the values need not
    // belong to the same instant.
    const auto& n = impl_->counts;
    c.connectionsAccepted = n.accepted;
    c.connectionsRefused = n.refused;
    c.connectionsOpen = n.open;
    c.packetsReceived = n.packets;
    c.repliesSent = n.replies;
    c.repliesDropped = n.dropped;
    c.timeCodesReceived = n.timeCodes;
    c.framingErrors = n.framingErrors;
    c.idleClosed = n.idleClosed;
    c.replyConnectionsPaired = n.paired;
    c.replyConnectionsExpired = n.expired;
}

}  // namespace rmap::link
