// SPDX-License-Identifier: MIT
// The TCP links against a node-layer target, on 127.0.0.1 with ports the
// system picks: both framings end to end, eight clients racing
// read-modify-writes on one word, a relay that delivers one byte at a time,
// and clients that misbehave (cut off mid-frame, garbage, oversized frames,
// never reading) while a well-behaved one goes on.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <rmap/link.hpp>

#include "heap_in_use.hpp"
#include "owned_target.hpp"
#include "rmap_node.h"

namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;
using rmap::link::Bytes;
using rmap::link::Framing;

constexpr std::uint32_t kMemorySize = 1 << 20;

// A target with 1 MiB at address 0, served on threads of its own.
class ServedTarget {
public:
    explicit ServedTarget(Framing framing, rmap::link::ServerOptions options = {}) {
        target_ = rmap::test::makeOwnedTarget(kMemorySize);
        EXPECT_NE(target_, nullptr);
        options.framing = framing;
        options.replyCapacity = kMemorySize + RMAP_REPLY_OVERHEAD;
        options.notices = [this](const RMAP_LinkNotice& n) {
            std::lock_guard lock(mutex_);
            notices_.push_back(n.message);
        };
        server_ = std::make_unique<rmap::link::Server>(target_.get(), options);
    }
    ~ServedTarget() {
        server_.reset();
        target_.reset();
    }
    std::uint16_t port() const { return server_->port(); }
    RMAP_LinkServerCounters counters() const { return server_->counters(); }
    std::uint64_t handled() const { return RMAP_TargetCount(target_.get(), 0); }
    std::uint8_t* memory() { return RMAP_TargetRegionMemory(target_.get(), 0); }
    // Waits (bounded) for a notice containing text.
    bool sawNotice(const std::string& text) {
        for (int i = 0; i < 200; ++i) {
            {
                std::lock_guard lock(mutex_);
                for (const auto& n : notices_) {
                    if (n.find(text) != std::string::npos) return true;
                }
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

private:
    rmap::test::TargetPtr target_;
    std::unique_ptr<rmap::link::Server> server_;
    std::mutex mutex_;
    std::vector<std::string> notices_;
};

std::unique_ptr<rmap::link::Client> connect(Framing framing, std::uint16_t port) {
    rmap::link::ClientOptions options;
    options.framing = framing;
    return std::make_unique<rmap::link::Client>("127.0.0.1", port, options);
}

rmap::link::Request at(std::uint32_t address) {
    rmap::link::Request request;
    request.address = address;
    request.timeout = 5s;
    return request;
}

class EachFraming : public testing::TestWithParam<Framing> {};
INSTANTIATE_TEST_SUITE_P(Link, EachFraming, testing::Values(Framing::Ssdtp2, Framing::Gresb),
                         [](const auto& info) { return std::string(rmap::link::framingName(info.param)); });

TEST_P(EachFraming, WritesReadsAndModifiesThroughTheTarget) {
    ServedTarget served(GetParam());
    auto client = connect(GetParam(), served.port());
    const Bytes data{0xDE, 0xAD, 0xBE, 0xEF, 0x01};
    EXPECT_TRUE(client->write(at(0x100), data).ok());
    const auto read = client->read(at(0x100), 5);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.data, data);
    const auto before = client->readModifyWrite(at(0x100), Bytes{0x00, 0xFF}, Bytes{0x0F, 0x0F});
    ASSERT_TRUE(before.ok());
    EXPECT_EQ(before.data, (Bytes{0xDE, 0xAD}));
    EXPECT_EQ(served.memory()[0x100], 0xD0);
    EXPECT_EQ(served.memory()[0x101], 0xAF);
    const auto refused = client->read(at(kMemorySize - 2), 4);  // runs past the region
    EXPECT_EQ(refused.error, RMAP_LINK_ERROR_STATUS);
    EXPECT_EQ(refused.status, RMAP_STATUS_NOT_IMPLEMENTED_OR_NOT_AUTHORISED);
    auto noAck = at(0x200);
    noAck.acknowledge = false;
    EXPECT_EQ(client->write(noAck, data).error, RMAP_LINK_OK);
    EXPECT_TRUE(client->read(at(0x200), 1).ok()) << "the connection goes on after a write without reply";
    // A 64 KiB write and read travel in frames of 4096 bytes (SSDTP2) and come back whole.
    Bytes big(65536);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 13);
    EXPECT_TRUE(client->write(at(0x10000), big).ok());
    EXPECT_EQ(client->read(at(0x10000), 65536).data, big);
}

// Each client owns four bits of one word and sets them 1,000 times, ending
// with its own pattern; the word ends with all eight only if no update is lost.
TEST_P(EachFraming, EightClientsReadModifyWriteOneWordWithoutLosingAnUpdate) {
    ServedTarget served(GetParam());
    constexpr int kClients = 8;
    constexpr int kRounds = 1000;
    auto pattern = [](int client, int round) { return static_cast<std::uint32_t>((client + round + 1) & 0xF); };
    std::vector<std::future<int>> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.push_back(std::async(std::launch::async, [&, c] {
            auto client = connect(GetParam(), served.port());
            int wrong = 0;
            std::uint32_t mine = 0;  // what this client last left in its bits
            for (int r = 0; r < kRounds; ++r) {
                const std::uint32_t shift = 4 * static_cast<std::uint32_t>(c);
                const std::uint32_t value = pattern(c, r) << shift;
                const std::uint32_t mask = 0xFu << shift;
                const Bytes data{static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                                 static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
                const Bytes maskBytes{static_cast<std::uint8_t>(mask >> 24), static_cast<std::uint8_t>(mask >> 16),
                                      static_cast<std::uint8_t>(mask >> 8), static_cast<std::uint8_t>(mask)};
                const auto before = client->readModifyWrite(at(0x40), data, maskBytes);
                if (!before.ok() || before.data.size() != 4) return -1;
                const std::uint32_t old = (std::uint32_t{before.data[0]} << 24) | (before.data[1] << 16) |
                                          (before.data[2] << 8) | before.data[3];
                if ((old & mask) != mine) ++wrong;
                mine = value;
            }
            return wrong;
        }));
    }
    for (auto& c : clients) EXPECT_EQ(c.get(), 0) << "a client saw its own bits changed by another";
    const std::uint8_t* word = served.memory() + 0x40;
    const std::uint32_t final = (std::uint32_t{word[0]} << 24) | (word[1] << 16) | (word[2] << 8) | word[3];
    std::uint32_t expected = 0;
    for (int c = 0; c < kClients; ++c) expected |= pattern(c, kRounds - 1) << (4 * c);
    EXPECT_EQ(final, expected);
}

// Forwards each byte of a TCP stream in a write of its own, both ways.
class ByteRelay {
public:
    explicit ByteRelay(std::uint16_t to) : to_(to) {
        acceptor_.open(tcp::v4());
        acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
        acceptor_.listen();
        thread_ = std::thread([this] { serve(); });
    }
    ~ByteRelay() {
        stopping_ = true;
        asio::error_code ignored;
        acceptor_.close(ignored);
        thread_.join();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    static void pump(tcp::socket& from, tcp::socket& to) {
        std::uint8_t buffer[4096];
        asio::error_code error;
        while (true) {
            const std::size_t n = from.read_some(asio::buffer(buffer), error);
            if (error) break;
            for (std::size_t i = 0; i < n; ++i) {
                asio::write(to, asio::buffer(buffer + i, 1), error);
                if (error) return;
            }
        }
        to.shutdown(tcp::socket::shutdown_send, error);
    }
    void serve() {
        asio::error_code error;
        tcp::socket client(io_);
        acceptor_.accept(client, error);
        if (error) return;
        tcp::socket server(io_);
        server.connect({asio::ip::make_address("127.0.0.1"), to_}, error);
        if (error) return;
        client.set_option(tcp::no_delay(true));
        server.set_option(tcp::no_delay(true));
        std::thread back([&] { pump(server, client); });
        pump(client, server);
        back.join();
    }
    std::uint16_t to_;
    asio::io_context io_;
    tcp::acceptor acceptor_{io_};
    std::thread thread_;
    std::atomic<bool> stopping_{false};
};

TEST(Link, TransactionsSurviveARelayDeliveringOneByteAtATime) {
    ServedTarget served(Framing::Ssdtp2);
    ByteRelay relay(served.port());
    auto client = connect(Framing::Ssdtp2, relay.port());
    Bytes data(300);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    EXPECT_TRUE(client->write(at(0x1000), data).ok());
    EXPECT_EQ(client->read(at(0x1000), 300).data, data);
}

// A raw TCP connection to the server, for sending what no client would.
tcp::socket rawConnection(asio::io_context& io, std::uint16_t port) {
    tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    return socket;
}

// True when the server closes the connection within a few seconds.
bool closedByServer(tcp::socket& socket) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < until) {
        pollfd fd{socket.native_handle(), POLLIN, 0};
        if (::poll(&fd, 1, 100) <= 0) continue;
        std::uint8_t buffer[256];
        const ssize_t n = ::recv(socket.native_handle(), buffer, sizeof buffer, 0);
        if (n <= 0) return true;
    }
    return false;
}

