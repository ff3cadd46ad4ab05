// SPDX-License-Identifier: MIT
// Why a packet was rejected. The validator answers with a status only, and
// status 1 alone covers five faults; this runs the same tests in the same
// order over the wire description the validator reads (Library/packet_model.hpp)
// and says which test failed, at which byte, what it found and what it
// expected. It also reads every field whose bytes lie within the buffer, so a
// caller can show what the packet says even when it is rejected. Every read is
// bounded by the buffer length, which is tested before each one.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "packet_model.hpp"
#include "rmap.h"
#include "rmap_node.h"

namespace rmap::diagnosis {
namespace {

using wire::Kind;
using wire::Layout;
namespace bits = wire::instruction;

// The kind is cast from classify()'s result, so it may hold a value outside the enumerators; that
// falls through to the plain "packet" used in messages.
const char* kindName(Kind kind) {
    switch (kind) {
        case Kind::WriteCommand:
            return "write command";
        case Kind::ReadCommand:
            return "read command";
        case Kind::ReadModifyWriteCommand:
            return "read-modify-write command";
        case Kind::WriteReply:
            return "write reply";
        case Kind::ReadReply:
            return "read reply";
        case Kind::ReadModifyWriteReply:
            return "read-modify-write reply";
    }
    return "packet";
}

// Only 1 takes the singular, so 0 reads "0 bytes".
const char* bytesWord(std::uint64_t count) { return count == 1 ? "byte" : "bytes"; }

// Gives at most one warning, since command and reply exclude each other. It looks at the
// instruction alone, so a packet may be accepted and still carry a warning.
std::uint32_t warningsOf(std::uint8_t instruction) {
    if ((instruction & bits::kReserved) != 0) return 0;  // not a packet of any kind
    if ((instruction & bits::kCommand) != 0)
        return wire::isUnusedCommandCode(instruction) ? RMAP_WARNING_INVALID_COMMAND_CODE : 0;
    return (instruction & bits::kAcknowledge) == 0 ? RMAP_WARNING_REPLY_WITHOUT_ACKNOWLEDGE : 0;
}

// Runs the validator's tests in its order, recording the first that fails.
class Diagnoser {
public:
    // Keeps the buffer pointer and the reference without copying, so both must outlive run(). The
    // diagnosis must arrive zeroed, because field flags are added to it with |= and unread fields
    // are left as they are.
    Diagnoser(const std::uint8_t* bytes, std::uint32_t length, bool checkLength, RMAP_Diagnosis& out)
        : bytes_(bytes), length_(length), checkLength_(checkLength), out_(out) {}

    // Fields are read in full before the first field test, so a rejected packet still shows what
    // it holds. The || chain stops at the first failing test, and each test may rely on those
    // before it having passed.
    void run() {
        out_.bufferLength = length_;
        // Stays in place if the buffer is missing or too short, as the type is known only once the
        // instruction is read.
        out_.packetType = RMAP_PACKET_TYPE_INVALID;
        if (bytes_ == nullptr) {
            fail(RMAP_TEST_BUFFER, RMAP_STATUS_GENERAL_ERROR, 0, 0, 0, "no buffer was given");
            return;
        }
        // Also guards readOpening(), which reads its fixed offsets without a bounds test of its
        // own.
        if (length_ < wire::kShortestPacket) {
            fail(RMAP_TEST_SHORTEST_PACKET, RMAP_STATUS_UNUSED_PACKET_TYPE, length_, length_, wire::kShortestPacket,
                 "packet of %u %s is shorter than 8 bytes, the shortest packet", unsigned(length_),
                 bytesWord(length_));
            return;
        }
        readOpening();
        readFields();
        if (!openingPasses() || !lengthsPass() || !logicalAddressesPass() || !headerCRCPasses() || !dataPasses() ||
            !maskPasses())
            return;
        out_.status = RMAP_STATUS_SUCCESS;
        out_.test = RMAP_TEST_NONE;
        std::snprintf(out_.message, sizeof out_.message, "accepted as a %s", kindName(kind_));
    }

private:
    // A field the layout lacks has the offset kAbsent and counts as not held. The sum is made in
    // 64 bits, so a large offset cannot wrap into range. A 4-byte field at offset 10 needs a
    // length of at least 14.
    bool holds(std::uint32_t offset, std::uint32_t count) const {
        return offset != wire::kAbsent && std::uint64_t{offset} + count <= length_;
    }
    std::uint8_t byte(std::uint32_t offset) const { return bytes_[offset]; }
    std::uint8_t crcOf(std::uint32_t offset, std::uint32_t count) const {
        return RMAP_CalculateCRC(bytes_ + offset, count);
    }
    // E: where the packet ends by its own header, once D is known.
    std::uint64_t expectedLength() const { return layout_.packetLength(dataLength_); }

