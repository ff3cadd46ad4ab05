// SPDX-License-Identifier: MIT
// TCP captures: link layers, IP and TCP headers read with every length
// checked against the bytes captured; streams reassembled; framings decoded
// by the node library.
#include "tcp_packets.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "rmap_node.h"

namespace rmap::capture {
namespace {

// DLT values as libpcap reports them (a file's LINKTYPE_RAW reads as DLT_RAW).
constexpr int kDltNull = 0;
constexpr int kDltEthernet = 1;
constexpr int kDltRaw = 12;
constexpr int kDltRawOpenBsd = 14;
// Unlike DLT_NULL, the family field of this type is in network byte order, so ipOf reads it one
// way.
constexpr int kDltLoop = 108;
constexpr int kDltLinuxSll = 113;
constexpr int kDltIpv4 = 228;
constexpr int kDltIpv6 = 229;
constexpr int kDltLinuxSll2 = 276;

constexpr std::uint16_t kEtherIpv4 = 0x0800;
constexpr std::uint16_t kEtherIpv6 = 0x86DD;
constexpr std::uint16_t kEtherVlan = 0x8100;
constexpr std::uint16_t kEtherQinQ = 0x88A8;
constexpr std::uint8_t kProtocolTcp = 6;

using Bytes = std::span<const std::uint8_t>;

// The caller checks the length first: neither reader tests that its bytes lie inside the span.
std::uint16_t be16(Bytes b, std::size_t at) { return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]); }
std::uint32_t be32(Bytes b, std::size_t at) {
    // Each byte is widened before its shift: as an int, a byte of 0x80 or more shifted by 24 would
    // reach the sign bit.
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// The IP packet inside a frame and its version (4 or 6), or an empty span.
struct IpPacket {
    Bytes bytes;
    int version = 0;
};

IpPacket fromEtherType(std::uint16_t type, Bytes rest) {
    if (type == kEtherIpv4) return {rest, 4};
    if (type == kEtherIpv6) return {rest, 6};
    // Version 0 tells the callers that the frame carries no IP, as with ARP.
    return {};
}

IpPacket fromVersionNibble(Bytes rest) {
    if (rest.empty()) return {};
    const int version = rest[0] >> 4;
    return version == 4 || version == 6 ? IpPacket{rest, version} : IpPacket{};
}

// BSD address families: AF_INET is 2 everywhere, AF_INET6 differs by system.
IpPacket fromFamily(std::uint32_t family, Bytes rest) {
    if (family == 2) return {rest, 4};
    // Linux uses 10, NetBSD and OpenBSD 24, FreeBSD 28 and macOS 30; a capture may come from a
    // system other than the one reading it.
    if (family == 10 || family == 24 || family == 28 || family == 30) return {rest, 6};
    return {};
}

IpPacket ipOf(int linkType, Bytes frame) {
    switch (linkType) {
        case kDltEthernet: {
            // The two MAC addresses fill the first 12 bytes, so the EtherType is at 12.
            std::size_t at = 12;
            // A VLAN tag takes 4 bytes and moves the EtherType on: it is looked for at 12, 16 and
            // 20. That admits up to two tags; a frame with a third yields nothing.
            for (int tags = 0; tags < 3; ++tags) {
                if (frame.size() < at + 2) return {};
                const std::uint16_t type = be16(frame, at);
                if (type != kEtherVlan && type != kEtherQinQ) return fromEtherType(type, frame.subspan(at + 2));
                at += 4;
            }
            return {};
        }
        case kDltNull: {
            if (frame.size() < 4) return {};
            // In the byte order of the machine that wrote the file: try both.
            const std::uint32_t little = frame[0] | frame[1] << 8 | frame[2] << 16 | std::uint32_t{frame[3]} << 24;
            // The bytes 00 00 00 02 read as 0x02000000 in little-endian order, which is no known
            // family; the second try reads them as 2, IPv4.
            const IpPacket ip = fromFamily(little, frame.subspan(4));
            return ip.version != 0 ? ip : fromFamily(be32(frame, 0), frame.subspan(4));
        }
        case kDltLoop:
            return frame.size() < 4 ? IpPacket{} : fromFamily(be32(frame, 0), frame.subspan(4));
        case kDltLinuxSll:
            // The cooked header is 16 bytes with the protocol in its last two; the newer form
            // below has 20 bytes and the protocol first.
            return frame.size() < 16 ? IpPacket{} : fromEtherType(be16(frame, 14), frame.subspan(16));
        case kDltLinuxSll2:
            return frame.size() < 20 ? IpPacket{} : fromEtherType(be16(frame, 0), frame.subspan(20));
        case kDltRaw:
        case kDltRawOpenBsd:
        case kDltIpv4:
        case kDltIpv6:
            // These types have no link header, so the first nibble of the packet decides the
            // version, also for the types that name one.
            return fromVersionNibble(frame);
        default:
            return {};
    }
}

// The TCP part of an IP packet and the length the IP header claims for it.
struct Transport {
    Bytes bytes;
    std::uint32_t claimed = 0;
};

// Writes the addresses into segment on the way, so segment is of use to the caller just when a
// value comes back. An IPv4 address takes the first 4 of the 16 bytes; refuse() relies on the rest
// being zero to tell the versions apart.
std::optional<Transport> tcpOf(const IpPacket& ip, TcpSegment& segment) {
    const Bytes b = ip.bytes;
    if (ip.version == 4) {
        if (b.size() < 20 || (b[0] >> 4) != 4) return std::nullopt;
        // The low nibble counts 32-bit words: 5 means 20 bytes, the least a header can have.
        const std::size_t headerLength = std::size_t{b[0] & 0x0Fu} * 4;
        const std::uint32_t total = be16(b, 2);
        // The mask leaves out the don't-fragment bit: 0x4000 passes, 0x2000 (more fragments) does
        // not. Fragments are not put together here, and a later one has no TCP header at its
        // start.
        const bool fragment = (be16(b, 6) & 0x3FFF) != 0;  // more fragments, or an offset
        if (headerLength < 20 || total < headerLength || b.size() < headerLength || fragment || b[9] != kProtocolTcp) {
            return std::nullopt;
        }
        std::memcpy(segment.source.data(), &b[12], 4);
        std::memcpy(segment.destination.data(), &b[16], 4);
        // Ethernet pads short frames: the IP length, not the frame's, ends the packet.
        const std::size_t end = std::min<std::size_t>(b.size(), total);
        // claimed comes from the IP header and not from the capture, so the caller can tell how
        // much a short capture cut off.
        return Transport{b.subspan(headerLength, end - headerLength), total - static_cast<std::uint32_t>(headerLength)};
    }
    // TCP must follow the fixed header directly; a packet with extension headers in between is not
    // read.
    if (b.size() < 40 || (b[0] >> 4) != 6 || b[6] != kProtocolTcp) return std::nullopt;
    std::memcpy(segment.source.data(), &b[8], 16);
    std::memcpy(segment.destination.data(), &b[24], 16);
    // The IPv6 length leaves out the 40-byte header, while the IPv4 total above includes its
    // header.
    const std::uint32_t payload = be16(b, 4);
    const std::size_t end = std::min<std::size_t>(b.size(), 40 + std::size_t{payload});
    return Transport{b.subspan(40, end - 40), payload};
}

constexpr std::uint32_t kMaxDecodeLimit = RMAP_FRAMING_DEFAULT_PACKET_LIMIT;

// Signed distance from a to b in sequence space.
std::int32_t after(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(b - a); }

}  // namespace

