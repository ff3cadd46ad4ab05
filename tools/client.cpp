// SPDX-License-Identifier: MIT
// rmap read, write and rmw: one transaction each with a target over TCP, and
// the subcommands of all four link commands.
#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <rmap/rmap.hpp>

#include "common.hpp"
#include "link.hpp"
#include "link_arguments.hpp"
#include "link_commands.hpp"
#include "pcap_recording.hpp"

namespace rmap_tool {

namespace {

using json = nlohmann::ordered_json;

rmap::link::Bytes addressBytes(const std::string& text, const char* option) {
    Bytes bytes = parseHex(text, option);
    if (bytes.back() < 32) throw InputError(fmt::format("{}: the last byte is a logical address, 32 or more", option));
    return bytes;
}

std::string hexDump(std::uint32_t address, std::span<const std::uint8_t> data) {
    std::string out;
    for (std::size_t at = 0; at < data.size(); at += 16) {
        out += fmt::format("{:08X}  {}\n", address + at, hex(data.subspan(at, std::min<std::size_t>(16, data.size() - at))));
    }
    return out;
}

void printResult(Transaction kind, const ClientOptions& o, std::uint32_t address, const rmap::link::Result& r) {
    if (o.json) {
        json line = json::object();
        line["outcome"] = r.outcome == rmap::link::Outcome::Timeout ? "timeout"
                          : r.outcome == rmap::link::Outcome::InvalidReply ? "invalid reply"
                          : r.outcome == rmap::link::Outcome::NoReplyExpected ? "no reply expected"
                                                                               : "reply";
        if (r.status >= 0) {
            line["status"] = r.status;
            line["statusName"] = std::string(statusName(r.status));
        }
        if (kind != Transaction::Write && r.outcome == rmap::link::Outcome::Reply) line["data"] = hex(r.data, "");
        line["attempts"] = r.attempts;
        fmt::print("{}\n", line.dump());
        return;
    }
    if (!r.ok() || kind == Transaction::Write) return;
    if (o.raw) {
        std::fwrite(r.data.data(), 1, r.data.size(), stdout);
    } else {
        fmt::print("{}", hexDump(address, r.data));
    }
}

}  // namespace

int runTransaction(Transaction kind, const ClientOptions& o) {
    rmap::link::ClientOptions link;
    PcapRecording recording(o.pcapFile);
    link.observer = recording.observer();
    link.server = endpointArgument(o.server, "HOST:PORT");
    link.framing = framingArgument(o.protocol);
    if (!(o.timeout > 0) || o.timeout > 86400) throw InputError("--timeout: seconds above 0, at most 86400");

    rmap::link::Request request;
    request.target = addressBytes(o.target, "--target");
    request.reply = addressBytes(o.reply, "--reply");
    if (request.reply.size() > 13) throw InputError("--reply: at most 13 bytes (12 path bytes)");
    request.key = static_cast<std::uint8_t>(parseNumber("--key", o.key, 0, 255));
    request.extendedAddress = static_cast<std::uint8_t>(parseNumber("--extended-address", o.extendedAddress, 0, 255));
    request.address = parseNumber("--address", o.address, 0, 0xFFFFFFFFu);
    request.increment = !o.noIncrement;
    request.verify = o.verify;
    request.acknowledge = !o.noAck;
    request.timeout = std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(o.timeout * 1e9)));
    request.retries = parseNumber("--retries", o.retries, 0, 255);

    Bytes data;
    Bytes mask;
    std::uint32_t length = 0;
    if (kind == Transaction::Read) length = parseNumber("--length", o.length, 0, 0xFFFFFF);
    if (kind == Transaction::Write) {
        if (!o.dataFile.empty()) {
            data = readBinaryFile(o.dataFile, rmap::kMaxDataLength, "--data-file");
        } else {
            data = parseHexAllowEmpty(o.data, "--data");
        }
        if (data.size() > rmap::kMaxDataLength) throw InputError("--data: at most 16777215 bytes");
    }
    if (kind == Transaction::ReadModifyWrite) {
        data = parseHexAllowEmpty(o.data, "--data");
        mask = parseHexAllowEmpty(o.mask, "--mask");
        if (data.size() != mask.size()) throw InputError("--data and --mask must be as long as each other");
        if (data.size() > 4) throw InputError("--data: a read-modify-write takes 0 to 4 bytes");
    }

    rmap::link::Result result;
    try {
        rmap::link::Client client(link);
        switch (kind) {
            case Transaction::Read: result = client.read(request, length); break;
            case Transaction::Write: result = client.write(request, data); break;
            case Transaction::ReadModifyWrite: result = client.readModifyWrite(request, data, mask); break;
        }
    } catch (const rmap::link::LinkError& error) {
        printError(error.what());
        return kExitUsage;
    } catch (const std::invalid_argument& error) {
        throw InputError(error.what());
    }
    printResult(kind, o, request.address, result);
    switch (result.outcome) {
        case rmap::link::Outcome::Timeout:
            printError(fmt::format("no reply within {} s ({} attempt{})", o.timeout, result.attempts,
                                   result.attempts == 1 ? "" : "s"));
            return kExitPacketFails;
        case rmap::link::Outcome::InvalidReply:
            printError(fmt::format("the reply does not fit the command (status {})", statusText(result.status)));
            return kExitPacketFails;
        case rmap::link::Outcome::Reply:
            if (result.status != 0) {
                printError(fmt::format("the target replied with status {}", statusText(result.status)));
                return kExitPacketFails;
            }
            return kExitOk;
        case rmap::link::Outcome::NoReplyExpected: return kExitOk;
    }
    return kExitOk;
}

