// SPDX-License-Identifier: MIT
// Writes the captures the capture tests read: an exchange of every packet
// kind with its troubles (corrupted packets, a reply without its command, a
// command without its reply, EEP, truncation) and records damaged in every
// way a reader must survive.
//   make_captures DIR               writes DIR/exchange.pcap, DIR/malformed.pcap, DIR/damaged.pcap,
//                                   and the TCP captures DIR/ssdtp2.pcap (Ethernet), DIR/gresb.pcap (Linux
//                                   cooked) and DIR/ssdtp2_loopback.pcap (BSD loopback)
//   make_captures --wrap OUT FILE... writes OUT with each file's bytes twice: as
//                                   a packet after a pseudo-header, and as a whole record
//   make_captures --wrap-tcp OUT FILE... writes OUT (Ethernet) with each file's bytes as the
//                                   stream of a TCP connection to SSDTP2's and GRESB's ports
#include <pcap/pcap.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "capture.hpp"
#include "rmap_node.h"
#include "rmap/rmap.hpp"

namespace {

namespace cap = rmap::capture;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kTargetPath[] = {0x03, 0xFE};  // path byte, then the target's logical address
constexpr std::uint8_t kReplyPath[] = {0x05, 0x07, 0x80};
constexpr std::uint8_t kInitiator[] = {0x80};
constexpr std::uint8_t kTarget = 0xFE;

template <typename Built>
Bytes bytesOf(const Built& built) {
    if (!built) throw std::runtime_error("a packet failed to build");
    const auto all = built->bytes();
    return Bytes(all.begin(), all.end());
}

// Packets as the target sees them: the router spent the target path byte.
Bytes received(Bytes bytes) { return Bytes(bytes.begin() + 1, bytes.end()); }

// A clock that moves by the given steps, so response times are exact.
class Clock {
public:
    cap::Time after(std::uint32_t microseconds) {
        nanoseconds_ += std::int64_t{microseconds} * 1000;
        return cap::Time{1'700'000'000 + nanoseconds_ / 1'000'000'000,
                         static_cast<std::uint32_t>(nanoseconds_ % 1'000'000'000)};
    }

private:
    std::int64_t nanoseconds_ = 0;
};

void writeExchange(const std::string& path) {
    cap::Writer out(path);
    Clock clock;
    const cap::PacketInfo sent{cap::Direction::Sent, cap::EndMarker::EOP, 1};
    const cap::PacketInfo got{cap::Direction::Received, cap::EndMarker::EOP, 1};
    const std::uint8_t data[] = {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03, 0x04};
    const std::uint8_t mask[] = {0x0F, 0xF0};

    // A write, a read and a read-modify-write, each answered; the commands as
    // the initiator sent them (path byte first), the replies as they arrived.
    out.write(clock.after(0), sent,
              bytesOf(rmap::WriteCommand{.targetAddress = kTargetPath, .replyAddress = kReplyPath, .key = 0x20,
                                         .transactionID = 1, .address = 0x1000, .data = data}
                          .build()));
    out.write(clock.after(250), got,
              received(bytesOf(rmap::WriteReply{.replyAddress = kReplyPath, .targetLogicalAddress = kTarget,
                                                .transactionID = 1}
                                   .build())));
    out.write(clock.after(100), sent,
              bytesOf(rmap::ReadCommand{.targetAddress = kTargetPath, .replyAddress = kInitiator, .key = 0x20,
                                        .transactionID = 2, .extendedAddress = 0x01, .address = 0xA0000000,
                                        .dataLength = 8}
                          .build()));
    out.write(clock.after(400), got,
              bytesOf(rmap::ReadReply{.replyAddress = kInitiator, .targetLogicalAddress = kTarget, .transactionID = 2,
                                      .data = data}
                          .build()));
    out.write(clock.after(100), sent,
              bytesOf(rmap::ReadModifyWriteCommand{.targetAddress = kTargetPath, .replyAddress = kInitiator,
                                                   .key = 0x20, .transactionID = 3, .address = 0x2000,
                                                   .data = std::span(data, 2), .mask = mask}
                          .build()));
    out.write(clock.after(125), got,
              bytesOf(rmap::ReadModifyWriteReply{.replyAddress = kInitiator, .targetLogicalAddress = kTarget,
                                                 .transactionID = 3, .data = std::span(data, 2)}
                          .build()));
    // A write answered with an error status (invalid key).
    out.write(clock.after(100), sent,
              bytesOf(rmap::WriteCommand{.targetAddress = kTargetPath, .replyAddress = kInitiator, .key = 0x99,
                                         .transactionID = 4, .address = 0x1000, .data = std::span(data, 4)}
                          .build()));
    out.write(clock.after(80), got,
              bytesOf(rmap::WriteReply{.replyAddress = kInitiator, .targetLogicalAddress = kTarget, .status = 3,
                                       .transactionID = 4}
                          .build()));
    // A write without acknowledge: no reply expected, none flagged.
    out.write(clock.after(100), sent,
              bytesOf(rmap::WriteCommand{.targetAddress = kTargetPath, .replyAddress = kInitiator,
                                         .performAcknowledgement = false, .transactionID = 5, .address = 0x1000,
                                         .data = std::span(data, 4)}
                          .build()));
    // A read that gets no reply, and a reply that answers no command.
    out.write(clock.after(100), sent,
              bytesOf(rmap::ReadCommand{.targetAddress = kTargetPath, .replyAddress = kInitiator, .transactionID = 6,
                                        .address = 0x3000, .dataLength = 4}
                          .build()));
    out.write(clock.after(100), got,
              bytesOf(rmap::ReadReply{.replyAddress = kInitiator, .targetLogicalAddress = kTarget,
                                      .transactionID = 0x1234, .data = std::span(data, 4)}
                          .build()));
    // Corrupted: a wrong header CRC, a wrong data CRC (answered, with status 4).
    Bytes badHeader = bytesOf(rmap::ReadCommand{.targetAddress = kTargetPath, .replyAddress = kInitiator,
                                                .transactionID = 7, .address = 0x10, .dataLength = 4}
                                  .build());
    badHeader.back() ^= 0xFF;
    out.write(clock.after(100), sent, badHeader);
    Bytes badData = bytesOf(rmap::WriteCommand{.targetAddress = kTargetPath, .replyAddress = kInitiator,
                                               .transactionID = 8, .address = 0x10, .data = std::span(data, 4)}
                                .build());
    badData.back() ^= 0x01;
    out.write(clock.after(100), sent, badData);
    out.write(clock.after(90), got,
              bytesOf(rmap::WriteReply{.replyAddress = kInitiator, .targetLogicalAddress = kTarget, .status = 4,
                                       .transactionID = 8}
                          .build()));
    // A packet cut by EEP, and one still open when it was recorded.
    const Bytes cut = received(bytesOf(rmap::WriteCommand{.targetAddress = kTargetPath, .replyAddress = kInitiator,
                                                          .transactionID = 9, .address = 0x10, .data = data}
                                           .build()));
    out.write(clock.after(100), {cap::Direction::Received, cap::EndMarker::EEP, 2}, std::span(cut).first(10));
    out.write(clock.after(100), {cap::Direction::Received, cap::EndMarker::None, 2}, std::span(cut).first(20));
    // Invalid command code 0b0110 (read-modify-write without increment), built by hand.
    Bytes invalidCode = received(bytesOf(rmap::ReadModifyWriteCommand{
        .targetAddress = kTargetPath, .replyAddress = kInitiator, .transactionID = 10, .address = 0x10}
                                             .build()));
    invalidCode[2] &= static_cast<std::uint8_t>(~0x04);
    invalidCode[15] = rmap::crc8(std::span(invalidCode).first(15));
    out.write(clock.after(100), got, invalidCode);
    // Not RMAP: another protocol identifier; too short to be a packet; path bytes only.
    out.write(clock.after(100), got, Bytes{0xFE, 0x02, 0x00, 0x11, 0x22});
    out.write(clock.after(100), got, Bytes{0xFE, 0x01, 0x4C});
    out.write(clock.after(100), got, Bytes{0x01, 0x02});
    // Longer than a record holds: cut by the snapshot length, whole length kept.
    const Bytes big(300000, 0x5A);
    out.write(clock.after(100), sent,
              bytesOf(rmap::WriteCommand{.targetAddress = kTargetPath, .replyAddress = kInitiator,
                                         .transactionID = 11, .address = 0x0, .data = big}
                          .build()));
}

// Records written as libpcap is told, whatever they claim.
void writeMalformed(const std::string& path) {
    pcap_t* dead = pcap_open_dead_with_tstamp_precision(cap::kLinkTypeSpaceWire, cap::kSnapshotLength,
                                                        PCAP_TSTAMP_PRECISION_NANO);
    pcap_dumper_t* dumper = pcap_dump_open(dead, path.c_str());
    if (dumper == nullptr) throw std::runtime_error(pcap_geterr(dead));
    std::uint32_t second = 0;
    const auto record = [&](const Bytes& bytes, std::uint32_t originalLength) {
        pcap_pkthdr header{};
        header.ts.tv_sec = 1'700'000'000 + ++second;
        header.caplen = static_cast<bpf_u_int32>(bytes.size());
        header.len = originalLength;
        pcap_dump(reinterpret_cast<u_char*>(dumper), &header, bytes.data());
    };
    const auto whole = [&](const Bytes& bytes) { record(bytes, static_cast<std::uint32_t>(bytes.size())); };
    const Bytes writeReply = bytesOf(rmap::WriteReply{.replyAddress = kInitiator, .targetLogicalAddress = kTarget,
                                                      .transactionID = 1}
                                         .build());
    const auto withHeader = [&](Bytes header) {
        header.insert(header.end(), writeReply.begin(), writeReply.end());
        return header;
    };
    whole({});                                      // no bytes at all
    whole({0x01, 0x00});                            // cut inside the pseudo-header
    whole(withHeader({0x02, 0x00, 0x00, 0x00}));    // unknown version
    whole(withHeader({0x01, 0x80, 0x00, 0x00}));    // reserved flag bits
    whole(withHeader({0x01, 0x06, 0x00, 0x00}));    // reserved end marker code
    whole(withHeader({0x01, 0x00, 0x00, 0x07}));    // reserved byte
    whole({0x01, 0x00, 0x00, 0x00});                // pseudo-header and no packet
    const Bytes full = withHeader({0x01, 0x01, 0x03, 0x00});
    record(Bytes(full.begin(), full.begin() + 9), static_cast<std::uint32_t>(full.size()));  // truncated
    record(full, 5);                                // captured more than the original length
    whole(full);                                    // a good one last, to show the reader went on
    pcap_dump_close(dumper);
    pcap_close(dead);
}

// A capture whose last record is cut off in the middle: the file ends early.
void writeDamaged(const std::string& exchange, const std::string& path) {
    std::ifstream in(exchange, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    constexpr std::size_t kFileHeader = 24, kRecordHeader = 16;
    std::size_t offset = kFileHeader;
    for (int i = 0; i < 3; ++i) {  // two whole records, then half of the third
        const std::uint32_t caplen = bytes[offset + 8] | bytes[offset + 9] << 8 | bytes[offset + 10] << 16 |
                                     static_cast<std::uint32_t>(bytes[offset + 11]) << 24;
        offset += kRecordHeader + (i < 2 ? caplen : caplen / 2);
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(offset));
}


// ---- TCP captures, built by hand: link, IPv4 and TCP headers ---------------

// One direction of a TCP connection between 10.0.0.1 (the host) and 10.0.0.2.
struct Endpoint {
    std::uint8_t address[4];
    std::uint16_t port;
    std::uint32_t sequence;
};

class TcpCapture {
public:
    TcpCapture(const std::string& path, int linkType) : linkType_(linkType) {
        dead_ = pcap_open_dead_with_tstamp_precision(linkType, cap::kSnapshotLength, PCAP_TSTAMP_PRECISION_NANO);
        dumper_ = pcap_dump_open(dead_, path.c_str());
        if (dumper_ == nullptr) throw std::runtime_error(pcap_geterr(dead_));
    }
    ~TcpCapture() {
        pcap_dump_close(dumper_);
        pcap_close(dead_);
    }

    // A segment from one end to the other with these payload bytes.
    void segment(Endpoint& from, const Endpoint& to, std::span<const std::uint8_t> payload, std::uint8_t flags = 0x18) {
        Bytes tcp(20, 0);
        put16(tcp, 0, from.port);
        put16(tcp, 2, to.port);
        put32(tcp, 4, from.sequence);
        put32(tcp, 8, to.sequence);
        tcp[12] = 5 << 4;
        tcp[13] = flags;
        put16(tcp, 14, 65535);
        tcp.insert(tcp.end(), payload.begin(), payload.end());
        from.sequence += static_cast<std::uint32_t>(payload.size()) + ((flags & 0x03) != 0 ? 1 : 0);
        Bytes ip(20, 0);
        ip[0] = 0x45;
        put16(ip, 2, static_cast<std::uint16_t>(20 + tcp.size()));
        ip[8] = 64;
        ip[9] = 6;
        std::copy(from.address, from.address + 4, ip.begin() + 12);
        std::copy(to.address, to.address + 4, ip.begin() + 16);
        put16(ip, 10, checksum(ip));
        ip.insert(ip.end(), tcp.begin(), tcp.end());
        record(link(ip));
    }

    // Connection set-up: SYN, SYN-ACK, ACK.
    void open(Endpoint& host, Endpoint& bridge) {
        segment(host, bridge, {}, 0x02);
        segment(bridge, host, {}, 0x12);
        segment(host, bridge, {}, 0x10);
    }

private:
    static void put16(Bytes& b, std::size_t at, std::uint16_t v) {
        b[at] = static_cast<std::uint8_t>(v >> 8);
        b[at + 1] = static_cast<std::uint8_t>(v);
    }
    static void put32(Bytes& b, std::size_t at, std::uint32_t v) {
        put16(b, at, static_cast<std::uint16_t>(v >> 16));
        put16(b, at + 2, static_cast<std::uint16_t>(v));
    }
    static std::uint16_t checksum(const Bytes& header) {
        std::uint32_t sum = 0;
        for (std::size_t i = 0; i + 1 < header.size(); i += 2) sum += static_cast<std::uint32_t>(header[i] << 8 | header[i + 1]);
        while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
        return static_cast<std::uint16_t>(~sum);
    }
    Bytes link(const Bytes& ip) const {
        Bytes frame;
        if (linkType_ == DLT_EN10MB) {
            frame = {0x02, 0, 0, 0, 0, 0x02, 0x02, 0, 0, 0, 0, 0x01, 0x08, 0x00};
        } else if (linkType_ == DLT_LINUX_SLL) {
            frame = {0x00, 0x00, 0x03, 0x04, 0x00, 0x06, 0x02, 0, 0, 0, 0, 0x01, 0x00, 0x00, 0x08, 0x00};
        } else {
            frame = {0x02, 0x00, 0x00, 0x00};  // DLT_NULL, AF_INET, written little-endian
        }
        frame.insert(frame.end(), ip.begin(), ip.end());
        return frame;
    }
    void record(const Bytes& frame) {
        pcap_pkthdr header{};
        nanoseconds_ += 100'000;
        header.ts.tv_sec = 1'700'000'000 + nanoseconds_ / 1'000'000'000;
        header.ts.tv_usec = static_cast<decltype(header.ts.tv_usec)>(nanoseconds_ % 1'000'000'000);
        header.caplen = header.len = static_cast<bpf_u_int32>(frame.size());
        pcap_dump(reinterpret_cast<u_char*>(dumper_), &header, frame.data());
    }

    int linkType_;
    pcap_t* dead_ = nullptr;
    pcap_dumper_t* dumper_ = nullptr;
    std::int64_t nanoseconds_ = 0;
};

// A packet in one framing's frames, from this side, pieces of at most maxPiece bytes (0: one frame).
Bytes framed(std::int32_t framing, std::int32_t side, const Bytes& packet, std::int32_t end, std::uint32_t maxPiece = 0) {
    const auto length = static_cast<std::uint32_t>(packet.size());
    Bytes out(RMAP_FramingEncodedLength(framing, side, length, maxPiece));
    if (out.empty() ||
        RMAP_FramingEncodePacket(framing, side, packet.data(), length, end, maxPiece, out.data(), out.size()) == 0) {
        throw std::runtime_error("a packet failed to frame");
    }
    return out;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes writeCommand(std::uint16_t tid) {
    const std::uint8_t data[] = {0xDE, 0xAD, 0xBE, 0xEF};
    return received(bytesOf(rmap::WriteCommand{.targetAddress = kTargetPath, .replyAddress = kInitiator, .key = 0x20,
                                               .transactionID = tid, .address = 0x1000, .data = data}
                                .build()));
}
Bytes writeReply(std::uint16_t tid) {
    return bytesOf(rmap::WriteReply{.replyAddress = kInitiator, .targetLogicalAddress = kTarget, .transactionID = tid}.build());
}
Bytes readCommand(std::uint16_t tid, std::uint32_t length) {
    return received(bytesOf(rmap::ReadCommand{.targetAddress = kTargetPath, .replyAddress = kInitiator,
                                              .transactionID = tid, .address = 0x2000, .dataLength = length}
                                .build()));
}
Bytes readReply(std::uint16_t tid, std::uint32_t length) {
    const Bytes data(length, 0x42);
    return bytesOf(rmap::ReadReply{.replyAddress = kInitiator, .targetLogicalAddress = kTarget, .transactionID = tid,
                                   .data = data}
                       .build());
}

// SSDTP2: frames split across segments anywhere, several frames in one
// segment, a packet in fragments, a time-code between packets, an EEP.
constexpr std::uint16_t kSsdtp2Port = 10030;

void writeSsdtp2(const std::string& path, int linkType, std::uint16_t port = kSsdtp2Port) {
    TcpCapture out(path, linkType);
    Endpoint host{{10, 0, 0, 1}, 40000, 1000}, bridge{{10, 0, 0, 2}, port, 5000};
    out.open(host, bridge);
    constexpr std::int32_t S = RMAP_FRAMING_SSDTP2, H = RMAP_FRAMING_SIDE_HOST, B = RMAP_FRAMING_SIDE_BRIDGE;
    const Bytes first = framed(S, H, writeCommand(1), RMAP_END_EOP);
    // Cut inside the header, then inside the packet.
    out.segment(host, bridge, std::span(first).first(5));
    out.segment(host, bridge, std::span(first).subspan(5, 10));
    out.segment(host, bridge, std::span(first).subspan(15));
    out.segment(bridge, host, framed(S, B, writeReply(1), RMAP_END_EOP));
    // Two commands in one segment, the second's reply first (a reply needs no order).
    out.segment(host, bridge, framed(S, H, readCommand(2, 40), RMAP_END_EOP) + framed(S, H, readCommand(3, 4), RMAP_END_EOP));
    Bytes timeCode(RMAP_FRAMING_MAX_HEADER_LENGTH + 2);
    timeCode.resize(RMAP_FramingEncodeTimeCode(S, B, 5, timeCode.data()));
    out.segment(bridge, host, framed(S, B, readReply(3, 4), RMAP_END_EOP) + timeCode);
    // A reply in fragments of 16 bytes, split over two segments mid-fragment.
    const Bytes pieces = framed(S, B, readReply(2, 40), RMAP_END_EOP, 16);
    out.segment(bridge, host, std::span(pieces).first(30));
    out.segment(bridge, host, std::span(pieces).subspan(30));
    // A command cut by EEP, and a command nobody answers.
    const Bytes cut = writeCommand(4);
    out.segment(host, bridge, framed(S, H, Bytes(cut.begin(), cut.begin() + 10), RMAP_END_EEP));
    out.segment(host, bridge, framed(S, H, readCommand(5, 4), RMAP_END_EOP));
}

// GRESB virtual link 1: commands to the first port + 2, replies from the first port + 3.
void writeGresb(const std::string& path, std::uint16_t firstPort = 3000) {
    TcpCapture out(path, DLT_LINUX_SLL);
    Endpoint host{{10, 0, 0, 1}, 40001, 100}, tx{{10, 0, 0, 2}, static_cast<std::uint16_t>(firstPort + 2), 900};
    Endpoint host2{{10, 0, 0, 1}, 40002, 200}, rx{{10, 0, 0, 2}, static_cast<std::uint16_t>(firstPort + 3), 700};
    out.open(host, tx);
    out.open(host2, rx);
    constexpr std::int32_t G = RMAP_FRAMING_GRESB, H = RMAP_FRAMING_SIDE_HOST, B = RMAP_FRAMING_SIDE_BRIDGE;
    const Bytes command = framed(G, H, writeCommand(7), RMAP_END_EOP);
    out.segment(host, tx, std::span(command).first(2));
    out.segment(host, tx, std::span(command).subspan(2));
    out.segment(rx, host2, framed(G, B, writeReply(7), RMAP_END_EOP) + framed(G, B, Bytes{0xFE, 0x01, 0x4C}, RMAP_END_EEP));
    out.segment(host, tx, framed(G, H, readCommand(8, 8), RMAP_END_EOP));
    out.segment(rx, host2, framed(G, B, readReply(8, 8), RMAP_END_EOP));
}

// Arbitrary bytes (a fuzzer's corpus) as packets and as whole records.
void writeWrapped(const std::string& path, const std::vector<std::string>& inputs) {
    pcap_t* dead = pcap_open_dead_with_tstamp_precision(cap::kLinkTypeSpaceWire, cap::kSnapshotLength,
                                                        PCAP_TSTAMP_PRECISION_NANO);
    pcap_dumper_t* dumper = pcap_dump_open(dead, path.c_str());
    if (dumper == nullptr) throw std::runtime_error(pcap_geterr(dead));
    std::uint32_t second = 0;
    const auto record = [&](const Bytes& bytes) {
        pcap_pkthdr header{};
        header.ts.tv_sec = 1'700'000'000 + ++second;
        header.caplen = header.len = static_cast<bpf_u_int32>(std::min<std::size_t>(bytes.size(), cap::kSnapshotLength));
        pcap_dump(reinterpret_cast<u_char*>(dumper), &header, bytes.data());
    };
    std::uint8_t flags = 0;
    for (const std::string& input : inputs) {
        std::ifstream in(input, std::ios::binary);
        const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Bytes packet = {cap::kPseudoHeaderVersion, static_cast<std::uint8_t>(flags++ % 6), 0, 0};
        packet.insert(packet.end(), bytes.begin(), bytes.end());
        record(packet);
        record(bytes);
    }
    pcap_dump_close(dumper);
    pcap_close(dead);
}

// Arbitrary bytes as TCP streams, cut into segments of 100 bytes, in both
// directions of SSDTP2 and of a GRESB virtual link.
void writeWrappedTcp(const std::string& path, const std::vector<std::string>& inputs) {
    TcpCapture out(path, DLT_EN10MB);
    std::uint16_t clientPort = 20000;
    for (const std::string& input : inputs) {
        std::ifstream in(input, std::ios::binary);
        const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (const std::uint16_t serverPort : {kSsdtp2Port, std::uint16_t{3000}, std::uint16_t{3001}}) {
            Endpoint host{{10, 0, 0, 1}, clientPort++, 1}, bridge{{10, 0, 0, 2}, serverPort, 1};
            out.open(host, bridge);
            for (std::size_t at = 0; at < bytes.size(); at += 100) {
                const auto piece = std::span(bytes).subspan(at, std::min<std::size_t>(100, bytes.size() - at));
                out.segment(host, bridge, piece);
                out.segment(bridge, host, piece);
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "--wrap-tcp") {
        try {
            writeWrappedTcp(argv[2], std::vector<std::string>(argv + 3, argv + argc));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "make_captures: %s\n", e.what());
            return 1;
        }
        return 0;
    }
    if (argc >= 3 && std::string(argv[1]) == "--wrap") {
        try {
            writeWrapped(argv[2], std::vector<std::string>(argv + 3, argv + argc));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "make_captures: %s\n", e.what());
            return 1;
        }
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_captures DIR | make_captures --wrap OUT FILE...\n");
        return 2;
    }
    try {
        const std::filesystem::path dir = argv[1];
        std::filesystem::create_directories(dir);
        writeExchange((dir / "exchange.pcap").string());
        writeMalformed((dir / "malformed.pcap").string());
        writeDamaged((dir / "exchange.pcap").string(), (dir / "damaged.pcap").string());
        writeSsdtp2((dir / "ssdtp2.pcap").string(), DLT_EN10MB);
        writeSsdtp2((dir / "ssdtp2_loopback.pcap").string(), DLT_NULL);
        writeSsdtp2((dir / "ssdtp2_port.pcap").string(), DLT_EN10MB, 10031);
        writeGresb((dir / "gresb.pcap").string());
        writeGresb((dir / "gresb_port.pcap").string(), 10030);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_captures: %s\n", e.what());
        return 1;
    }
    return 0;
}