// Returns nothing for a frame that is not TCP or whose headers are incomplete or contradict each
// other. The payload in the result points into frame and lives no longer than it.
std::optional<TcpSegment> parseTcpFrame(int linkType, std::span<const std::uint8_t> frame) {
    const IpPacket ip = ipOf(linkType, frame);
    if (ip.version == 0) return std::nullopt;
    TcpSegment segment;
    const auto transport = tcpOf(ip, segment);
    if (!transport || transport->bytes.size() < 20) return std::nullopt;
    const Bytes tcp = transport->bytes;
    // The high nibble counts 32-bit words: 5 is 20 bytes, 8 is 32 bytes with options.
    const std::size_t headerLength = static_cast<std::size_t>(tcp[12] >> 4) * 4;
    if (headerLength < 20 || tcp.size() < headerLength || transport->claimed < headerLength) return std::nullopt;
    segment.sourcePort = be16(tcp, 0);
    segment.destinationPort = be16(tcp, 2);
    segment.sequence = be32(tcp, 4);
    const std::uint8_t flags = tcp[13];
    segment.fin = (flags & 0x01) != 0;
    segment.syn = (flags & 0x02) != 0;
    segment.rst = (flags & 0x04) != 0;
    segment.payload = tcp.subspan(headerLength);
    // May exceed payload.size() when the capture cut the frame; TcpStream::add counts the
    // difference as lost bytes.
    segment.payloadLength = transport->claimed - static_cast<std::uint32_t>(headerLength);
    return segment;
}