    // The instruction decides the kind, and the kind with the reply address code decides the
    // layout, so this must run before readFields(), which takes all its offsets from the layout.
    void readOpening() {
        instruction_ = byte(wire::kInstructionOffset);
        kind_ = static_cast<Kind>(wire::classify(instruction_));
        // The reply address field varies in length with the code in the instruction, which moves
        // the offsets of the fields behind it.
        layout_ = wire::layoutOf(kind_, wire::replyFieldLength(instruction_ & bits::kReplyAddressCode));
        out_.fields |= RMAP_FIELD_INSTRUCTION;
        out_.packetType = static_cast<std::int32_t>(kind_);
        out_.instruction = instruction_;
        out_.protocolIdentifier = byte(wire::kProtocolIdentifierOffset);
        out_.keyOrStatus = byte(wire::kKeyOrStatusOffset);
        out_.headerLength = layout_.headerLength;
        out_.warnings = warningsOf(instruction_);
    }

    // Every field whose bytes the buffer holds, whatever the tests say of them.
    void readFields() {
        const Layout& l = layout_;
        if (holds(l.targetLogicalAddress, 1)) {
            out_.fields |= RMAP_FIELD_TARGET_LOGICAL_ADDRESS;
            out_.targetLogicalAddress = byte(l.targetLogicalAddress);
        }
        if (holds(l.initiatorLogicalAddress, 1)) {
            out_.fields |= RMAP_FIELD_INITIATOR_LOGICAL_ADDRESS;
            out_.initiatorLogicalAddress = byte(l.initiatorLogicalAddress);
        }
        if (holds(l.transactionID, wire::kTransactionIDBytes)) {
            out_.fields |= RMAP_FIELD_TRANSACTION_ID;
            out_.transactionID =
                static_cast<std::uint16_t>(wire::loadBigEndian(bytes_ + l.transactionID, wire::kTransactionIDBytes));
        }
        if (holds(l.extendedAddress, 1)) {
            out_.fields |= RMAP_FIELD_EXTENDED_ADDRESS;
            out_.extendedAddress = byte(l.extendedAddress);
        }
        if (holds(l.address, wire::kAddressBytes)) {
            out_.fields |= RMAP_FIELD_ADDRESS;
            out_.address = wire::loadBigEndian(bytes_ + l.address, wire::kAddressBytes);
        }
        if (holds(l.reserved, 1)) {
            out_.fields |= RMAP_FIELD_RESERVED;
            out_.reserved = byte(l.reserved);
        }
        if (holds(l.dataLengthField, wire::kDataLengthBytes)) {
            out_.fields |= RMAP_FIELD_DATA_LENGTH;
            // Stays 0 when the field is absent or cut off, which the tests below take as no data.
            dataLength_ = wire::loadBigEndian(bytes_ + l.dataLengthField, wire::kDataLengthBytes);
            out_.dataLength = dataLength_;
        }
        // Needs the whole header, since the CRC covers every byte from 0 up to its own offset.
        if (holds(0, l.headerLength)) {
            out_.fields |= RMAP_FIELD_HEADER_CRC;
            out_.headerCRC = byte(l.headerCRC);
            out_.computedHeaderCRC = crcOf(0, l.headerCRC);
        }
        // The header flag is required first: without the whole header the expected length says
        // nothing reliable about where data lies.
        const bool dataInBuffer = (out_.fields & RMAP_FIELD_HEADER_CRC) != 0 && expectedLength() <= length_;
        // A data length of 0 leaves the flag unset, and dataPasses() then has no CRC to compare.
        // With a 16-byte header and 4 data bytes, the CRC is read at offset 20 and computed over
        // offsets 16 to 19.
        if (l.carriesData && dataLength_ > 0 && dataInBuffer) {
            out_.fields |= RMAP_FIELD_DATA_CRC;
            out_.dataCRC = byte(l.headerLength + dataLength_);
            out_.computedDataCRC = crcOf(l.headerLength, dataLength_);
        }
    }

