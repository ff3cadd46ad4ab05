// SPDX-License-Identifier: MIT
#include "packet_table.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace encoding {

// Puts the six packet kinds behind one interface, so that a test can loop over them without
// knowing each library function's parameter list. makeKinds() builds one row per kind, whose
// lambdas unpack an Args into the matching length, fill, build and, for commands, register
// shortcut calls; rawLength works out the size independently of the library. kinds() holds the
// only table and kind() searches it. The hex helpers convert between byte vectors and readable
// text.
Bytes hex(const char* text) {
    Bytes bytes;
    char* end = nullptr;
    // strtoul skips leading blanks and sets end behind the digits, so each round resumes where the
    // last one stopped. Bytes must be separated: "01 02" gives two bytes, but "0102" is one
    // number, cut to 0x02 by the cast.
    for (const char* at = text; *at != '\0'; at = end) {
        const unsigned long value = std::strtoul(at, &end, 16);
        // Nothing was converted, because of a trailing blank or a character that is not a hex
        // digit; at would never advance without this exit. The bytes read so far are still
        // returned.
        if (end == at) break;
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return bytes;
}

std::string toHex(const Bytes& bytes) {
    std::string text;
    // Room for the longest piece: a space, two digits and the terminator.
    char byte[4];
    for (std::uint8_t b : bytes) {
        // Only the first byte goes without a space, since text is empty just then; an empty vector
        // gives an empty string.
        std::snprintf(byte, sizeof byte, text.empty() ? "%02X" : " %02X", b);
        text += byte;
    }
    return text;
}

// Number of 4-byte words that the reply path takes in a command. n counts the logical address too,
// so n = 5 means 4 path bytes and one word, while n = 6 means 5 path bytes and two words. Lengths
// 0 and 1 have no path, and everything from 10 up gives 3.
std::uint32_t expectedCode(std::uint32_t n) {
    if (n <= 1) return 0;
    if (n <= 5) return 1;
    if (n <= 9) return 2;
    return 3;
}

namespace {

// Most significant byte first, whatever the host's byte order: 0x01020304 becomes 01 02 03 04.
// Each cast keeps the low 8 bits of its shifted value.
Bytes bigEndian(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

// Reply address field of a command: the path rounded up to whole words.
std::uint64_t replyField(const Args& a) { return 4u * expectedCode(a.replyAddressLength()); }

// Changes only data and mask; the other fields keep the defaults of Args. Kinds without a mask
// leave the second argument out and get an empty one.
Args withData(Bytes data, Bytes mask = {}) {
    Args a;
    a.data = std::move(data);
    a.mask = std::move(mask);
    return a;
}

// The lambdas capture nothing and take all their input from Args, so a row can be used with any
// number of argument sets. The three reply rows have null shortcut and asRegisterBuild members, so
// a caller must test these before using them.
std::vector<Kind> makeKinds() {
    return {
    {
        .name = "WriteCommand",
        .bit = WriteCommand,
        .packetType = RMAP_PACKET_TYPE_WRITE_COMMAND,
        .defaults = withData({0x01, 0x02, 0x03, 0x04}),
        .length = [](const Args& a) {
            // The length depends on the sizes and the alignment alone, so no address or data
            // pointer is passed.
            return RMAP_CalculateWriteCommandPacketLength(a.targetAddressLength(), a.replyAddressLength(),
                                                          a.dataLengthArgument(), a.alignment);
        },
        .fill = [](const Args& a, std::uint32_t* n, RMAP_Packet* r, std::uint8_t* b, std::uint32_t bl) {
            // n, r and b are forwarded as they come, null included, so that a test can see how the
            // library answers a missing output.
            return RMAP_FillWriteCommandPacket(a.targetAddress(), a.targetAddressLength(), a.replyAddress(),
                                               a.replyAddressLength(), a.verify, a.acknowledge, a.increment, a.key,
                                               a.transactionID, a.address, a.extendedAddress, a.dataBytes(),
                                               a.dataLengthArgument(), n, r, a.alignment, b, bl);
        },
        .build = [](const Args& a, std::uint32_t* n, RMAP_Packet* r) {
            return RMAP_BuildWriteCommandPacket(a.targetAddress(), a.targetAddressLength(), a.replyAddress(),
                                                a.replyAddressLength(), a.verify, a.acknowledge, a.increment, a.key,
                                                a.transactionID, a.address, a.extendedAddress, a.dataBytes(),
                                                a.dataLengthArgument(), n, r, a.alignment);
        },
        .shortcut = [](const Args& a, std::uint32_t* n, RMAP_Packet* r) {
            // Takes the register value as a number where the general build takes a pointer and a
            // length.
            return RMAP_BuildWriteRegisterPacket(a.targetAddress(), a.targetAddressLength(), a.replyAddress(),
                                                 a.replyAddressLength(), a.verify, a.acknowledge, a.increment, a.key,
                                                 a.transactionID, a.address, a.extendedAddress, a.registerValue, n,
                                                 r, a.alignment);
        },
        .asRegisterBuild = [](Args& a) {
            // Turns the arguments into those of the general build that should match the shortcut:
            // the register value as four bytes, most significant first.
            a.data = bigEndian(a.registerValue);
            // A pointer or length set earlier would otherwise take the place of the four new
            // bytes.
            a.dataPointer.reset();
            a.dataLength.reset();
        },
        .rawLength = [](const Args& a) {
            // Alignment is not counted. The 16 is the 15 header bytes that follow the target's
            // logical address, CRC included, plus the data CRC: one-byte addresses and 4 data
            // bytes give 1 + 0 + 4 + 16 = 21. replyField() returns 64 bits, which widens the whole
            // sum, so huge lengths do not wrap at 32 bits.
            return a.targetAddressLength() + replyField(a) + a.dataLengthArgument() + 16;
        },
    },
    {
        .name = "WriteReply",
        .bit = WriteReply,
        .packetType = RMAP_PACKET_TYPE_WRITE_REPLY,
        .defaults = withData({}),
        .length = [](const Args& a) { return RMAP_CalculateWriteReplyPacketLength(a.replyAddressLength(), a.alignment); },
        .fill = [](const Args& a, std::uint32_t* n, RMAP_Packet* r, std::uint8_t* b, std::uint32_t bl) {
            // A reply travels to the reply address, so the target appears only as its logical
            // address, and no data is passed.
            return RMAP_FillWriteReplyPacket(a.replyAddress(), a.replyAddressLength(), a.targetLogicalAddress,
                                             a.verify, a.increment, a.status, a.transactionID, n, r, a.alignment, b,
                                             bl);
        },
        .build = [](const Args& a, std::uint32_t* n, RMAP_Packet* r) {
            return RMAP_BuildWriteReplyPacket(a.replyAddress(), a.replyAddressLength(), a.targetLogicalAddress,
                                              a.verify, a.increment, a.status, a.transactionID, n, r, a.alignment);
        },
        .shortcut = nullptr,
        .asRegisterBuild = nullptr,
        .rawLength = [](const Args& a) { return std::uint64_t{a.replyAddressLength()} + 7; },
    },
    {
        .name = "ReadCommand",
        .bit = ReadCommand,
        .packetType = RMAP_PACKET_TYPE_READ_COMMAND,
        .defaults = withData({0, 0, 0, 0}),  // only its length counts: the bytes requested
        .length = [](const Args& a) {
            // The data length is absent because the requested bytes do not travel in the command.
            // That is also why rawLength adds just 15: with one-byte addresses, 1 + 0 + 15 = 16.
            return RMAP_CalculateReadCommandPacketLength(a.targetAddressLength(), a.replyAddressLength(), a.alignment);
        },
        .fill = [](const Args& a, std::uint32_t* n, RMAP_Packet* r, std::uint8_t* b, std::uint32_t bl) {
            // Only the length of the data is handed over, never its bytes.
            return RMAP_FillReadCommandPacket(a.targetAddress(), a.targetAddressLength(), a.replyAddress(),
                                              a.replyAddressLength(), a.increment, a.key, a.transactionID, a.address,
                                              a.extendedAddress, a.dataLengthArgument(), n, r, a.alignment, b, bl);
        },
        .build = [](const Args& a, std::uint32_t* n, RMAP_Packet* r) {
            return RMAP_BuildReadCommandPacket(a.targetAddress(), a.targetAddressLength(), a.replyAddress(),
                                               a.replyAddressLength(), a.increment, a.key, a.transactionID,
                                               a.address, a.extendedAddress, a.dataLengthArgument(), n, r,
                                               a.alignment);
        },
        .shortcut = [](const Args& a, std::uint32_t* n, RMAP_Packet* r) {
            // No length parameter here: a register is four bytes, which is why asRegisterBuild
            // sets dataLength to 4 for the general build.
            return RMAP_BuildReadRegisterPacket(a.targetAddress(), a.targetAddressLength(), a.replyAddress(),
                                                a.replyAddressLength(), a.increment, a.key, a.transactionID,
                                                a.address, a.extendedAddress, n, r, a.alignment);
        },
        .asRegisterBuild = [](Args& a) { a.dataLength = 4; },
        .rawLength = [](const Args& a) { return a.targetAddressLength() + replyField(a) + 15; },
    },
    {
        .name = "ReadReply",
        .bit = ReadReply,
        .packetType = RMAP_PACKET_TYPE_READ_REPLY,
        .defaults = withData({0x11, 0x22, 0x33, 0x44}),
        .length = [](const Args& a) {
            // Before alignment, a one-byte reply address and 4 data bytes come to 1 + 4 + 12 = 17,
            // where 12 is the other 11 header bytes plus the data CRC. The reply path is counted
            // byte for byte here, not rounded up to words as in a command.
            return RMAP_CalculateReadReplyPacketLength(a.replyAddressLength(), a.dataLengthArgument(), a.alignment);
        },
        .fill = [](const Args& a, std::uint32_t* n, RMAP_Packet* r, std::uint8_t* b, std::uint32_t bl) {
            return RMAP_FillReadReplyPacket(a.replyAddress(), a.replyAddressLength(), a.targetLogicalAddress,
                                            a.increment, a.status, a.transactionID, a.dataBytes(),
                                            a.dataLengthArgument(), n, r, a.alignment, b, bl);
        },
        .build = [](const Args& a, std::uint32_t* n, RMAP_Packet* r) {
            return RMAP_BuildReadReplyPacket(a.replyAddress(), a.replyAddressLength(), a.targetLogicalAddress,
                                             a.increment, a.status, a.transactionID, a.dataBytes(),
                                             a.dataLengthArgument(), n, r, a.alignment);
        },
        .shortcut = nullptr,
        .asRegisterBuild = nullptr,
        .rawLength = [](const Args& a) { return std::uint64_t{a.replyAddressLength()} + a.dataLengthArgument() + 12; },
    },
    {
        .name = "ReadModifyWriteCommand",
        .bit = RmwCommand,
        .packetType = RMAP_PACKET_TYPE_READ_MODIFY_WRITE_COMMAND,
        .defaults = withData({0x11, 0x22, 0x33, 0x44}, {0xFF, 0x00, 0xFF, 0x00}),
        .length = [](const Args& a) {
            // The length goes in without the one-byte cast that fill and build apply.
            return RMAP_CalculateReadModifyWriteCommandPacketLength(a.targetAddressLength(), a.replyAddressLength(),
                                                                    a.dataLengthArgument(), a.alignment);
        },
        // The data length parameter is one byte: the conversion keeps its low 8 bits, as it would in C.
        .fill = [](const Args& a, std::uint32_t* n, RMAP_Packet* r, std::uint8_t* b, std::uint32_t bl) {
            return RMAP_FillReadModifyWriteCommandPacket(
                a.targetAddress(), a.targetAddressLength(), a.replyAddress(), a.replyAddressLength(), a.key,
                a.transactionID, a.address, a.extendedAddress, static_cast<std::uint8_t>(a.dataLengthArgument()),
                a.dataBytes(), a.maskBytes(), n, r, a.alignment, b, bl);
        },
        .build = [](const Args& a, std::uint32_t* n, RMAP_Packet* r) {
            // Narrows the length just as the fill does, so both see the same value: 264 arrives as
            // 8.
            return RMAP_BuildReadModifyWriteCommandPacket(
                a.targetAddress(), a.targetAddressLength(), a.replyAddress(), a.replyAddressLength(), a.key,
                a.transactionID, a.address, a.extendedAddress, static_cast<std::uint8_t>(a.dataLengthArgument()),
                a.dataBytes(), a.maskBytes(), n, r, a.alignment);
        },
        .shortcut = [](const Args& a, std::uint32_t* n, RMAP_Packet* r) {
            // Value and mask are both passed as numbers, and no length is needed.
            return RMAP_BuildReadModifyWriteRegisterPacket(a.targetAddress(), a.targetAddressLength(),
                                                           a.replyAddress(), a.replyAddressLength(), a.key,
                                                           a.transactionID, a.address, a.extendedAddress,
                                                           a.registerValue, a.registerMask, n, r, a.alignment);
        },
        .asRegisterBuild = [](Args& a) {
            // Both halves are rewritten in the same byte order, so each mask byte stays paired
            // with its data byte.
            a.data = bigEndian(a.registerValue);
            a.mask = bigEndian(a.registerMask);
            // All three settings are cleared together, so that neither half nor the length keeps a
            // value from before the rewrite.
            a.dataPointer.reset();
            a.maskPointer.reset();
            a.dataLength.reset();
        },
        .rawLength = [](const Args& a) {
            // The length argument has to cover data and mask together: 4 bytes of each, with
            // one-byte addresses, give 1 + 0 + 8 + 16 = 25.
            return a.targetAddressLength() + replyField(a) + a.dataLengthArgument() + 16;
        },
    },
    {
        .name = "ReadModifyWriteReply",
        .bit = RmwReply,
        .packetType = RMAP_PACKET_TYPE_READ_MODIFY_WRITE_REPLY,
        .defaults = withData({0x01, 0x02, 0x03, 0x04}),
        .length = [](const Args& a) {
            return RMAP_CalculateReadModifyWriteReplyPacketLength(a.replyAddressLength(), a.dataLengthArgument(),
                                                                  a.alignment);
        },
        .fill = [](const Args& a, std::uint32_t* n, RMAP_Packet* r, std::uint8_t* b, std::uint32_t bl) {
            // The length comes before the data pointer here, the reverse of the read reply.
            return RMAP_FillReadModifyWriteReplyPacket(a.replyAddress(), a.replyAddressLength(),
                                                       a.targetLogicalAddress, a.status, a.transactionID,
                                                       a.dataLengthArgument(), a.dataBytes(), n, r, a.alignment, b,
                                                       bl);
        },
        .build = [](const Args& a, std::uint32_t* n, RMAP_Packet* r) {
            return RMAP_BuildReadModifyWriteReplyPacket(a.replyAddress(), a.replyAddressLength(),
                                                        a.targetLogicalAddress, a.status, a.transactionID,
                                                        a.dataLengthArgument(), a.dataBytes(), n, r, a.alignment);
        },
        .shortcut = nullptr,
        .asRegisterBuild = nullptr,
        .rawLength = [](const Args& a) { return std::uint64_t{a.replyAddressLength()} + a.dataLengthArgument() + 12; },
    },
    };
}

}  // namespace

// The table is built on the first call, which makes it usable even while other static objects are
// being initialized. It is never rebuilt, so references to its rows stay valid while the program
// runs.
const std::vector<Kind>& kinds() {
    static const std::vector<Kind> all = makeKinds();
    return all;
}

// Returns a reference into the shared table, not a copy. The bit must equal that of one row; a
// combination of several matches none.
const Kind& kind(KindBit bit) {
    for (const Kind& k : kinds())
        if (k.bit == bit) return k;
    // Without a matching row there is nothing to refer to, so the process ends here.
    std::abort();
}

}  // namespace encoding
