// SPDX-License-Identifier: MIT
// The server: a few threads, each running an Asio context of its own, the
// connections dealt out among them (each connection's work on a strand), so
// reading, decoding and framing go on in parallel while every packet is
// handled to its end before the next (one lock around the handler), whichever
// connection it came from. A connection whose
// replies pile up (its client does not read) is not read from until they
// drain, so its memory stays at one read buffer plus the queue limit and one
// reply; a connection that breaks the framing is closed with the reason.
#include <asio.hpp>
#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <deque>
#include <mutex>
#include <thread>
#include <list>
#include <optional>

#include "link.hpp"
#include "link_internal.hpp"
#include "rmap_node.h"

namespace rmap::link {

namespace {

using asio::ip::tcp;
using detail::DecoderHandle;

constexpr std::size_t kReadBufferSize = 64 * 1024;

std::string peerName(const tcp::socket& socket) {
    asio::error_code error;
    const auto endpoint = socket.remote_endpoint(error);
    if (error) return "?";
    const auto address = endpoint.address();
    return (address.is_v6() ? "[" + address.to_string() + "]" : address.to_string()) + ":" +
           std::to_string(endpoint.port());
}

tcp::endpoint resolveListen(asio::io_context& io, const Endpoint& where) {
    asio::error_code error;
    tcp::resolver resolver(io);
    const auto results = resolver.resolve(where.host, std::to_string(where.port),
                                          tcp::resolver::passive | tcp::resolver::numeric_service, error);
    if (error || results.empty()) throw LinkError("cannot resolve " + where.host + ": " + error.message());
    return results.begin()->endpoint();
}

void openAcceptor(tcp::acceptor& acceptor, const tcp::endpoint& at) {
    asio::error_code error;
    acceptor.open(at.protocol(), error);
    if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) acceptor.bind(at, error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
        asio::error_code ignored;
        acceptor.close(ignored);
        throw LinkError("cannot listen on " + at.address().to_string() + ":" + std::to_string(at.port()) + ": " +
                        error.message());
    }
}

}  // namespace

struct Server::Impl {
    class Session;

    Impl(ServerOptions o, PacketHandler h) : options(std::move(o)), handler(std::move(h)) {
        unsigned threads = options.threads;
        if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
        for (unsigned i = 1; i < threads; ++i) {
            pool.push_back(std::make_unique<asio::io_context>(1));
            guards.emplace_back(pool.back()->get_executor());
        }
    }

    // Connections are dealt out in turn: the main context, then each of the pool's.
    asio::io_context& nextContext() {
        const std::size_t turn = dealt++ % (pool.size() + 1);
        return turn == 0 ? io : *pool[turn - 1];
    }
    void stopAll() {
        io.stop();
        for (auto& context : pool) context->stop();
    }

    void bind();
    void accept(tcp::acceptor& acceptor, bool output);
    void admit(tcp::socket socket, bool output);
    void pairOutputs();
    void notice(std::uint64_t connection, const std::string& peer, std::string message) {
        if (!options.notices) return;
        std::lock_guard lock(noticing);
        options.notices(LinkNotice{connection, peer, std::move(message)});
    }
    std::uint64_t now() const {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count());
    }

    ServerOptions options;
    PacketHandler handler;
    // The pool outlives the main context: a pending accept there holds a socket of a pool context.
    std::vector<std::unique_ptr<asio::io_context>> pool;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
    asio::io_context io{1};
    std::size_t dealt = 0;
    tcp::acceptor input{io};
    std::optional<tcp::acceptor> output;  // GRESB: packets from the handler leave here
    std::optional<asio::signal_set> signals;
    std::list<std::shared_ptr<Session>> sessions;
    // GRESB: reply connections not yet joined to their packet connection.
    struct WaitingOutput {
        std::string address;
        std::uint16_t port = 0;
        std::shared_ptr<tcp::socket> socket;
        std::chrono::steady_clock::time_point arrived;
    };
    std::deque<WaitingOutput> waitingOutputs;
    asio::steady_timer pairingTimer{io};
    bool pairingTimerSet = false;
    std::uint64_t nextConnection = 1;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::mutex state;     // sessions, waitingOutputs, nextConnection
    std::mutex handling;  // one packet at a time through the handler and the observer
    std::mutex noticing;
};