// ---- Stream reassembly ------------------------------------------------------

void TcpStream::deliver(std::uint32_t sequence, std::span<const std::uint8_t> bytes, std::uint64_t missing,
                        const Sink& sink) {
    // Bytes before next_ were delivered already (a retransmission or an overlap).
    const std::int32_t old = after(sequence, next_);
    // The signed distance holds across the wrap of sequence numbers: from 0xFFFFFFF0 to a next_ of
    // 0x10 is 32, so 32 old bytes are dropped from the front.
    if (old > 0) {
        if (static_cast<std::size_t>(old) >= bytes.size()) return;
        bytes = bytes.subspan(static_cast<std::size_t>(old));
    }
    if (bytes.empty()) return;
    // Moved on before the sink runs, and modulo 2^32 like the sequence numbers themselves.
    next_ += static_cast<std::uint32_t>(bytes.size());
    sink(bytes, missing);
}

void TcpStream::drain(const Sink& sink) {
    // waiting_ is in order of arrival, not of sequence. Each delivery moves next_ and shifts the
    // indices, so the search starts over until a full pass finds nothing that fits.
    for (bool progress = true; progress;) {
        progress = false;
        for (std::size_t i = 0; i < waiting_.size(); ++i) {
            // A distance below zero is a piece that overlaps what was delivered; it is taken out
            // as well, and deliver() trims or drops it.
            if (after(next_, waiting_[i].first) <= 0) {
                // Moved out before the erase, so the bytes stay alive while the sink reads them.
                auto [sequence, bytes] = std::move(waiting_[i]);
                waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(i));
                waitingBytes_ -= bytes.size();
                deliver(sequence, bytes, 0, sink);
                progress = true;
                break;
            }
        }
    }
}

void TcpStream::skipToFirstWaiting(const Sink& sink) {
    if (waiting_.empty()) return;
    // Compared by distance from next_ and not by raw number, so a piece just past the wrap sorts
    // after one just before it.
    const auto first = std::min_element(waiting_.begin(), waiting_.end(), [this](const auto& a, const auto& b) {
        return after(next_, a.first) < after(next_, b.first);
    });
    // drain() has run after every earlier advance of next_, so what still waits lies ahead and the
    // gap is positive.
    const std::uint32_t gap = static_cast<std::uint32_t>(after(next_, first->first));
    auto [sequence, bytes] = std::move(*first);
    waiting_.erase(first);
    waitingBytes_ -= bytes.size();
    // next_ jumps over the gap first; deliver() then finds nothing old to trim and passes the gap
    // on as missing bytes.
    next_ = sequence;
    deliver(sequence, bytes, gap, sink);
    drain(sink);
}

