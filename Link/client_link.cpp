// SPDX-License-Identifier: MIT
// The client behind rmap_link.h: one connection (GRESB: two), a node-layer
// initiator for the transactions, and a leader/follower loop so that many
// threads can share it. Whoever waits for something and finds nobody doing
// the I/O does it for everyone (sending what is queued, reading what has
// arrived, running the initiator's timers) and hands the role on when its own
// wait is over; the others sleep on a condition variable. One thread alone
// thus costs a send, a poll and a receive per transaction, no hand-off.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio.hpp>
#include <cerrno>
#include <cstring>

#include "link_c.hpp"

namespace rmap::link::c {

namespace {

using asio::ip::tcp;

// Packet connections tried until one's next port up is free for the GRESB reply connection.
constexpr int kReplyPortAttempts = 8;

std::uint16_t localPort(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return 0;
}

// Connects a socket (bound beforehand to localPort when it is not 0) within the deadline.
int connectOne(asio::io_context& io, const tcp::endpoint& to, std::uint16_t fromPort, std::uint64_t deadline,
               Failure& failure) {
    tcp::socket socket(io);
    asio::error_code error;
    socket.open(to.protocol(), error);
    if (!error && fromPort != 0) {
        socket.set_option(tcp::socket::reuse_address(true), error);
        if (!error) socket.bind(tcp::endpoint(to.address().is_v6() ? tcp::endpoint(tcp::v6(), 0).address()
                                                                   : tcp::endpoint(tcp::v4(), 0).address(),
                                              fromPort),
                                error);
        if (error) {
            failure = {RMAP_LINK_ERROR_CONNECT, "the port after the packet connection's is taken"};
            return -1;
        }
    }
    if (error) {
        failure = {RMAP_LINK_ERROR_CONNECT, "cannot open a socket: " + error.message()};
        return -1;
    }
    socket.non_blocking(true, error);
    socket.connect(to, error);
    if (error == asio::error::in_progress || error == asio::error::would_block) {
        const int fd = socket.native_handle();
        while (true) {
            const std::uint64_t now = monotonicNow();
            if (now >= deadline) {
                failure = {RMAP_LINK_ERROR_CONNECT, "timed out"};
                return -1;
            }
            pollfd descriptor{fd, POLLOUT, 0};
            const int ready = ::poll(&descriptor, 1, pollMilliseconds(deadline - now));
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) {
                failure = {RMAP_LINK_ERROR_CONNECT, std::strerror(errno)};
                return -1;
            }
            if (ready == 0) continue;
            int code = 0;
            socklen_t length = sizeof code;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &length);
            error = code == 0 ? asio::error_code() : asio::error_code(code, asio::system_category());
            break;
        }
    }
    if (error) {
        failure = {RMAP_LINK_ERROR_CONNECT, error.message()};
        return -1;
    }
    socket.set_option(tcp::no_delay(true), error);
    return socket.release();
}

}  // namespace

// ---- opening and closing -------------------------------------------------

