// SPDX-License-Identifier: MIT
// The pseudo-header that heads every record of link type 147: written and read here only.
#include <algorithm>
#include <string>

#include "capture.hpp"

namespace rmap::capture {
namespace {

constexpr std::uint8_t kDirectionBit = 0x01;
constexpr std::uint8_t kEndMarkerShift = 1;
// Bits 2-1, so the mask applies before the shift down when reading and after the shift up when
// writing.
constexpr std::uint8_t kEndMarkerBits = 0x06;
constexpr std::uint8_t kReservedFlagBits = 0xF8;

std::string number(std::uint64_t value) { return std::to_string(value); }

// The lengths a record claims, before anything in it is read.
void checkLengths(const Record& record, SpaceWireRecord& out) {
    // 60 bytes captured of 100 is a truncated record; 100 captured of 60 is a contradiction,
    // reported without setting truncated. Equal lengths add no problem.
    if (record.capturedLength > record.originalLength) {
        out.problems.push_back("captured length " + number(record.capturedLength) + " exceeds the original length " +
                               number(record.originalLength));
    } else if (record.capturedLength < record.originalLength) {
        out.truncated = true;
        out.problems.push_back("truncated: " + number(record.capturedLength) + " of " +
                               number(record.originalLength) + " bytes captured");
    }
}

// Flags 0x03 read as sent with EEP: bit 0 is set, and (0x03 & 0x06) >> 1 is 1. Reserved values are
// reported, but the fields keep what was read.
void readFlags(std::uint8_t flags, SpaceWireRecord& out) {
    out.info.direction = (flags & kDirectionBit) != 0 ? Direction::Sent : Direction::Received;
    out.info.end = static_cast<EndMarker>((flags & kEndMarkerBits) >> kEndMarkerShift);
    if (out.info.end == EndMarker::Reserved) out.problems.push_back("end marker code 3 is reserved");
    if ((flags & kReservedFlagBits) != 0) out.problems.push_back("reserved flag bits are set");
}

}  // namespace

std::array<std::uint8_t, kPseudoHeaderLength> pseudoHeader(const PacketInfo& info) {
    const auto direction = static_cast<std::uint8_t>(info.direction == Direction::Sent ? kDirectionBit : 0);
    // The mask keeps the marker inside its two bits: EEP becomes 0x02, None 0x04.
    const auto end = static_cast<std::uint8_t>((static_cast<std::uint8_t>(info.end) << kEndMarkerShift) & kEndMarkerBits);
    return {kPseudoHeaderVersion, static_cast<std::uint8_t>(direction | end), info.link, 0};
}

SpaceWireRecord parseSpaceWireRecord(const Record& record) {
    SpaceWireRecord out;
    if (record.fractionTooLarge) out.problems.push_back(timeStampProblem(record));
    checkLengths(record, out);
    const auto bytes = record.bytes;
    // hasInfo stays false and packet empty; the version is still shown if at least its byte was
    // captured.
    if (bytes.size() < kPseudoHeaderLength) {
        out.problems.push_back("record of " + number(bytes.size()) + " bytes ends inside the " +
                               number(kPseudoHeaderLength) + "-byte pseudo-header");
        if (!bytes.empty()) out.version = bytes[0];
        return out;
    }
    out.version = bytes[0];
    // The layout of another version is unknown, so neither flags nor packet bytes are read from
    // it.
    if (out.version != kPseudoHeaderVersion) {
        out.problems.push_back("pseudo-header version " + number(out.version) + " is not 1");
        return out;
    }
    out.hasInfo = true;
    readFlags(bytes[1], out);
    out.info.link = bytes[2];
    if (bytes[3] != 0) out.problems.push_back("reserved pseudo-header byte is not 0");
    out.packet = bytes.subspan(kPseudoHeaderLength);
    // At least 4 bytes were captured by now, but the original length may claim less. The larger
    // one keeps the subtraction from wrapping: captured 20 and original 2 give a packet length of
    // 16.
    const std::uint32_t claimed = std::max(record.originalLength, record.capturedLength);
    out.packetLength = claimed - kPseudoHeaderLength;
    return out;
}

}  // namespace rmap::capture
