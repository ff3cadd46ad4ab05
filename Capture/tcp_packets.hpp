// SPDX-License-Identifier: MIT
// SpaceWire packets out of a capture of the TCP traffic that carried them:
// frames of Ethernet, BSD loopback, Linux cooked or raw IP, IPv4 or IPv6,
// taken apart to their TCP segments; each direction's byte stream put back in
// order (bounded: a gap that stays open is skipped and reported) and fed to
// the node library's SSDTP2 or GRESB decoder.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "capture.hpp"
#include "rmap_node.h"

namespace rmap::capture {

enum class Framing { Ssdtp2, Gresb };

inline constexpr std::uint16_t kSsdtp2Port = RMAP_FRAMING_SSDTP2_PORT;
inline constexpr std::uint16_t kGresbFirstPort = RMAP_FRAMING_GRESB_FIRST_PORT;  // virtual link n: first + 2n to the bridge, first + 2n + 1 back
inline constexpr std::uint16_t kGresbVirtualLinks = 6;

// One TCP segment as a frame carried it.
struct TcpSegment {
    std::array<std::uint8_t, 16> source{};
    std::array<std::uint8_t, 16> destination{};
    std::uint16_t sourcePort = 0;
    std::uint16_t destinationPort = 0;
    std::uint32_t sequence = 0;
    bool syn = false;
    bool fin = false;
    bool rst = false;
    std::span<const std::uint8_t> payload;  // the bytes captured
    std::uint32_t payloadLength = 0;        // the bytes the segment carried (more when the frame was cut)
};

// The TCP segment in a frame of this DLT link type, if there is one (not a
// fragment, not another protocol, not cut inside its headers).
std::optional<TcpSegment> parseTcpFrame(int linkType, std::span<const std::uint8_t> frame);

// One direction of a TCP connection, put back in order. Out-of-order segments
// wait, up to kMaxWaiting of them and kMaxWaitingBytes; beyond that, or at the
// end, the gap is skipped. Retransmitted bytes are dropped.
class TcpStream {
public:
    static constexpr std::size_t kMaxWaiting = 256;
    static constexpr std::size_t kMaxWaitingBytes = 4 << 20;

    // In-order bytes; missing is the number of bytes lost just before them.
    using Sink = std::function<void(std::span<const std::uint8_t> bytes, std::uint64_t missing)>;

    void add(const TcpSegment& segment, const Sink& sink);
    void finish(const Sink& sink);  // delivers what still waits, over its gaps

private:
    void deliver(std::uint32_t sequence, std::span<const std::uint8_t> bytes, std::uint64_t missing, const Sink& sink);
    void drain(const Sink& sink);
    void skipToFirstWaiting(const Sink& sink);

    bool started_ = false;
    std::uint32_t next_ = 0;  // sequence number of the next byte in order
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> waiting_;
    std::size_t waitingBytes_ = 0;
};

// A SpaceWire packet found in the stream, in the frame that completed it.
struct FramedPacket {
    std::uint64_t frame = 0;
    Time time;
    bool hasInfo = true;  // false for a report that is no packet (a stream out of step)
    PacketInfo info;
    std::span<const std::uint8_t> bytes;
    std::vector<std::string> problems;
};

// Reads a TCP capture record by record and calls back with each packet.
class TcpPackets {
public:
    using Sink = std::function<void(const FramedPacket&)>;

    // serverPort: the SSDTP2 bridge's port (0: 10030), or GRESB's first port
    // (0: 3000; virtual link n to the bridge on first + 2n, back on first + 2n + 1).
    TcpPackets(int linkType, Framing framing, std::uint16_t serverPort = 0);
    ~TcpPackets();
    TcpPackets(const TcpPackets&) = delete;
    TcpPackets& operator=(const TcpPackets&) = delete;

    static bool readsLinkType(int linkType);

    // Directions followed at once. A direction is let go at its FIN (or either side's RST), and when
    // the table is full, those silent for kQuietNanoseconds of capture time make room.
    static constexpr std::size_t kMaxFlows = 1024;
    static constexpr std::int64_t kQuietNanoseconds = 60'000'000'000;
    static constexpr std::size_t kMaxRefusedShown = 4096;  // refused directions remembered, each reported once

    void add(const Record& record, const Sink& sink);
    void finish(const Sink& sink);

private:
    struct Direction;
    using FlowKey = std::tuple<std::array<std::uint8_t, 16>, std::uint16_t, std::array<std::uint8_t, 16>, std::uint16_t>;
    Direction* directionOf(const TcpSegment& segment, const Sink& sink);
    std::unique_ptr<Direction> classify(const TcpSegment& segment) const;
    bool makeRoom(const Sink& sink);
    void refuse(const FlowKey& key, const TcpSegment& segment, const Sink& sink);
    void feed(Direction& direction, std::span<const std::uint8_t> bytes, std::uint64_t missing, const Sink& sink);
    void release(const FlowKey& key, const Sink& sink);
    void finishDirection(Direction& direction, const Sink& sink);
    FramedPacket report(std::string problem) const;

    int linkType_;
    Framing framing_;
    std::uint16_t serverPort_;
    std::map<FlowKey, std::unique_ptr<Direction>> flows_;
    std::set<FlowKey> refused_;
    std::uint64_t frame_ = 0;
    Time time_;
    bool timeProblem_ = false;  // the record being read has a damaged time stamp
};

}  // namespace rmap::capture
