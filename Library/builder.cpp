// SPDX-License-Identifier: MIT
#include "builder.hpp"

#include <cstring>
#include <limits>

#include "crc.hpp"

namespace rmap::build {
namespace {

using wire::Kind;
using wire::Layout;

// A total of 0 stands for arguments that make no packet: even the shortest
// packet has eight bytes. A plain struct rather than std::optional, whose flag
// byte is stored alone and then copied with the rest as one wide word, which
// stalls the load.
struct Sizes {
    std::uint32_t total = 0;
    std::uint32_t padding = 0;
    std::uint32_t replyFieldLength = 0;  // commands only

    constexpr explicit operator bool() const { return total != 0; }
};
constexpr Sizes kNoPacket{};

bool isCommandKind(Kind kind) { return wire::isCommand(static_cast<std::int32_t>(kind)); }

std::int8_t alignmentOf(std::int32_t alignment) { return static_cast<std::int8_t>(alignment & 0xFF); }

bool replyAddressLengthFits(std::uint32_t length) {
    return length != 0 && length <= wire::kMaxReplyAddressLength;
}

// Lengths alone decide the size; the address bytes are checked elsewhere.
Sizes sizesOf(Kind kind, std::uint32_t leadingLength, std::uint32_t replyLength,
                             std::uint64_t dataBytes, std::int32_t alignment) {
    const bool command = isCommandKind(kind);
    if (leadingLength == 0) return kNoPacket;
    if (!replyAddressLengthFits(command ? replyLength : leadingLength)) return kNoPacket;
    const std::int8_t align = alignmentOf(alignment);
    if (align < 1) return kNoPacket;

    const std::uint32_t field = command ? wire::replyFieldLength(wire::replyAddressCode(replyLength)) : 0;
    const std::uint64_t raw = (std::uint64_t{leadingLength} - 1) + wire::layoutOf(kind, field).packetLength(dataBytes);
    const std::uint64_t remainder = raw % static_cast<std::uint64_t>(align);
    const std::uint64_t padding = remainder == 0 ? 0 : align - remainder;
    // A total that wrapped around 32 bits would let a fill write past the buffer.
    if (raw + padding > std::numeric_limits<std::uint32_t>::max()) return kNoPacket;
    return Sizes{static_cast<std::uint32_t>(raw + padding), static_cast<std::uint32_t>(padding), field};
}

// The length is judged before the logical address is read: a reply address
// longer than the two-bit code allows is refused without touching its bytes.
bool isAddressString(const AddressString& address, bool isReplyAddress) {
    return address.bytes != nullptr && address.length != 0 &&
           (!isReplyAddress || address.length <= wire::kMaxReplyAddressLength) &&
           address.bytes[address.length - 1] >= wire::kLowestLogicalAddress;
}

bool addressesValid(const Packet& p) {
    const bool command = isCommandKind(p.kind);
    if (!isAddressString(p.leading, !command)) return false;
    if (command) return isAddressString(p.reply, true);
    return p.targetLogicalAddress >= wire::kLowestLogicalAddress;
}

// The checks of every fill and build call, in order, ending with the size.
Sizes checkedSizes(const Packet& p, bool kindArgumentsValid, const std::uint32_t* packetLength,
                                  std::int32_t alignment) {
    if (!addressesValid(p) || !kindArgumentsValid) return kNoPacket;
    const auto sizes = sizesOf(p.kind, p.leading.length, p.reply.length,
                               std::uint64_t{p.data.length} + p.mask.length, alignment);
    if (!sizes || packetLength == nullptr) return kNoPacket;
    return sizes;
}

std::uint8_t* copyRun(std::uint8_t* out, const std::uint8_t* bytes, std::uint32_t length) {
    if (length != 0) std::memcpy(out, bytes, length);
    return out + length;
}

std::uint8_t* zeros(std::uint8_t* out, std::uint32_t length) {
    if (length != 0) std::memset(out, 0, length);
    return out + length;
}

std::uint8_t* at(std::uint8_t* header, std::uint32_t offset) {
    return offset == wire::kAbsent ? nullptr : header + offset;
}

void writeHeader(const Packet& p, const Layout& layout, std::uint8_t* header) {
    const std::uint32_t code = wire::replyAddressCode(layout.command ? p.reply.length : p.leading.length);
    header[0] = p.leading.bytes[p.leading.length - 1];
    header[wire::kProtocolIdentifierOffset] = wire::kProtocolIdentifier;
    header[wire::kInstructionOffset] = wire::composeInstruction(p.kind, p.instructionFlags(), code);
    header[layout.keyOrStatus] = p.keyOrStatus;
    if (layout.command) {
        // Zeros fill the field up to a whole number of words; the whole reply
        // address follows, so the initiator logical address closes the field.
        const std::uint32_t field = layout.initiatorLogicalAddress - layout.replyAddressField;
        std::uint8_t* out = zeros(header + layout.replyAddressField, field - (p.reply.length - 1));
        copyRun(out, p.reply.bytes, p.reply.length);
        header[layout.extendedAddress] = p.extendedAddress;
        wire::storeBigEndian(header + layout.address, p.address, wire::kAddressBytes);
    } else {
        header[layout.targetLogicalAddress] = p.targetLogicalAddress;
    }
    wire::storeBigEndian(header + layout.transactionID, p.transactionID, wire::kTransactionIDBytes);
    if (layout.has(layout.reserved)) header[layout.reserved] = 0;
    if (layout.has(layout.dataLengthField))
        wire::storeBigEndian(header + layout.dataLengthField, p.dataLengthField, wire::kDataLengthBytes);
    header[layout.headerCRC] = crc::update(0, header, layout.headerCRC);
}

void fillRecord(const Packet& p, const Layout& layout, const Sizes& sizes, std::uint8_t* buffer,
                std::uint8_t* header, RMAP_Packet& r) {
    std::uint8_t* data = layout.carriesData ? header + layout.headerLength : nullptr;
    const std::uint32_t dataBytes = p.data.length + p.mask.length;
    const std::uint32_t leadingWithPadding = p.leading.length + sizes.padding;

    r.packetType = static_cast<std::int32_t>(p.kind);
    if (layout.command) {
        r.targetAddress = buffer;
        r.targetAddressLength = leadingWithPadding;
        r.replyAddress = header + layout.replyAddressField;
        r.replyAddressLength = sizes.replyFieldLength + 1;
    } else {
        r.targetAddress = header + layout.targetLogicalAddress;
        r.targetAddressLength = 1;
        r.replyAddress = buffer;
        r.replyAddressLength = leadingWithPadding;
    }
    r.protocolIdentifier = header + wire::kProtocolIdentifierOffset;
    r.instruction = header + wire::kInstructionOffset;
    r.verifyBeforeWrite = p.verify.stored;
    r.performAcknowledgement = p.acknowledge.stored;
    r.incrementAddress = p.increment.stored;
    r.key = layout.command ? header + layout.keyOrStatus : nullptr;
    r.status = layout.command ? nullptr : header + layout.keyOrStatus;
    r.transactionID = header + layout.transactionID;
    r.address = at(header, layout.address);
    r.extendedAddress = at(header, layout.extendedAddress);
    r.header = header;
    r.headerLength = layout.headerLength;
    r.headerCRC = header + layout.headerCRC;
    r.data = data;
    r.dataLengthField = at(header, layout.dataLengthField);
    r.dataLength = p.recordDataLength;
    r.dataCRC = data != nullptr ? data + dataBytes : nullptr;
    r.mask = layout.carriesMask ? data + p.data.length : nullptr;
    r.maskLength = layout.carriesMask ? static_cast<std::uint8_t>(p.mask.length) : 0;
    r.packet = buffer;
    r.packetLength = sizes.total;
}

// One pass from the first byte to the last: path, padding, header with its CRC,
// data runs with theirs, then the record.
void layOut(const Packet& p, const Sizes& sizes, std::uint8_t* buffer, RMAP_Packet* record) {
    const Layout layout = wire::layoutOf(p.kind, sizes.replyFieldLength);
    std::uint8_t* header = zeros(copyRun(buffer, p.leading.bytes, p.leading.length - 1), sizes.padding);
    writeHeader(p, layout, header);
    if (layout.carriesData) {
        // Each run is copied and taken into the CRC in the same pass, so its
        // bytes are read once; the mask continues the data's CRC.
        std::uint8_t* data = header + layout.headerLength;
        std::uint8_t* afterData = data + p.data.length;
        const std::uint8_t dataCRC = crc::copyAndUpdate(0, data, p.data.bytes, p.data.length);
        afterData[p.mask.length] = crc::copyAndUpdate(dataCRC, afterData, p.mask.bytes, p.mask.length);
    }
    if (record != nullptr) fillRecord(p, layout, sizes, buffer, header, *record);
}

}  // namespace

std::uint32_t packetLength(Kind kind, std::uint32_t leadingLength, std::uint32_t replyLength, std::uint32_t dataBytes,
                           bool kindLengthsValid, std::int32_t alignment) {
    if (!kindLengthsValid) return 0;
    const auto sizes = sizesOf(kind, leadingLength, replyLength, dataBytes, alignment);
    return sizes ? sizes.total : 0;
}

bool fill(const Packet& packet, bool kindArgumentsValid, std::uint32_t* packetLength, RMAP_Packet* record,
          std::int32_t alignment, std::uint8_t* buffer, std::uint32_t bufferLength) {
    const auto sizes = checkedSizes(packet, kindArgumentsValid, packetLength, alignment);
    if (!sizes || buffer == nullptr) return false;
    *packetLength = sizes.total;
    if (bufferLength < sizes.total) return false;
    layOut(packet, sizes, buffer, record);
    return true;
}

#if RMAP_WITH_ALLOCATION
std::uint8_t* allocateAndFill(const Packet& packet, bool kindArgumentsValid, std::uint32_t* packetLength,
                              RMAP_Packet* record, std::int32_t alignment) {
    const auto sizes = checkedSizes(packet, kindArgumentsValid, packetLength, alignment);
    if (!sizes) return nullptr;
    *packetLength = sizes.total;
    std::uint8_t* buffer = frame::allocate(sizes.total);
    if (buffer == nullptr) return nullptr;
    layOut(packet, sizes, buffer, record);
    return buffer;
}
#endif

}  // namespace rmap::build
