// SPDX-License-Identifier: MIT
// The client: a node-layer initiator behind one TCP connection (GRESB: two,
// commands out on the first port, replies in on the next). Each transaction
// sends its command and reads until its reply, its timeout or a failure of
// the link; replies to earlier, abandoned transactions are passed over.
#include <poll.h>
#include <sys/socket.h>

#include <asio.hpp>
#include <array>
#include <cerrno>
#include <cstring>

#include "link.hpp"
#include "link_internal.hpp"
#include "rmap_node.h"

namespace rmap::link {

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Steady-clock time has no calendar meaning; it serves the initiator's time arguments and the
// identifier seed.
std::uint64_t nanoseconds(Clock::time_point t) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

using InitiatorHandle = std::unique_ptr<RMAP_Initiator, decltype(&RMAP_InitiatorDestroy)>;

// One outstanding transaction is enough because transact finishes each before the next starts. The
// initiator retains no command bytes, since Impl keeps them in command for its own resends.
InitiatorHandle makeInitiator() {
    RMAP_InitiatorConfig config;
    RMAP_InitiatorDefaultConfig(&config);
    config.maxOutstanding = 1;
    config.retainedCommandLength = 0;
    // Dropping ten bits gives a value that steps once per 1024 ns and repeats after 65536 steps,
    // about 67 ms, so successive clients seldom begin with the same identifier.
    config.firstTransactionID = static_cast<std::uint32_t>(nanoseconds(Clock::now()) >> 10) & 0xFFFF;
    InitiatorHandle initiator(RMAP_InitiatorCreate(&config), &RMAP_InitiatorDestroy);
    if (!initiator) throw LinkError("no memory for an initiator");
    return initiator;
}

}  // namespace

// Holds the connection and all that a transaction needs between calls. The members are built in
// the order declared, so options comes before the decoder made from it, and io before the sockets
// and the timer that refer to it and must be destroyed first.
struct Client::Impl {
    explicit Impl(ClientOptions o)
        : options(std::move(o)),
          decoder(detail::makeDecoder(options.framing, RMAP_FRAMING_SIDE_HOST, options.packetLimit)),
          initiator(makeInitiator()) {}

    void connect();
    void connectOne(tcp::socket& socket, std::uint16_t port, Clock::time_point deadline);
    template <typename Start>
    Result transact(const Request& request, std::uint32_t commandLength, Start start);
    void send(std::span<const std::uint8_t> bytes, Clock::time_point deadline);
    bool receive(Clock::time_point deadline);
    bool takePacket(std::uint32_t transaction, Result& result);
    void runUntil(const bool& done);

    ClientOptions options;
    asio::io_context io;
    tcp::socket commands{io};
    tcp::socket replies{io};  // GRESB only
    asio::steady_timer timer{io};
    detail::DecoderHandle decoder;
    InitiatorHandle initiator;
    // The unread bytes are those from start up to end. What follows a reply in the same read stays
    // here, and the next transaction's first takePacket goes through it.
    std::array<std::uint8_t, 64 * 1024> buffer{};
    std::size_t start = 0;
    std::size_t end = 0;
    // The encoded command packet without framing, kept for the whole of transact so that a resend
    // repeats the same bytes.
    Bytes command;

    tcp::socket& replySocket() { return options.framing == Framing::Gresb ? replies : commands; }
};

// An io_context that ran out of work stays stopped until restart, and run_one would then return 0
// at once. done is a reference because the handlers change it while the loop runs.
void Client::Impl::runUntil(const bool& done) {
    io.restart();
    while (!done && io.run_one() > 0) {
    }
}

// Makes an asynchronous connect behave as a blocking one with a deadline, by racing it against the
// timer and running the loop until both handlers have been called.
void Client::Impl::connectOne(tcp::socket& socket, std::uint16_t port, Clock::time_point deadline) {
    const std::string where = options.server.host + ":" + std::to_string(port);
    asio::error_code error;
    tcp::resolver resolver(io);
    const auto results = resolver.resolve(options.server.host, std::to_string(port), tcp::resolver::numeric_service, error);
    if (error || results.empty()) throw LinkError("cannot resolve " + options.server.host + ": " + error.message());
    bool connected = false;
    bool timerDone = false;
    bool timedOut = false;
    auto finished = [&](const asio::error_code& e) {
        error = e;
        connected = true;
        // Cancelling makes the timer's handler run at once with an error, so the second runUntil
        // does not sit out the rest of the deadline.
        timer.cancel();
    };
    // Only the reply socket arrives here open, prepared by connect. It tries just the first
    // resolved address, whereas the range form closes the socket between attempts and would lose
    // the bound port.
    if (socket.is_open()) {
        socket.async_connect(*results.begin(), finished);  // bound already: keep its local port
    } else {
        asio::async_connect(socket, results, [&](const asio::error_code& e, const tcp::endpoint&) { finished(e); });
    }
    timer.expires_at(deadline);
    timer.async_wait([&](const asio::error_code& e) {
        timerDone = true;
        // A timer that had already expired when the connect finished still arrives without an
        // error; the connected test keeps it from closing a good socket.
        if (!e && !connected) {
            timedOut = true;
            asio::error_code ignored;
            // Closing the socket ends the pending connect with an error, which sets connected and
            // lets the first runUntil return.
            socket.close(ignored);
        }
    });
    runUntil(connected);
    // Both handlers refer to local variables of this function, so neither may still be pending
    // when it returns.
    runUntil(timerDone);
    // Tested before error, because the close on a timeout leaves an error as well and would hide
    // the real cause.
    if (timedOut) throw LinkError("cannot connect to " + where + ": timed out");
    if (error) throw LinkError("cannot connect to " + where + ": " + error.message());
    // Sends small commands at once instead of holding them back to be merged. The outcome is not
    // looked at: the connection works without the option, only slower.
    socket.set_option(tcp::no_delay(true), error);
}

