// SPDX-License-Identifier: MIT
// SpaceWire packets recorded as pcap files and read back: a writer and a
// reader through libpcap, the 4-byte pseudo-header that carries what a pcap
// record cannot (direction, end marker, link), and the pairing of RMAP
// replies with their commands.
//
// Record layout on the user link type 147 (DLT_USER0), every record:
//   byte 0  version, 1
//   byte 1  flags: bit 0 direction (0 received from the link, 1 sent by the
//           host), bits 2-1 end marker (0 EOP, 1 EEP, 2 none: still open,
//           3 reserved), bits 7-3 zero
//   byte 2  link: the SpaceWire port or link number of the capture point
//   byte 3  reserved, 0
//   then    the packet bytes as on the link, path bytes included, no marker
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "rmap_node.h"

namespace rmap::capture {

inline constexpr int kLinkTypeSpaceWire = 147;          // DLT_USER0 / LINKTYPE_USER0
inline constexpr std::uint32_t kSnapshotLength = 262144;  // the largest record libpcap and Wireshark read
inline constexpr std::uint32_t kPseudoHeaderLength = 4;
inline constexpr std::uint8_t kPseudoHeaderVersion = 1;

// The node library's vocabulary, as the pseudo-header's bits carry it.
enum class Direction : std::uint8_t { Received = RMAP_DIRECTION_RECEIVED, Sent = RMAP_DIRECTION_SENT };
enum class EndMarker : std::uint8_t { EOP = RMAP_END_EOP, EEP = RMAP_END_EEP, None = RMAP_END_NONE, Reserved = 3 };

const char* toString(Direction direction);  // "received", "sent"
const char* toString(EndMarker end);        // "EOP", "EEP", "none", "reserved"

// A moment as a pcap file keeps it: seconds since 1970 and nanoseconds.
struct Time {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;

    static Time now();
    std::int64_t totalNanoseconds() const { return seconds * 1'000'000'000 + nanoseconds; }
    friend bool operator==(const Time&, const Time&) = default;
};

// Failures to open, write or read a file, with libpcap's reason.
class CaptureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the pseudo-header says about one packet.
struct PacketInfo {
    Direction direction = Direction::Received;
    EndMarker end = EndMarker::EOP;
    std::uint8_t link = 0;
};

// The pseudo-header bytes for a packet.
std::array<std::uint8_t, kPseudoHeaderLength> pseudoHeader(const PacketInfo& info);

// Writes a pcap file of link type 147 with nanosecond time stamps through
// libpcap. Packets longer than the snapshot length are cut, and their record
// keeps the whole length, as pcap marks a truncated packet.
class Writer {
public:
    explicit Writer(const std::string& path);  // creates or truncates; throws CaptureError
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void write(const Time& time, const PacketInfo& info, std::span<const std::uint8_t> packet);
    void flush();  // for a reader that follows the file while it grows

private:
    struct Handles;
    std::unique_ptr<Handles> handles_;
    std::vector<std::uint8_t> record_;
};

// One pcap record as read: valid until the next call of Reader::next.
struct Record {
    std::uint64_t number = 0;  // 1 for the first record, as Wireshark counts frames
    Time time;
    std::uint32_t capturedLength = 0;
    std::uint32_t originalLength = 0;
    std::span<const std::uint8_t> bytes;  // capturedLength bytes
    bool fractionTooLarge = false;        // the time stamp's fraction field held a second or more
};

// "time stamp fraction ... is a second or more", for a record whose time cannot be trusted.
std::string timeStampProblem(const Record& record);

// Reads any pcap or pcapng file libpcap reads, record by record, with time
// stamps in nanoseconds. A damaged file ends the records where the damage
// starts; error() then says what libpcap found.
class Reader {
public:
    explicit Reader(const std::string& path);  // throws CaptureError
    explicit Reader(std::FILE* file);          // takes the file over; throws CaptureError
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    int linkType() const;  // DLT_* value
    std::optional<Record> next();
    const std::string& error() const { return error_; }  // empty after a clean end

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
    std::uint64_t count_ = 0;
    std::string error_;
};

// A record of link type 147 taken apart. Whatever cannot be read is listed
// in problems; a record with problems is malformed but shows what it can.
struct SpaceWireRecord {
    bool hasInfo = false;  // the pseudo-header was whole and of version 1
    PacketInfo info;
    std::uint8_t version = 0;
    std::span<const std::uint8_t> packet;  // the packet bytes captured (all of them if not truncated)
    bool truncated = false;                 // fewer bytes captured than the link carried
    std::uint32_t packetLength = 0;         // the packet's length on the link, as the record claims
    std::vector<std::string> problems;
};

SpaceWireRecord parseSpaceWireRecord(const Record& record);

}  // namespace rmap::capture