Bytes ssdtp2Header(std::uint8_t flag, std::uint64_t length) {
    Bytes header(12, 0);
    header[0] = flag;
    for (int i = 11; i >= 4; --i, length >>= 8) header[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length);
    return header;
}

TEST(Link, AMisbehavingClientCostsOnlyItsOwnConnection) {
    rmap::link::ServerOptions options;
    options.stallTimeout = 300ms;
    ServedTarget served(Framing::Ssdtp2, options);
    auto good = connect(Framing::Ssdtp2, served.port());
    asio::io_context io;
    struct Case {
        const char* name;
        Bytes bytes;
        const char* notice;
    };
    Bytes huge = ssdtp2Header(0, 0);
    std::fill(huge.begin() + 2, huge.end(), 0xFF);  // 2^80 - 1
    const std::vector<Case> cases = {
        {"unknown flag", ssdtp2Header(0x77, 2), "framing error"},
        {"length 2^80 - 1", huge, "longer than the limit"},
        {"one byte over the limit", ssdtp2Header(0, RMAP_FRAMING_DEFAULT_PACKET_LIMIT + 1), "longer than the limit"},
    };
    for (const Case& c : cases) {
        auto socket = rawConnection(io, served.port());
        const std::size_t before = rmap::test::heapInUse();
        asio::write(socket, asio::buffer(c.bytes));
        EXPECT_TRUE(closedByServer(socket)) << c.name;
        EXPECT_TRUE(served.sawNotice(c.notice)) << c.name;
        if (rmap::test::heapIsVisible()) {
            const std::size_t after = rmap::test::heapInUse();
            EXPECT_LT(after > before ? after - before : 0, std::size_t{256} << 10) << c.name;
        }
        EXPECT_TRUE(good->read(at(0), 4).ok()) << "after " << c.name;
    }
    {
        // Silent in the middle of a frame, past the server's patience.
        auto socket = rawConnection(io, served.port());
        Bytes half = ssdtp2Header(0, 16);
        half.resize(half.size() + 5, 0xFE);
        asio::write(socket, asio::buffer(half));
        EXPECT_TRUE(closedByServer(socket));
        EXPECT_TRUE(served.sawNotice("did not keep up the minimum rate"));
    }
    {
        // Cut off in the middle of a frame.
        auto socket = rawConnection(io, served.port());
        Bytes half = ssdtp2Header(0, 16);
        half.resize(half.size() + 5, 0xFE);
        asio::write(socket, asio::buffer(half));
        socket.close();
        EXPECT_TRUE(served.sawNotice("inside a frame"));
        EXPECT_TRUE(good->read(at(0), 4).ok()) << "after a client cut off mid-frame";
    }
}

