// SPDX-License-Identifier: MIT
// TCP captures: frames taken apart with every length checked, streams put back
// in order within their bounds, and the framing decoded from the result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rmap_node.h"
#include "tcp_packets.hpp"

namespace {

namespace cap = rmap::capture;
using Bytes = std::vector<std::uint8_t>;

// An Ethernet, IPv4 and TCP frame from 10.0.0.1:from to 10.0.0.2:to.
Bytes portFrame(std::uint16_t from, std::uint16_t to, std::uint32_t sequence, const Bytes& payload, std::uint8_t flags) {
    // 14 bytes of Ethernet header: two MAC addresses, the same in both directions, and type 0x0800
    // for IPv4. The tests count on 14 + 20 + 20 = 54 header bytes before the payload.
    Bytes f = {2, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 1, 0x08, 0x00};
    const std::size_t total = 40 + payload.size();
    const bool toBridge = to == 10030;
    const Bytes ip = {0x45, 0, static_cast<std::uint8_t>(total >> 8), static_cast<std::uint8_t>(total), 0, 0, 0, 0, 64, 6,
                      0, 0, 10, 0, 0, static_cast<std::uint8_t>(toBridge ? 1 : 2), 10, 0, 0,
                      static_cast<std::uint8_t>(toBridge ? 2 : 1)};
    f.insert(f.end(), ip.begin(), ip.end());
    const Bytes tcp = {static_cast<std::uint8_t>(from >> 8), static_cast<std::uint8_t>(from),
                       static_cast<std::uint8_t>(to >> 8), static_cast<std::uint8_t>(to),
                       static_cast<std::uint8_t>(sequence >> 24), static_cast<std::uint8_t>(sequence >> 16),
                       static_cast<std::uint8_t>(sequence >> 8), static_cast<std::uint8_t>(sequence),
                       0, 0, 0, 0, 0x50, flags, 0xFF, 0xFF, 0, 0, 0, 0};
    f.insert(f.end(), tcp.begin(), tcp.end());
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// The same from 10.0.0.1:40000 to the bridge at 10.0.0.2:10030, or back.
Bytes frame(std::uint32_t sequence, const Bytes& payload, std::uint8_t flags = 0x18, bool toBridge = true) {
    return toBridge ? portFrame(40000, 10030, sequence, payload, flags) : portFrame(10030, 40000, sequence, payload, flags);
}

TEST(TcpFrames, EveryCutOfAFrameIsRefusedOrReadWithinItsBytes) {
    const Bytes whole = frame(7, {1, 2, 3, 4, 5});
    const auto segment = cap::parseTcpFrame(1, whole);
    ASSERT_TRUE(segment);
    EXPECT_EQ(segment->sequence, 7u);
    EXPECT_EQ(segment->destinationPort, 10030);
    EXPECT_EQ(segment->payload.size(), 5u);
    // The whole frame has 59 bytes. A cut at 54 is the first one accepted, with an empty payload;
    // a cut at 56 yields two payload bytes while payloadLength still says 5.
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        // A copy of exactly that length, so a read beyond it is a sanitizer error.
        const Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        const auto s = cap::parseTcpFrame(1, part);
        if (cut < 54) {
            EXPECT_FALSE(s);  // inside the headers
        } else {
            ASSERT_TRUE(s);
            EXPECT_EQ(s->payload.size(), cut - 54);
            EXPECT_EQ(s->payloadLength, 5u);  // what the IP header claims
        }
    }
    Bytes padded = whole;
    padded.insert(padded.end(), 6, 0);  // Ethernet padding is not payload
    EXPECT_EQ(cap::parseTcpFrame(1, padded)->payload.size(), 5u);
    Bytes fragment = whole;
    fragment[14 + 6] = 0x20;  // more fragments follow
    EXPECT_FALSE(cap::parseTcpFrame(1, fragment));
    // The first argument decides how the bytes are read: the frame accepted under 1 is refused
    // under 147.
    EXPECT_FALSE(cap::parseTcpFrame(147, whole));
}

struct Delivered {
    Bytes bytes;
    std::vector<std::uint64_t> gaps;
};

Delivered reassemble(const std::vector<std::pair<std::uint32_t, Bytes>>& segments, bool syn = true) {
    cap::TcpStream stream;
    Delivered out;
    const auto sink = [&](std::span<const std::uint8_t> bytes, std::uint64_t missing) {
        if (missing != 0) out.gaps.push_back(missing);
        out.bytes.insert(out.bytes.end(), bytes.begin(), bytes.end());
    };
    if (syn) {
        cap::TcpSegment open;
        // A SYN takes up one sequence number, so with 99 here the first data byte is expected at
        // 100, where the cases that open with a SYN begin.
        open.sequence = 99;
        open.syn = true;
        stream.add(open, sink);
    }
    // The frames are all built before the first is parsed and live until finish has returned, so
    // nothing that refers to their bytes is left dangling while segments wait.
    std::vector<Bytes> frames;
    for (const auto& [sequence, payload] : segments) frames.push_back(frame(sequence, payload));
    for (const Bytes& f : frames) stream.add(*cap::parseTcpFrame(1, f), sink);
    // Delivers what still waits behind an open gap. Without it the bytes 6 and 7 of the gap that
    // never fills would not come out.
    stream.finish(sink);
    return out;
}

TEST(TcpStream, BytesComeOutInOrderOnceAndGapsAreSkippedAndCounted) {
    // The expected values follow from the sequence numbers. {1} at 100 ends at 101, so data at 105
    // leaves 4 bytes missing. {2, 3} at 101 after {1, 2} at 100 adds only its second byte. One
    // byte at 0xFFFFFFFF is followed by sequence 0, so the wrap is no gap.
    const struct Case {
        const char* name;
        std::vector<std::pair<std::uint32_t, Bytes>> segments;
        Bytes bytes;
        std::vector<std::uint64_t> gaps;
        bool syn = true;  // else the capture joins the connection in its middle
    } cases[] = {
        {"in order", {{100, {1, 2}}, {102, {3}}}, {1, 2, 3}, {}},
        {"swapped", {{102, {3, 4}}, {100, {1, 2}}}, {1, 2, 3, 4}, {}},
        {"retransmitted and overlapping", {{100, {1, 2}}, {100, {1, 2}}, {101, {2, 3}}}, {1, 2, 3}, {}},
        {"a gap that never fills", {{100, {1}}, {105, {6, 7}}}, {1, 6, 7}, {4}},
        {"joined midway, sequence numbers wrapping", {{0xFFFFFFFF, {1}}, {0, {2}}}, {1, 2}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = reassemble(c.segments, c.syn);
        EXPECT_EQ(out.bytes, c.bytes);
        EXPECT_EQ(out.gaps, c.gaps);
    }
}

TEST(TcpStream, WaitingBytesAreBoundedWhenAGapStaysOpen) {
    std::vector<std::pair<std::uint32_t, Bytes>> segments = {{100, {0}}};
    // Segments beyond a missing byte at 101, more than may wait.
    for (std::uint32_t i = 0; i < cap::TcpStream::kMaxWaiting + 10; ++i) segments.push_back({102 + i, {1}});
    const auto out = reassemble(segments);
    // The byte at 100 plus kMaxWaiting + 10 later ones: reaching the bound loses none of them, and
    // since they are consecutive only the byte at 101 counts as missing.
    EXPECT_EQ(out.bytes.size(), cap::TcpStream::kMaxWaiting + 11);
    EXPECT_EQ(out.gaps, (std::vector<std::uint64_t>{1}));  // skipped once the bound was reached
}

TEST(TcpPackets, AStreamOutOfStepIsReportedOnceAndDecodingStopsThere) {
    // A 12-byte header ending in length 3, its three bytes, then 0x77 where the next header should
    // begin. A well-formed one-byte packet follows the 0x77, so a decoder that searched on for a
    // header would deliver the 9 and fail the test.
    const Bytes goodThenBad = {0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0xFE, 0x01, 0x4C, 0x77, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 9};
    cap::TcpPackets packets(1, cap::Framing::Ssdtp2);
    std::vector<cap::FramedPacket> seen;
    std::vector<Bytes> payloads;
    const auto sink = [&](const cap::FramedPacket& p) {
        seen.push_back(p);
        payloads.emplace_back(p.bytes.begin(), p.bytes.end());
    };
    // The second frame continues at 1 + 29 = 30 without a gap, so the single report comes from the
    // bad byte and not from missing data.
    const Bytes f1 = frame(1, goodThenBad, 0x18), f2 = frame(1 + static_cast<std::uint32_t>(goodThenBad.size()), {0x00});
    cap::Record r1, r2;
    r1.number = 1;
    r1.bytes = f1;
    r2.number = 2;
    r2.bytes = f2;
    packets.add(r1, sink);
    packets.add(r2, sink);
    packets.finish(sink);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].hasInfo);
    EXPECT_EQ(seen[0].info.direction, cap::Direction::Sent);
    EXPECT_EQ(payloads[0], (Bytes{0xFE, 0x01, 0x4C}));
    EXPECT_FALSE(seen[1].hasInfo);
    ASSERT_EQ(seen[1].problems.size(), 1u);
    EXPECT_NE(seen[1].problems[0].find("stream out of step"), std::string::npos);
}

