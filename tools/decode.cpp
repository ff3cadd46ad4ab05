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

namespace rmap_tool {
namespace {

constexpr std::size_t kBytesPerLine = 16;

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

// Every field the binding's view offers for the packet's kind, in the order of the header.
void describeAccepted(Description& d, const rmap::PacketView& p, bool full) {
    const std::string_view kind = kindName(p.type());
    d.add("kind", std::string(kind), "kind", kind);
    d.member("packetType", static_cast<std::int32_t>(p.type()));
    const std::uint8_t instruction = *p.record().instruction;
    d.add("instruction", fmt::format("0x{:02X}", instruction), "instruction", instruction);

    const unsigned verify = p.verifyBeforeWrite(), acknowledge = p.performAcknowledgement();
    const unsigned increment = p.incrementAddress();
    d.add("flags", fmt::format("verify {}, acknowledge {}, increment {}", verify, acknowledge, increment),
          "verifyBeforeWrite", verify != 0);
    d.member("performAcknowledgement", acknowledge != 0);
    d.member("incrementAddress", increment != 0);

    d.add("target address", hex(p.targetAddress()), "targetAddress", hex(p.targetAddress(), ""));
    d.add("reply address", hex(p.replyAddress()), "replyAddress", hex(p.replyAddress(), ""));

    if (const auto key = p.key()) d.add("key", fmt::format("0x{:02X}", *key), "key", *key);
    if (const auto status = p.status()) d.add("status", statusText(*status), "status", statusJson(*status));
    const std::uint32_t transaction = p.transactionID();
    d.add("transaction", fmt::format("{} (0x{:04X})", transaction, transaction), "transactionID", transaction);
    if (const auto address = p.address()) {
        const std::uint8_t extended = p.extendedAddress().value_or(0);
        d.add("address", fmt::format("0x{:08X}, extended address 0x{:02X}", *address, extended), "address", *address);
        d.member("extendedAddress", extended);
    }

    // The data length the packet declares: for a read-modify-write command the data half and the
    // mask half together.
    const auto data = p.data();
    const auto mask = p.mask();
    const std::size_t declared = data ? data->size() + (mask ? mask->size() : 0) : 0;
    if (const auto requested = p.requestedLength()) {
        d.add("data length", fmt::format("{} (bytes to read)", *requested), "dataLength", *requested);
    } else if (mask) {
        d.add("data length", fmt::format("{} ({} data and {} mask bytes)", declared, data->size(), mask->size()),
              "dataLength", data->size());
        d.member("maskLength", mask->size());
        d.add("data", dump(*data, full), "data", hex(*data, ""));
        d.add("mask", dump(*mask, full), "mask", hex(*mask, ""));
    } else if (data) {
        d.add("data length", fmt::format("{}", declared), "dataLength", declared);
        d.add("data", dump(*data, full), "data", hex(*data, ""));
    }

    d.add("header CRC", fmt::format("0x{:02X}", p.headerCRC()), "headerCRC", p.headerCRC());
    if (const auto dataCRC = p.dataCRC()) {
        if (declared != 0) {
            d.add("data CRC", fmt::format("0x{:02X}", *dataCRC), "dataCRC", *dataCRC);
        } else {
            d.add("data CRC", "not examined (no data)", "dataCRC", nullptr);
        }
    }

    const std::size_t bufferLength = p.bytes().size();
    const std::size_t packetEnd = p.header().size() + (data ? declared + 1 : 0);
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
    const std::string_view kind = kindName(static_cast<rmap::PacketType>(p.packetType));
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
    // The record itself, not the binding's check: a rejected packet's type is still shown.
    RMAP_Packet record{};
    const std::int32_t verdict =
        RMAP_CheckPacketValid(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &record, checkLength ? 1 : 0);
    d.add("verdict", statusText(verdict), "verdict", statusJson(verdict));
    if (verdict == RMAP_STATUS_SUCCESS) {
        describeAccepted(d, rmap::PacketView(record), full);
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