    // Both values were read by readOpening() from bytes that the shortest-packet test guarantees.
    bool openingPasses() {
        if (out_.protocolIdentifier != wire::kProtocolIdentifier)
            return fail(RMAP_TEST_PROTOCOL_IDENTIFIER, RMAP_STATUS_GENERAL_ERROR, wire::kProtocolIdentifierOffset,
                        out_.protocolIdentifier, wire::kProtocolIdentifier,
                        "protocol identifier at offset 1 is 0x%02X, expected 0x01", unsigned(out_.protocolIdentifier));
        // The expected value is the same instruction with bit 7 cleared: 0xC8 found gives 0x48
        // expected.
        if ((instruction_ & bits::kReserved) != 0)
            return fail(RMAP_TEST_RESERVED_INSTRUCTION_BIT, RMAP_STATUS_UNUSED_PACKET_TYPE, wire::kInstructionOffset,
                        instruction_, instruction_ & ~bits::kReserved,
                        "instruction at offset 2 is 0x%02X: its reserved bit 7 is set", unsigned(instruction_));
        return true;
    }

    // A reply's reserved byte comes before its length, as in the validator.
    bool lengthsPass() {
        const Layout& l = layout_;
        // Tested only when the byte is in the buffer, so a cut reply with a bad reserved byte
        // fails here and not as too short. A command's reserved byte is reported in the diagnosis
        // but not tested here.
        if (!l.command && holds(l.reserved, 1) && out_.reserved != 0)
            return fail(RMAP_TEST_RESERVED_BYTE, RMAP_STATUS_GENERAL_ERROR, l.reserved, out_.reserved, 0,
                        "reserved byte at offset %u is 0x%02X, expected 0x00", unsigned(l.reserved),
                        unsigned(out_.reserved));
        // Once this passes, every header field of the layout is in the buffer, and the later tests
        // use the values without calling holds() again.
        if (length_ < l.headerLength)
            return fail(RMAP_TEST_HEADER_LENGTH, RMAP_STATUS_EARLY_EOP, length_, length_, l.headerLength,
                        "packet of %u %s ends inside the %u-byte header of a %s", unsigned(length_),
                        bytesWord(length_), unsigned(l.headerLength), kindName(kind_));
        // Found is the real length and expected is the end that the header claims. The offset is
        // the buffer length, the place of the first missing byte.
        if (l.carriesData && length_ < expectedLength()) {
            const auto end = static_cast<std::uint32_t>(expectedLength());
            return fail(RMAP_TEST_DATA_LENGTH, RMAP_STATUS_EARLY_EOP, length_, length_, end,
                        "packet of %u %s ends before its end at %u bytes: the data length at offset %u gives %u "
                        "data %s and a data CRC",
                        unsigned(length_), bytesWord(length_), unsigned(end), unsigned(l.dataLengthField),
                        unsigned(dataLength_), bytesWord(dataLength_));
        }
        return true;
    }

    // Must come after lengthsPass(): an address that was not read is 0 and would fail here for the
    // wrong reason. The two addresses share one lower limit but give different statuses.
    bool logicalAddressesPass() {
        const Layout& l = layout_;
        if (out_.targetLogicalAddress < wire::kLowestLogicalAddress)
            return fail(RMAP_TEST_TARGET_LOGICAL_ADDRESS, RMAP_STATUS_INVALID_TARGET_LOGICAL_ADDRESS,
                        l.targetLogicalAddress, out_.targetLogicalAddress, wire::kLowestLogicalAddress,
                        "target logical address at offset %u is 0x%02X, expected 0x20 or more",
                        unsigned(l.targetLogicalAddress), unsigned(out_.targetLogicalAddress));
        if (out_.initiatorLogicalAddress < wire::kLowestLogicalAddress)
            return fail(RMAP_TEST_INITIATOR_LOGICAL_ADDRESS, RMAP_STATUS_GENERAL_ERROR, l.initiatorLogicalAddress,
                        out_.initiatorLogicalAddress, wire::kLowestLogicalAddress,
                        "initiator logical address at offset %u is 0x%02X, expected 0x20 or more",
                        unsigned(l.initiatorLogicalAddress), unsigned(out_.initiatorLogicalAddress));
        return true;
    }

