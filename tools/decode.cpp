// SPDX-License-Identifier: MIT
// rmap decode: check packets with the library and print what its accessors give.
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#endif

#include "commands.hpp"
#include "common.hpp"
#include "description.hpp"
#include "rmap.h"

namespace rmap_tool {
namespace {

constexpr std::size_t kBytesPerLine = 16;

std::string_view kindName(std::int32_t packetType) {
    switch (packetType) {
        case RMAP_PACKET_TYPE_WRITE_COMMAND: return "write command";
        case RMAP_PACKET_TYPE_WRITE_REPLY: return "write reply";
        case RMAP_PACKET_TYPE_READ_COMMAND: return "read command";
        case RMAP_PACKET_TYPE_READ_REPLY: return "read reply";
        case RMAP_PACKET_TYPE_READ_MODIFY_WRITE_COMMAND: return "read-modify-write command";
        case RMAP_PACKET_TYPE_READ_MODIFY_WRITE_REPLY: return "read-modify-write reply";
        default: return {};
    }
}

bool isCommand(std::int32_t packetType) {
    return packetType == RMAP_PACKET_TYPE_WRITE_COMMAND || packetType == RMAP_PACKET_TYPE_READ_COMMAND ||
           packetType == RMAP_PACKET_TYPE_READ_MODIFY_WRITE_COMMAND;
}

// Kinds that end with data and a data CRC byte (possibly no data at all).
bool carriesData(std::int32_t packetType) {
    return packetType != RMAP_PACKET_TYPE_READ_COMMAND && packetType != RMAP_PACKET_TYPE_WRITE_REPLY;
}

std::span<const std::uint8_t> bytesAt(const std::uint8_t* bytes, std::uint32_t length) {
    return bytes == nullptr ? std::span<const std::uint8_t>{} : std::span<const std::uint8_t>(bytes, length);
}

// Short data on one line; longer data in lines of 16 with offsets; long data
// cut to its two ends unless the whole is asked for.
std::string dump(std::span<const std::uint8_t> bytes, bool full) {
    if (bytes.empty()) return "none";
    if (bytes.size() <= kBytesPerLine) return hex(bytes);
    if (!full && bytes.size() > 2 * kBytesPerLine) {
        return fmt::format("{} ... {} ({} bytes; --full shows all)", hex(bytes.first(kBytesPerLine)),
                           hex(bytes.last(8)), bytes.size());
    }
    std::string out;
    for (std::size_t offset = 0; offset < bytes.size(); offset += kBytesPerLine) {
        if (offset != 0) out += fmt::format("\n{:<{}}", "", kLabelWidth);
        const std::size_t count = std::min(kBytesPerLine, bytes.size() - offset);
        out += fmt::format("{:04X}  {}", offset, hex(bytes.subspan(offset, count)));
    }
    return out;
}

json statusJson(std::int32_t status) {
    const std::string_view name = statusName(status);
    return json{{"code", status}, {"name", name.empty() ? json(nullptr) : json(name)}};
}

void describeAccepted(Description& d, const RMAP_Packet& p, std::size_t bufferLength, bool full) {
    const std::int32_t type = RMAP_GetPacketType(&p);
    const bool command = isCommand(type);
    d.add("kind", std::string(kindName(type)), "kind", kindName(type));
    d.member("packetType", type);
    d.add("instruction", fmt::format("0x{:02X}", *p.instruction), "instruction", *p.instruction);

    const unsigned verify = RMAP_GetVerifyBeforeWrite(&p);
    const unsigned acknowledge = RMAP_GetPerformAcknowledgement(&p);
    const unsigned increment = RMAP_GetIncrementAddress(&p);
    d.add("flags", fmt::format("verify {}, acknowledge {}, increment {}", verify, acknowledge, increment),
          "verifyBeforeWrite", verify != 0);
    d.member("performAcknowledgement", acknowledge != 0);
    d.member("incrementAddress", increment != 0);

    std::uint32_t length = 0;
    const std::uint8_t* target = RMAP_GetTargetAddress(&p, &length);
    d.add("target address", hex(bytesAt(target, length)), "targetAddress", hex(bytesAt(target, length), ""));
    const std::uint8_t* reply = RMAP_GetReplyAddress(&p, &length);
    d.add("reply address", hex(bytesAt(reply, length)), "replyAddress", hex(bytesAt(reply, length), ""));

    if (command) {
        d.add("key", fmt::format("0x{:02X}", RMAP_GetKey(&p)), "key", RMAP_GetKey(&p));
    } else {
        d.add("status", statusText(RMAP_GetStatus(&p)), "status", statusJson(RMAP_GetStatus(&p)));
    }
    const std::uint32_t transaction = RMAP_GetTransactionID(&p);
    d.add("transaction", fmt::format("{} (0x{:04X})", transaction, transaction), "transactionID", transaction);
    if (command) {
        std::uint8_t extended = 0;
        const std::uint32_t address = RMAP_GetAddress(&p, &extended);
        d.add("address", fmt::format("0x{:08X}, extended address 0x{:02X}", address, extended), "address", address);
        d.member("extendedAddress", extended);
    }

    // The data length the packet declares, D: for a read-modify-write command
    // the data half and the mask half together.
    std::uint32_t declared = 0;
    if (type == RMAP_PACKET_TYPE_READ_COMMAND) {
        declared = p.dataLength;
        d.add("data length", fmt::format("{} (bytes to read)", declared), "dataLength", declared);
    } else if (type == RMAP_PACKET_TYPE_READ_MODIFY_WRITE_COMMAND) {
        std::uint32_t dataLength = 0;
        std::uint8_t maskLength = 0;
        const std::uint8_t* data = RMAP_GetData(&p, &dataLength);
        const std::uint8_t* mask = RMAP_GetMask(&p, &maskLength);
        declared = dataLength + maskLength;
        d.add("data length", fmt::format("{} ({} data and {} mask bytes)", declared, dataLength, maskLength),
              "dataLength", dataLength);
        d.member("maskLength", maskLength);
        d.add("data", dump(bytesAt(data, dataLength), full), "data", hex(bytesAt(data, dataLength), ""));
        d.add("mask", dump(bytesAt(mask, maskLength), full), "mask", hex(bytesAt(mask, maskLength), ""));
    } else if (type != RMAP_PACKET_TYPE_WRITE_REPLY) {
        const std::uint8_t* data = RMAP_GetData(&p, &declared);
        d.add("data length", fmt::format("{}", declared), "dataLength", declared);
        d.add("data", dump(bytesAt(data, declared), full), "data", hex(bytesAt(data, declared), ""));
    }

    d.add("header CRC", fmt::format("0x{:02X}", RMAP_GetHeaderCRC(&p)), "headerCRC", RMAP_GetHeaderCRC(&p));
    if (carriesData(type)) {
        if (p.dataCRC != nullptr) {
            d.add("data CRC", fmt::format("0x{:02X}", RMAP_GetDataCRC(&p)), "dataCRC", RMAP_GetDataCRC(&p));
        } else {
            d.add("data CRC", "not examined (no data)", "dataCRC", nullptr);
        }
    }

    const std::size_t packetEnd = p.headerLength + (carriesData(type) ? std::size_t{declared} + 1 : 0);
    const std::size_t trailing = bufferLength - packetEnd;
    d.add("length",
          trailing == 0 ? fmt::format("{} bytes", bufferLength)
                        : fmt::format("{} bytes, the last {} after the packet's end", bufferLength, trailing),
          "packetLength", bufferLength);
    d.member("trailingBytes", trailing);
}

// After a failed check the record's pointers must not be followed: only the
// type, taken from the instruction byte, is safe to show.
void describeRejected(Description& d, const RMAP_Packet& p, std::int32_t verdict, std::span<const std::uint8_t> bytes) {
    const std::string_view kind = kindName(p.packetType);
    d.add("kind", kind.empty() ? "unknown (fewer than 8 bytes)" : std::string(kind), "kind",
          kind.empty() ? json(nullptr) : json(kind));
    d.member("packetType", p.packetType);
    d.add("length", fmt::format("{} bytes", bytes.size()), "packetLength", bytes.size());
    // The usual mistake: a packet pasted as it was sent, path bytes in front.
    if (verdict == RMAP_STATUS_GENERAL_ERROR && bytes.size() >= 2 && bytes[1] != RMAP_PROTOCOL_IDENTIFIER) {
        d.add("note",
              fmt::format("byte 1 is 0x{:02X}, not the protocol identifier 1; give the packet from its logical "
                          "address, without path bytes or padding",
                          bytes[1]),
              "note", "protocol identifier is not 1");
    }
}

// Checks one packet and prints it; returns its exit status.
int decodeOne(std::span<const std::uint8_t> bytes, const DecodeOptions& options, std::optional<std::size_t> line) {
    Description d;
    if (line) d.add("line", fmt::format("{}", *line), "line", *line);
    const std::int32_t verdict = describePacket(d, bytes, options.checkLength, options.full);
    if (options.json) {
        fmt::print("{}\n", d.object().dump());
    } else {
        fmt::print("{}", d.text());
    }
    return verdict == RMAP_STATUS_SUCCESS ? kExitOk : kExitPacketFails;
}

bool isBlankOrComment(const std::string& line) {
    const auto first = line.find_first_not_of(" \t\r");
    return first == std::string::npos || line[first] == '#';
}

}  // namespace

std::int32_t describePacket(Description& d, std::span<const std::uint8_t> bytes, bool checkLength, bool full) {
    if (bytes.size() > UINT32_MAX) throw InputError(fmt::format("a packet of {} bytes is too long", bytes.size()));
    RMAP_Packet record{};
    const std::int32_t verdict =
        RMAP_CheckPacketValid(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &record, checkLength ? 1 : 0);
    d.add("verdict", statusText(verdict), "verdict", statusJson(verdict));
    if (verdict == RMAP_STATUS_SUCCESS) {
        describeAccepted(d, record, bytes.size(), full);
    } else {
        describeRejected(d, record, verdict, bytes);
    }
    return verdict;
}

int runDecode(const DecodeOptions& options) {
    if (!options.pcapFile.empty()) return runDecodePcap(options);
    if (!options.rawFile.empty()) {
        const Bytes bytes = readBinaryFile(options.rawFile);
        if (bytes.empty()) throw InputError(fmt::format("no bytes in {}", options.rawFile));
        return decodeOne(bytes, options, std::nullopt);
    }
    if (!options.hexArguments.empty()) {
        Bytes bytes;
        for (std::size_t i = 0; i < options.hexArguments.size(); ++i) {
            const Bytes part = parseHex(options.hexArguments[i], fmt::format("argument {}", i + 1));
            bytes.insert(bytes.end(), part.begin(), part.end());
        }
        return decodeOne(bytes, options, std::nullopt);
    }

#if defined(__unix__) || defined(__APPLE__)
    // Typed at a terminal, "rmap decode" alone would otherwise seem to hang.
    if (isatty(STDIN_FILENO)) printError("reading one hex packet per line from standard input; Ctrl-D ends");
#endif
    // One packet per line; a bad line is reported and the others still decoded.
    int worst = kExitOk;
    std::size_t lineNumber = 0;
    std::size_t packets = 0;
    std::string line;
    while (std::getline(std::cin, line)) {
        ++lineNumber;
        if (isBlankOrComment(line)) continue;
        Bytes bytes;
        try {
            bytes = parseHex(line, fmt::format("line {}", lineNumber));
        } catch (const InputError& error) {
            printError(error.what());
            worst = kExitUsage;
            continue;
        }
        if (packets++ != 0 && !options.json) fmt::print("\n");
        worst = std::max(worst, decodeOne(bytes, options, lineNumber));
    }
    if (std::cin.bad()) throw InputError("cannot read standard input");
    if (packets == 0 && worst == kExitOk) throw InputError("no packets on standard input (one hex packet per line)");
    return worst;
}

}  // namespace rmap_tool