// Feeds frames to a TcpPackets, one record each, every second of capture time by default.
struct TcpFeed {
    cap::TcpPackets packets{1, cap::Framing::Ssdtp2};
    std::vector<cap::FramedPacket> seen;
    std::uint64_t number = 0;
    // seconds is the absolute capture time, not a step from the previous record. Left at 0, no
    // time passes between records and no stream grows quiet.
    void add(const Bytes& f, std::int64_t seconds = 0) {
        cap::Record r;
        r.number = ++number;
        r.time = cap::Time{seconds, 0};
        r.bytes = f;
        packets.add(r, [this](const cap::FramedPacket& p) { seen.push_back(p); });
    }
    void finish() {
        packets.finish([this](const cap::FramedPacket& p) { seen.push_back(p); });
    }
    std::size_t reports() const {
        std::size_t n = 0;
        for (const auto& p : seen) n += p.hasInfo ? 0 : 1;
        return n;
    }
};

const Bytes kSsdtp2Packet = {0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0xFE, 0x01, 0x4C};
constexpr std::uint8_t kSyn = 0x02, kFin = 0x11, kRst = 0x04, kPush = 0x18;

TEST(TcpPackets, ClosedStreamsFreeTheirSlotAndOtherPortsTakeNone) {
    TcpFeed feed;
    // Unrelated traffic first: more streams than the table holds.
    for (std::uint16_t i = 0; i < cap::TcpPackets::kMaxFlows + 100; ++i) {
        // Neither port is 10030, and these streams are never closed, so any slot they took would
        // stay taken and connections below would be reported.
        feed.add(portFrame(static_cast<std::uint16_t>(20000 + i), 443, 1, {1, 2, 3}, kPush));
    }
    // Then more RMAP connections than the table holds, one after the other, closed by FIN or RST.
    const std::size_t connections = cap::TcpPackets::kMaxFlows + 200;
    // The SYN at 0, the data at 1 and the close at 16 all come at time 0, so a slot can only be
    // freed by the FIN or RST, not by silence.
    for (std::size_t i = 0; i < connections; ++i) {
        const auto port = static_cast<std::uint16_t>(30000 + i);
        feed.add(portFrame(port, 10030, 0, {}, kSyn));
        feed.add(portFrame(port, 10030, 1, kSsdtp2Packet, kPush));
        feed.add(portFrame(port, 10030, 1 + static_cast<std::uint32_t>(kSsdtp2Packet.size()), {}, i % 2 ? kFin : kRst));
    }
    feed.finish();
    EXPECT_EQ(feed.seen.size(), connections);
    EXPECT_EQ(feed.reports(), 0u);
}