    // Found is the byte in the packet and expected is the CRC computed over the header, so a
    // damaged header byte shows up here at the CRC's offset, not at its own.
    bool headerCRCPasses() {
        if (out_.headerCRC == out_.computedHeaderCRC) return true;
        return fail(RMAP_TEST_HEADER_CRC, RMAP_STATUS_GENERAL_ERROR, layout_.headerCRC, out_.headerCRC,
                    out_.computedHeaderCRC, "header CRC at offset %u is 0x%02X, the header gives 0x%02X",
                    unsigned(layout_.headerCRC), unsigned(out_.headerCRC), unsigned(out_.computedHeaderCRC));
    }

    // With the length check, trailing bytes fail before the data CRC is examined.
    bool dataPasses() {
        const auto end = static_cast<std::uint32_t>(expectedLength());
        // Without the length check, extra bytes are ignored and the data CRC is still tested at
        // the place the header gives. With it, a packet of 25 bytes that should end at 21 fails at
        // offset 21 with 4 trailing bytes.
        if (checkLength_ && length_ > end) {
            const std::uint32_t extra = length_ - end;
            return fail(RMAP_TEST_TRAILING_BYTES, RMAP_STATUS_GENERAL_ERROR, end, length_, end,
                        "packet of %u bytes goes on past its end at %u %s: %u trailing %s", unsigned(length_),
                        unsigned(end), bytesWord(end), unsigned(extra), bytesWord(extra));
        }
        // No flag means there was no data CRC to read; lengthsPass() has already rejected a packet
        // whose data is cut short.
        if ((out_.fields & RMAP_FIELD_DATA_CRC) == 0 || out_.dataCRC == out_.computedDataCRC) return true;
        const std::uint32_t at = layout_.headerLength + dataLength_;
        return fail(RMAP_TEST_DATA_CRC, RMAP_STATUS_INVALID_DATA_CRC, at, out_.dataCRC, out_.computedDataCRC,
                    "data CRC at offset %u is 0x%02X, the data gives 0x%02X", unsigned(at), unsigned(out_.dataCRC),
                    unsigned(out_.computedDataCRC));
    }

    bool maskPasses() {
        // Applies to layouts that carry a mask. Several lengths are allowed but the diagnosis has
        // room for one expected number, so it gives 8, the largest; the message lists them all.
        if (!layout_.carriesMask || wire::isValidReadModifyWriteLength(dataLength_)) return true;
        return fail(RMAP_TEST_RMW_DATA_LENGTH, RMAP_STATUS_RMW_DATA_LENGTH_ERROR, layout_.dataLengthField,
                    dataLength_, 8,
                    "data length at offset %u is %u; a read-modify-write command carries 0, 2, 4, 6 or 8 bytes "
                    "(data and mask)",
                    unsigned(layout_.dataLengthField), unsigned(dataLength_));
    }

#if defined(__GNUC__) || defined(__clang__)
    // The positions count the hidden `this` as the first argument, so the format is the 7th and
    // its values start at the 8th. Adding or removing a parameter must shift both numbers, or the
    // compiler checks the wrong ones.
    __attribute__((format(printf, 7, 8)))
#endif
    bool fail(std::uint32_t test, std::int32_t status, std::uint32_t offset, std::uint32_t found,
              std::uint32_t expected, const char* format, ...) {
        // Found and expected hold a byte, a CRC or a length, depending on the test, so they are to
        // be read together with `test`.
        out_.test = test;
        out_.status = status;
        out_.offset = offset;
        out_.found = found;
        out_.expected = expected;
        std::va_list arguments;
        va_start(arguments, format);
        // Cuts a message that is too long for the field and still ends it with a zero byte.
        std::vsnprintf(out_.message, sizeof out_.message, format, arguments);
        va_end(arguments);
        // False in every case, so a test can fail and report in one return statement.
        return false;
    }

    const std::uint8_t* bytes_;
    std::uint32_t length_;
    bool checkLength_;
    RMAP_Diagnosis& out_;
    std::uint8_t instruction_ = 0;
    // This kind and the layout below are starting values that readOpening() replaces; a packet
    // failing the first two tests never has them used.
    Kind kind_ = Kind::WriteReply;
    Layout layout_ = wire::layoutOf(Kind::WriteReply, 0);
    std::uint32_t dataLength_ = 0;
};

}  // namespace
}  // namespace rmap::diagnosis