// GRESB: the reply connection leaves from the port after the packet
// connection's, so that a server with many clients can tell which two belong
// together; when that port is taken a few times over, from any port.
void Client::Impl::connect() {
    // One deadline is shared by all attempts and both connections: with a timeout of 5 s, a first
    // connect that takes 2 s leaves 3 s for the rest.
    const auto deadline = Clock::now() + options.connectTimeout;
    if (options.framing != Framing::Gresb) {
        connectOne(commands, options.server.port, deadline);
        return;
    }
    // Without this check the addition below would wrap to port 0.
    if (options.server.port == 65535) throw LinkError("GRESB needs the port after 65535");
    const auto repliesPort = static_cast<std::uint16_t>(options.server.port + 1);
    // If the command connection got local port 50000, the reply socket is bound to 50001. When
    // that fails, both are closed and the command connection is made again to get another local
    // port, up to nine times in all.
    for (int attempt = 0;; ++attempt) {
        connectOne(commands, options.server.port, deadline);
        const auto local = commands.local_endpoint();
        asio::error_code error;
        replies.open(local.protocol(), error);
        // Local port 65535 has no port after it. The socket then stays open but unbound, and the
        // system picks its port on connecting.
        if (!error && local.port() < 65535) {
            replies.bind(tcp::endpoint(local.address(), static_cast<std::uint16_t>(local.port() + 1)), error);
        }
        if (!error) break;
        asio::error_code ignored;
        replies.close(ignored);
        // Leaves after the ninth attempt with the command connection still up and the reply socket
        // closed, so connectOne opens it afresh on any port.
        if (attempt >= 8) break;
        commands.close(ignored);
    }
    connectOne(replies, repliesPort, deadline);
}

// Waits until the socket is ready for `events` (POLLIN, POLLOUT); false once the deadline has passed.
static bool waitFor(int fd, short events, Clock::time_point deadline) {
    while (true) {
        // Worked out again in each round, so a signal that interrupts the wait does not lengthen
        // it.
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return false;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        // Splits the time left into whole seconds and the rest: 1500000000 ns becomes 1 s and
        // 500000000 ns.
        const timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        pollfd descriptor{fd, events, 0};
        const int ready = ::ppoll(&descriptor, 1, &timeout, nullptr);
        // Also true when the poll reports an error or a hang-up; the send or recv that follows
        // then gives the actual cause.
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) throw LinkError(std::string("cannot wait for the server: ") + std::strerror(errno));
    }
}

// The socket calls are made directly, with ppoll for the deadlines: a
// transaction costs a send, a wait and a receive, and no timer of the
// event loop.
void Client::Impl::send(std::span<const std::uint8_t> packet, Clock::time_point deadline) {
    const Bytes frame = detail::frame(options.framing, RMAP_FRAMING_SIDE_HOST, packet, RMAP_FRAMING_EOP);
    // The observer gets the packet without its framing and before any byte has left. Since each
    // resend comes through here, it sees those too.
    if (options.observer) {
        options.observer(PacketEvent{std::chrono::system_clock::now(), Direction::Sent, RMAP_FRAMING_EOP, 1, packet});
    }
    const int fd = commands.native_handle();
    std::size_t sent = 0;
    while (sent < frame.size()) {
        // MSG_NOSIGNAL turns a broken connection into an error code instead of a signal that would
        // end the process. MSG_DONTWAIT keeps the call from blocking, so the deadline is kept by
        // waitFor alone. The call may accept only part of the frame, hence the loop; an
        // interrupted call is simply repeated.
        const ssize_t n = ::send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(fd, POLLOUT, deadline)) throw LinkError("cannot send: the server does not read");
        } else if (n < 0 && errno != EINTR) {
            throw LinkError(std::string("cannot send: ") + std::strerror(errno));
        }
    }
}

