// SPDX-License-Identifier: MIT
// The capture reader and the TCP reassembly facing arbitrary bytes. The first
// byte chooses: even, the rest is a capture file read through libpcap, each
// record taken apart as SpaceWire and fed to the TCP reader too; odd, the rest
// is a list of frames (2-byte big-endian length, then the bytes) of one link
// type (bits 4-2 of the first byte) for the TCP reader alone. Bit 1 chooses
// SSDTP2 or GRESB. Every packet delivered must lie within the bytes it came
// from and within the framing's limit; a report without a packet must say why.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "capture.hpp"
#include "harness.hpp"
#include "rmap_node.h"
#include "tcp_packets.hpp"

namespace {

namespace cap = rmap::capture;

constexpr int kLinkTypes[] = {0, 1, 12, 14, 108, 113, 228, 276};
constexpr std::size_t kMaxRecords = 4096;

std::uint64_t touch(std::span<const std::uint8_t> bytes) {
    std::uint64_t sum = 0;
    for (const std::uint8_t b : bytes) sum += b;
    return sum;
}

void check(const cap::FramedPacket& packet) {
    RMAP_FUZZ_REQUIRE(packet.bytes.size() <= RMAP_FRAMING_DEFAULT_PACKET_LIMIT);
    RMAP_FUZZ_REQUIRE(packet.hasInfo || !packet.problems.empty());
    touch(packet.bytes);
}

void readFile(const std::uint8_t* data, std::size_t size, cap::Framing framing) {
    std::vector<std::uint8_t> copy(data, data + size);
    std::FILE* file = fmemopen(copy.data(), copy.size(), "rb");
    if (file == nullptr) return;
    try {
        cap::Reader reader(file);
        cap::TcpPackets tcp(reader.linkType(), framing);
        std::size_t records = 0;
        while (const auto record = reader.next()) {
            RMAP_FUZZ_REQUIRE(record->bytes.size() == record->capturedLength);
            const cap::SpaceWireRecord parsed = cap::parseSpaceWireRecord(*record);
            RMAP_FUZZ_REQUIRE(parsed.packet.size() <= record->bytes.size());
            RMAP_FUZZ_REQUIRE(parsed.hasInfo || !parsed.problems.empty());
            touch(parsed.packet);
            tcp.add(*record, check);
            if (++records == kMaxRecords) break;
        }
        tcp.finish(check);
    } catch (const cap::CaptureError&) {
        // Not a capture file: refused, as it should be.
    }
}

void readFrames(const std::uint8_t* data, std::size_t size, int linkType, cap::Framing framing) {
    cap::TcpPackets tcp(linkType, framing);
    std::vector<std::vector<std::uint8_t>> frames;  // each its own block, so a read past one is seen
    std::size_t at = 0;
    std::uint64_t number = 0;
    while (at + 2 <= size && frames.size() < kMaxRecords) {
        const std::size_t length = std::min<std::size_t>(std::size_t{data[at]} << 8 | data[at + 1], size - at - 2);
        frames.emplace_back(data + at + 2, data + at + 2 + length);
        at += 2 + length;
        cap::Record record;
        record.number = ++number;
        record.time = {static_cast<std::int64_t>(number), 0};
        record.bytes = frames.back();
        record.capturedLength = record.originalLength = static_cast<std::uint32_t>(length);
        tcp.add(record, check);
    }
    tcp.finish(check);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t mode = data[0];
    const cap::Framing framing = (mode & 2) != 0 ? cap::Framing::Gresb : cap::Framing::Ssdtp2;
    if ((mode & 1) == 0) {
        readFile(data + 1, size - 1, framing);
    } else {
        readFrames(data + 1, size - 1, kLinkTypes[(mode >> 2) & 7], framing);
    }
    return 0;
}
