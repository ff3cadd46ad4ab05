// SPDX-License-Identifier: MIT
#include "comparison.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "packets.hpp"

namespace rmap::conformance {

namespace {


// True only for the three reply kinds, so viewReply and replyPathLength pass over bytes that parse
// as a command.
bool isReplyType(std::int32_t type) {
    return type == RMAP_PACKET_TYPE_WRITE_REPLY || type == RMAP_PACKET_TYPE_READ_REPLY ||
           type == RMAP_PACKET_TYPE_READ_MODIFY_WRITE_REPLY;
}

// The library call's own result is dropped: callers go by the status and the mask of fields in the
// struct, which starts zeroed.
RMAP_Diagnosis diagnose(const std::uint8_t* bytes, std::uint32_t length) {
    RMAP_Diagnosis d{};
    RMAP_DiagnosePacket(bytes, length, 1, &d);
    return d;
}

// A packet cut short gives only some header fields; a member of the diagnosis is to be compared
// only when its bit is set here.
bool readable(const RMAP_Diagnosis& d, std::uint32_t field) { return (d.fields & field) != 0; }

// Text beyond 199 characters is cut, not overrun. The values go through C varargs, so a
// std::string must be passed as c_str(), and each value must suit its conversion in the pattern.
std::string format(const char* pattern, auto... values) {
    char text[200];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

// Which of the instruction's bits differ, in words.
std::string instructionHint(std::uint8_t found, std::uint8_t expected) {
    // Set bits in the XOR mark what differs, tested from the top of the byte down. Found 0x6C
    // against 0x2C gives 0x40, the packet type; found 0x2C against 0x28 gives 0x04, the command
    // code. With neither mask hit, only the two low bits are left.
    const std::uint8_t diff = found ^ expected;
    if (diff & 0xC0) return "the packet type differs";
    if (diff & 0x3C) return "the command code is not the command's";
    return "the reply address length code is not the command's";
}

// The first header field that differs, or "".
std::string headerDifference(const RMAP_Diagnosis& a, const RMAP_Diagnosis& e) {
    // The checks below follow the order of the bytes in a reply header, so the earliest difference
    // is the one named; a field that either packet is too short to hold is passed over.
    const auto both = [&](std::uint32_t field) { return readable(a, field) && readable(e, field); };
    if (both(RMAP_FIELD_INITIATOR_LOGICAL_ADDRESS) && a.initiatorLogicalAddress != e.initiatorLogicalAddress)
        return format("initiator logical address is 0x%02X, expected 0x%02X", a.initiatorLogicalAddress,
                      e.initiatorLogicalAddress);
    if (both(RMAP_FIELD_INSTRUCTION)) {
        if (a.protocolIdentifier != e.protocolIdentifier)
            return format("protocol identifier is %u, expected %u", a.protocolIdentifier, e.protocolIdentifier);
        if (a.instruction != e.instruction)
            return format("instruction is 0x%02X, expected 0x%02X (%s)", a.instruction, e.instruction,
                          instructionHint(a.instruction, e.instruction).c_str());
        if (a.keyOrStatus != e.keyOrStatus)
            return "status is " + statusText(a.keyOrStatus) + ", expected " + statusText(e.keyOrStatus);
    }
    if (both(RMAP_FIELD_TARGET_LOGICAL_ADDRESS) && a.targetLogicalAddress != e.targetLogicalAddress)
        return format("target logical address is 0x%02X, expected 0x%02X", a.targetLogicalAddress,
                      e.targetLogicalAddress);
    if (both(RMAP_FIELD_TRANSACTION_ID) && a.transactionID != e.transactionID)
        return format("transaction identifier is %u, expected %u", a.transactionID, e.transactionID);
    if (both(RMAP_FIELD_RESERVED) && a.reserved != e.reserved)
        return format("reserved byte is 0x%02X, expected 0", a.reserved);
    if (both(RMAP_FIELD_DATA_LENGTH) && a.dataLength != e.dataLength)
        return format("data length is %u, expected %u", a.dataLength, e.dataLength);
    // Checked against the CRC computed over the received header itself, not against the expected
    // reply's: a field that differs has been named by now, so this reports a header that
    // contradicts its own CRC.
    if (readable(a, RMAP_FIELD_HEADER_CRC) && a.headerCRC != a.computedHeaderCRC)
        return format("header CRC is 0x%02X, the header gives 0x%02X", a.headerCRC, a.computedHeaderCRC);
    return {};
}

std::string dataDifference(const std::uint8_t* a, std::uint32_t aLength, const std::uint8_t* e,
                           std::uint32_t eLength, DataMeaning meaning) {
    // Only the common length is compared, which keeps both reads in bounds. An empty result can
    // therefore still mean that one side is longer; explainDifference checks the lengths later.
    const std::uint32_t common = std::min(aLength, eLength);
    for (std::uint32_t i = 0; i < common; ++i) {
        if (a[i] == e[i]) continue;
        if (meaning.isMemory)
            return format("memory at 0x%010llX is 0x%02X, expected 0x%02X",
                          static_cast<unsigned long long>(meaning.address + i), a[i], e[i]);
        return format("data byte %u is 0x%02X, expected 0x%02X", i, a[i], e[i]);
    }
    return {};
}

}  // namespace

std::string statusText(std::int32_t status) {
    const char* name = RMAP_GetStatusName(status);
    return format("%d (%s)", status, *name != '\0' ? name : "reserved");
}

// Tries up to three places where the header may start and takes the first that reads as a reply.
// With a path of 4 and a body of 13, a 13-byte packet that lost its path is tried at 4, then at 13
// - 13 = 0. A wrong CRC or a short body does not rule a packet out, so that the caller can name
// the fault.
ReplyView viewReply(const std::uint8_t* packet, std::uint32_t length, std::uint32_t expectedPath,
                    std::uint32_t expectedBody) {
    ReplyView view;
    // A packet shorter than the body would make the unsigned subtraction wrap, so the expected
    // path is simply tried again.
    std::uint32_t candidates[3] = {expectedPath, length >= expectedBody ? length - expectedBody : expectedPath, 0};
    for (const std::uint32_t offset : candidates) {
        if (offset >= length) continue;
        const RMAP_Diagnosis d = diagnose(packet + offset, length - offset);
        if (!readable(d, RMAP_FIELD_TRANSACTION_ID) || !isReplyType(d.packetType) || d.protocolIdentifier != 1)
            continue;
        view.isReply = true;
        view.headerOffset = offset;
        view.transactionID = d.transactionID;
        view.status = d.keyOrStatus;
        view.diagnosis = d;
        return view;
    }
    // No reply was found, but the diagnosis is still filled in, as its message goes into the
    // callers' reports. The offset is capped at the length so that the pointer stays within the
    // packet.
    view.diagnosis = diagnose(packet + std::min(expectedPath, length), length - std::min(expectedPath, length));
    return view;
}

// Stricter than viewReply: the bytes from the offset on must check as a wholly valid reply. A
// 3-byte path before an 8-byte write reply fails at 0, 1 and 2 and gives 3. The limit of 12 is the
// longest reply address an RMAP command can carry.
std::uint32_t replyPathLength(const std::vector<std::uint8_t>& reply) {
    const auto length = static_cast<std::uint32_t>(reply.size());
    for (std::uint32_t offset = 0; offset <= 12 && offset < length; ++offset) {
        const RMAP_Diagnosis d = diagnose(reply.data() + offset, length - offset);
        if (d.status == RMAP_STATUS_SUCCESS && isReplyType(d.packetType)) return offset;
    }
    return 0;
}

std::string explainDifference(const std::vector<std::uint8_t>& expected, std::uint32_t expectedPath,
                              const std::uint8_t* packet, std::uint32_t length, std::uint32_t endMarker,
                              DataMeaning meaning) {
    // The length is compared first, or std::equal could read past the end of a shorter packet.
    const bool same = length == expected.size() && std::equal(expected.begin(), expected.end(), packet);
    if (same && endMarker == RMAP_END_EOP) return {};
    if (same) return "the reply ends with an EEP, expected an EOP";
    // Needs expectedPath to be no more than the expected size, or this wraps.
    const auto body = static_cast<std::uint32_t>(expected.size()) - expectedPath;
    const ReplyView view = viewReply(packet, length, expectedPath, body);
    const std::uint32_t offset = view.isReply ? view.headerOffset : std::min(expectedPath, length);
    // A differing offset settles the matter before any bytes are compared, so std::equal runs only
    // over a path that both packets hold in full.
    if (offset != expectedPath || !std::equal(packet, packet + offset, expected.begin()))
        return "reply path is " + hexBytes(packet, offset) + ", expected " + hexBytes(expected.data(), expectedPath);
    const RMAP_Diagnosis a = view.isReply ? view.diagnosis : diagnose(packet + offset, length - offset);
    const RMAP_Diagnosis e = diagnose(expected.data() + expectedPath, body);
    if (!readable(a, RMAP_FIELD_INSTRUCTION))
        return format("the reply is only %u bytes, not a reply: %s", length, a.message);
    if (std::string header = headerDifference(a, e); !header.empty()) return header;
    const std::uint32_t headerLength = e.headerLength;
    if (length - offset > headerLength && body > headerLength) {
        std::string data = dataDifference(packet + offset + headerLength, length - offset - headerLength,
                                          expected.data() + expectedPath + headerLength, body - headerLength, meaning);
        if (!data.empty()) return data;
    }
    if (readable(a, RMAP_FIELD_DATA_CRC) && a.dataCRC != a.computedDataCRC)
        return format("data CRC is 0x%02X, the data gives 0x%02X", a.dataCRC, a.computedDataCRC);
    if (length != expected.size()) return format("the reply is %u bytes, expected %u", length,
                                                  static_cast<std::uint32_t>(expected.size()));
    if (a.status != 0) return a.message;
    // The lengths are equal by now, since a difference returned above, so one index serves both
    // packets.
    for (std::uint32_t i = 0; i < length; ++i)
        if (packet[i] != expected[i]) return format("the reply differs from the expected one at byte %u", i);
    return "the reply differs from the expected one";
}

}  // namespace rmap::conformance
