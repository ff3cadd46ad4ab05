// SPDX-License-Identifier: MIT
// rmap decode --pcap: every packet of a capture, with its time, direction, end
// marker and link, the command each reply answers and the time it took.
// The file is read once. A command that waits for its reply holds back its
// line and the lines after it, up to a bound, so that it can say where its
// reply is; memory grows with the transactions still open, not the packets.
#include <fmt/format.h>

#include <cstdint>
#include <deque>
#include <unordered_map>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "capture.hpp"
#include "decode.hpp"
#include "common.hpp"
#include "description.hpp"
#include "pairing.hpp"
#if RMAP_TOOL_REGMAP
#include "register_names.hpp"
#endif
#include "rmap.h"
#include "rmap_node.h"
#include "tcp_packets.hpp"

namespace rmap_tool {
namespace {

namespace cap = rmap::capture;

// One SpaceWire packet out of a capture, wherever it came from.
struct CapturedPacket {
    std::uint64_t frame = 0;
    cap::Time time;
    bool hasInfo = false;  // direction, end marker and link are known
    cap::PacketInfo info;
    std::span<const std::uint8_t> bytes;  // as on the link, path bytes first
    std::vector<std::string> problems;
    bool truncated = false;
    cap::Time firstRecord;  // times are shown from the file's first record on, as Wireshark shows them
};

using PacketSink = std::function<void(const CapturedPacket&)>;

void readSpaceWireRecords(cap::Reader& reader, const PacketSink& sink) {
    std::optional<cap::Time> first;
    while (const auto record = reader.next()) {
        if (!first) first = record->time;
        const cap::SpaceWireRecord parsed = cap::parseSpaceWireRecord(*record);
        CapturedPacket packet;
        packet.frame = record->number;
        packet.time = record->time;
        packet.hasInfo = parsed.hasInfo;
        packet.info = parsed.info;
        packet.bytes = parsed.packet;
        packet.problems = parsed.problems;
        packet.truncated = parsed.truncated;
        packet.firstRecord = *first;
        sink(packet);
    }
}

void readTcpRecords(cap::Reader& reader, const DecodeOptions& options, const PacketSink& sink) {
    cap::TcpPackets packets(reader.linkType(), options.tcpFraming == "gresb" ? cap::Framing::Gresb : cap::Framing::Ssdtp2,
                            options.tcpPort);
    std::optional<cap::Time> first;
    const auto deliver = [&](const cap::FramedPacket& framed) {
        CapturedPacket packet;
        packet.frame = framed.frame;
        packet.time = framed.time;
        packet.hasInfo = framed.hasInfo;
        packet.info = framed.info;
        packet.bytes = framed.bytes;
        packet.problems = framed.problems;
        packet.firstRecord = first.value_or(framed.time);
        sink(packet);
    };
    while (const auto record = reader.next()) {
        if (!first) first = record->time;
        packets.add(*record, deliver);
    }
    packets.finish(deliver);
}

// Reads the whole file; returns what stopped it early, or an empty string.
std::string readPackets(const DecodeOptions& options, const PacketSink& sink) {
    cap::Reader reader(options.pcapFile);
    if (!options.tcpFraming.empty()) {
        if (!cap::TcpPackets::readsLinkType(reader.linkType())) {
            throw InputError(fmt::format("{} has link type {}: --tcp reads Ethernet, loopback, Linux cooked and raw IP",
                                         options.pcapFile, reader.linkType()));
        }
        readTcpRecords(reader, options, sink);
    } else {
        if (reader.linkType() != cap::kLinkTypeSpaceWire) {
            throw InputError(fmt::format(
                "{} has link type {}, not SpaceWire ({}); for a capture of TCP traffic give --tcp ssdtp2 or --tcp gresb",
                options.pcapFile, reader.linkType(), cap::kLinkTypeSpaceWire));
        }
        readSpaceWireRecords(reader, sink);
    }
    return reader.error();
}

// Capture records are bounded by the capture file's snapshot length, far below 4 GiB.
std::size_t pathLength(std::span<const std::uint8_t> bytes) {
    return RMAP_GetPathLength(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

// What pairing needs of one packet, from the library's check.
struct Examined {
    std::int32_t verdict = RMAP_STATUS_GENERAL_ERROR;
    std::int32_t type = RMAP_PACKET_TYPE_INVALID;
    bool pairable = false;  // its header passed every test, so its transaction is known
    bool expectsReply = false;
    cap::TransactionKey key;
};

std::uint8_t lastByte(const std::uint8_t* bytes, std::uint32_t length) { return length == 0 ? 0 : bytes[length - 1]; }

Examined examine(std::span<const std::uint8_t> header) {
    Examined e;
    if (header.size() > UINT32_MAX) return e;
    RMAP_Packet p{};
    e.verdict = RMAP_CheckPacketValid(header.data(), static_cast<std::uint32_t>(header.size()), &p, 0);
    e.type = p.packetType;
    // The data CRC and the read-modify-write length are judged after the
    // header: a target answers such a command, with an error status.
    e.pairable = e.verdict == RMAP_STATUS_SUCCESS || e.verdict == RMAP_STATUS_INVALID_DATA_CRC ||
                 e.verdict == RMAP_STATUS_RMW_DATA_LENGTH_ERROR;
    if (!e.pairable) return e;
    std::uint32_t length = 0;
    const std::uint8_t* target = RMAP_GetTargetAddress(&p, &length);
    e.key.target = lastByte(target, length);
    const std::uint8_t* reply = RMAP_GetReplyAddress(&p, &length);
    e.key.initiator = lastByte(reply, length);
    e.key.transactionID = static_cast<std::uint16_t>(RMAP_GetTransactionID(&p));
    e.expectsReply = RMAP_GetPerformAcknowledgement(&p) != 0;
    return e;
}

bool isCommandType(std::int32_t type) {
    return type == RMAP_PACKET_TYPE_WRITE_COMMAND || type == RMAP_PACKET_TYPE_READ_COMMAND ||
           type == RMAP_PACKET_TYPE_READ_MODIFY_WRITE_COMMAND;
}

std::string seconds(std::int64_t nanoseconds) {
    const char* sign = nanoseconds < 0 ? "-" : "";
    const std::uint64_t magnitude =
        nanoseconds < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(nanoseconds) : static_cast<std::uint64_t>(nanoseconds);
    return fmt::format("{}{}.{:09}", sign, magnitude / 1'000'000'000, magnitude % 1'000'000'000);
}

// A rejected packet's bytes, cut to their start when there are many.
std::string bytesLine(std::span<const std::uint8_t> bytes) {
    constexpr std::size_t kShown = 64;
    if (bytes.empty()) return "none";
    if (bytes.size() <= 4 * kShown) return hex(bytes);
    return fmt::format("{} ... ({} bytes; --json gives them all)", hex(bytes.first(kShown)), bytes.size());
}

void describeCapture(Description& d, const CapturedPacket& packet, std::int64_t firstTime, std::size_t path) {
    d.add("frame", fmt::format("{}", packet.frame), "frame", packet.frame);
    d.add("time", seconds(packet.time.totalNanoseconds() - firstTime), "time", seconds(packet.time.totalNanoseconds()));
    d.member("relativeTime", seconds(packet.time.totalNanoseconds() - firstTime));
    if (packet.hasInfo) {
        d.add("direction", cap::toString(packet.info.direction), "direction", cap::toString(packet.info.direction));
        d.add("end marker", cap::toString(packet.info.end), "endMarker", cap::toString(packet.info.end));
        d.add("link", fmt::format("{}", packet.info.link), "link", packet.info.link);
    }
    d.member("malformed", !packet.problems.empty());
    d.member("problems", packet.problems);
    for (const std::string& problem : packet.problems) d.line("malformed", problem);
    d.member("truncated", packet.truncated);
    if (!packet.hasInfo) return;
    d.add("path", path == 0 ? "none" : hex(packet.bytes.first(path)), "path", hex(packet.bytes.first(path), ""));
    const auto header = packet.bytes.subspan(path);
    d.member("protocol", header.size() >= 2 ? json(header[1]) : json(nullptr));
}

void describePartner(Description& d, const cap::Partner& partner) {
    if (partner.replyIn) d.add("reply in", fmt::format("frame {}", partner.replyFrame), "replyIn", partner.replyFrame);
    if (partner.commandIn) {
        d.add("command in", fmt::format("frame {}", partner.commandFrame), "commandIn", partner.commandFrame);
        d.add("response time", fmt::format("{} s", seconds(partner.responseNanoseconds)), "responseTime",
              seconds(partner.responseNanoseconds));
    }
    if (partner.unanswered) d.add("reply", "none: this command got no reply", "unanswered", true);
    if (partner.unsolicited) d.add("command", "none: this reply answers no command seen", "unsolicited", true);
}

// The one-line form: time, direction, kind, transaction, address, length, verdict.
std::string summaryLine(const json& o) {
    std::string line = fmt::format("{:>5} {:>14}", o["frame"].get<std::uint64_t>(), o["relativeTime"].get<std::string>());
    line += fmt::format(" {:<8}", o.contains("direction") ? o["direction"].get<std::string>() : "?");
    if (o.contains("kind")) {
        line += fmt::format(" {:<25}", o["kind"].is_string() ? o["kind"].get<std::string>() : "unknown");
    }
    if (o.contains("transactionID")) line += fmt::format(" tid {:<5}", o["transactionID"].get<std::uint32_t>());
    if (o.contains("address")) line += fmt::format(" address 0x{:08X}", o["address"].get<std::uint32_t>());
    if (o.contains("packetLength")) line += fmt::format(" {}", bytesText(o["packetLength"].get<std::uint64_t>()));
    if (o.contains("verdict")) {
        const json& v = o["verdict"];
        line += fmt::format(", {}", v["name"].is_string() ? v["name"].get<std::string>() : fmt::format("status {}", v["code"].get<int>()));
    }
    // A reply that reports a failure says which, beside the verdict on its bytes.
    if (o.contains("status") && o["status"]["code"].get<int>() != 0) {
        const json& status = o["status"];
        line += fmt::format(", status {}", status["code"].get<int>());
        if (status["name"].is_string()) line += fmt::format(" ({})", status["name"].get<std::string>());
    }
    if (o.contains("endMarker") && o["endMarker"] != "EOP") line += fmt::format(", ended by {}", o["endMarker"].get<std::string>());
    if (o.contains("replyIn")) line += fmt::format(", reply in {}", o["replyIn"].get<std::uint64_t>());
    if (o.contains("commandIn")) {
        line += fmt::format(", answers {} after {} s", o["commandIn"].get<std::uint64_t>(), o["responseTime"].get<std::string>());
    }
    if (o.contains("unanswered")) line += ", no reply";
    if (o.contains("unsolicited")) line += ", answers no command";
    if (o.contains("registers")) {
        for (const auto& reg : o["registers"]) line += fmt::format(", {}", reg["text"].get<std::string>());
        if (o.contains("moreRegisters")) line += fmt::format(" and {} more", o["moreRegisters"].get<std::size_t>());
    }
    if (o.contains("commandCode") && !o["commandCode"]["valid"].get<bool>()) line += ", invalid command code";
    for (const auto& problem : o["problems"]) line += fmt::format(" [malformed: {}]", problem.get<std::string>());
    return line;
}

// Prints each packet once what pairing knows of it is settled, in the order of the capture.
class Printer {
public:
    explicit Printer(const DecodeOptions& options) : options_(options) {}

    void add(const CapturedPacket& packet) {
        const std::uint64_t number = next_++;
        if (packet.hasInfo) pair(packet, packet.bytes.subspan(pathLength(packet.bytes)), number);
        Held held{number, packet, Bytes(packet.bytes.begin(), packet.bytes.end())};
        held.packet.bytes = held.bytes;
        heldBytes_ += held.bytes.size() + kHeldOverhead;
        held_.push_back(std::move(held));
        printSettled(false);
    }

    // After the last packet: what still waits got no reply.
    int finish() {
        pairing_.finish();
        printSettled(true);
        return worst_;
    }

private:
    // Packets held back behind a command that waits for its reply: beyond this, the oldest is
    // printed as it is. Each command waits at most until its identifier comes round again.
    static constexpr std::size_t kMaxHeldBytes = 64 << 20;
    static constexpr std::size_t kHeldOverhead = 160;  // a held packet's own size, roughly

    struct Held {
        std::uint64_t number = 0;
        CapturedPacket packet;  // its bytes are the copy below
        Bytes bytes;
    };

    void pair(const CapturedPacket& packet, std::span<const std::uint8_t> header, std::uint64_t number) {
        const Examined e = examine(header);
        if (!e.pairable) return;
        if (isCommandType(e.type)) {
            pairing_.command(number, packet.time, e.key, e.expectsReply, packet.frame);
        } else {
            pairing_.reply(number, packet.time, e.key, packet.frame);
        }
    }

    void printSettled(bool all) {
        while (!held_.empty()) {
            Held& head = held_.front();
            if (!all && heldBytes_ <= kMaxHeldBytes && pairing_.waiting(head.number)) return;
            print(head.packet, pairing_.take(head.number), head.number);
            heldBytes_ -= head.bytes.size() + kHeldOverhead;
            held_.pop_front();
        }
    }

    void print(const CapturedPacket& packet, const cap::Partner& partner, std::uint64_t number) {
        const std::size_t path = pathLength(packet.bytes);
        Description d;
        if (options_.json || !options_.full) d.onlyJson();
        describeCapture(d, packet, packet.firstRecord.totalNanoseconds(), path);
        bool accepted = false;
        if (packet.hasInfo) {
            const auto header = packet.bytes.subspan(path);
            accepted = describePacket(d, header, false, options_.full) == RMAP_STATUS_SUCCESS;
#if RMAP_TOOL_REGMAP
            if (options_.map != nullptr) nameRegisters(d, header, partner, number);
#endif
            // What a rejected packet holds is shown byte for byte; scripts get every packet's bytes.
            if (!accepted) d.line("bytes", bytesLine(packet.bytes));
            d.member("bytes", hex(packet.bytes, ""));
            if (header.size() >= 3 && header[1] == RMAP_PROTOCOL_IDENTIFIER && (header[2] & 0xC0) == 0x40) {
                const bool valid = (RMAP_GetInstructionWarnings(header[2]) & RMAP_WARNING_INVALID_COMMAND_CODE) == 0;
                if (!valid) d.line("command code", "invalid (ECSS-E-ST-50-52C table 5-1)");
                d.member("commandCode", json{{"code", (header[2] >> 2) & 0x0F}, {"valid", valid}});
            }
        }
        describePartner(d, partner);
        if (!accepted || !packet.problems.empty()) worst_ = kExitPacketFails;
        if (options_.json) {
            fmt::print("{}\n", d.object().dump());
        } else if (options_.full) {
            fmt::print("{}{}", printed_ == 0 ? "" : "\n", d.text());
        } else {
            fmt::print("{}\n", summaryLine(d.object()));
        }
        ++printed_;
    }

#if RMAP_TOOL_REGMAP
    // A command with a reply to come leaves its address for that reply, which carries none.
    void nameRegisters(Description& d, std::span<const std::uint8_t> header, const cap::Partner& partner,
                       std::uint64_t number) {
        std::optional<AccessedAddress> at;
        if (partner.commandIn) {
            const auto found = commandAddresses_.find(*partner.commandIn);
            if (found != commandAddresses_.end()) {
                at = found->second;
                commandAddresses_.erase(found);
            }
        } else if (partner.replyIn) {
            if (const auto address = commandAddress(header)) commandAddresses_[number] = *address;
        }
        describeRegisters(d, *options_.map, header, at);
    }
    std::unordered_map<std::uint64_t, AccessedAddress> commandAddresses_;
#endif

    const DecodeOptions& options_;
    cap::Pairing pairing_;
    std::deque<Held> held_;
    std::size_t heldBytes_ = 0;
    std::uint64_t next_ = 0;
    std::uint64_t printed_ = 0;
    int worst_ = kExitOk;
};

}  // namespace

int runDecodePcap(const DecodeOptions& options) {
    try {
        Printer printer(options);
        const std::string error = readPackets(options, [&](const CapturedPacket& packet) { printer.add(packet); });
        const int worst = printer.finish();
        if (!error.empty()) {  // a damaged file: input the tool cannot read, whatever the packets before it were
            printError(fmt::format("{}: {}", options.pcapFile, error));
            return kExitUsage;
        }
        return worst;
    } catch (const cap::CaptureError& e) {
        throw InputError(e.what());
    }
}

}  // namespace rmap_tool