// Puts one segment in its place: data at or before next_ is delivered at once, data ahead of it
// waits for the gap to fill. The sink gets bytes in stream order, each time with the number of
// bytes lost just before them.
void TcpStream::add(const TcpSegment& segment, const Sink& sink) {
    std::uint32_t sequence = segment.sequence;
    if (segment.syn) {
        // A new connection's first byte follows the SYN; what waited belongs to an older one.
        started_ = true;
        // The SYN takes one sequence number: with a SYN at 1000 the data starts at 1001. sequence
        // moves along below, so data carried by the SYN itself is placed correctly.
        next_ = sequence + 1;
        waiting_.clear();
        waitingBytes_ = 0;
        sequence += 1;
    } else if (!started_) {
        // An empty acknowledgement does not start a stream; the first segment with data sets
        // next_.
        if (segment.payloadLength == 0) return;
        started_ = true;  // joined in the middle: the stream starts here
        next_ = sequence;
    }
    if (segment.payloadLength == 0) return;
    const std::int32_t ahead = after(next_, sequence);
    if (ahead <= 0) {
        deliver(sequence, segment.payload, 0, sink);
        drain(sink);
    } else if (waiting_.size() < kMaxWaiting && waitingBytes_ + segment.payload.size() <= kMaxWaitingBytes) {
        // Copied, because the payload points into the record, which is gone after the next read.
        waiting_.emplace_back(sequence, std::vector<std::uint8_t>(segment.payload.begin(), segment.payload.end()));
        waitingBytes_ += segment.payload.size();
    } else {
        // Too much waits for a gap that does not fill: give the gap up.
        waiting_.emplace_back(sequence, std::vector<std::uint8_t>(segment.payload.begin(), segment.payload.end()));
        waitingBytes_ += segment.payload.size();
        // The segment was added first, so the limits may be passed by one segment until this call
        // takes at least one out.
        skipToFirstWaiting(sink);
    }
    // A frame cut short by the snapshot length lost the end of its payload.
    if (segment.payload.size() < segment.payloadLength && after(next_, sequence + segment.payloadLength) > 0 &&
        after(next_, sequence + static_cast<std::uint32_t>(segment.payload.size())) <= 0) {
        // With 1448 bytes sent and 1000 captured, 448 are lost. next_ moves past them, so the
        // following segment is not taken for one ahead of a gap, and the sink hears of the loss
        // through an empty span.
        const std::uint32_t lost = segment.payloadLength - static_cast<std::uint32_t>(segment.payload.size());
        next_ = sequence + segment.payloadLength;
        sink({}, lost);
        drain(sink);
    }
}

void TcpStream::finish(const Sink& sink) {
    while (!waiting_.empty()) skipToFirstWaiting(sink);
}

// ---- Framing ----------------------------------------------------------------

struct TcpPackets::Direction {
    TcpStream stream;
    RMAP_FramingDecoder* decoder = nullptr;
    std::int32_t framingCode = 0;
    std::int32_t side = 0;
    PacketInfo info;
    bool failed = false;
    std::int64_t lastSeen = 0;  // capture time of its last segment, in nanoseconds
    std::uint64_t missing = 0;  // bytes lost before the packet being decoded

    ~Direction() { RMAP_FramingDecoderDestroy(decoder); }
    void restart() {
        RMAP_FramingDecoderDestroy(decoder);
        // A fresh decoder forgets any half-read frame. If none can be made, failed keeps feed()
        // and finishDirection() from using the null pointer.
        decoder = RMAP_FramingDecoderCreate(framingCode, side, kMaxDecodeLimit);
        failed = decoder == nullptr;
    }
};

// A serverPort of 0 selects the default port of the framing.
TcpPackets::TcpPackets(int linkType, Framing framing, std::uint16_t serverPort)
    : linkType_(linkType),
      framing_(framing),
      serverPort_(serverPort != 0 ? serverPort : framing == Framing::Ssdtp2 ? kSsdtp2Port : kGresbFirstPort) {}

