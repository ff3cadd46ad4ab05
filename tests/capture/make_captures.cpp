// SPDX-License-Identifier: MIT
// Writes the captures the capture tests read: an exchange of every packet
// kind with its troubles (corrupted packets, a reply without its command, a
// command without its reply, EEP, truncation) and records damaged in every
// way a reader must survive.
//   make_captures DIR               writes DIR/exchange.pcap, DIR/malformed.pcap, DIR/damaged.pcap
//   make_captures --wrap OUT FILE... writes OUT with each file's bytes twice: as
//                                   a packet after a pseudo-header, and as a whole record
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

}  // namespace

int main(int argc, char** argv) {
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
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_captures: %s\n", e.what());
        return 1;
    }
    return 0;
}