int32_t Client::open(const char* host, std::uint16_t port, Failure& failure) {
    const std::uint64_t deadline = monotonicNow() + options.connectTimeout;
    asio::io_context io;
    tcp::resolver resolver(io);
    asio::error_code error;
    const auto results = resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, error);
    if (error || results.empty()) {
        failure = {RMAP_LINK_ERROR_RESOLVE, std::string("cannot resolve ") + host + ": " + error.message()};
        return failure.code;
    }
    wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) {
        failure = {RMAP_LINK_ERROR_IO, std::string("cannot make an event descriptor: ") + std::strerror(errno)};
        return failure.code;
    }
    const std::string where = std::string(host) + ":" + std::to_string(port);
    tcp::endpoint endpoint = results.begin()->endpoint();
    if (options.framing != RMAP_FRAMING_GRESB) {
        packetFd = connectOne(io, endpoint, 0, deadline, failure);
        if (packetFd < 0) {
            failure.text = "cannot connect to " + where + ": " + failure.text;
            return failure.code;
        }
        replyFd = packetFd;
        return RMAP_LINK_OK;
    }
    if (port == 65535) {
        failure = {RMAP_LINK_ERROR_ARGUMENT, "GRESB needs the port after 65535"};
        return failure.code;
    }
    // The reply connection leaves from the port after the packet connection's:
    // that is how a server with many clients tells which two belong together.
    tcp::endpoint replies(endpoint.address(), static_cast<std::uint16_t>(port + 1));
    for (int attempt = 0; attempt < kReplyPortAttempts; ++attempt) {
        packetFd = connectOne(io, endpoint, 0, deadline, failure);
        if (packetFd < 0) {
            failure.text = "cannot connect to " + where + ": " + failure.text;
            return failure.code;
        }
        const std::uint16_t from = localPort(packetFd);
        if (from != 0 && from < 65535) {
            Failure replyFailure;
            replyFd = connectOne(io, replies, static_cast<std::uint16_t>(from + 1), deadline, replyFailure);
            if (replyFd >= 0) return RMAP_LINK_OK;
            if (replyFailure.text != "the port after the packet connection's is taken") {
                failure = replyFailure;
                failure.text = "cannot connect to " + endpoint.address().to_string() + ":" +
                               std::to_string(port + 1) + " for the replies: " + failure.text;
                ::close(packetFd);
                packetFd = -1;
                return failure.code;
            }
        }
        ::close(packetFd);
        packetFd = -1;
    }
    failure = {RMAP_LINK_ERROR_CONNECT,
               "cannot open the reply connection from the port after the packet connection's (8 tries)"};
    return failure.code;
}

Client::~Client() {
    if (wakeFd >= 0) ::close(wakeFd);
    if (replyFd >= 0 && replyFd != packetFd) ::close(replyFd);
    if (packetFd >= 0) ::close(packetFd);
}

void Client::shutdown() {
    std::lock_guard lock(mutex);
    fail({RMAP_LINK_ERROR_CLOSED, "the link was closed"});
    if (wakeFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(wakeFd, &one, sizeof one);
    }
    if (packetFd >= 0) ::shutdown(packetFd, SHUT_RDWR);
    if (replyFd >= 0 && replyFd != packetFd) ::shutdown(replyFd, SHUT_RDWR);
}

// ---- waiting and the I/O role ------------------------------------------

// Until done() holds or the deadline passes (false then); the lock is held on entry and exit.
// A wait whose deadline has passed still does one round of I/O if nobody else is doing it, so that a caller
// polling with a timeout of 0 sends what it queued and takes what has arrived.
bool Client::waitFor(std::unique_lock<std::mutex>& lock, std::uint64_t deadline, const std::function<bool()>& done,
                     std::uint64_t spin) {
    bool polled = false;
    while (!done()) {
        if (engine.failed()) return false;
        const std::uint64_t now = monotonicNow();
        if (now >= deadline && (polled || ioBusy)) return false;
        polled = true;
        if (ioBusy) {
            const auto left = std::chrono::nanoseconds(std::min<std::uint64_t>(deadline - now, 3'600'000'000'000ull));
            changed.wait_for(lock, left);
            continue;
        }
        ioBusy = true;
        ioRound(lock, deadline, spin);
        ioBusy = false;
        changed.notify_all();
    }
    return true;
}