LinkCommands::LinkCommands(CLI::App& app) {
    TargetOptions& t = targetOptions_;
    target_ = app.add_subcommand("target", "Serve a memory-backed RMAP target over TCP until SIGINT or SIGTERM");
    target_->add_option("--listen", t.listen, "HOST:PORT to listen on; port 0 picks a free one (default 127.0.0.1:10030)")
        ->type_name("HOST:PORT");
    target_->add_option("--protocol", t.protocol, "ssdtp2 or gresb (two ports: PORT in, PORT+1 out) (default ssdtp2)")
        ->type_name("NAME");
    target_->add_option("--logical-address", t.logicalAddress, "Target logical address (default 0xFE)")
        ->type_name("NUMBER");
    target_->add_option("--pcap", t.pcapFile, "Record every packet received and sent in a pcap file")->type_name("FILE");
    target_->add_option("--key", t.key, "Key every command must carry (default 0)")->type_name("NUMBER");
    target_->add_option("--region", t.regions,
                        "Memory: BASE (40-bit hex, extended address in the top byte):SIZE (bytes, K or M):ACCESS "
                        "(r, w, m; default rwm); repeatable (default 0:64K)")
        ->type_name("BASE:SIZE[:ACCESS]");
    target_->add_option("--verify-buffer", t.verifyBuffer, "Longest verified write in bytes (default 256)")
        ->type_name("NUMBER");
    target_->add_flag("--quiet", t.quiet, "No log lines");
    target_->add_flag("--json", t.json, "Log lines as JSON objects");
    target_->footer("Prints \"listening on HOST:PORT\" first; one log line per handled packet on standard error.");

    ClientOptions& c = clientOptions_;
    struct Kind {
        CLI::App** app;
        const char* name;
        const char* description;
    };
    const Kind kinds[] = {{&read_, "read", "Read bytes from a target over TCP and print them"},
                          {&write_, "write", "Write bytes to a target over TCP"},
                          {&rmw_, "rmw", "Read-modify-write: set the bits of --mask to --data; print the bytes before"}};
    for (const Kind& k : kinds) {
        CLI::App* sub = app.add_subcommand(k.name, k.description);
        *k.app = sub;
        sub->add_option("server", c.server, "HOST:PORT of the target")->type_name("HOST:PORT")->required();
        sub->add_option("--address", c.address, "Memory address, 32 bits")->type_name("NUMBER")->required();
        sub->add_option("--target", c.target, "Path bytes, then the target logical address (default FE)")
            ->type_name("HEX");
        sub->add_option("--reply", c.reply, "Path bytes back, then our logical address (default FE)")->type_name("HEX");
        sub->add_option("--key", c.key, "Key (default 0)")->type_name("NUMBER");
        sub->add_option("--extended-address", c.extendedAddress, "Extended address (default 0)")->type_name("NUMBER");
        sub->add_option("--protocol", c.protocol, "ssdtp2 or gresb (default ssdtp2)")->type_name("NAME");
        sub->add_option("--pcap", c.pcapFile, "Record the packets sent and received in a pcap file")->type_name("FILE");
        sub->add_option("--timeout", c.timeout, "Seconds to wait for the reply (default 1)")->type_name("SECONDS");
        sub->add_option("--retries", c.retries, "Times to send again after a timeout (default 0)")->type_name("N");
        sub->add_flag("--json", c.json, "Print the outcome as one JSON object");
        sub->footer("Exit status: 0 a successful reply, 1 an error status or no reply in time, 2 usage or connection errors.");
    }
    read_->add_option("--length", c.length, "Bytes to read")->type_name("NUMBER")->required();
    read_->add_flag("--no-increment", c.noIncrement, "Read one address over and over");
    read_->add_flag("--raw", c.raw, "Print the bytes themselves, not a hex dump");
    auto* data = write_->add_option("--data", c.data, "Data as hex")->type_name("HEX");
    write_->add_option("--data-file", c.dataFile, "Data as the raw bytes of a file")->type_name("FILE")->excludes(data);
    write_->add_flag("--verify", c.verify, "Verify before write");
    write_->add_flag("--no-ack", c.noAck, "Ask for no reply");
    write_->add_flag("--no-increment", c.noIncrement, "Write one address over and over");
    rmw_->add_option("--data", c.data, "Data as hex, 0 to 4 bytes")->type_name("HEX")->required();
    rmw_->add_option("--mask", c.mask, "Mask as hex, as long as --data")->type_name("HEX")->required();
    rmw_->add_flag("--raw", c.raw, "Print the bytes themselves, not a hex dump");
}

int LinkCommands::run() const {
    if (target_->parsed()) return runTarget(targetOptions_);
    if (read_->parsed()) return runTransaction(Transaction::Read, clientOptions_);
    if (write_->parsed()) {
        if (clientOptions_.data.empty() && clientOptions_.dataFile.empty()) throw InputError("write needs --data or --data-file");
        return runTransaction(Transaction::Write, clientOptions_);
    }
    if (rmw_->parsed()) return runTransaction(Transaction::ReadModifyWrite, clientOptions_);
    return -1;
}

}  // namespace rmap_tool