TEST(TcpPackets, StreamsBeyondTheTableAreReportedUntilQuietOnesMakeRoom) {
    TcpFeed feed;
    for (std::uint16_t i = 0; i <= cap::TcpPackets::kMaxFlows; ++i) {
        feed.add(portFrame(static_cast<std::uint16_t>(30000 + i), 10030, 1, kSsdtp2Packet, kPush), 1);
    }
    EXPECT_EQ(feed.seen.size(), cap::TcpPackets::kMaxFlows + 1);
    ASSERT_EQ(feed.reports(), 1u);  // the one stream too many, named
    EXPECT_NE(feed.seen.back().problems.at(0).find("10.0.0.1:" + std::to_string(30000 + cap::TcpPackets::kMaxFlows)),
              std::string::npos);
    // A minute later the silent streams give way.
    feed.add(portFrame(50000, 10030, 1, kSsdtp2Packet, kPush), 1 + cap::TcpPackets::kQuietNanoseconds / 1'000'000'000);
    EXPECT_TRUE(feed.seen.back().hasInfo);
    EXPECT_EQ(feed.reports(), 1u);
}

TEST(TcpPackets, AStreamThatEndsInsideAFrameIsReported) {
    for (const bool closed : {false, true}) {
        SCOPED_TRACE(closed);
        TcpFeed feed;
        // 14 of the 15 bytes, sequence 1 to 14, so the FIN at 15 follows directly.
        feed.add(frame(1, Bytes(kSsdtp2Packet.begin(), kSsdtp2Packet.end() - 1)));
        if (closed) feed.add(frame(static_cast<std::uint32_t>(kSsdtp2Packet.size()), {}, kFin));
        feed.finish();
        // One report either way: from finish when the stream is still open, and not a second time
        // from finish when the FIN has closed it.
        ASSERT_EQ(feed.seen.size(), 1u);
        EXPECT_FALSE(feed.seen[0].hasInfo);
        EXPECT_NE(feed.seen[0].problems.at(0).find("ends inside a frame"), std::string::npos);
    }
}

}  // namespace