// One round of I/O: send what waits, wait for the sockets (the lock released) until the first of the
// caller's deadline and the engine's, then read what came and run the timers.
void Client::ioRound(std::unique_lock<std::mutex>& lock, std::uint64_t deadline, std::uint64_t spin) {
    if (engine.failed()) return;
    flush();
    if (engine.failed()) return;
    std::uint64_t wake = deadline;
    std::uint64_t timer = 0;
    if (engine.nextDeadline(timer)) wake = std::min(wake, timer);
    const std::uint64_t now = monotonicNow();
    // The wake-up descriptor first, then replies in, then packets out.
    pollfd descriptors[3];
    nfds_t count = 0;
    descriptors[count++] = {wakeFd, POLLIN, 0};
    const bool reading = engine.wantsToRead();
    if (reading) descriptors[count++] = {replyFd, POLLIN, 0};
    if (engine.hasOutput()) {
        if (reading && replyFd == packetFd) {
            descriptors[1].events |= POLLOUT;
        } else {
            descriptors[count++] = {packetFd, POLLOUT, 0};
        }
    }
    const int fd = replyFd;
    polling = {wake, reading, engine.hasOutput()};
    spin = std::max<std::uint64_t>(spin, options.spinTime);
    const std::uint64_t spinUntil = spin != 0 ? later(lastActivity, spin) : 0;
    lock.unlock();
    // A wait whose time is up still looks once, without sleeping.
    const int ready = wake > now ? waitReady(descriptors, count, now, wake, spinUntil) : ::poll(descriptors, count, 0);
    const int pollError = errno;
    lock.lock();
    if (engine.failed()) return;
    if (ready < 0 && pollError != EINTR) {
        fail({RMAP_LINK_ERROR_IO, std::string("cannot wait for the server: ") + std::strerror(pollError)});
        return;
    }
    if (ready > 0 && (descriptors[0].revents & POLLIN)) {
        std::uint64_t drained = 0;
        [[maybe_unused]] const ssize_t ignored = ::read(wakeFd, &drained, sizeof drained);
    }
    if (ready > 0 && reading && (descriptors[1].revents & (POLLIN | POLLHUP | POLLERR))) receive(fd);
    if (!engine.failed()) flush();
    if (!engine.failed()) engine.runTimers(monotonicNow());
}

// Polls the descriptors until one is ready or the wake time: without sleeping until spinUntil, then asleep.
int Client::waitReady(pollfd* descriptors, nfds_t count, std::uint64_t now, std::uint64_t wake, std::uint64_t spinUntil) {
    while (now < spinUntil && now < wake) {
        const int ready = ::poll(descriptors, count, 0);
        if (ready != 0) return ready;
        now = monotonicNow();
    }
    if (now >= wake) return 0;
    return ::poll(descriptors, count, pollMilliseconds(wake - now));
}

void Client::receive(int fd) {
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n == 0) {
        fail({RMAP_LINK_ERROR_DISCONNECTED, "the server closed the connection"});
        return;
    }
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
        fail({RMAP_LINK_ERROR_IO, std::string("cannot receive: ") + std::strerror(errno)});
        return;
    }
    lastActivity = monotonicNow();
    engine.receive(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)), lastActivity);
}

// Sends queued frames until the socket would block.
void Client::flush() {
    while (engine.hasOutput()) {
        const auto bytes = engine.output();
        const ssize_t n = ::send(packetFd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            lastActivity = monotonicNow();
            engine.sent(static_cast<std::size_t>(n), lastActivity);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n < 0 && errno == EINTR) continue;
        fail({RMAP_LINK_ERROR_IO, std::string("cannot send: ") + std::strerror(errno)});
        return;
    }
}

void Client::kick() {
    if (engine.failed()) return;
    flush();
    if (ioBusy && wakeFd >= 0 && pollingMustChange()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(wakeFd, &one, sizeof one);
    }
}

void Client::kickLater() {
    if (ioBusy) kick();
}

// Whether the thread doing the I/O waits for less than the engine now needs: bytes left to send or to read
// that it does not watch, or a timer before its wake-up. Otherwise waking it costs a round for nothing.
bool Client::pollingMustChange() const {
    std::uint64_t timer = 0;
    return (engine.hasOutput() && !polling.output) || (engine.wantsToRead() && !polling.reading) ||
           (engine.nextDeadline(timer) && timer < polling.wake);
}

void Client::fail(const Failure& failure) { engine.fail(failure.code, failure.text); }

}  // namespace rmap::link::c