// A header that declares the largest packet, then silence: the server holds
// only what arrived, and serves the others meanwhile.
TEST(Link, ADeclaredButUnsentPacketTakesNoMemory) {
    if (!rmap::test::heapIsVisible()) GTEST_SKIP() << "no way to see the heap here";
    ServedTarget served(Framing::Ssdtp2);
    auto good = connect(Framing::Ssdtp2, served.port());
    asio::io_context io;
    ASSERT_TRUE(good->read(at(0), 4).ok());  // the server's reply buffer, taken once
    const std::size_t before = rmap::test::heapInUse();
    std::vector<tcp::socket> stalled;
    for (int i = 0; i < 4; ++i) {
        stalled.push_back(rawConnection(io, served.port()));
        Bytes start = ssdtp2Header(0, RMAP_FRAMING_DEFAULT_PACKET_LIMIT);
        start.resize(start.size() + 1000, 0xFE);
        asio::write(stalled.back(), asio::buffer(start));
    }
    EXPECT_TRUE(good->read(at(0), 4).ok());
    const std::size_t after = rmap::test::heapInUse();
    EXPECT_LT(after > before ? after - before : 0, std::size_t{1} << 20);
}

// A client that sends many large reads and never reads a reply: the server
// stops reading from it once its replies pile up, and goes on with the others.
TEST(Link, AClientThatStopsReadingIsHeldBackNotBuffered) {
    ServedTarget served(Framing::Ssdtp2);
    auto good = connect(Framing::Ssdtp2, served.port());
    asio::io_context io;
    auto flooder = rawConnection(io, served.port());
    // Read commands of 64 KiB each, built once by a client of our own.
    Bytes command;
    {
        rmap::link::ClientOptions options;
        options.observer = [&command](const RMAP_LinkPacketEvent& e) {
            if (e.direction == RMAP_DIRECTION_SENT) command.assign(e.bytes, e.bytes + e.length);
        };
        rmap::link::Client builder("127.0.0.1", served.port(), options);
        ASSERT_TRUE(builder.read(at(0), 65536).ok());
    }
    Bytes frame = ssdtp2Header(0, command.size());
    frame.insert(frame.end(), command.begin(), command.end());
    Bytes flood;
    for (int i = 0; i < 2000; ++i) flood.insert(flood.end(), frame.begin(), frame.end());  // asks for 128 MiB
    const std::size_t before = rmap::test::heapInUse();
    flooder.non_blocking(true);
    std::size_t sent = 0;
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (sent < flood.size() && std::chrono::steady_clock::now() < until) {
        asio::error_code error;
        sent += flooder.write_some(asio::buffer(flood.data() + sent, flood.size() - sent), error);
        if (error && error != asio::error::would_block) break;
        if (error) std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(good->read(at(0), 4).ok());
    if (rmap::test::heapIsVisible()) {
        const std::size_t after = rmap::test::heapInUse();
        EXPECT_LT(after > before ? after - before : 0, std::size_t{8} << 20);
    }
}

TEST(Link, NoReplyInTimeIsATimeoutAndEveryPacketIsObserved) {
    asio::io_context io;
    tcp::acceptor silent(io, {asio::ip::make_address("127.0.0.1"), 0});
    rmap::link::ClientOptions options;
    std::atomic<int> sent{0};
    options.observer = [&sent](const RMAP_LinkPacketEvent& e) {
        if (e.direction == RMAP_DIRECTION_SENT) ++sent;
    };
    rmap::link::Client client("127.0.0.1", silent.local_endpoint().port(), options);
    auto request = at(0);
    request.timeout = 50ms;
    request.retries = 2;
    const auto result = client.read(request, 4);
    EXPECT_EQ(result.error, RMAP_LINK_ERROR_TIMEOUT);
    EXPECT_EQ(result.attempts, 3u);
    EXPECT_EQ(sent, 3);
    // A write or read-modify-write whose reply was lost may have been applied:
    // it is resent only when the request says so, and refused before it is sent.
    const Bytes one{1};
    EXPECT_EQ(client.write(request, one).error, RMAP_LINK_ERROR_COMMAND);
    EXPECT_EQ(client.readModifyWrite(request, one, one).error, RMAP_LINK_ERROR_COMMAND);
    EXPECT_EQ(sent, 3);
    request.retryWrites = 1;
    EXPECT_EQ(client.write(request, one).attempts, 3u);
    EXPECT_EQ(sent, 6);

    EXPECT_THROW(rmap::link::Client("127.0.0.1", 1, options), rmap::link::LinkError);  // nothing listens there
}

// ---- GRESB's reply connections, as a hostile client opens them ---------------

// A raw connection to the reply port (the packet port + 1), from a port the system picks.
tcp::socket replyConnection(asio::io_context& io, std::uint16_t packetPort) {
    return rawConnection(io, static_cast<std::uint16_t>(packetPort + 1));
}

TEST(Gresb, AClosedOrStaleReplyConnectionNeverTakesAnotherClientsReplies) {
    rmap::link::ServerOptions options;
    options.pairingTimeout = 500ms;
    ServedTarget served(Framing::Gresb, options);
    asio::io_context io;
    {
        auto closed = replyConnection(io, served.port());  // opened and closed at once
    }
    auto stale = replyConnection(io, served.port());  // opened and left open, before any client
    std::this_thread::sleep_for(300ms);               // longer than the old grace time
    auto client = connect(Framing::Gresb, served.port());
    EXPECT_TRUE(client->write(at(0x10), Bytes{1, 2, 3, 4}).ok());
    EXPECT_EQ(client->read(at(0x10), 4).data, (Bytes{1, 2, 3, 4}));
    // The stale one got nothing and is closed once it has waited too long.
    EXPECT_TRUE(closedByServer(stale));
    EXPECT_TRUE(served.sawNotice("no packet connection proved to be its own"));
}

TEST(Gresb, SixtyFourWaitingReplyConnectionsLockNobodyOut) {
    rmap::link::ServerOptions options;
    options.maxConnections = 8;
    ServedTarget served(Framing::Gresb, options);
    asio::io_context io;
    std::vector<tcp::socket> waiting;
    for (int i = 0; i < 64; ++i) waiting.push_back(replyConnection(io, served.port()));
    ASSERT_TRUE(served.sawNotice("connected for replies"));
    for (int i = 0; i < 3; ++i) {
        auto client = connect(Framing::Gresb, served.port());
        EXPECT_TRUE(client->read(at(0), 4).ok()) << "client " << i;
    }
}

// Two GRESB clients from one address whose reply connections come from
// unrelated ports: nothing proves which is whose, so neither gets the other's.
TEST(Gresb, CrossedReplyConnectionsAreNotGuessed) {
    ServedTarget served(Framing::Gresb);
    asio::io_context io;
    auto first = rawConnection(io, served.port());
    auto second = rawConnection(io, served.port());
    auto firstReplies = replyConnection(io, served.port());
    auto secondReplies = replyConnection(io, served.port());
    // A read command from the first packet connection, framed as GRESB (protocol 0, 3-byte length).
    Bytes command;
    {
        rmap::link::ClientOptions o;
        o.framing = Framing::Gresb;
        o.observer = [&command](const RMAP_LinkPacketEvent& e) {
            if (e.direction == RMAP_DIRECTION_SENT) command.assign(e.bytes, e.bytes + e.length);
        };
        rmap::link::Client builder("127.0.0.1", served.port(), o);
        ASSERT_TRUE(builder.read(at(0), 4).ok());
    }
    Bytes frame{0x00, 0x00, 0x00, static_cast<std::uint8_t>(command.size())};
    frame.insert(frame.end(), command.begin(), command.end());
    asio::write(first, asio::buffer(frame));
    EXPECT_TRUE(served.sawNotice("reply kept, not sent: no reply connection yet"));
    for (auto* socket : {&firstReplies, &secondReplies}) {
        pollfd fd{socket->native_handle(), POLLIN, 0};
        EXPECT_EQ(::poll(&fd, 1, 400), 0) << "a reply went to a connection nothing proves to be its client's";
    }
}

// A client speaking the other framing: told why and closed, and its packet never reaches the target.
TEST_P(EachFraming, TheOtherFramingIsNamedAndNothingIsDone) {
    ServedTarget served(GetParam());
    const Framing other = GetParam() == Framing::Ssdtp2 ? Framing::Gresb : Framing::Ssdtp2;
    rmap::link::ClientOptions options;
    options.framing = other;
    options.timeout = 2s;
    try {
        rmap::link::Client wrong("127.0.0.1", served.port(), options);
        const auto result = wrong.write(at(0x20), Bytes{9, 9, 9, 9});
        EXPECT_NE(result.error, RMAP_LINK_OK);
        EXPECT_NE(result.error, RMAP_LINK_ERROR_TIMEOUT) << "closed at once, not left to time out";
    } catch (const rmap::link::LinkError&) {
        // GRESB to an SSDTP2 server: the reply port may not exist at all.
    }
    if (other == Framing::Ssdtp2) {
        EXPECT_TRUE(served.sawNotice("this looks like SSDTP2; this target speaks GRESB"));
    }
    EXPECT_EQ(served.memory()[0x20], 0);
    EXPECT_EQ(served.handled(), 0u);
}

// Idle and trickling clients fill every slot; the timers free them, and a well-behaved client is answered.
TEST(Link, IdleAndTricklingClientsAreClosedAndOthersServed) {
    rmap::link::ServerOptions options;
    options.maxConnections = 16;
    options.idleTimeout = 300ms;
    options.stallTimeout = 300ms;
    options.minimumRate = 1000;
    ServedTarget served(Framing::Ssdtp2, options);
    asio::io_context io;
    std::vector<tcp::socket> idle;
    for (int i = 0; i < 8; ++i) idle.push_back(rawConnection(io, served.port()));
    std::vector<tcp::socket> trickling;
    for (int i = 0; i < 8; ++i) {
        trickling.push_back(rawConnection(io, served.port()));
        asio::write(trickling.back(), asio::buffer(ssdtp2Header(0, 4000)));
    }
    // A byte each 50 ms from every trickler: progress, but below 1000 bytes per second.
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < 20; ++round) {
        for (auto& socket : trickling) {
            asio::error_code error;
            const std::uint8_t byte = 0xFE;
            asio::write(socket, asio::buffer(&byte, 1), error);
        }
        std::this_thread::sleep_for(50ms);
    }
    for (auto& socket : idle) EXPECT_TRUE(closedByServer(socket));
    for (auto& socket : trickling) EXPECT_TRUE(closedByServer(socket));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(served.sawNotice("idle for"));
    EXPECT_TRUE(served.sawNotice("did not keep up the minimum rate"));
    auto good = connect(Framing::Ssdtp2, served.port());
    EXPECT_TRUE(good->read(at(0), 4).ok());
}

TEST(Link, EndpointsParse) {
    EXPECT_EQ(rmap::link::parseEndpoint("127.0.0.1:10030").port, 10030);
    EXPECT_EQ(rmap::link::parseEndpoint("[::1]:0").host, "::1");
    for (const char* bad : {"127.0.0.1", ":1", "host:", "host:65536", "host:12x"}) {
        EXPECT_THROW(rmap::link::parseEndpoint(bad), std::invalid_argument) << bad;
    }
}

}  // namespace