// Reads what has arrived once something has, or returns false at the deadline.
bool Client::Impl::receive(Clock::time_point deadline) {
    const int fd = replySocket().native_handle();
    if (!waitFor(fd, POLLIN, deadline)) return false;
    // Starts the buffer over, so its earlier bytes must have been used. They have: transact calls
    // this only after takePacket returned false, which it does once start has reached end.
    start = 0;
    end = 0;
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n == 0) throw LinkError("the server closed the connection");
    if (n < 0) {
        // Nothing to read after all is not a failure. The buffer stays empty, takePacket finds
        // nothing, and the caller waits again until the same deadline.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return true;
        throw LinkError(std::string("cannot receive: ") + std::strerror(errno));
    }
    end = static_cast<std::size_t>(n);
    return true;
}

// Decodes buffered bytes until a packet completes our transaction; true then.
bool Client::Impl::takePacket(std::uint32_t transaction, Result& result) {
    while (start < end) {
        RMAP_FramingEvent event;
        // Moves past the decoded bytes before the event is judged, so returning in the middle of
        // the buffer loses nothing. A packet split over two reads is carried on inside the
        // decoder.
        start += RMAP_FramingDecode(decoder.get(), buffer.data() + start, end - start, &event);
        if (event.kind == RMAP_FRAMING_EVENT_ERROR) {
            throw LinkError(std::string("framing error from the server: ") + RMAP_FramingErrorText(event.error));
        }
        if (event.kind != RMAP_FRAMING_EVENT_PACKET) continue;
        const std::span<const std::uint8_t> bytes(event.data, event.length);
        if (options.observer) {
            options.observer(PacketEvent{std::chrono::system_clock::now(), Direction::Received, event.endMarker, 1, bytes});
        }
        // A packet ended by an error marker or cut at the limit is shown to the observer but
        // cannot serve as a reply.
        if (event.endMarker == RMAP_FRAMING_EEP || event.truncated) continue;
        const auto packet = detail::withoutPathBytes(bytes);
        RMAP_InitiatorEvent reply;
        RMAP_InitiatorReceive(initiator.get(), packet.data(), static_cast<std::uint32_t>(packet.size()), &reply);
        // The identifier has to match as well: a late reply to a transaction given up earlier
        // fails this test, and the loop goes on to the next packet.
        if ((reply.type == RMAP_INITIATOR_EVENT_REPLY || reply.type == RMAP_INITIATOR_EVENT_INVALID_REPLY) &&
            reply.transactionID == transaction) {
            result.outcome = reply.type == RMAP_INITIATOR_EVENT_REPLY ? Outcome::Reply : Outcome::InvalidReply;
            result.status = reply.status;
            result.attempts = reply.attempts;
            result.note = RMAP_InitiatorLastNote(initiator.get());
            // Copied, because the result outlives the packet's bytes.
            if (reply.data != nullptr) result.data.assign(reply.data, reply.data + reply.dataLength);
            return true;
        }
    }
    return false;
}

