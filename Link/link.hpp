// SPDX-License-Identifier: MIT
// Links: SpaceWire packets over TCP, in SSDTP2 or GRESB frames, around the
// node library's codecs, target and initiator. A server answers packets from
// any number of clients, one packet at a time; a client sends commands and
// waits for their replies with timeouts. Both run on standalone Asio.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "rmap_node.h"

struct RMAP_Target;

namespace rmap::link {

using Bytes = std::vector<std::uint8_t>;

enum class Framing { Ssdtp2, Gresb };

// "ssdtp2" or "gresb"; nullopt for anything else.
std::optional<Framing> framingNamed(std::string_view name);
const char* framingName(Framing framing);

// HOST:PORT (HOST a name or an address, [v6] in brackets); throws std::invalid_argument.
struct Endpoint {
    std::string host;
    std::uint16_t port = 0;
};
Endpoint parseEndpoint(std::string_view text);

// A link failed for a reason the message names (connection refused, framing error...).
class LinkError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Direction { Received, Sent };

// One packet crossing a link, as an observer sees it (for a capture file).
struct PacketEvent {
    std::chrono::system_clock::time_point time;
    Direction direction = Direction::Received;
    int endMarker = 0;            // RMAP_FRAMING_EOP or RMAP_FRAMING_EEP
    std::uint64_t connection = 0; // the link's own connection number, from 1
    std::span<const std::uint8_t> bytes;
};
using PacketObserver = std::function<void(const PacketEvent&)>;

// Something worth a log line that is not a handled packet.
struct LinkNotice {
    std::uint64_t connection = 0;
    std::string peer;     // HOST:PORT of the far end
    std::string message;  // "connected", "closed: packet longer than the limit"...
};
using NoticeObserver = std::function<void(const LinkNotice&)>;

// A received packet handed to a server's handler.
struct ReceivedPacket {
    std::span<const std::uint8_t> bytes;  // from the first byte at or above 32: path bytes taken off
    std::span<const std::uint8_t> wire;   // as it arrived, path bytes included
    int endMarker = 0;
    std::uint64_t connection = 0;
    const std::string* peer = nullptr;
    std::uint64_t time = 0;  // nanoseconds on the server's steady clock
};

// Answers one packet; an empty reply means none. Called from the server's threads, one packet at a time.
using PacketHandler = std::function<void(const ReceivedPacket& packet, Bytes& reply)>;

struct ServerOptions {
    Endpoint listen{"127.0.0.1", RMAP_FRAMING_SSDTP2_PORT};
    Framing framing = Framing::Ssdtp2;
    std::uint32_t packetLimit = 0;             // 0: the codec's default (16 MiB + 64)
    std::size_t maxConnections = 64;           // further clients are accepted and closed at once
    std::size_t writeQueueLimit = 256 * 1024;  // above this, a connection's commands wait until it reads
    PacketObserver observer;
    NoticeObserver notices;
    bool stopOnSignals = false;  // SIGINT and SIGTERM end run()
    unsigned threads = 0;        // threads serving connections; 0: as many as cores, at most 8
    std::chrono::nanoseconds stallTimeout = std::chrono::seconds(30);  // a frame left unfinished this long: closed; 0: never
};

// A TCP server for one handler. GRESB listens on two ports: packets to the
// handler arrive on the first, replies leave on the second (the next port).
class Server {
public:
    Server(ServerOptions options, PacketHandler handler);  // binds; throws LinkError
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    Endpoint endpoint() const;  // the address bound (for GRESB the first of the two ports)
    void run();                 // serves until stop(), on the calling thread and options.threads - 1 more
    void stop();                // from any thread, or a signal handler's thread
    // From any thread: frames a packet to a connection's client (false when it is gone or cannot carry it).
    bool send(std::uint64_t connection, std::span<const std::uint8_t> packet, int endMarker);
    // From any thread: closes a connection, saying why in its notice.
    void close(std::uint64_t connection, const std::string& why);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One packet a target has handled, for a log line.
struct HandledPacket {
    const ReceivedPacket* packet = nullptr;
    int outcome = 0;  // status code 0 to 12 or RMAP_TARGET_DISCARD_*
    std::span<const std::uint8_t> reply;
};

// A handler serving a node-layer target (which stays the caller's); replies
// up to replyCapacity bytes (0: 64 KiB of data; a read never exceeds its region).
PacketHandler targetHandler(RMAP_Target* target, std::uint32_t replyCapacity = 0,
                            std::function<void(const HandledPacket&)> onHandled = {});

struct ClientOptions {
    Endpoint server{"127.0.0.1", RMAP_FRAMING_SSDTP2_PORT};
    Framing framing = Framing::Ssdtp2;
    std::chrono::nanoseconds connectTimeout = std::chrono::seconds(5);
    std::uint32_t packetLimit = 0;
    PacketObserver observer;
};

// One command's parameters; addresses are path bytes then the logical address.
struct Request {
    Bytes target{0xFE};
    Bytes reply{0xFE};
    std::uint8_t key = 0;
    std::uint8_t extendedAddress = 0;
    std::uint32_t address = 0;
    bool increment = true;
    bool verify = false;
    bool acknowledge = true;
    std::chrono::nanoseconds timeout = std::chrono::seconds(1);
    unsigned retries = 0;     // resends after a timeout: reads only, unless retryWrites
    bool retryWrites = false; // let retries resend a write or read-modify-write, which may then be applied twice
    bool lenient = false;     // accept a reply whose instruction does not mirror the command's, with a note
};

enum class Outcome { Reply, Timeout, InvalidReply, NoReplyExpected };

struct Result {
    Outcome outcome = Outcome::Timeout;
    int status = -1;  // the reply's status byte
    Bytes data;       // read: the bytes read; read-modify-write: the bytes before
    unsigned attempts = 0;
    std::string note; // InvalidReply: why ("asked for 16 bytes, the reply carries 2"); Reply: a lenient warning
    bool ok() const { return (outcome == Outcome::Reply && status == 0) || outcome == Outcome::NoReplyExpected; }
};

// A connected initiator. Not for concurrent use: one transaction at a time.
class Client {
public:
    explicit Client(ClientOptions options);  // connects; throws LinkError
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    Result read(const Request& request, std::uint32_t length);
    Result write(const Request& request, std::span<const std::uint8_t> data);
    Result readModifyWrite(const Request& request, std::span<const std::uint8_t> data,
                           std::span<const std::uint8_t> mask);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace rmap::link
