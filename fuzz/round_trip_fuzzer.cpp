// SPDX-License-Identifier: MIT
// The builders facing whatever a caller passes. The fuzzer's bytes pick one of
// the nine build functions or the six fill functions and all of its arguments;
// the expected outcome is worked out here from the wire format alone.
//   - A rejected call returns 0 or null and writes nothing: not the buffer, not
//     the record, not *packetLength.
//   - An accepted call lays out exactly the predicted number of bytes: path,
//     padding, header; passed from its header the packet passes the validator,
//     with a record that agrees field by field with the built one and values
//     that are the caller's arguments.
//   - A fill call one byte short fails and writes only *packetLength; a fill
//     never writes past the packet, even with room to spare; a build lays out
//     the same bytes as the matching fill.
//   - The length functions agree with an independent 64-bit calculation for
//     any lengths, including totals that do not fit in 32 bits.
// Every buffer a build returns is released, so a leak checker sees any loss.
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "harness.hpp"
#include "record_comparison.hpp"
#include "rmap.h"

namespace {

using rmap::fuzz::bigEndian;
using rmap::fuzz::Block;
using rmap::fuzz::Input;
using rmap::fuzz::referenceCRC;
using Bytes = std::vector<std::uint8_t>;

// The kind fixes the header layout and the length rules. Register, used only with the three
// command kinds, stands for calls whose data length is fixed at 4 bytes, or 4 of data and 4 of
// mask.
enum class Kind { WriteCommand, WriteReply, ReadCommand, ReadReply, ReadModifyWriteCommand, ReadModifyWriteReply };
enum class Variant { Build, Register, Fill };

struct Operation {
    Kind kind;
    Variant variant;
};

// Position matters: the first input byte, modulo 15, is the index here, and make_corpus.cpp writes
// its seeds by these numbers. Moving an entry changes which function a saved input calls.
constexpr std::array<Operation, 15> kOperations{{
    {Kind::WriteCommand, Variant::Build},
    {Kind::WriteCommand, Variant::Register},
    {Kind::WriteReply, Variant::Build},
    {Kind::ReadCommand, Variant::Build},
    {Kind::ReadCommand, Variant::Register},
    {Kind::ReadReply, Variant::Build},
    {Kind::ReadModifyWriteCommand, Variant::Build},
    {Kind::ReadModifyWriteCommand, Variant::Register},
    {Kind::ReadModifyWriteReply, Variant::Build},
    {Kind::WriteCommand, Variant::Fill},
    {Kind::WriteReply, Variant::Fill},
    {Kind::ReadCommand, Variant::Fill},
    {Kind::ReadReply, Variant::Fill},
    {Kind::ReadModifyWriteCommand, Variant::Fill},
    {Kind::ReadModifyWriteReply, Variant::Fill},
}};

bool isCommand(Kind kind) {
    return kind == Kind::WriteCommand || kind == Kind::ReadCommand || kind == Kind::ReadModifyWriteCommand;
}

// Flags and one-byte fields arrive as 32-bit arguments. The built record keeps the low byte of a
// flag while the packet has room for bit 0 alone, so a verify argument of 2 is stored as 2 but
// sent as 0.
constexpr std::uint8_t lowByte(std::uint32_t value) { return static_cast<std::uint8_t>(value); }
constexpr std::uint8_t bit0(std::uint32_t value) { return static_cast<std::uint8_t>(value & 1); }

// Bytes the library may read, in a block of exactly their size, or null.
struct Run {
    // Owns the bytes. The pointer below aims into it, so it is valid only as long as this Run, or
    // one it was moved to, lives.
    std::unique_ptr<Block> block;
    const std::uint8_t* bytes = nullptr;
    std::uint32_t length = 0;
};

Run backedRun(Input& in, std::uint32_t length, bool null) {
    Run run;
    run.length = length;
    // A null run keeps its length and takes no bytes from the input, so the next field is read
    // from where these bytes would have been.
    if (!null) {
        run.block = std::make_unique<Block>(length);
        in.copy(run.block->data(), length);
        run.bytes = run.block->data();
    }
    return run;
}

// An address string: its length is drawn first, then its bytes.
Run readAddress(Input& in, std::uint32_t lengths, bool null) { return backedRun(in, in.byte() % lengths, null); }

// Data as a caller might pass it: a short or longer run, a null pointer with
// some length, or a length beyond any field with a one-byte run behind it.
Run readData(Input& in) {
    // The low two bits choose the case, and in the null case bit 2 chooses between length 0, which
    // is acceptable, and a drawn 32-bit length: mode 6 gives null with 0, mode 2 draws a length.
    const std::uint8_t mode = in.byte();
    switch (mode % 4) {
        case 0:
            return backedRun(in, in.byte() % 9, false);
        case 1:
            return backedRun(in, in.u16() & 0x0FFF, false);
        case 2: {
            Run run;
            run.length = (mode & 4) != 0 ? 0 : in.u32();
            return run;
        }
        default: {
            Run run = backedRun(in, 1, false);
            // Setting bit 24 makes the length at least 0x1000000, one more than a 24-bit field
            // holds, so the call must be refused before the library reads past the single byte.
            run.length = 0x1000000u | in.u32();
            return run;
        }
    }
}

// One call, as drawn from the input.
struct Call {
    Operation op{};
    bool wantRecord = false;
    bool nullPacketLength = false;
    bool nullBuffer = false;
    std::uint32_t extraRoom = 0;
    std::int32_t alignment = 1;
    Run leading;  // target address of a command, reply address of a reply
    Run reply;    // reply address of a command
    std::uint32_t verify = 0, acknowledge = 0, increment = 0;
    std::uint32_t keyOrStatus = 0, targetLogicalAddress = 0, transactionID = 0, address = 0, extendedAddress = 0;
    std::uint32_t registerValue = 0, registerMask = 0;
    Run data;                   // data, or for a read-modify-write command its data half
    Run mask;                   // read-modify-write command: the mask half
    // For a read-modify-write command this is data and mask together, so 8 here goes with 4 bytes
    // in each Run; a read command sets it with no bytes at all.
    std::uint32_t dataLength = 0;  // the data length argument
};

// Two bits both set: a quarter of the inputs take the rarer path.
bool both(std::uint32_t options, int bit) { return ((options >> bit) & 3) == 3; }

Call readCall(Input& in) {
    Call c;
    c.op = kOperations[in.byte() % kOperations.size()];
    const std::uint16_t options = in.u16();
    c.wantRecord = (options & 1) != 0;
    // Each null choice owns two option bits, starting at bits 1, 3, 5 and 7; extra room takes bits
    // 9 and 10, and the data and mask of a read-modify-write command start at 11 and 13. An option
    // word of 1 therefore asks for a record and nothing else.
    c.nullPacketLength = both(options, 1);
    const bool nullLeading = both(options, 3);
    const bool nullReply = both(options, 5);
    c.nullBuffer = both(options, 7);
    c.extraRoom = (options >> 9) & 3;
    c.alignment = static_cast<std::int32_t>(in.u32());
    const bool command = isCommand(c.op.kind);
    // A target address gets 0 to 31 bytes and a reply address 0 to 16, so empty strings and reply
    // addresses above the limit of 13 both occur.
    c.leading = readAddress(in, command ? 32 : 17, nullLeading);
    if (command) c.reply = readAddress(in, 17, nullReply);
    c.keyOrStatus = in.u32();
    c.transactionID = in.u32();
    if (command) {
        c.address = in.u32();
        c.extendedAddress = in.u32();
    } else {
        c.targetLogicalAddress = in.u32();
    }
    switch (c.op.kind) {
        case Kind::WriteCommand:
            c.verify = in.u32();
            c.acknowledge = in.u32();
            c.increment = in.u32();
            break;
        case Kind::WriteReply:
            c.verify = in.u32();
            c.increment = in.u32();
            break;
        case Kind::ReadCommand:
        case Kind::ReadReply:
            c.increment = in.u32();
            break;
        default:
            break;
    }
    if (c.op.variant == Variant::Register) {
        c.registerValue = in.u32();
        c.registerMask = in.u32();
        return c;
    }
    switch (c.op.kind) {
        case Kind::WriteCommand:
        case Kind::ReadReply:
        case Kind::ReadModifyWriteReply:
            c.data = readData(in);
            c.dataLength = c.data.length;
            break;
        case Kind::ReadCommand: {
            const std::uint32_t requested = in.u32();
            c.dataLength = in.flag() ? requested & 0xFFFFFF : requested;
            break;
        }
        case Kind::ReadModifyWriteCommand: {
            const std::uint8_t halves = in.byte();
            // Odd lengths and those up to 8 stay as drawn. An even length above 8 draws a flag,
            // and when that is set the remainder by 10 brings it to an even number from 0 to 8: 14
            // becomes 4. In the other cases no flag is read, which anything writing seeds must
            // match.
            c.dataLength = halves % 2 == 0 && halves > 8 && in.flag() ? halves % 10 : halves;
            c.data = backedRun(in, c.dataLength / 2, both(options, 11));
            c.mask = backedRun(in, c.dataLength / 2, both(options, 13));
            break;
        }
        case Kind::WriteReply:
            break;
    }
    return c;
}

void appendBigEndian(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// What the library must produce for a call, worked out from the wire format.
struct Shape {
    bool accepted = false;
    std::uint32_t total = 0;
    std::uint32_t padding = 0;
    std::uint32_t headerOffset = 0;  // (leading length - 1) + padding
    std::uint32_t H = 0;
    std::uint32_t R = 0;  // commands: reply address field length
    std::uint8_t instruction = 0;
    // True for kinds that have a data section even when it is empty, since its CRC byte is still
    // sent.
    bool carriesData = false;
    // The length sent in the header. For a read-modify-write command it counts data and mask,
    // while the record counts one half: 8 here gives 4 below.
    std::uint32_t dataLengthField = 0;
    std::uint32_t recordDataLength = 0;
    Bytes payload;  // data (and mask) as they follow the header
    std::array<std::uint8_t, 3> storedFlags{};  // verify, acknowledge, increment as the built record keeps them
};

bool isAddressString(const Run& a, bool replyAddress) {
    // The last byte must be a logical address, 32 or above; those before it are path bytes. A
    // reply address may hold 12 path bytes and that one, 13 in all, because its header field has
    // at most three 4-byte words. The null and empty tests come first so that there is a last byte
    // to read.
    return a.bytes != nullptr && a.length != 0 && (!replyAddress || a.length <= 13) && a.bytes[a.length - 1] >= 32;
}

// Counts the 4-byte words needed for the path bytes, leaving out the final logical address: length
// 1 gives 0, 6 gives 2 and 13 gives 3, the largest that fits the two low instruction bits.
std::uint32_t codeOf(std::uint32_t replyAddressLength) { return (replyAddressLength - 1 + 3) / 4; }

// The padded total of a packet, or 0 when a length is out of range or the
// total does not fit in 32 bits.
std::uint32_t referenceLength(Kind kind, std::uint32_t leading, std::uint32_t reply, std::uint64_t dataBytes,
                              std::int32_t alignment) {
    const bool command = isCommand(kind);
    // In a reply the leading address is itself the reply address, so the limit of 13 falls on it;
    // a command's target address has no upper limit here.
    const std::uint32_t replyAddressLength = command ? reply : leading;
    if (leading == 0 || replyAddressLength == 0 || replyAddressLength > 13) return 0;
    // Only the low byte of the alignment counts, read as signed: 0x104 acts as 4, while 0x100
    // gives 0 and 0x80 gives -128, both refused.
    const auto align = static_cast<std::int8_t>(alignment & 0xFF);
    if (align < 1) return 0;
    const bool carriesData = kind != Kind::ReadCommand && kind != Kind::WriteReply;
    // A command has 16 fixed header bytes plus its reply address field, making 24 for a six-byte
    // reply address. A write reply has 8 and the other replies have 12.
    const std::uint64_t header = command ? 16 + 4 * codeOf(reply) : kind == Kind::WriteReply ? 8 : 12;
    const std::uint64_t raw = (std::uint64_t{leading} - 1) + header + (carriesData ? dataBytes + 1 : 0);
    // Rounds up to a multiple of the alignment: 26 bytes at alignment 4 become 28. The sum is
    // taken in 64 bits so that a total past 32 bits is seen and refused instead of wrapping to a
    // small one.
    const std::uint64_t total = (raw + align - 1) / align * align;
    return total > 0xFFFFFFFFu ? 0 : static_cast<std::uint32_t>(total);
}

bool dataArgumentsAccepted(const Call& c) {
    if (c.op.variant == Variant::Register) return true;
    const bool readable = c.data.bytes != nullptr || c.dataLength == 0;
    switch (c.op.kind) {
        case Kind::WriteCommand:
        case Kind::ReadReply:
            return readable && c.dataLength <= 0xFFFFFF;
        case Kind::ReadCommand:
            return c.dataLength <= 0xFFFFFF;
        case Kind::ReadModifyWriteCommand:
            // The length covers two equal halves of at most 4 bytes, so it must be even; with a
            // nonzero length neither half may be null.
            return c.dataLength <= 8 && c.dataLength % 2 == 0 &&
                   (c.dataLength == 0 || (c.data.bytes != nullptr && c.mask.bytes != nullptr));
        case Kind::ReadModifyWriteReply:
            return readable && c.dataLength <= 4;
        case Kind::WriteReply:
            return true;
    }
    return false;
}

// Predicts the outcome in stages: the instruction and flags from the kind, then the fixed data of
// register calls, then the acceptance test, and last the data copy, lengths and offsets. A refused
// call returns early with its other fields only partly filled.
Shape expect(const Call& c) {
    Shape s;
    const Kind kind = c.op.kind;
    const bool command = isCommand(kind);
    const Run& replyAddress = command ? c.reply : c.leading;

    switch (kind) {
        case Kind::WriteCommand:
            // Bits 6 and 5 mark a command and a write; bits 4, 3 and 2 carry verify, acknowledge
            // and increment. With all three flags set this is 0x7C, and the reply address code
            // goes into the low two bits later.
            s.instruction = 0x60 | bit0(c.verify) << 4 | bit0(c.acknowledge) << 3 | bit0(c.increment) << 2;
            s.storedFlags = {lowByte(c.verify), lowByte(c.acknowledge), lowByte(c.increment)};
            break;
        case Kind::ReadCommand:
            s.instruction = 0x48 | bit0(c.increment) << 2;
            // The flags the caller cannot set are expected in the record as the fixed instruction
            // bits have them: no verify, acknowledge on.
            s.storedFlags = {0, 1, lowByte(c.increment)};
            break;
        case Kind::ReadModifyWriteCommand:
            s.instruction = 0x5C;
            s.storedFlags = {1, 1, 1};
            break;
        case Kind::WriteReply:
            s.instruction = 0x28 | bit0(c.verify) << 4 | bit0(c.increment) << 2;
            s.storedFlags = {lowByte(c.verify), 1, lowByte(c.increment)};
            break;
        case Kind::ReadReply:
            s.instruction = 0x08 | bit0(c.increment) << 2;
            s.storedFlags = {0, 1, lowByte(c.increment)};
            break;
        case Kind::ReadModifyWriteReply:
            s.instruction = 0x1C;
            s.storedFlags = {1, 1, 1};
            break;
    }

    // The data the packet carries and what its length field and record say.
    s.carriesData = kind != Kind::ReadCommand && kind != Kind::WriteReply;
    if (c.op.variant == Variant::Register) {
        if (kind == Kind::ReadCommand) {
            s.dataLengthField = s.recordDataLength = 4;
        } else {
            // The value goes out most significant byte first, and for a read-modify-write the mask
            // follows it, giving 4 or 8 bytes.
            appendBigEndian(s.payload, c.registerValue);
            if (kind == Kind::ReadModifyWriteCommand) appendBigEndian(s.payload, c.registerMask);
        }
    } else if (kind == Kind::ReadCommand) {
        s.dataLengthField = s.recordDataLength = c.dataLength;
    }

    // The target logical address of a reply is judged by its low byte, so 0x120 counts as 0x20 and
    // passes. A null packet length pointer refuses any variant, but a null buffer matters only to
    // a fill.
    const bool accepted = isAddressString(c.leading, !command) &&
                          (command ? isAddressString(c.reply, true) : lowByte(c.targetLogicalAddress) >= 32) &&
                          dataArgumentsAccepted(c) && !c.nullPacketLength &&
                          !(c.op.variant == Variant::Fill && c.nullBuffer);
    if (!accepted) return s;

    // Copied only after acceptance, because a refused call may pair a null or one-byte run with a
    // huge length.
    if (c.op.variant != Variant::Register && s.carriesData) {
        s.payload.assign(c.data.bytes, c.data.bytes + (kind == Kind::ReadModifyWriteCommand ? c.dataLength / 2 : c.dataLength));
        if (kind == Kind::ReadModifyWriteCommand) s.payload.insert(s.payload.end(), c.mask.bytes, c.mask.bytes + c.dataLength / 2);
    }
    if (s.carriesData) {
        s.dataLengthField = static_cast<std::uint32_t>(s.payload.size());
        s.recordDataLength = kind == Kind::ReadModifyWriteCommand ? s.dataLengthField / 2 : s.dataLengthField;
    }

    s.total = referenceLength(kind, c.leading.length, c.reply.length, s.payload.size(), c.alignment);
    if (s.total == 0) return s;
    s.accepted = true;
    const std::uint32_t code = codeOf(replyAddress.length);
    s.instruction = static_cast<std::uint8_t>(s.instruction | code);
    s.R = command ? 4 * code : 0;
    s.H = command ? 16 + s.R : kind == Kind::WriteReply ? 8 : 12;
    // Padding sits between the path and the header. A read command with a three-byte target and a
    // six-byte reply address has 2 + 24 = 26 raw bytes; alignment 4 makes 28, so the padding is 2
    // and the header starts at offset 4. The 32-bit sum cannot wrap, since the rounded total was
    // found to fit.
    const std::uint32_t raw = (c.leading.length - 1) + s.H + (s.carriesData ? s.dataLengthField + 1 : 0);
    s.padding = s.total - raw;
    s.headerOffset = c.leading.length - 1 + s.padding;
    return s;
}

// Passes the call on with its null pointers and out-of-range lengths, so the library does the
// refusing. A returned packet belongs to the caller, which must release it with RMAP_FreeBuffer.
std::uint8_t* build(const Call& c, std::uint32_t* packetLength, RMAP_Packet* record) {
    const Run& t = c.leading;
    const Run& r = c.reply;
    const std::int32_t a = c.alignment;
    switch (c.op.kind) {
        case Kind::WriteCommand:
            if (c.op.variant == Variant::Register)
                return RMAP_BuildWriteRegisterPacket(t.bytes, t.length, r.bytes, r.length, c.verify, c.acknowledge,
                                                     c.increment, c.keyOrStatus, c.transactionID, c.address,
                                                     c.extendedAddress, c.registerValue, packetLength, record, a);
            return RMAP_BuildWriteCommandPacket(t.bytes, t.length, r.bytes, r.length, c.verify, c.acknowledge,
                                                c.increment, c.keyOrStatus, c.transactionID, c.address,
                                                c.extendedAddress, c.data.bytes, c.dataLength, packetLength, record,
                                                a);
        case Kind::ReadCommand:
            if (c.op.variant == Variant::Register)
                return RMAP_BuildReadRegisterPacket(t.bytes, t.length, r.bytes, r.length, c.increment, c.keyOrStatus,
                                                    c.transactionID, c.address, c.extendedAddress, packetLength,
                                                    record, a);
            return RMAP_BuildReadCommandPacket(t.bytes, t.length, r.bytes, r.length, c.increment, c.keyOrStatus,
                                               c.transactionID, c.address, c.extendedAddress, c.dataLength,
                                               packetLength, record, a);
        case Kind::ReadModifyWriteCommand:
            if (c.op.variant == Variant::Register)
                return RMAP_BuildReadModifyWriteRegisterPacket(t.bytes, t.length, r.bytes, r.length, c.keyOrStatus,
                                                               c.transactionID, c.address, c.extendedAddress,
                                                               c.registerValue, c.registerMask, packetLength, record,
                                                               a);
            return RMAP_BuildReadModifyWriteCommandPacket(
                t.bytes, t.length, r.bytes, r.length, c.keyOrStatus, c.transactionID, c.address, c.extendedAddress,
                static_cast<std::uint8_t>(c.dataLength), c.data.bytes, c.mask.bytes, packetLength, record, a);
        case Kind::WriteReply:
            return RMAP_BuildWriteReplyPacket(t.bytes, t.length, c.targetLogicalAddress, c.verify, c.increment,
                                              c.keyOrStatus, c.transactionID, packetLength, record, a);
        case Kind::ReadReply:
            return RMAP_BuildReadReplyPacket(t.bytes, t.length, c.targetLogicalAddress, c.increment, c.keyOrStatus,
                                             c.transactionID, c.data.bytes, c.dataLength, packetLength, record, a);
        case Kind::ReadModifyWriteReply:
            return RMAP_BuildReadModifyWriteReplyPacket(t.bytes, t.length, c.targetLogicalAddress, c.keyOrStatus,
                                                        c.transactionID, c.dataLength, c.data.bytes, packetLength,
                                                        record, a);
    }
    return nullptr;
}

// The fill function of the call's kind; a register shortcut is filled with
// the data it fixes, so its bytes can be compared with the build's.
std::uint8_t fill(const Call& c, const Shape& s, std::uint32_t* packetLength, RMAP_Packet* record,
                  std::uint8_t* buffer, std::uint32_t bufferLength) {
    const Run& t = c.leading;
    const Run& r = c.reply;
    const std::int32_t a = c.alignment;
    // True when the build of a register call is being compared; the data is then the payload that
    // expect prepared, 4 bytes for a write and 8 for a read-modify-write.
    const bool fixed = c.op.variant == Variant::Register;
    const std::uint8_t* data = fixed ? s.payload.data() : c.data.bytes;
    const std::uint32_t dataLength = fixed ? static_cast<std::uint32_t>(s.payload.size()) : c.dataLength;
    switch (c.op.kind) {
        case Kind::WriteCommand:
            return RMAP_FillWriteCommandPacket(t.bytes, t.length, r.bytes, r.length, c.verify, c.acknowledge,
                                               c.increment, c.keyOrStatus, c.transactionID, c.address,
                                               c.extendedAddress, data, dataLength, packetLength, record, a, buffer,
                                               bufferLength);
        case Kind::ReadCommand:
            return RMAP_FillReadCommandPacket(t.bytes, t.length, r.bytes, r.length, c.increment, c.keyOrStatus,
                                              c.transactionID, c.address, c.extendedAddress,
                                              fixed ? 4 : c.dataLength, packetLength, record, a, buffer, bufferLength);
        case Kind::ReadModifyWriteCommand:
            // For a register call the payload holds value then mask, so the mask half starts 4
            // bytes in and the length passed is 8.
            return RMAP_FillReadModifyWriteCommandPacket(
                t.bytes, t.length, r.bytes, r.length, c.keyOrStatus, c.transactionID, c.address, c.extendedAddress,
                static_cast<std::uint8_t>(dataLength), data, fixed ? s.payload.data() + 4 : c.mask.bytes,
                packetLength, record, a, buffer, bufferLength);
        case Kind::WriteReply:
            return RMAP_FillWriteReplyPacket(t.bytes, t.length, c.targetLogicalAddress, c.verify, c.increment,
                                             c.keyOrStatus, c.transactionID, packetLength, record, a, buffer,
                                             bufferLength);
        case Kind::ReadReply:
            return RMAP_FillReadReplyPacket(t.bytes, t.length, c.targetLogicalAddress, c.increment, c.keyOrStatus,
                                            c.transactionID, data, dataLength, packetLength, record, a, buffer,
                                            bufferLength);
        case Kind::ReadModifyWriteReply:
            return RMAP_FillReadModifyWriteReplyPacket(t.bytes, t.length, c.targetLogicalAddress, c.keyOrStatus,
                                                       c.transactionID, dataLength, data, packetLength, record, a,
                                                       buffer, bufferLength);
    }
    return 0;
}

std::uint32_t lengthFunction(Kind kind, std::uint32_t leading, std::uint32_t reply, std::uint32_t dataLength,
                             std::int32_t alignment) {
    // The reply kinds have no separate reply address, so reply is dropped for them and leading
    // stands for it.
    switch (kind) {
        case Kind::WriteCommand:
            return RMAP_CalculateWriteCommandPacketLength(leading, reply, dataLength, alignment);
        case Kind::ReadCommand:
            return RMAP_CalculateReadCommandPacketLength(leading, reply, alignment);
        case Kind::ReadModifyWriteCommand:
            return RMAP_CalculateReadModifyWriteCommandPacketLength(leading, reply, dataLength, alignment);
        case Kind::WriteReply:
            return RMAP_CalculateWriteReplyPacketLength(leading, alignment);
        case Kind::ReadReply:
            return RMAP_CalculateReadReplyPacketLength(leading, dataLength, alignment);
        case Kind::ReadModifyWriteReply:
            return RMAP_CalculateReadModifyWriteReplyPacketLength(leading, dataLength, alignment);
    }
    return 0;
}

// The length functions judge the data length as the fill functions do.
std::uint32_t referenceLengthFunction(Kind kind, std::uint32_t leading, std::uint32_t reply, std::uint32_t dataLength,
                                      std::int32_t alignment) {
    bool inRange = true;
    switch (kind) {
        case Kind::WriteCommand:
        case Kind::ReadReply:
            inRange = dataLength <= 0xFFFFFF;
            break;
        case Kind::ReadModifyWriteCommand:
            inRange = dataLength <= 8 && dataLength % 2 == 0;
            break;
        case Kind::ReadModifyWriteReply:
            inRange = dataLength <= 4;
            break;
        // The read command and the write reply stay in range whatever dataLength is, because their
        // length functions are not given it.
        default:
            break;
    }
    const bool countsData = kind != Kind::ReadCommand && kind != Kind::WriteReply;
    return inRange ? referenceLength(kind, leading, reply, countsData ? dataLength : 0, alignment) : 0;
}

constexpr std::uint8_t kPattern = 0xA5;
// Starting value of packetLength. It is far above what an accepted call can reach here, as
// accepted data runs to 4095 bytes at most, so its survival means that the library did not store a
// length.
constexpr std::uint32_t kUnwritten = 0xDEADBEEF;
constexpr std::size_t kGuard = 16;

// size bytes for the library with guard bytes on both sides, all set to a
// pattern, so any write outside (or, for a failing call, inside) shows.
class GuardedBytes {
public:
    explicit GuardedBytes(std::size_t size) : block_(size + 2 * kGuard), size_(size) {
        std::memset(block_.data(), kPattern, block_.size());
    }
    std::uint8_t* data() { return block_.data() + kGuard; }
    std::uint32_t length() const { return static_cast<std::uint32_t>(size_); }
    // The start is counted from data(), and the scan runs on through the rear guard, so it covers
    // unused room in the buffer as well.
    bool untouchedFrom(std::size_t from) const {
        for (std::size_t i = kGuard + from; i < block_.size(); ++i)
            if (block_.data()[i] != kPattern) return false;
        return true;
    }
    // The argument is how many bytes from data() may have changed. Pass 0 after a failed call to
    // require the whole block untouched, or the packet length after a success.
    bool guardsIntact(std::size_t written) const {
        for (std::size_t i = 0; i < kGuard; ++i)
            if (block_.data()[i] != kPattern) return false;
        return untouchedFrom(written);
    }

private:
    Block block_;
    std::size_t size_;
};

struct PatternRecord {
    RMAP_Packet record;
    // Setting the raw memory also covers any padding between the members, so untouched can compare
    // the whole struct byte by byte.
    PatternRecord() { std::memset(&record, kPattern, sizeof record); }
    bool untouched() const {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&record);
        for (std::size_t i = 0; i < sizeof record; ++i)
            if (bytes[i] != kPattern) return false;
        return true;
    }
};

using rmap::test::relative;

// The built record against the record of the same bytes as received.
void requireRecordsAgree(const RMAP_Packet& built, const RMAP_Packet& checked, const std::uint8_t* packet,
                         const Call& c, const Shape& s) {
    // Both records point into the same buffer, so pointers can be compared directly. The built one
    // starts at the path and the checked one at the header, hence the separate tests of packet and
    // length.
    const std::uint8_t* header = packet + s.headerOffset;
    const bool command = isCommand(c.op.kind);
    const bool hasData = s.carriesData && s.dataLengthField > 0;
    RMAP_FUZZ_REQUIRE(built.packetType == checked.packetType);
    RMAP_FUZZ_REQUIRE(built.packet == packet && built.packetLength == s.total);
    RMAP_FUZZ_REQUIRE(checked.packet == header && checked.packetLength == s.total - s.headerOffset);
    RMAP_FUZZ_REQUIRE(built.header == header && checked.header == header);
    RMAP_FUZZ_REQUIRE(built.headerLength == checked.headerLength && built.headerCRC == checked.headerCRC);
    RMAP_FUZZ_REQUIRE(built.protocolIdentifier == checked.protocolIdentifier);
    RMAP_FUZZ_REQUIRE(built.instruction == checked.instruction);
    // The built record holds the caller's low byte, the received one just the bit that was sent:
    // verify 2 gives 2 and 0.
    RMAP_FUZZ_REQUIRE(built.verifyBeforeWrite == s.storedFlags[0] && checked.verifyBeforeWrite == bit0(s.storedFlags[0]));
    RMAP_FUZZ_REQUIRE(built.performAcknowledgement == s.storedFlags[1] &&
                      checked.performAcknowledgement == bit0(s.storedFlags[1]));
    RMAP_FUZZ_REQUIRE(built.incrementAddress == s.storedFlags[2] && checked.incrementAddress == bit0(s.storedFlags[2]));
    RMAP_FUZZ_REQUIRE(built.transactionID == checked.transactionID);
    RMAP_FUZZ_REQUIRE(built.address == checked.address && built.extendedAddress == checked.extendedAddress);
    RMAP_FUZZ_REQUIRE(built.status == checked.status);
    RMAP_FUZZ_REQUIRE(built.dataLengthField == checked.dataLengthField);
    RMAP_FUZZ_REQUIRE(built.dataLength == checked.dataLength && built.maskLength == checked.maskLength);
    // A received packet knows its leading address only from the logical address it opens with.
    if (command) {
        RMAP_FUZZ_REQUIRE(built.key == checked.key);
        // The built address runs from the first path byte through the padding to the logical
        // address, so its length includes the padding: 3 target bytes and 2 of padding make 5.
        RMAP_FUZZ_REQUIRE(built.targetAddress == packet && built.targetAddressLength == c.leading.length + s.padding);
        RMAP_FUZZ_REQUIRE(built.replyAddress == checked.replyAddress);
        RMAP_FUZZ_REQUIRE(built.replyAddressLength == checked.replyAddressLength);
    } else {
        // A reply has no key, and the built record says so with null; the validator's record
        // points at byte 3 all the same, though RMAP_GetKey must return 0 for it.
        RMAP_FUZZ_REQUIRE(built.key == nullptr && checked.key == header + 3);
        RMAP_FUZZ_REQUIRE(built.replyAddress == packet && built.replyAddressLength == c.leading.length + s.padding);
        RMAP_FUZZ_REQUIRE(built.targetAddress == checked.targetAddress);
        RMAP_FUZZ_REQUIRE(built.targetAddressLength == checked.targetAddressLength);
    }
    // Without data a received packet has no data position; a built one still does.
    if (hasData || !s.carriesData) {
        RMAP_FUZZ_REQUIRE(built.data == checked.data && built.dataCRC == checked.dataCRC);
        RMAP_FUZZ_REQUIRE(built.mask == checked.mask);
    } else {
        RMAP_FUZZ_REQUIRE(checked.data == nullptr && checked.dataCRC == nullptr && checked.mask == nullptr);
        // With no data the CRC follows the header at once, so data and dataCRC share one address,
        // and for a read-modify-write command the empty mask does too.
        RMAP_FUZZ_REQUIRE(built.data == header + s.H && built.dataCRC == built.data);
        RMAP_FUZZ_REQUIRE(built.mask == (c.op.kind == Kind::ReadModifyWriteCommand ? built.data : nullptr));
    }
}

// One packet laid out by the library: its bytes, the verdict on them from its
// header, and the caller's values read back through the accessors.
void requirePacket(const Call& c, const Shape& s, const std::uint8_t* packet, const RMAP_Packet* built) {
    const bool command = isCommand(c.op.kind);
    const Run& leading = c.leading;
    // A one-byte address has no path; otherwise the bytes before the last lead the packet, and the
    // last one opens the header after the padding.
    RMAP_FUZZ_REQUIRE(leading.length == 1 || std::memcmp(packet, leading.bytes, leading.length - 1) == 0);
    for (std::uint32_t i = 0; i < s.padding; ++i) RMAP_FUZZ_REQUIRE(packet[leading.length - 1 + i] == 0);
    const std::uint8_t* header = packet + s.headerOffset;
    RMAP_FUZZ_REQUIRE(header[0] == leading.bytes[leading.length - 1]);
    RMAP_FUZZ_REQUIRE(header[1] == RMAP_PROTOCOL_IDENTIFIER && header[2] == s.instruction);

    RMAP_Packet r;
    std::memset(&r, 0, sizeof r);
    // A receiver sees no path or padding, so validation starts at the header with the length
    // reduced to match.
    const std::uint32_t received = s.total - s.headerOffset;
    RMAP_FUZZ_REQUIRE(RMAP_CheckPacketValid(header, received, &r, 1) == RMAP_STATUS_SUCCESS);

    std::uint32_t length = 0;
    std::uint8_t byte = 0;
    // For a write, bit 4 is the verify flag and must be left out of the type; otherwise it tells a
    // read-modify-write from a read. So 0x7E gives 0x60 and 0x5C gives 0x50.
    RMAP_FUZZ_REQUIRE(RMAP_GetPacketType(&r) == (s.instruction & 0x20 ? s.instruction & 0x60 : s.instruction & 0x50));
    RMAP_FUZZ_REQUIRE(RMAP_GetTransactionID(&r) == (c.transactionID & 0xFFFF));
    if (command) {
        RMAP_FUZZ_REQUIRE(RMAP_GetTargetAddress(&r, &length) == header && length == 1);
        // The reply address field: zeros up to whole words, then the whole reply address.
        const std::uint8_t* reply = RMAP_GetReplyAddress(&r, &length);
        RMAP_FUZZ_REQUIRE(reply == header + 4 && length == s.R + 1);
        // The field holds R bytes and the logical address comes right after it. A six-byte reply
        // address has R = 8, so 9 bytes are returned, 3 zeros before the 6 given.
        const std::uint32_t zeros = s.R + 1 - c.reply.length;
        for (std::uint32_t i = 0; i < zeros; ++i) RMAP_FUZZ_REQUIRE(reply[i] == 0);
        RMAP_FUZZ_REQUIRE(std::memcmp(reply + zeros, c.reply.bytes, c.reply.length) == 0);
        RMAP_FUZZ_REQUIRE(RMAP_GetKey(&r) == lowByte(c.keyOrStatus));
        RMAP_FUZZ_REQUIRE(RMAP_GetAddress(&r, &byte) == c.address && byte == lowByte(c.extendedAddress));
        RMAP_FUZZ_REQUIRE(RMAP_GetStatus(&r) == 255);
    } else {
        const std::uint8_t* target = RMAP_GetTargetAddress(&r, &length);
        RMAP_FUZZ_REQUIRE(target == header + 4 && length == 1 && *target == lowByte(c.targetLogicalAddress));
        RMAP_FUZZ_REQUIRE(RMAP_GetReplyAddress(&r, &length) == header && length == 1);
        RMAP_FUZZ_REQUIRE(RMAP_GetStatus(&r) == lowByte(c.keyOrStatus));
        RMAP_FUZZ_REQUIRE(RMAP_GetKey(&r) == 0);
        RMAP_FUZZ_REQUIRE(RMAP_GetAddress(&r, &byte) == 0 && byte == 0);
    }
    RMAP_FUZZ_REQUIRE(RMAP_GetVerifyBeforeWrite(&r) == bit0(s.storedFlags[0]));
    RMAP_FUZZ_REQUIRE(RMAP_GetPerformAcknowledgement(&r) == bit0(s.storedFlags[1]));
    RMAP_FUZZ_REQUIRE(RMAP_GetIncrementAddress(&r) == bit0(s.storedFlags[2]));
    RMAP_FUZZ_REQUIRE(RMAP_GetHeaderCRC(&r) == referenceCRC(header, s.H - 1));
    // The 24-bit length sits just before the header CRC. In the 8-byte write reply those bytes
    // hold other fields, so the test is waived.
    RMAP_FUZZ_REQUIRE(bigEndian(header + s.H - 4, 3) == s.dataLengthField || c.op.kind == Kind::WriteReply);
    RMAP_FUZZ_REQUIRE(r.dataLength == s.recordDataLength);

    const std::uint8_t* data = RMAP_GetData(&r, &length);
    const bool rmwCommand = c.op.kind == Kind::ReadModifyWriteCommand;
    const std::uint8_t* mask = RMAP_GetMask(&r, &byte);
    if (!s.carriesData || s.payload.empty()) {
        RMAP_FUZZ_REQUIRE(data == nullptr && length == 0 && RMAP_GetDataCRC(&r) == 0);
        RMAP_FUZZ_REQUIRE(mask == nullptr && byte == 0);
    } else {
        const std::uint32_t half = rmwCommand ? s.dataLengthField / 2 : s.dataLengthField;
        RMAP_FUZZ_REQUIRE(data == header + s.H && length == half);
        // Compares the whole payload, so for a read-modify-write command the mask behind the data
        // is checked too, and the CRC below covers both halves.
        RMAP_FUZZ_REQUIRE(std::memcmp(data, s.payload.data(), s.payload.size()) == 0);
        RMAP_FUZZ_REQUIRE(RMAP_GetDataCRC(&r) == referenceCRC(s.payload.data(), s.payload.size()));
        RMAP_FUZZ_REQUIRE(mask == (rmwCommand ? data + half : nullptr) && byte == (rmwCommand ? half : 0));
    }
    if (built != nullptr) requireRecordsAgree(*built, r, packet, c, s);
}

void runBuild(const Call& c, const Shape& s) {
    std::uint32_t packetLength = kUnwritten;
    PatternRecord record;
    std::uint8_t* packet =
        build(c, c.nullPacketLength ? nullptr : &packetLength, c.wantRecord ? &record.record : nullptr);
    if (!s.accepted) {
        RMAP_FUZZ_REQUIRE(packet == nullptr);
        RMAP_FUZZ_REQUIRE(packetLength == kUnwritten && record.untouched());
        return;
    }
    RMAP_FUZZ_REQUIRE(packet != nullptr && packetLength == s.total);
    requirePacket(c, s, packet, c.wantRecord ? &record.record : nullptr);

    // The matching fill lays out the same bytes and the same record.
    GuardedBytes filled(s.total);
    RMAP_Packet fillRecord;
    std::uint32_t fillLength = 0;
    RMAP_FUZZ_REQUIRE(fill(c, s, &fillLength, &fillRecord, filled.data(), filled.length()) == 1);
    RMAP_FUZZ_REQUIRE(fillLength == s.total && filled.guardsIntact(s.total));
    RMAP_FUZZ_REQUIRE(std::memcmp(filled.data(), packet, s.total) == 0);
    // The two records point into different buffers, so they are compared relative to the start of
    // each packet.
    if (c.wantRecord) RMAP_FUZZ_REQUIRE(relative(record.record, packet) == relative(fillRecord, filled.data()));
    // Released last, since the built record points into this memory and the comparisons above read
    // it.
    RMAP_FreeBuffer(packet);
}

void runFill(const Call& c, const Shape& s) {
    std::uint32_t packetLength = kUnwritten;
    if (!s.accepted) {
        // There is room on offer, but the refusal is expected from the arguments alone, so not one
        // of these bytes may change.
        GuardedBytes area(64);
        PatternRecord record;
        const std::uint8_t result =
            fill(c, s, c.nullPacketLength ? nullptr : &packetLength, c.wantRecord ? &record.record : nullptr,
                 c.nullBuffer ? nullptr : area.data(), area.length());
        RMAP_FUZZ_REQUIRE(result == 0);
        RMAP_FUZZ_REQUIRE(packetLength == kUnwritten && record.untouched() && area.guardsIntact(0));
        return;
    }
    {
        // One byte short: only the needed length comes back.
        GuardedBytes area(s.total - 1);
        PatternRecord record;
        RMAP_FUZZ_REQUIRE(fill(c, s, &packetLength, c.wantRecord ? &record.record : nullptr, area.data(),
                               area.length()) == 0);
        RMAP_FUZZ_REQUIRE(packetLength == s.total && record.untouched() && area.guardsIntact(0));
    }
    // Adds 0 to 3 spare bytes; the check after the call starts at the packet's end and so covers
    // them along with the rear guard.
    GuardedBytes area(s.total + c.extraRoom);
    PatternRecord record;
    // The short call has already stored the total here, so without this reset a successful fill
    // that stored nothing would go unnoticed.
    packetLength = kUnwritten;
    RMAP_FUZZ_REQUIRE(fill(c, s, &packetLength, c.wantRecord ? &record.record : nullptr, area.data(),
                           area.length()) == 1);
    RMAP_FUZZ_REQUIRE(packetLength == s.total && area.guardsIntact(s.total));
    requirePacket(c, s, area.data(), c.wantRecord ? &record.record : nullptr);
}

// A length drawn as small, as any 32-bit value, or as close below 2^32.
std::uint32_t readLength(Input& in) {
    const std::uint8_t mode = in.byte();
    switch (mode % 3) {
        case 0:
            return in.byte() % 20;
        case 1:
            return in.u32();
        default:
            return 0xFFFFFFFFu - in.byte();
    }
}

void checkLengthFunctions(Input& in) {
    // These are bare numbers with no buffers behind them, so lengths near 4 GiB cost nothing. One
    // draw serves all six kinds.
    const std::uint32_t leading = readLength(in);
    const std::uint32_t reply = readLength(in);
    const std::uint32_t data = readLength(in);
    const auto alignment = static_cast<std::int32_t>(in.u32());
    for (const Kind kind : {Kind::WriteCommand, Kind::WriteReply, Kind::ReadCommand, Kind::ReadReply,
                            Kind::ReadModifyWriteCommand, Kind::ReadModifyWriteReply}) {
        RMAP_FUZZ_REQUIRE(lengthFunction(kind, leading, reply, data, alignment) ==
                          referenceLengthFunction(kind, leading, reply, data, alignment));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The input is consumed in order: the call first, then the lengths for checkLengthFunctions,
    // which must therefore run after readCall.
    Input in(data, size);
    const Call c = readCall(in);
    const Shape s = expect(c);
    if (s.accepted) {
        // A register call has no length argument, so the size it fixes is used: 4 for a read,
        // whose payload is empty, 4 for a write and 8 for a read-modify-write.
        const std::uint32_t dataLength = c.op.variant == Variant::Register
                                             ? (c.op.kind == Kind::ReadCommand ? 4 : static_cast<std::uint32_t>(s.payload.size()))
                                             : c.dataLength;
        // A caller can size a fill buffer with this function, so its answer must be the very total
        // that the build or fill lays out.
        RMAP_FUZZ_REQUIRE(lengthFunction(c.op.kind, c.leading.length, c.reply.length, dataLength, c.alignment) ==
                          s.total);
    }
    if (c.op.variant == Variant::Fill) {
        runFill(c, s);
    } else {
        runBuild(c, s);
    }
    checkLengthFunctions(in);
    return 0;
}