// One client: the socket its packets arrive on, and the one its replies leave
// on (the same socket for SSDTP2; GRESB's second connection, once it comes).
class Server::Impl::Session : public std::enable_shared_from_this<Session> {
public:
    Session(Impl& server, tcp::socket socket, std::uint64_t id)
        : server_(server),
          strand_(asio::make_strand(socket.get_executor())),
          id_(id),
          input_(std::make_shared<tcp::socket>(std::move(socket))),
          peer_(peerName(*input_)),
          address_(addressOf(*input_)),
          port_(portOf(*input_)),
          decoder_(detail::makeDecoder(server.options.framing, RMAP_FRAMING_SIDE_BRIDGE, server.options.packetLimit)) {
        if (server.options.framing == Framing::Ssdtp2) output_ = input_;
    }

    void start() {
        server_.notice(id_, peer_, "connected");
        asio::dispatch(strand_, [self = shared_from_this()] { self->read(); });
    }
    // Under the server's state lock.
    bool claimOutput() {
        if (outputClaimed_ || closed_) return false;
        outputClaimed_ = true;
        return true;
    }
    const std::string& address() const { return address_; }
    std::uint16_t port() const { return port_; }
    static std::uint16_t portOf(const tcp::socket& socket) {
        asio::error_code error;
        const auto endpoint = socket.remote_endpoint(error);
        return error ? 0 : endpoint.port();
    }

    void attachOutput(std::shared_ptr<tcp::socket> socket) {
        asio::dispatch(strand_, [self = shared_from_this(), socket = std::move(socket)]() mutable {
            if (self->closed_) {
                asio::error_code ignored;
                socket->close(ignored);
                return;
            }
            self->output_ = std::move(socket);
            self->server_.notice(self->id_, self->peer_, "replies leave on " + peerName(*self->output_));
            self->watchOutput();
            self->write();
        });
    }

    // On the strand, or once the context has stopped.
    void close(const std::string& why) {
        if (closed_.exchange(true)) return;
        server_.notice(id_, peer_, "closed: " + why);
        asio::error_code ignored;
        input_->close(ignored);
        if (output_) output_->close(ignored);
        stall_.cancel();
        auto self = shared_from_this();
        std::lock_guard lock(server_.state);
        server_.sessions.remove(self);
    }

    std::uint64_t id() const { return id_; }

    // From any thread: the packet framed on the strand, after what is queued.
    bool post(std::span<const std::uint8_t> packet, int endMarker) {
        if (closed_) return false;
        Bytes framed;
        try {
            framed = detail::frame(server_.options.framing, RMAP_FRAMING_SIDE_BRIDGE, packet, endMarker);
        } catch (const LinkError& error) {
            server_.notice(id_, peer_, std::string("packet not sent: ") + error.what());
            return false;
        }
        asio::dispatch(strand_, [self = shared_from_this(), framed = std::move(framed)]() mutable {
            if (!self->closed_) self->send(std::move(framed));
        });
        return true;
    }
    void closeLater(std::string why) {
        asio::dispatch(strand_, [self = shared_from_this(), why = std::move(why)] { self->close(why); });
    }