// Runs one transaction to its end: builds the request, has startCommand encode it, then sends and
// listens once per attempt. commandLength is an upper bound worked out by the caller; the real
// length comes back from startCommand.
template <typename Start>
Result Client::Impl::transact(const Request& request, std::uint32_t commandLength, Start startCommand) {
    RMAP_InitiatorRequest r{};
    r.targetAddress = request.target.data();
    r.targetAddressLength = static_cast<std::uint32_t>(request.target.size());
    r.replyAddress = request.reply.data();
    r.replyAddressLength = static_cast<std::uint32_t>(request.reply.size());
    r.key = request.key;
    r.extendedAddress = request.extendedAddress;
    r.address = request.address;
    r.incrementAddress = request.increment ? 1 : 0;
    r.verifyBeforeWrite = request.verify ? 1 : 0;
    r.acknowledge = request.acknowledge ? 1 : 0;
    r.lenient = request.lenient ? 1 : 0;
    r.timeout = 0;  // the deadlines are kept here, where the link's clock is
    r.retryAnyKind = request.retryWrites ? 1 : 0;
    command.resize(commandLength);
    std::uint32_t length = 0;
    std::uint32_t transaction = 0;
    const auto begun = Clock::now();
    // The resends are made here, so the command is started without retries;
    // whether this kind may be retried at all is the initiator's rule, asked
    // first with a size query that starts nothing.
    if (request.retries != 0) {
        RMAP_InitiatorRequest asked = r;
        asked.retries = request.retries;
        // Only the answer about the retry kind counts here. Any other error is ignored, because
        // the real start below meets it again and reports it.
        if (startCommand(asked, nanoseconds(begun), nullptr, 0, &length, nullptr) == RMAP_INITIATOR_ERROR_RETRY_KIND) {
            throw std::invalid_argument(
                "retries resend reads only: a write or read-modify-write resent after a lost reply may be applied "
                "twice");
        }
    }
    // r.retries is still zero from its initialisation, so the initiator does not resend anything
    // itself.
    const std::int32_t started = startCommand(r, nanoseconds(begun), command.data(),
                                              static_cast<std::uint32_t>(command.size()), &length, &transaction);
    if (started != RMAP_INITIATOR_OK) throw std::invalid_argument("the command cannot be built (error " + std::to_string(started) + ")");
    command.resize(length);
    // Retries resend the same bytes; the initiator keeps none of its own here.
    for (unsigned attempt = 0;; ++attempt) {
        // Each attempt gets the full timeout, for sending and waiting together. A timeout of 1 s
        // with 2 retries can therefore take about 3 s.
        const auto deadline = Clock::now() + request.timeout;
        send(command, deadline);
        // With no reply to wait for, one send is all that happens, and the retries are not used.
        if (!request.acknowledge) {
            Result result;
            result.outcome = Outcome::NoReplyExpected;
            result.attempts = 1;
            return result;
        }
        Result result;
        while (true) {
            // Looks at buffered bytes before waiting on the socket, since the reply may already
            // have arrived with an earlier packet.
            if (takePacket(transaction, result)) {
                result.attempts = attempt + 1;  // the resends are made here, not by the initiator
                return result;
            }
            if (!receive(deadline)) break;
        }
        // With 2 retries, attempts 0 and 1 go round again, and attempt 2 gives up and reports 3
        // attempts.
        if (attempt >= request.retries) {
            // Frees the initiator's only slot, without which the next transaction could not start.
            // A reply that comes later no longer has a transaction to match.
            RMAP_InitiatorCancel(initiator.get(), transaction);
            result.outcome = Outcome::Timeout;
            result.attempts = attempt + 1;
            return result;
        }
    }
}

// Connects before returning and throws if that fails, so a Client that exists has been connected.
Client::Client(ClientOptions options) : impl_(std::make_unique<Impl>(std::move(options))) { impl_->connect(); }
// Defined here, after Impl, because the unique_ptr needs the complete type to delete it.
Client::~Client() = default;

// A read command has no data, so its room is a fixed part plus twice the address bytes: 68 for one
// target byte and one reply byte. The length to read does not count.
Result Client::read(const Request& request, std::uint32_t length) {
    return impl_->transact(request, 64 + 2 * static_cast<std::uint32_t>(request.target.size() + request.reply.size()),
                           [&](const RMAP_InitiatorRequest& r, std::uint64_t now, std::uint8_t* buffer,
                               std::uint32_t capacity, std::uint32_t* packetLength, std::uint32_t* id) {
                               return RMAP_InitiatorStartRead(impl_->initiator.get(), &r, length, now, buffer,
                                                              capacity, packetLength, id);
                           });
}

// The data travels in the command, so 100 bytes with one-byte addresses get room for 168.
Result Client::write(const Request& request, std::span<const std::uint8_t> data) {
    return impl_->transact(
        request,
        static_cast<std::uint32_t>(64 + 2 * (request.target.size() + request.reply.size()) + data.size()),
        [&](const RMAP_InitiatorRequest& r, std::uint64_t now, std::uint8_t* buffer, std::uint32_t capacity,
            std::uint32_t* packetLength, std::uint32_t* id) {
            return RMAP_InitiatorStartWrite(impl_->initiator.get(), &r, data.data(),
                                            static_cast<std::uint32_t>(data.size()), now, buffer, capacity,
                                            packetLength, id);
        });
}

Result Client::readModifyWrite(const Request& request, std::span<const std::uint8_t> data,
                               std::span<const std::uint8_t> mask) {
    // Only one length is passed on for both arrays, so a shorter mask would be read past its end.
    // Both travel in the command, which is why the room below counts the data twice: 4 bytes with
    // one-byte addresses get 76.
    if (data.size() != mask.size()) throw std::invalid_argument("data and mask must have the same length");
    return impl_->transact(
        request,
        static_cast<std::uint32_t>(64 + 2 * (request.target.size() + request.reply.size()) + 2 * data.size()),
        [&](const RMAP_InitiatorRequest& r, std::uint64_t now, std::uint8_t* buffer, std::uint32_t capacity,
            std::uint32_t* packetLength, std::uint32_t* id) {
            return RMAP_InitiatorStartReadModifyWrite(impl_->initiator.get(), &r, data.data(), mask.data(),
                                                      static_cast<std::uint32_t>(data.size()), now, buffer, capacity,
                                                      packetLength, id);
        });
}

}  // namespace rmap::link