TcpPackets::~TcpPackets() = default;

bool TcpPackets::readsLinkType(int linkType) {
    // These cases mirror the ones in ipOf; a type added to one belongs in the other.
    switch (linkType) {
        case kDltNull:
        case kDltEthernet:
        case kDltRaw:
        case kDltRawOpenBsd:
        case kDltLoop:
        case kDltLinuxSll:
        case kDltIpv4:
        case kDltIpv6:
        case kDltLinuxSll2:
            return true;
        default:
            return false;
    }
}

// A direction the framing defines (to the bridge's port or from it), or null: other traffic
// takes no slot.
std::unique_ptr<TcpPackets::Direction> TcpPackets::classify(const TcpSegment& s) const {
    auto direction = std::make_unique<Direction>();
    // GRESB: from the first port, six virtual links of two ports each.
    const std::uint32_t first = serverPort_;
    const auto gresbLink = [first](std::uint16_t port) -> int {
        const std::uint32_t offset = std::uint32_t{port} - first;
        // For a port below first the subtraction wraps, which the first test rejects. With first
        // at 3000, port 3002 has offset 2 and goes to the bridge on link 1; port 3003 has offset 3
        // and comes back on the same link.
        return port >= first && offset < 2u * kGresbVirtualLinks ? static_cast<int>(offset) : -1;
    };
    if (framing_ == Framing::Ssdtp2) {
        direction->framingCode = RMAP_FRAMING_SSDTP2;
        // The destination is tested first, so a segment with the server port at both ends counts
        // as sent.
        if (s.destinationPort == serverPort_) {
            direction->side = RMAP_FRAMING_SIDE_BRIDGE;
            direction->info.direction = capture::Direction::Sent;
        } else if (s.sourcePort == serverPort_) {
            direction->side = RMAP_FRAMING_SIDE_HOST;
            direction->info.direction = capture::Direction::Received;
        } else {
            return nullptr;
        }
    } else {
        direction->framingCode = RMAP_FRAMING_GRESB;
        // Packets go to the bridge on an even port and come back on the odd one.
        if (const int to = gresbLink(s.destinationPort); to >= 0 && to % 2 == 0) {
            direction->side = RMAP_FRAMING_SIDE_BRIDGE;
            direction->info.direction = capture::Direction::Sent;
            direction->info.link = static_cast<std::uint8_t>(to / 2);
        } else if (const int from = gresbLink(s.sourcePort); from >= 0 && from % 2 == 1) {
            direction->side = RMAP_FRAMING_SIDE_HOST;
            direction->info.direction = capture::Direction::Received;
            direction->info.link = static_cast<std::uint8_t>(from / 2);
        } else {
            return nullptr;
        }
    }
    // The decoder is made last, so traffic that belongs to no direction never costs one.
    direction->restart();
    return direction;
}

// Lets go of the directions that have been silent longest; false if none has been quiet enough.
bool TcpPackets::makeRoom(const Sink& sink) {
    // Keys are collected first, because release() erases from flows_ and would invalidate the
    // loop's iterator.
    std::vector<FlowKey> quiet;
    for (const auto& [key, direction] : flows_) {
        // Silence is measured in capture time, against the record being added and not the clock.
        if (time_.totalNanoseconds() - direction->lastSeen >= kQuietNanoseconds) quiet.push_back(key);
    }
    for (const FlowKey& key : quiet) release(key, sink);
    return !quiet.empty();
}