using namespace rmap::diagnosis;

extern "C" {

// Returns the same status it stores. Only the low byte of checkLength counts, so 0x100 leaves the
// length check off.
RMAP_NODE_API int32_t RMAP_DiagnosePacket(const uint8_t* buffer, uint32_t bufferLength, uint32_t checkLength,
                                          RMAP_Diagnosis* diagnosis) {
    RMAP_Diagnosis own;
    // With a null diagnosis the work goes to a local one, and the caller still gets the status.
    RMAP_Diagnosis& out = diagnosis != nullptr ? *diagnosis : own;
    // The Diagnoser relies on this: flags are ORed in, and a reused structure would otherwise keep
    // fields of an earlier packet.
    std::memset(&out, 0, sizeof out);
    Diagnoser(buffer, bufferLength, (checkLength & 0xFF) != 0, out).run();
    return out.status;
}

// The test number is the index, so this list must keep the order of the RMAP_TEST_ values, and a
// new test needs its name at the matching place.
RMAP_NODE_API const char* RMAP_GetTestName(uint32_t test) {
    static const char* const kNames[] = {
        "none",
        "buffer",
        "shortest packet",
        "protocol identifier",
        "reserved instruction bit",
        "reserved byte",
        "header length",
        "data length",
        "target logical address",
        "initiator logical address",
        "header CRC",
        "trailing bytes",
        "data CRC",
        "read-modify-write data length",
    };
    return test < sizeof kNames / sizeof kNames[0] ? kNames[test] : "unknown test";
}

// An unknown status gives an empty string, not a phrase like the other name functions, so a caller
// can test for it.
RMAP_NODE_API const char* RMAP_GetStatusName(int32_t status) {
    switch (status) {
        case RMAP_STATUS_SUCCESS: return "success";
        case RMAP_STATUS_GENERAL_ERROR: return "general error";
        case RMAP_STATUS_UNUSED_PACKET_TYPE: return "unused packet type";
        case RMAP_STATUS_INVALID_KEY: return "invalid key";
        case RMAP_STATUS_INVALID_DATA_CRC: return "invalid data CRC";
        case RMAP_STATUS_EARLY_EOP: return "early EOP";
        case RMAP_STATUS_TOO_MUCH_DATA: return "too much data";
        case RMAP_STATUS_EARLY_EEP: return "early EEP";
        case RMAP_STATUS_VERIFY_BUFFER_OVERRUN: return "verify buffer overrun";
        case RMAP_STATUS_NOT_IMPLEMENTED_OR_NOT_AUTHORISED: return "command not implemented or not authorised";
        case RMAP_STATUS_RMW_DATA_LENGTH_ERROR: return "RMW data length error";
        case RMAP_STATUS_INVALID_TARGET_LOGICAL_ADDRESS: return "invalid target logical address";
        default: return "";
    }
}

// Returns 0 for a null or too short buffer, which looks the same as no warnings. The length test
// must come before the instruction is read.
RMAP_NODE_API uint32_t RMAP_GetPacketWarnings(const uint8_t* buffer, uint32_t bufferLength) {
    if (buffer == nullptr || bufferLength < rmap::wire::kShortestPacket) return 0;
    return warningsOf(buffer[rmap::wire::kInstructionOffset]);
}

RMAP_NODE_API uint32_t RMAP_GetInstructionWarnings(uint8_t instruction) { return warningsOf(instruction); }

RMAP_NODE_API uint32_t RMAP_GetPathLength(const uint8_t* buffer, uint32_t bufferLength) {
    return buffer == nullptr ? 0 : rmap::wire::pathLength(buffer, bufferLength);
}

// Matches a single warning value; a combination of several flags would give "unknown warning", so
// flags should be passed one at a time.
RMAP_NODE_API const char* RMAP_GetWarningName(uint32_t warning) {
    switch (warning) {
        case RMAP_WARNING_INVALID_COMMAND_CODE:
            return "invalid command code";
        case RMAP_WARNING_REPLY_WITHOUT_ACKNOWLEDGE:
            return "reply without acknowledge";
        default:
            return "unknown warning";
    }
}

}  // extern "C"
