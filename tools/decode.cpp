// SPDX-License-Identifier: MIT
// rmap decode: check packets with the library and print what its accessors give.
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#endif

#include <rmap/diagnosis.hpp>

#include "command.hpp"
#include "decode.hpp"
#include "common.hpp"
#include "description.hpp"
#if RMAP_TOOL_REGMAP
#include "register_map.hpp"
#include "register_names.hpp"
#endif

namespace rmap_tool {
namespace {

using rmap::ByteView;

// Checks RMAP packets with the library and prints what they hold as text or JSON. runDecode picks
// one source, in the order capture, raw file, hex arguments, standard input, and apart from
// captures hands each packet to decodeOne. That fills a Description through describePacket, which
// takes the library's verdict and then branches: accepted packets are read through PacketView,
// rejected ones through a diagnosis that covers just the fields present. Both branches share
// helpers, so data, flags and warnings keep the same labels and keys. For several packets the exit
// status is the worst one met.
constexpr std::size_t kBytesPerLine = 16;

// Short data on one line; longer data in lines of 16 with offsets; long data
// cut to its two ends unless the whole is asked for.
std::string dump(std::span<const std::uint8_t> bytes, bool full) {
    if (bytes.empty()) return "none";
    if (bytes.size() <= kBytesPerLine) return hex(bytes);
    // From 33 bytes on, the first 16 and the last 8 are shown; 17 to 32 bytes go on to the offset
    // lines below.
    if (!full && bytes.size() > 2 * kBytesPerLine) {
        return fmt::format("{} ... {} ({} bytes; --full shows all)", hex(bytes.first(kBytesPerLine)),
                           hex(bytes.last(8)), bytes.size());
    }
    std::string out;
    for (std::size_t offset = 0; offset < bytes.size(); offset += kBytesPerLine) {
        // Continuation lines are padded by kLabelWidth so that they start in the value column,
        // under the first line's offset.
        if (offset != 0) out += fmt::format("\n{:<{}}", "", kLabelWidth);
        const std::size_t count = std::min(kBytesPerLine, bytes.size() - offset);
        out += fmt::format("{:04X}  {}", offset, hex(bytes.subspan(offset, count)));
    }
    return out;
}

json statusJson(std::int32_t status) {
    const std::string_view name = statusName(status);
    // A code without a name gets null, not an empty string, so a JSON reader can tell it apart.
    return json{{"code", status}, {"name", name.empty() ? json(nullptr) : json(name)}};
}

// What the standard calls invalid but the check accepts: said, never a change of verdict.
void describeWarnings(Description& d, const rmap::Warnings& warnings, std::uint8_t instruction) {
    // Text gets a sentence per warning and JSON gets the list of names, which is written even when
    // empty so that the key is present for every accepted packet.
    json names = json::array();
    if (warnings.invalidCommandCode()) {
        d.line("warning", fmt::format("invalid command code: instruction 0x{:02X} has bits 5 to 2 {:04b}, a code "
                                      "the standard calls invalid",
                                      instruction, (instruction >> 2) & 0x0F));
    }
    if (warnings.replyWithoutAcknowledge()) {
        d.line("warning", fmt::format("reply without acknowledge: instruction 0x{:02X} has the acknowledge bit (3) "
                                      "clear, which no reply may",
                                      instruction));
    }
    for (const std::string_view name : warnings.names()) names.push_back(name);
    d.member("warnings", names);
}

void addBytes(Description& d, const char* label, const char* key, rmap::ByteView bytes, bool full) {
    // Both forms are passed as functions, so neither string has to be built here. They capture the
    // view, not the bytes, so the packet's buffer must stay alive until d has used them. Text may
    // be cut by dump; JSON has the whole data without separators.
    d.addComputed(label, [bytes, full] { return dump(bytes, full); }, key, [bytes] { return hex(bytes, ""); });
}

// The data (and a read-modify-write command's mask) with their lengths, the same for every packet.
void describeData(Description& d, rmap::ByteView data, std::optional<rmap::ByteView> mask, bool full) {
    if (mask) {
        d.add("data length",
              fmt::format("{}, mask length {} (the header's data length field: {})", data.size(), mask->size(),
                          data.size() + mask->size()),
              "dataLength", data.size());
        d.member("maskLength", mask->size());
        addBytes(d, "data", "data", data, full);
        addBytes(d, "mask", "mask", *mask, full);
    } else {
        d.add("data length", fmt::format("{}", data.size()), "dataLength", data.size());
        addBytes(d, "data", "data", data, full);
    }
}

// The three flags of an instruction byte: verify (bit 4), acknowledge (bit 3), increment (bit 2),
// as ECSS-E-ST-50-52C lays out the instruction field.
void describeFlags(Description& d, unsigned verify, unsigned acknowledge, unsigned increment) {
    d.add("flags", fmt::format("verify {}, acknowledge {}, increment {}", verify, acknowledge, increment),
          "verifyBeforeWrite", verify != 0);
    d.member("performAcknowledgement", acknowledge != 0);
    d.member("incrementAddress", increment != 0);
}

// Every field the binding's view offers for the packet's kind, in the order of the header.
void describeAccepted(Description& d, const rmap::PacketView& p, bool full) {
    const std::string_view kind = kindName(p.type());
    d.add("kind", std::string(kind), "kind", kind);
    d.member("packetType", static_cast<std::int32_t>(p.type()));
    const std::uint8_t instruction = *p.record().instruction;
    d.add("instruction", fmt::format("0x{:02X}", instruction), "instruction", instruction);

    describeFlags(d, p.verifyBeforeWrite(), p.performAcknowledgement(), p.incrementAddress());

    d.add("target address", hex(p.targetAddress()), "targetAddress", hex(p.targetAddress(), ""));
    d.add("reply address", hex(p.replyAddress()), "replyAddress", hex(p.replyAddress(), ""));

    // A packet has a key if it is a command and a status if it is a reply; the optionals choose,
    // so no test of the kind is needed.
    if (const auto key = p.key()) d.add("key", fmt::format("0x{:02X}", *key), "key", *key);
    if (const auto status = p.status()) d.add("status", statusText(*status), "status", statusJson(*status));
    const std::uint32_t transaction = p.transactionID();
    d.add("transaction", fmt::format("{} (0x{:04X})", transaction, transaction), "transactionID", transaction);
    if (const auto address = p.address()) {
        const std::uint8_t extended = p.extendedAddress().value_or(0);
        d.add("address", fmt::format("0x{:08X}, extended address 0x{:02X}", *address, extended), "address", *address);
        d.member("extendedAddress", extended);
    }

    // A read-modify-write command's data length field counts the data half and the mask half;
    // "data length" names the data half in text and JSON alike, as the binding's data() does.
    const auto data = p.data();
    const auto mask = p.mask();
    // Bytes covered by the length field: data and mask together, 4 + 4 = 8 for a read-modify-write
    // of four bytes, and 0 where there is no data.
    const std::size_t declared = data ? data->size() + (mask ? mask->size() : 0) : 0;
    if (const auto requested = p.requestedLength()) {
        d.add("data length", fmt::format("{} (bytes to read)", *requested), "dataLength", *requested);
    } else if (data) {
        describeData(d, *data, mask, full);
    }

    d.add("header CRC", fmt::format("0x{:02X}", p.headerCRC()), "headerCRC", p.headerCRC());
    if (const auto dataCRC = p.dataCRC()) {
        // With zero data bytes the CRC is still part of the packet but is shown as not examined,
        // with null in JSON.
        if (declared != 0) {
            d.add("data CRC", fmt::format("0x{:02X}", *dataCRC), "dataCRC", *dataCRC);
        } else {
            d.add("data CRC", "not examined (no data)", "dataCRC", nullptr);
        }
    }

    const std::size_t bufferLength = p.bytes().size();
    // A data part adds its bytes and one CRC byte, even when it holds zero bytes. A 16-byte header
    // with 4 data bytes ends at 21, so a 24-byte buffer has 3 trailing bytes.
    const std::size_t packetEnd = p.header().size() + (data ? declared + 1 : 0);
    const std::size_t trailing = bufferLength - packetEnd;
    d.add("length",
          trailing == 0 ? bytesText(bufferLength)
                        : fmt::format("{}, the last {} after the packet's end", bytesText(bufferLength), trailing),
          "packetLength", bufferLength);
    d.member("trailingBytes", trailing);
    describeWarnings(d, rmap::warnings(p), instruction);
}

// The command bit of a packet type (and of the instruction byte).
constexpr std::int32_t kCommandBit = 0x40;

// A rejected packet's data length field, and its data (and mask) where the bytes hold them whole.
void describeRejectedData(Description& d, const rmap::Diagnosis& diagnosis, ByteView bytes, bool full) {
    const auto length = diagnosis.dataLength();
    if (!length) return;
    const auto type = diagnosis.type();
    const std::size_t header = diagnosis.raw().headerLength;
    // A read command's length is a request and a write reply has no data, so in both cases the
    // bytes after the header are not shown as data.
    const bool carriesData = type && *type != rmap::PacketType::ReadCommand && *type != rmap::PacketType::WriteReply;
    // Data is shown when the header length is known and the buffer holds the declared bytes in
    // full; otherwise the declared length stands alone. The data CRC is not required, so a packet
    // cut just before it still shows its data.
    if (!carriesData || header == 0 || bytes.size() < header + std::size_t{*length}) {
        d.add("data length", fmt::format("{}", *length), "dataLength", *length);
        return;
    }
    const auto data = bytes.subspan(header, *length);
    // An even length splits into equal halves, 8 into 4 data and 4 mask bytes; an odd one has no
    // such split and is shown undivided.
    if (*type == rmap::PacketType::ReadModifyWriteCommand && *length % 2 == 0) {
        describeData(d, data.first(*length / 2), data.last(*length / 2), full);
    } else {
        describeData(d, data, std::nullopt, full);
    }
}

// A rejected packet: the test that failed, where, what was found and what was expected, then
// every field whose bytes the buffer holds (the diagnosis reads nothing past them).
void describeRejected(Description& d, const rmap::Diagnosis& diagnosis, std::span<const std::uint8_t> bytes,
                      bool full) {
    const auto type = diagnosis.type();
    const std::string_view kind = type ? kindName(*type) : std::string_view{};
    d.add("reason", std::string(diagnosis.reason()), "reason", diagnosis.reason());
    // Lengths are counts; every other test judges one byte.
    const rmap::Test test = diagnosis.test();
    // Decides how found and expected are written: a length of 16 appears as 16, a byte as 0x10.
    const bool counts = test == rmap::Test::ShortestPacket || test == rmap::Test::HeaderLength ||
                        test == rmap::Test::DataLength || test == rmap::Test::TrailingBytes ||
                        test == rmap::Test::RmwDataLength || test == rmap::Test::Buffer;
    const auto value = [counts](std::uint32_t v) { return counts ? fmt::format("{}", v) : fmt::format("0x{:02X}", v); };
    d.add("test",
          fmt::format("{} (offset {}: found {}, expected {})", diagnosis.testName(), diagnosis.offset(),
                      value(diagnosis.found()), value(diagnosis.expected())),
          "test",
          json{{"name", diagnosis.testName()},
               {"offset", diagnosis.offset()},
               {"found", diagnosis.found()},
               {"expected", diagnosis.expected()}});
    d.add("kind", kind.empty() ? "unknown (fewer than 8 bytes)" : std::string(kind), "kind",
          kind.empty() ? json(nullptr) : json(kind));
    d.member("packetType", type ? static_cast<std::int32_t>(*type) : RMAP_PACKET_TYPE_INVALID);
    const auto instruction = diagnosis.instruction();
    if (instruction) {
        d.add("instruction", fmt::format("0x{:02X}", *instruction), "instruction", *instruction);
        // Taken straight from the byte, as a rejected packet has no PacketView here: 0x6C has bits
        // 3 and 2 set and bit 4 clear, so verify 0, acknowledge 1, increment 1.
        describeFlags(d, (*instruction >> 4) & 1u, (*instruction >> 3) & 1u, (*instruction >> 2) & 1u);
    }
    const bool command = type && (static_cast<std::int32_t>(*type) & kCommandBit) != 0;
    if (const auto target = diagnosis.targetLogicalAddress()) {
        d.add("target address", hex(ByteView(&*target, 1)), "targetAddress", hex(ByteView(&*target, 1), ""));
    }
    if (const auto initiator = diagnosis.initiatorLogicalAddress()) {
        // A command carries the reply address field (its leading zeros too) before the initiator.
        const std::size_t field = command && instruction ? 4u * (*instruction & 3u) : 0;
        // The low two bits of the instruction count four-byte groups: 0x4D gives one group, so the
        // field is bytes 4 to 7, the initiator is byte 8 and 5 + 4 = 9 bytes are needed. Otherwise
        // the initiator byte stands alone, as a view into the optional, which lives to the end of
        // this block.
        const auto reply = command && bytes.size() >= 5 + field ? bytes.subspan(4, field + 1) : ByteView(&*initiator, 1);
        d.add("reply address", hex(reply), "replyAddress", hex(reply, ""));
    }
    if (const auto value = diagnosis.keyOrStatus()) {
        if (command) {
            d.add("key", fmt::format("0x{:02X}", *value), "key", *value);
        } else {
            d.add("status", statusText(*value), "status", statusJson(*value));
        }
    }
    if (const auto transaction = diagnosis.transactionID()) {
        d.add("transaction", fmt::format("{} (0x{:04X})", *transaction, *transaction), "transactionID", *transaction);
    }
    if (const auto address = diagnosis.address()) {
        d.add("address", fmt::format("0x{:08X}, extended address 0x{:02X}", *address,
                                     diagnosis.extendedAddress().value_or(0)),
              "address", *address);
        d.member("extendedAddress", diagnosis.extendedAddress().value_or(0));
    }
    describeRejectedData(d, diagnosis, bytes, full);
    if (const auto crc = diagnosis.headerCRC()) {
        // The computed CRC is dereferenced without a test, so the diagnosis must supply it
        // whenever it supplies the header CRC; the data CRC below relies on the same pairing.
        d.add("header CRC", fmt::format("0x{:02X} (the header gives 0x{:02X})", *crc, *diagnosis.computedHeaderCRC()),
              "headerCRC", *crc);
    }
    if (const auto crc = diagnosis.dataCRC()) {
        d.add("data CRC", fmt::format("0x{:02X} (the data gives 0x{:02X})", *crc, *diagnosis.computedDataCRC()),
              "dataCRC", *crc);
    }
    if (const auto protocol = diagnosis.protocolIdentifier()) {
        d.add("protocol id", fmt::format("0x{:02X}", *protocol), "protocolIdentifier", *protocol);
    }
    d.add("length", bytesText(bytes.size()), "packetLength", bytes.size());
    // The usual mistake: a packet pasted as it was sent, path bytes in front.
    if (diagnosis.test() == rmap::Test::ProtocolIdentifier) {
        // bytes[1] is read without a size check: the protocol identifier test can only have judged
        // a buffer that holds that byte.
        d.add("note",
              fmt::format("byte 1 is 0x{:02X}, not the protocol identifier 1; give the packet from its logical "
                          "address, without path bytes or padding",
                          bytes[1]),
              "note", "protocol identifier is not 1");
    }
    if (diagnosis.instruction()) describeWarnings(d, diagnosis.warnings(), *diagnosis.instruction());
}

// Checks one packet and prints it; returns its exit status.
int decodeOne(std::span<const std::uint8_t> bytes, const DecodeOptions& options, std::optional<std::size_t> line) {
    Description d;
    if (options.json) {
        d.onlyJson();
    } else {
        d.onlyText();
    }
    if (line) d.add("line", fmt::format("{}", *line), "line", *line);
    const std::int32_t verdict = describePacket(d, bytes, options.checkLength, options.full);
#if RMAP_TOOL_REGMAP
    if (options.map != nullptr) describeRegisters(d, *options.map, bytes, std::nullopt);
#endif
    if (options.json) {
        // dump() without an indent keeps the object on one line, which gives one object per line
        // for several packets.
        fmt::print("{}\n", d.object().dump());
    } else {
        fmt::print("{}", d.text());
    }
    return verdict == RMAP_STATUS_SUCCESS ? kExitOk : kExitPacketFails;
}

// One line of standard input at a time, without its newline, whatever bytes it holds (NUL
// included). A line longer than `most` characters is refused once that many have been read,
// never held whole.
class LineReader {
public:
    // Returns false at the end of input with nothing collected. A last line without a newline is
    // still returned, and an empty line gives true with line empty. The number serves the error
    // message alone.
    bool next(std::string& line, std::size_t most, std::size_t number) {
        line.clear();
        for (;;) {
            if (position_ == end_ && !refill()) return !line.empty();
            const char* start = buffer_ + position_;
            // memchr searches by length, so a NUL inside the line does not end it.
            const void* newline = std::memchr(start, '\n', end_ - position_);
            const std::size_t length =
                newline != nullptr ? static_cast<std::size_t>(static_cast<const char*>(newline) - start)
                                   : end_ - position_;
            line.append(start, length);
            position_ += length + (newline != nullptr ? 1 : 0);
            // Tested after each piece, before reading further, so the line exceeds the limit by at
            // most one buffer.
            if (line.size() > most) {
                throw InputError(fmt::format("line {} is too long: more than {} characters, more than the hex of "
                                             "the longest packet",
                                             number, most));
            }
            if (newline != nullptr) return true;
        }
    }

private:
    // False at the end of input and on a read error alike; runDecode asks ferror afterwards which
    // it was.
    bool refill() {
        position_ = 0;
        end_ = std::fread(buffer_, 1, sizeof buffer_, stdin);
        return end_ != 0;
    }
    char buffer_[1 << 16];
    std::size_t position_ = 0;
    std::size_t end_ = 0;
};

bool isBlankOrComment(const std::string& line) {
    // The carriage return counts as blank, so an empty line from a CRLF file is skipped.
    const auto first = line.find_first_not_of(" \t\r");
    return first == std::string::npos || line[first] == '#';
}

}  // namespace

std::int32_t describePacket(Description& d, std::span<const std::uint8_t> bytes, bool checkLength, bool full) {
    // The library takes a 32-bit length; a larger size would be cut by the cast below and the
    // wrong length checked.
    if (bytes.size() > UINT32_MAX) throw InputError(fmt::format("a packet of {} bytes is too long", bytes.size()));
    // The record itself, not the binding's check: a rejected packet's type is still shown.
    RMAP_Packet record{};
    const std::int32_t verdict =
        RMAP_CheckPacketValid(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &record, checkLength ? 1 : 0);
    d.add("verdict", statusText(verdict), "verdict", statusJson(verdict));
    if (verdict == RMAP_STATUS_SUCCESS) {
        describeAccepted(d, rmap::PacketView(record), full);
    } else {
        describeRejected(d, rmap::diagnose(bytes, checkLength), bytes, full);
    }
    return verdict;
}

int runDecode(const DecodeOptions& given) {
    DecodeOptions options = given;
#if RMAP_TOOL_REGMAP
    std::optional<RegisterMap> map;
    // The map lives in this function's optional, so options.map is valid until runDecode returns;
    // the capture path is handed it as well.
    if (!options.mapFile.empty()) options.map = &map.emplace(options.mapFile);
#endif
    if (!options.pcapFile.empty()) return runDecodePcap(options);
    if (!options.rawFile.empty()) {
        const Bytes bytes = readBinaryFile(options.rawFile, kLongestPacket + kInputMargin, "a packet for --raw");
        if (bytes.empty()) throw InputError(fmt::format("no bytes in {}", options.rawFile));
        return decodeOne(bytes, options, std::nullopt);
    }
    if (!options.hexArguments.empty()) {
        Bytes bytes;
        for (std::size_t i = 0; i < options.hexArguments.size(); ++i) {
            // Each argument is parsed alone and the results are joined, so "FE 01" and "FE" "01"
            // give the same bytes, but a byte split across two arguments is refused as an odd
            // group.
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
    // On the heap because the reader holds a 64 KiB buffer inside itself.
    auto reader = std::make_unique<LineReader>();
    // An over-long line throws out of this loop and ends the command, unlike bad hex, which is
    // reported and passed over. The number passed is that of the line about to be read.
    while (reader->next(line, kLongestHexLine, lineNumber + 1)) {
        ++lineNumber;
        if (isBlankOrComment(line)) continue;
        Bytes bytes;
        try {
            bytes = parseHex(line, fmt::format("line {}", lineNumber));
        } catch (const InputError& error) {
            printError(error.what());
            // The highest of the three exit statuses, so later packets cannot lower it through
            // std::max.
            worst = kExitUsage;
            continue;
        }
        // The count is raised here in both modes; the blank line goes between text packets, not
        // before the first, and is left out of JSON.
        if (packets++ != 0 && !options.json) fmt::print("\n");
        worst = std::max(worst, decodeOne(bytes, options, lineNumber));
    }
    if (std::ferror(stdin) != 0) throw InputError("cannot read standard input");
    // If bad lines were already reported, their messages suffice and the loop's status is
    // returned.
    if (packets == 0 && worst == kExitOk) throw InputError("no packets on standard input (one hex packet per line)");
    return worst;
}

Command addDecodeCommand(CLI::App& app) {
    // The options write through references into this object, and the callback's shared pointer
    // keeps it alive until the command runs.
    auto options = std::make_shared<DecodeOptions>();
    DecodeOptions& decode = *options;
    CLI::App* decodeCommand = app.add_subcommand("decode", "Check a packet and print its fields");
    // The pointer lets --raw and --pcap exclude this option, so a command line names at most one
    // input.
    auto* hexArguments = decodeCommand->add_option(
        "hex", decode.hexArguments, "The packet as hex, from its logical address: FE 01 4C, FE:01:4C, 0xFE,0x01...")
        ->type_name("HEX");
    decodeCommand->add_option("--raw", decode.rawFile, "Read one packet as the raw bytes of FILE (- for standard input)")
        ->type_name("FILE")
        ->excludes(hexArguments);
    auto* pcap = decodeCommand->add_option("--pcap", decode.pcapFile, "Decode every packet of a pcap or pcapng capture")
        ->type_name("FILE")
        ->excludes(hexArguments)
        ->excludes("--raw");
    // --protocol, the framing's name in every other command; --tcp, its first name here, stays an alias.
    auto* protocol = decodeCommand
        ->add_option("--protocol,--tcp", decode.tcpFraming,
                     "The capture holds TCP traffic in this framing (--tcp is the same option)")
        ->type_name("ssdtp2|gresb")
        ->check(CLI::IsMember({"ssdtp2", "gresb"}))
        ->needs(pcap);
    // Needs --protocol, which itself needs --pcap, so a port without a capture is refused while
    // arguments are parsed.
    decodeCommand->add_option("--tcp-port", decode.tcpPort, "The bridge's TCP port (SSDTP2, default 10030), or its first (GRESB, default 3000)")
        ->type_name("PORT")
        ->check(CLI::Range(1, 65535))
        ->needs(protocol);
    decodeCommand->add_flag("--check-length", decode.checkLength, "Reject bytes after the end of the packet");
    decodeCommand->add_flag("--json", decode.json, "One JSON object per packet, one per line, with all of the data");
    // Excluded with --json because JSON output has the data whole in any case.
    decodeCommand->add_flag("--full", decode.full, "Print long data whole instead of its two ends")->excludes("--json");
#if RMAP_TOOL_REGMAP
    decodeCommand->add_option("--map", decode.mapFile,
                              "Register map (YAML or IP-XACT): name the registers each packet reaches, with their "
                              "field values")
        ->type_name("FILE");
#endif
    decodeCommand->footer(
        "Without hex arguments or --raw, reads one hex packet per line of standard input.\n"
        "Exit status: 0 every packet accepted, 1 a packet failed its check, 2 bad usage or input.");
    addExamples(*decodeCommand,
                "  rmap decode FE 01 4C 00 80 00 2A 00 00 00 00 10 00 00 04 AB\n"
                "  rmap decode --json --check-length --raw packet.bin\n"
                "  rmap decode < packets.txt\n");
    return {decodeCommand, [options] { return runDecode(*options); }, "a packet failed its check"};
}

}  // namespace rmap_tool