namespace {

// 192.0.2.1:10030 or [2001:db8:0:0:0:0:0:1]:10030
std::string endpointText(const std::array<std::uint8_t, 16>& address, std::uint16_t port, bool v4) {
    std::string text;
    if (v4) {
        for (std::size_t i = 0; i < 4; ++i) {
            if (i != 0) text += '.';
            text.append(std::to_string(address[i]));
        }
        text += ':';
        text.append(std::to_string(port));
        return text;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < 16; i += 2) {
        if (i != 0) text += ':';
        const unsigned group = unsigned{address[i]} << 8 | address[i + 1];
        bool leading = true;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (group >> shift) & 0xF;
            // Leading zeros are left out, but the last digit stays: 0x0db8 gives "db8" and 0 gives
            // "0".
            if (leading && digit == 0 && shift != 0) continue;
            leading = false;
            text += kDigits[digit];
        }
    }
    // The brackets set the port's colon apart from those of the address.
    text.insert(0, 1, '[');
    text.append("]:");
    text.append(std::to_string(port));
    return text;
}

}  // namespace

void TcpPackets::refuse(const FlowKey& key, const TcpSegment& s, const Sink& sink) {
    if (refused_.contains(key)) return;
    // The bound keeps a capture with very many streams from growing this set without end.
    if (refused_.size() < kMaxRefusedShown) refused_.insert(key);
    const bool v4 = std::all_of(s.source.begin() + 4, s.source.end(), [](std::uint8_t b) { return b == 0; }) &&
                    std::all_of(s.destination.begin() + 4, s.destination.end(), [](std::uint8_t b) { return b == 0; });
    std::string problem = "stream ";
    problem.append(endpointText(s.source, s.sourcePort, v4));
    problem.append(" to ");
    problem.append(endpointText(s.destination, s.destinationPort, v4));
    problem.append(" not followed: ");
    problem.append(std::to_string(kMaxFlows));
    problem.append(" streams open at once");
    sink(report(std::move(problem)));
}

TcpPackets::Direction* TcpPackets::directionOf(const TcpSegment& s, const Sink& sink) {
    // The key has a direction: the two ways of one connection are separate flows with separate
    // decoders.
    const FlowKey key{s.source, s.sourcePort, s.destination, s.destinationPort};
    if (const auto found = flows_.find(key); found != flows_.end()) return found->second.get();
    // Classified before room is made, so unrelated traffic cannot push out a quiet stream.
    auto direction = classify(s);
    if (!direction) return nullptr;
    // makeRoom() runs just when the table is full, and may itself send packets and problems to the
    // sink.
    if (flows_.size() >= kMaxFlows && !makeRoom(sink)) {
        refuse(key, s, sink);
        return nullptr;
    }
    // Once followed, the stream may be reported again if it is refused later.
    refused_.erase(key);
    // The Direction is on the heap, so the returned pointer stays good while other flows are added
    // or released.
    return flows_.emplace(key, std::move(direction)).first->second.get();
}

// A problem travels to the sink as a packet without bytes, marked with the record being added.
FramedPacket TcpPackets::report(std::string problem) const {
    FramedPacket report;
    report.frame = frame_;
    report.time = time_;
    report.hasInfo = false;
    report.problems.push_back(std::move(problem));
    return report;
}

// Each decoder call takes some bytes and fills at most one event, so a segment holding three
// frames goes around the loop at least three times, and a frame spread over segments is finished
// by a later call.
void TcpPackets::feed(Direction& d, std::span<const std::uint8_t> bytes, std::uint64_t missing, const Sink& sink) {
    if (missing != 0) {
        // The stream lost bytes: whatever was being decoded is gone, and the
        // next frame header can only be found where the lost bytes end.
        d.restart();
        // Added up, as several gaps may pass before the next whole packet reports them.
        d.missing += missing;
    }
    while (!bytes.empty() && !d.failed) {
        RMAP_FramingEvent event{};
        const std::size_t taken = RMAP_FramingDecode(d.decoder, bytes.data(), bytes.size(), &event);
        bytes = bytes.subspan(std::min(taken, bytes.size()));
        if (event.kind == RMAP_FRAMING_EVENT_PACKET) {
            FramedPacket packet;
            // The record that completed the packet, not the one in which it began.
            packet.frame = frame_;
            packet.time = time_;
            packet.info = d.info;
            packet.info.end = event.endMarker == RMAP_END_EEP ? EndMarker::EEP : EndMarker::EOP;
            packet.bytes = std::span<const std::uint8_t>(event.data, event.data == nullptr ? 0 : event.length);
            if (event.truncated != 0) packet.problems.emplace_back("truncated by the bridge");
            if (d.missing != 0) {
                packet.problems.push_back(std::to_string(d.missing) + " stream bytes lost before this packet");
                d.missing = 0;
            }
            if (timeProblem_) packet.problems.push_back("time stamp fraction is a second or more: the time shown is the whole second");
            sink(packet);
        } else if (event.kind == RMAP_FRAMING_EVENT_ERROR) {
            // With the framing lost, the rest of the bytes cannot be divided into frames. They are
            // dropped, as are later ones, until restart() clears this on a gap or a new SYN.
            d.failed = true;
            sink(report(std::string("stream out of step: ") + RMAP_FramingErrorText(event.error)));
        } else if (taken == 0) {
            break;  // nothing taken and nothing to say: never spin
        }
    }
}

