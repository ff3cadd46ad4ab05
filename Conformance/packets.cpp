// SPDX-License-Identifier: MIT
#include "packets.hpp"

#include <cstdio>
#include <stdexcept>

namespace rmap::conformance {

namespace {

// Builds command packets with the library's length and fill functions, then lets a case alter
// them. The constructor sizes the buffer, fills it and turns the record's pointers into offsets,
// which stay usable when the byte vector is copied or reallocated; later edits reach the fields
// through them. Setters of header fields recompute the header CRC, so corruptHeaderCRC has to come
// after them or its damage is undone. The free functions at the end build replies and format
// numbers and bytes as text.
constexpr std::uint32_t kHeaderCRCFlip = 0x5A;

// Computes the size with the same alignment of 1 that fill uses, so no padding is added and the
// header starts at byte 0. A result of 0 means refused arguments, which the constructor turns into
// an exception.
std::uint32_t lengthOf(const CommandSpec& s) {
    const auto targetLength = 1u;
    const auto replyLength = static_cast<std::uint32_t>(s.replyAddress.size());
    switch (s.kind) {
        case Kind::Write:
            return RMAP_CalculateWriteCommandPacketLength(targetLength, replyLength,
                                                          static_cast<std::uint32_t>(s.data.size()), 1);
        case Kind::Read: return RMAP_CalculateReadCommandPacketLength(targetLength, replyLength, 1);
        case Kind::ReadModifyWrite:
            return RMAP_CalculateReadModifyWriteCommandPacketLength(targetLength, replyLength,
                                                                    static_cast<std::uint32_t>(s.data.size()), 1);
    }
    return 0;
}

bool fill(const CommandSpec& s, std::vector<std::uint8_t>& out, RMAP_Packet& record) {
    const std::uint8_t target[1] = {s.targetLogicalAddress};
    const auto replyLength = static_cast<std::uint32_t>(s.replyAddress.size());
    // A 40-bit address is split in two: 0x1234567890 gives extended 0x12 and address 0x34567890.
    const auto extended = static_cast<std::uint32_t>(s.address >> 32);
    const auto address = static_cast<std::uint32_t>(s.address);
    const auto bufferLength = static_cast<std::uint32_t>(out.size());
    std::uint32_t length = 0;
    switch (s.kind) {
        case Kind::Write:
            return RMAP_FillWriteCommandPacket(target, 1, s.replyAddress.data(), replyLength, s.verify, s.acknowledge,
                                               s.increment, s.key, s.transactionID, address, extended, s.data.data(),
                                               static_cast<std::uint32_t>(s.data.size()), &length, &record, 1,
                                               out.data(), bufferLength) != 0;
        case Kind::Read:
            return RMAP_FillReadCommandPacket(target, 1, s.replyAddress.data(), replyLength, s.increment, s.key,
                                              s.transactionID, address, extended, s.readLength, &length, &record, 1,
                                              out.data(), bufferLength) != 0;
        case Kind::ReadModifyWrite: {
            // The mask follows the data in one vector: with 8 bytes, half is 4, so data starts at
            // index 0 and the mask at index 4, while the length passed is the full 8.
            const auto half = s.data.size() / 2;
            return RMAP_FillReadModifyWriteCommandPacket(
                       target, 1, s.replyAddress.data(), replyLength, s.key, s.transactionID, address, extended,
                       static_cast<std::uint8_t>(s.data.size()), s.data.data(), s.data.data() + half, &length,
                       &record, 1, out.data(), bufferLength) != 0;
        }
    }
    return false;
}

// Null, meaning the kind lacks the field, becomes 0. That cannot be mistaken for a real field,
// because byte 0 holds the target logical address.
std::uint32_t offsetOf(const RMAP_Packet& record, const std::uint8_t* field) {
    return field == nullptr ? 0 : static_cast<std::uint32_t>(field - record.packet);
}

}  // namespace

Packet::Packet(const CommandSpec& spec) : transactionID_(spec.transactionID) {
    bytes_.resize(lengthOf(spec));
    RMAP_Packet record{};
    if (bytes_.empty() || !fill(spec, bytes_, record)) throw std::invalid_argument("a command the library refuses");
    headerLength_ = record.headerLength;
    protocolIdentifier_ = offsetOf(record, record.protocolIdentifier);
    instruction_ = offsetOf(record, record.instruction);
    dataLengthField_ = offsetOf(record, record.dataLengthField);
    dataCRC_ = offsetOf(record, record.dataCRC);
}

void Packet::refreshHeaderCRC() {
    // After a truncation into the header its CRC byte is gone, so there is nothing to refresh.
    if (bytes_.size() < headerLength_) return;
    // The CRC is the header's last byte and covers those before it: with a 16-byte header, bytes 0
    // to 14 are summed and the result goes into byte 15.
    bytes_[headerLength_ - 1] = RMAP_CalculateCRC(bytes_.data(), headerLength_ - 1);
}

Packet& Packet::corruptHeaderCRC() {
    // XOR with a nonzero constant guarantees a different value; a second call restores the first.
    bytes_[headerLength_ - 1] ^= kHeaderCRCFlip;
    return *this;
}

Packet& Packet::corruptDataCRC() {
    if (dataCRC_ != 0) bytes_[dataCRC_] ^= 0xFF;
    return *this;
}

Packet& Packet::setProtocolIdentifier(std::uint8_t value) {
    bytes_[protocolIdentifier_] = value;
    refreshHeaderCRC();
    return *this;
}

Packet& Packet::setInstruction(std::uint8_t value) {
    bytes_[instruction_] = value;
    // Only the byte and the CRC change; the offsets and the remaining bytes keep the layout of the
    // kind the packet was built as.
    refreshHeaderCRC();
    return *this;
}

Packet& Packet::setDataLengthField(std::uint32_t value) {
    // Stores the low 24 bits, most significant byte first: 0x012345 becomes 01, 23, 45. The data
    // itself is left alone, so the field can disagree with what follows.
    for (std::uint32_t i = 0; i < 3; ++i)
        bytes_[dataLengthField_ + i] = static_cast<std::uint8_t>(value >> (8 * (2 - i)));
    refreshHeaderCRC();
    return *this;
}

Packet& Packet::setTargetLogicalAddress(std::uint8_t value) {
    bytes_[0] = value;
    refreshHeaderCRC();
    return *this;
}

Packet& Packet::truncate(std::uint32_t length) {
    if (length < bytes_.size()) bytes_.resize(length);
    return *this;
}

Packet& Packet::append(const std::vector<std::uint8_t>& extra) {
    // The extra bytes land after the existing end, and neither the data length field nor a CRC is
    // updated to count them.
    bytes_.insert(bytes_.end(), extra.begin(), extra.end());
    return *this;
}

Packet& Packet::setData(const std::vector<std::uint8_t>& data) {
    if (dataCRC_ == 0) return *this;
    // Cutting back to the header drops the old data, its CRC and whatever was appended.
    bytes_.resize(headerLength_);
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    bytes_.push_back(RMAP_CalculateCRC(data.data(), static_cast<std::uint32_t>(data.size())));
    // The data CRC moves with the new length: a 16-byte header and 3 data bytes put it at offset
    // 19. Without this update corruptDataCRC would flip the wrong byte.
    dataCRC_ = static_cast<std::uint32_t>(bytes_.size() - 1);
    return setDataLengthField(static_cast<std::uint32_t>(data.size()));
}

std::vector<std::uint8_t> replyPacket(Kind kind, std::uint8_t firstByte, std::uint8_t replyingTarget,
                                      std::uint16_t transactionID) {
    const std::uint8_t address[1] = {firstByte};
    std::vector<std::uint8_t> bytes(64);
    std::uint32_t length = 0;
    const auto capacity = static_cast<std::uint32_t>(bytes.size());
    const std::uint8_t data[4] = {0x01, 0x02, 0x03, 0x04};
    // Kinds other than Write get a read reply carrying the four fixed data bytes. The record is
    // null because no field positions are needed afterwards.
    const bool built =
        kind == Kind::Write
            ? RMAP_FillWriteReplyPacket(address, 1, replyingTarget, 0, 1, 0, transactionID, &length, nullptr, 1,
                                        bytes.data(), capacity) != 0
            : RMAP_FillReadReplyPacket(address, 1, replyingTarget, 1, 0, transactionID, data, sizeof data, &length,
                                       nullptr, 1, bytes.data(), capacity) != 0;
    if (!built) throw std::invalid_argument("a reply the library refuses");
    // Drops the unused tail of the 64-byte work buffer, which would otherwise be sent as part of
    // the packet.
    bytes.resize(length);
    return bytes;
}

std::string decimal(std::uint64_t value) {
    // The largest 64-bit value has 20 digits, so 24 characters also leave room for the terminator.
    char text[24];
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value));
    return text;
}

std::string hexBytes(const std::uint8_t* bytes, std::uint32_t length) {
    // Returning here means the pointer is never read for an empty run, so it may be null.
    if (length == 0) return "none";
    std::string text;
    const std::uint32_t shown = length > 16 ? 16 : length;
    for (std::uint32_t i = 0; i < shown; ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02X", bytes[i]);
        if (i != 0) text += ' ';
        text += byte;
    }
    if (shown < length) text += " ...";
    return text;
}

}  // namespace rmap::conformance