    static std::string addressOf(const tcp::socket& socket) {
        asio::error_code error;
        const auto endpoint = socket.remote_endpoint(error);
        return error ? std::string() : endpoint.address().to_string();
    }

private:
    void read() {
        auto self = shared_from_this();
        input_->async_read_some(asio::buffer(buffer_), asio::bind_executor(strand_, [self](const asio::error_code& error, std::size_t n) {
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

    // A client that stops inside a frame keeps its connection only so long.
    void watchForStall() {
        const auto limit = server_.options.stallTimeout;
        if (limit <= std::chrono::nanoseconds::zero()) return;
        if (RMAP_FramingDecoderPending(decoder_.get()) == 0) {
            stall_.cancel();
            return;
        }
        stall_.expires_after(limit);
        stall_.async_wait(asio::bind_executor(strand_, [self = shared_from_this()](const asio::error_code& error) {
            if (error || self->closed_ || self->paused_) return;
            self->close("no byte came for the rest of a frame in time");
        }));
    }

    void ended(const asio::error_code& error) {
        if (error != asio::error::eof) {
            close(error.message());
            return;
        }
        RMAP_FramingEvent event;
        const std::size_t held = RMAP_FramingDecoderPending(decoder_.get());
        RMAP_FramingDecoderFinish(decoder_.get(), &event);
        close(event.kind == RMAP_FRAMING_EVENT_ERROR
                  ? "by the client inside a frame (" + std::to_string(held) + " bytes of it received)"
                  : "by the client");
    }

    // Decodes what the last read brought, one event at a time, stopping while
    // this connection's replies wait to be read.
    void process() {
        while (start_ < end_ && !closed_) {
            if (queued_ > server_.options.writeQueueLimit) {
                paused_ = true;
                return;
            }
            RMAP_FramingEvent event;
            start_ += RMAP_FramingDecode(decoder_.get(), buffer_.data() + start_, end_ - start_, &event);
            switch (event.kind) {
                case RMAP_FRAMING_EVENT_PACKET: handle(event); break;
                case RMAP_FRAMING_EVENT_TIME_CODE:
                    server_.notice(id_, peer_, "time-code " + std::to_string(event.timeCode & 0x3F));
                    break;
                case RMAP_FRAMING_EVENT_CONTROL:
                    server_.notice(id_, peer_, "control frame " + std::to_string(event.flag) + " ignored");
                    break;
                case RMAP_FRAMING_EVENT_ERROR:
                    close(std::string("framing error: ") + RMAP_FramingErrorText(event.error) + " (flag 0x" +
                          hexByte(event.flag) + ")");
                    return;
                default: break;
            }
        }
        if (closed_) return;
        watchForStall();
        read();
    }

    static std::string hexByte(std::uint8_t value) {
        static constexpr char digits[] = "0123456789ABCDEF";
        return {digits[value >> 4], digits[value & 15]};
    }

    void handle(const RMAP_FramingEvent& event) {
        const std::span<const std::uint8_t> bytes(event.data, event.length);
        if (server_.options.observer) {
            std::lock_guard lock(server_.handling);
            server_.options.observer(PacketEvent{std::chrono::system_clock::now(), Direction::Received,
                                                 event.endMarker, id_, bytes});
        }
        const ReceivedPacket packet{detail::withoutPathBytes(bytes), bytes, event.endMarker, id_, &peer_,
                                    server_.now()};
        Bytes& reply = reply_;
        reply.clear();
        {
            std::lock_guard lock(server_.handling);
            server_.handler(packet, reply);
            if (reply.empty()) return;
            if (server_.options.observer) {
                server_.options.observer(
                    PacketEvent{std::chrono::system_clock::now(), Direction::Sent, RMAP_FRAMING_EOP, id_, reply});
            }
        }
        try {
            send(detail::frame(server_.options.framing, RMAP_FRAMING_SIDE_BRIDGE, reply, RMAP_FRAMING_EOP));
        } catch (const LinkError& error) {
            server_.notice(id_, peer_, std::string("reply not sent: ") + error.what());
        }
    }

    void send(Bytes frame) {
        queued_ += frame.size();
        queue_.push_back(std::move(frame));
        write();
    }

    void write() {
        if (writing_ || queue_.empty() || !output_ || closed_) return;
        writing_ = true;
        auto self = shared_from_this();
        asio::async_write(*output_, asio::buffer(queue_.front()), asio::bind_executor(strand_, [self](const asio::error_code& error, std::size_t) {
            self->writing_ = false;
            if (self->closed_) return;
            if (error) {
                self->close("cannot send: " + error.message());
                return;
            }
            self->queued_ -= self->queue_.front().size();
            self->queue_.pop_front();
            self->write();
            if (self->paused_ && self->queued_ <= self->server_.options.writeQueueLimit) {
                self->paused_ = false;
                self->process();
            }
        }));
    }

    // GRESB's reply connection carries nothing in; reading it shows when it closes.
    void watchOutput() {
        if (output_ == input_) return;
        auto self = shared_from_this();
        output_->async_read_some(asio::buffer(sink_), asio::bind_executor(strand_, [self](const asio::error_code& error, std::size_t) {
            if (self->closed_) return;
            if (error) {
                self->close("reply connection closed");
                return;
            }
            self->watchOutput();
        }));
    }

    Impl& server_;
    asio::strand<asio::any_io_executor> strand_;
    asio::steady_timer stall_{strand_};
    std::uint64_t id_;
    std::shared_ptr<tcp::socket> input_;
    std::shared_ptr<tcp::socket> output_;
    std::string peer_;
    std::string address_;
    std::uint16_t port_;
    DecoderHandle decoder_;
    std::array<std::uint8_t, kReadBufferSize> buffer_{};
    std::array<std::uint8_t, 512> sink_{};
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    std::deque<Bytes> queue_;
    std::size_t queued_ = 0;
    Bytes reply_;
    bool writing_ = false;
    bool paused_ = false;
    bool outputClaimed_ = false;  // GRESB: a reply connection is on its way (state lock)
    std::atomic<bool> closed_{false};
};

void Server::Impl::bind() {
    const tcp::endpoint at = resolveListen(io, options.listen);
    if (options.framing == Framing::Ssdtp2) {
        openAcceptor(input, at);
    } else {
        // Two neighbouring ports; with port 0, retry until a free pair turns up.
        for (int attempt = 0;; ++attempt) {
            openAcceptor(input, at);
            const auto first = input.local_endpoint().port();
            output.emplace(io);
            try {
                if (first == 65535) throw LinkError("no port after 65535");
                openAcceptor(*output, tcp::endpoint(at.address(), static_cast<std::uint16_t>(first + 1)));
                break;
            } catch (const LinkError&) {
                input.close();
                output.reset();
                if (at.port() != 0 || attempt >= 50) throw;
            }
        }
        accept(*output, true);
    }
    accept(input, false);
    if (options.stopOnSignals) {
        signals.emplace(io, SIGINT, SIGTERM);
        signals->async_wait([this](const asio::error_code& error, int) {
            if (!error) stopAll();
        });
    }
}

void Server::Impl::accept(tcp::acceptor& acceptor, bool isOutput) {
    acceptor.async_accept(nextContext(), [this, &acceptor, isOutput](const asio::error_code& error, tcp::socket socket) {
        if (!acceptor.is_open()) return;
        if (!error) admit(std::move(socket), isOutput);
        accept(acceptor, isOutput);
    });
}

void Server::Impl::admit(tcp::socket socket, bool isOutput) {
    asio::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::unique_lock lock(state);
    const std::uint64_t id = nextConnection++;
    if (sessions.size() + waitingOutputs.size() >= options.maxConnections) {
        lock.unlock();
        notice(id, peerName(socket), "refused: " + std::to_string(options.maxConnections) + " connections already");
        socket.close(ignored);
        return;
    }
    std::shared_ptr<Session> session;
    if (isOutput) {
        const std::string address = Session::addressOf(socket);
        notice(id, peerName(socket), "connected for replies");
        const std::uint16_t port = Session::portOf(socket);
        waitingOutputs.push_back(
            {address, port, std::make_shared<tcp::socket>(std::move(socket)), std::chrono::steady_clock::now()});
    } else {
        session = std::make_shared<Session>(*this, std::move(socket), id);
        sessions.push_back(session);
    }
    pairOutputs();
    lock.unlock();
    if (session) session->start();
}

// GRESB: which reply connection belongs to which packet connection? This
// project's clients open the reply connection from the port after the packet
// connection's, and that pair is joined at once. A reply connection from
// elsewhere joins, after a grace time for its own packet connection to come,
// the oldest packet connection from its address that has none. Under the state lock.
constexpr auto kPairingGrace = std::chrono::milliseconds(200);

void Server::Impl::pairOutputs() {
    const auto now = std::chrono::steady_clock::now();
    bool someWait = false;
    for (auto waiting = waitingOutputs.begin(); waiting != waitingOutputs.end();) {
        std::shared_ptr<Session> match;
        for (const auto& session : sessions) {
            if (session->address() == waiting->address && session->port() + 1 == waiting->port &&
                session->claimOutput()) {
                match = session;
                break;
            }
        }
        if (!match && now - waiting->arrived >= kPairingGrace) {
            for (const auto& session : sessions) {
                if (session->address() == waiting->address && session->claimOutput()) {
                    match = session;
                    break;
                }
            }
        }
        if (!match) {
            someWait = true;
            ++waiting;
            continue;
        }
        auto socket = waiting->socket;
        waiting = waitingOutputs.erase(waiting);
        match->attachOutput(std::move(socket));
    }
    if (someWait && !pairingTimerSet) {
        pairingTimerSet = true;
        pairingTimer.expires_after(kPairingGrace);
        pairingTimer.async_wait([this](const asio::error_code& error) {
            if (error) return;
            std::lock_guard lock(state);
            pairingTimerSet = false;
            pairOutputs();
        });
    }
}

Server::Server(ServerOptions options, PacketHandler handler)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(handler))) {
    impl_->bind();
}

// Everything is closed while every context still exists, and the cancelled
// operations are run to their end: a GRESB session's reply socket may belong
// to another thread's context than its packet socket, and no socket may
// outlive its context.
Server::~Server() {
    Impl& impl = *impl_;
    impl.stopAll();
    asio::error_code ignored;
    impl.input.close(ignored);
    if (impl.output) impl.output->close(ignored);
    impl.pairingTimer.cancel();
    if (impl.signals) impl.signals->cancel(ignored);
    std::list<std::shared_ptr<Impl::Session>> sessions;
    {
        std::lock_guard lock(impl.state);
        sessions = impl.sessions;
        for (auto& waiting : impl.waitingOutputs) waiting.socket->close(ignored);
        impl.waitingOutputs.clear();
    }
    for (auto& session : sessions) session->close("server stopped");
    sessions.clear();
    impl.guards.clear();
    impl.io.restart();
    for (auto& context : impl.pool) context->restart();
    for (int round = 0; round < 1000; ++round) {
        std::size_t ran = impl.io.poll();
        for (auto& context : impl.pool) ran += context->poll();
        if (ran == 0) break;
    }
}

Endpoint Server::endpoint() const {
    const auto local = impl_->input.local_endpoint();
    return {local.address().to_string(), local.port()};
}

void Server::run() {
    impl_->io.restart();
    std::vector<std::thread> helpers;
    for (auto& context : impl_->pool) {
        context->restart();
        helpers.emplace_back([&context] { context->run(); });
    }
    impl_->io.run();
    impl_->stopAll();
    for (auto& helper : helpers) helper.join();
}

void Server::stop() { impl_->stopAll(); }

bool Server::send(std::uint64_t connection, std::span<const std::uint8_t> packet, int endMarker) {
    std::shared_ptr<Impl::Session> session;
    {
        std::lock_guard lock(impl_->state);
        for (const auto& s : impl_->sessions)
            if (s->id() == connection) session = s;
    }
    return session && session->post(packet, endMarker);
}

void Server::close(std::uint64_t connection, const std::string& why) {
    std::lock_guard lock(impl_->state);
    for (const auto& s : impl_->sessions)
        if (s->id() == connection) s->closeLater(why);
}

}  // namespace rmap::link