void TcpPackets::add(const Record& record, const Sink& sink) {
    // Set before anything else, because feed(), report() and makeRoom() read these members for
    // whatever this record sets off.
    frame_ = record.number;
    time_ = record.time;
    timeProblem_ = record.fractionTooLarge;
    const auto segment = parseTcpFrame(linkType_, record.bytes);
    if (!segment) return;
    const FlowKey key{segment->source, segment->sourcePort, segment->destination, segment->destinationPort};
    Direction* d = directionOf(*segment, sink);
    if (d != nullptr) {
        d->lastSeen = time_.totalNanoseconds();
        // Done before the segment is added, since a SYN may carry data; it also revives a
        // direction that had failed.
        if (segment->syn) d->restart();  // a new connection on the same ports
        d->stream.add(*segment, [&](std::span<const std::uint8_t> bytes, std::uint64_t missing) {
            feed(*d, bytes, missing, sink);
        });
        // Released after the segment's own data was fed, so a packet that ends in it still comes
        // out. A FIN closes this direction alone, and d is not used after this.
        if (segment->fin || segment->rst) release(key, sink);
    }
    // A reset ends both directions of the connection.
    if (segment->rst) release({segment->destination, segment->destinationPort, segment->source, segment->sourcePort}, sink);
}

void TcpPackets::finishDirection(Direction& d, const Sink& sink) {
    // Waiting segments go first, with their gaps given up: they may complete further packets and
    // change what is pending.
    d.stream.finish([&](std::span<const std::uint8_t> bytes, std::uint64_t missing) { feed(d, bytes, missing, sink); });
    // The failure was handled when it arose, so the unfinished frame is not reported as well.
    if (d.failed) return;
    // Read before the decoder is finished, for the message below.
    const std::size_t pending = RMAP_FramingDecoderPending(d.decoder);
    RMAP_FramingEvent event{};
    RMAP_FramingDecoderFinish(d.decoder, &event);
    if (event.kind == RMAP_FRAMING_EVENT_ERROR) {
        d.failed = true;
        sink(report("the stream ends inside a frame: " + std::to_string(pending) + " bytes of it are lost"));
    }
}

void TcpPackets::release(const FlowKey& key, const Sink& sink) {
    const auto found = flows_.find(key);
    // An unknown key is no error: after a reset the opposite direction may be released already or
    // never have been followed.
    if (found == flows_.end()) return;
    // Finished before the erase, since finishing still uses the stream and decoder that the erase
    // destroys.
    finishDirection(*found->second, sink);
    flows_.erase(found);
}

void TcpPackets::finish(const Sink& sink) {
    // finishDirection() leaves flows_ unchanged, so the loop is sound and the map is cleared
    // afterwards in one go. What comes out here bears the frame and time of the last record added.
    for (auto& flow : flows_) finishDirection(*flow.second, sink);
    flows_.clear();
}

}  // namespace rmap::capture
