// SPDX-License-Identifier: MIT
// rmap read, write and rmw: one transaction each with a target over TCP.
#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <rmap/rmap.hpp>

#include "common.hpp"
#include <rmap/link.hpp>
#include "link_arguments.hpp"
#include "command.hpp"
#include "pcap_recording.hpp"
#if RMAP_TOOL_REGMAP
#include "map_transactions.hpp"
#endif

namespace rmap_tool {

namespace {

using json = nlohmann::ordered_json;

// Chooses which client call runTransaction makes, which inputs it checks first and whether
// printResult shows data. Write is the one kind that can go without a reply and the one whose
// result prints no bytes.
enum class Transaction { Read, Write, ReadModifyWrite };

// One set of options serves all three commands. A command that doesn't offer an option leaves its
// default in place, so rmw runs with acknowledge true and verify false. Numbers and hex stay as
// typed text until runTransaction converts them, which lets its errors name the option.
struct ClientOptions {
    std::string server;
    std::string target = "FE";
    std::string reply = "FE";
    std::string key = "0";
    std::string extendedAddress = "0";
    std::string address;
    std::string length;
    std::string data;
    std::string dataFile;
    std::string mask;
    std::string protocol = "ssdtp2";
    double timeout = 1.0;
    std::string retries = "0";
    bool retryWrites = false;
    bool lenient = false;
    bool verify = false;
    bool acknowledge = true;
    bool increment = true;
    bool raw = false;
    bool json = false;
    bool dataGiven = false;  // write: --data (possibly "") or --data-file was given
    std::string pcapFile;  // record every packet here
    std::string mapFile;             // --map: registers by name instead of --address
    std::vector<std::string> names;  // read: NAME...; write: NAME=VALUE...
    bool noRmw = false;              // write --map: a read then a write instead of a read-modify-write
};


// Turns the text into path bytes followed by a logical address. Only the last byte is
// range-checked, since those before it are path bytes: FE gives 254 and passes, while a final 1F
// gives 31 and is refused. back() needs at least one byte, so this relies on parseHex not
// returning an empty result.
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

// The outcome's name in --json: what the transaction came to.
const char* outcomeWord(const rmap::link::Result& r, bool replyExpected) {
    // An error status still counts as a reply, because the target did answer; the status fields in
    // the JSON carry the difference.
    switch (r.error) {
        case RMAP_LINK_OK: return replyExpected ? "reply" : "no reply expected";
        case RMAP_LINK_ERROR_STATUS: return "reply";
        case RMAP_LINK_ERROR_TIMEOUT: return "timeout";
        case RMAP_LINK_ERROR_INVALID_REPLY: return "invalid reply";
        default: return "connection error";
    }
}

// Writes the result to standard output only. Messages for failures and warnings come from
// runTransaction on standard error, so piped output holds nothing but data or JSON.
void printResult(Transaction kind, const ClientOptions& o, std::uint32_t address, const rmap::link::Result& r) {
    // Both cases mean a reply was accepted, which decides below whether a reason is a mere
    // warning.
    const bool replied = r.error == RMAP_LINK_OK || r.error == RMAP_LINK_ERROR_STATUS;
    if (o.json) {
        json line = json::object();
        const bool replyExpected = kind != Transaction::Write || o.acknowledge;
        line["outcome"] = outcomeWord(r, replyExpected);
        // A negative status stands for no status to report, so both keys are left out rather than
        // printed with a meaningless number.
        if (r.status >= 0) {
            line["status"] = r.status;
            line["statusName"] = std::string(statusName(r.status));
        }
        // Data appears for a successful read or read-modify-write, even when it is empty. A failed
        // one has no data key, so a script can tell zero bytes from no result.
        if (kind != Transaction::Write && r.error == RMAP_LINK_OK && replyExpected) line["data"] = hex(r.data, "");
        // For an error status the reason is left out, as status and statusName already tell it.
        if (!r.reason.empty() && r.error != RMAP_LINK_ERROR_STATUS) {
            // The key follows the outcome: warning beside a successful reply, reason for an
            // invalid reply, error for what remains, such as a timeout.
            line[replied ? "warning" : (r.error == RMAP_LINK_ERROR_INVALID_REPLY ? "reason" : "error")] = r.reason;
        }
        line["attempts"] = r.attempts;
        fmt::print("{}\n", line.dump());
        return;
    }
    // In text mode a failure or a write prints nothing here; the exit status and standard error
    // tell the outcome.
    if (!r.ok() || kind == Transaction::Write) return;
    if (o.raw) {
        // fwrite takes an explicit count, so zero bytes in the data pass through and no newline is
        // added.
        std::fwrite(r.data.data(), 1, r.data.size(), stdout);
    } else {
        fmt::print("{}", hexDump(address, r.data));
    }
}

#if RMAP_TOOL_REGMAP
// Hands the settings to the register map functions. The initializer is positional, so its order
// must match the fields of SessionSettings; several neighbours are strings, and swapping two would
// still compile. Everything but Read goes to runMapWrite, which is right because rmw never
// registers --map and so never gets here.
int runByName(Transaction kind, const ClientOptions& o) {
    SessionSettings s{o.server, o.protocol, o.target, o.reply, o.key, o.retries, o.timeout, o.retryWrites, o.lenient,
                      o.pcapFile};
    if (kind == Transaction::Read) return runMapRead(s, o.mapFile, o.names, o.json);
    return runMapWrite(s, o.mapFile, o.names, o.noRmw, o.json);
}
#endif

// Checks and converts the options, makes one client call, prints the result and maps it to an exit
// status. Bad input leaves as InputError before the client is created, so a refused argument sends
// nothing.
int runTransaction(Transaction kind, const ClientOptions& o) {
#if RMAP_TOOL_REGMAP
    // This must come before the --address check below, since --map excludes --address and leaves
    // it empty.
    if (!o.mapFile.empty()) return runByName(kind, o);
#endif
    if (!o.names.empty()) throw InputError(fmt::format("not expected: {} (register names need --map FILE)", o.names[0]));
    if (o.address.empty()) throw InputError("--address is required");
    if (kind == Transaction::Read && o.length.empty()) throw InputError("--length is required");
    rmap::link::ClientOptions link;
    // Declared outside the try block, so the recording outlives the client that is given its
    // observer.
    PcapRecording recording(o.pcapFile);
    link.observer = recording.observer();
    const auto server = endpointArgument(o.server, "HOST:PORT");
    link.framing = framingArgument(o.protocol);
    // Written as !(x > 0) so that NaN is refused too, since every comparison with NaN is false.
    // The upper limit, one day, also keeps the nanosecond count below well inside 64 bits.
    if (!(o.timeout > 0) || o.timeout > 86400) throw InputError("--timeout: seconds above 0, at most 86400");

    rmap::link::Request request;
    request.target = addressBytes(o.target, "--target");
    request.reply = addressBytes(o.reply, "--reply");
    if (request.reply.size() > 13) throw InputError("--reply: at most 13 bytes (12 path bytes)");
    // The range given to parseNumber is what makes the narrowing cast lossless; the same holds for
    // the extended address.
    request.key = static_cast<std::uint8_t>(parseNumber("--key", o.key, 0, 255));
    request.extendedAddress = static_cast<std::uint8_t>(parseNumber("--extended-address", o.extendedAddress, 0, 255));
    request.address = parseNumber("--address", o.address, 0, 0xFFFFFFFFu);
    request.increment = o.increment;
    request.verify = o.verify;
    request.acknowledge = o.acknowledge;
    // Rounds to the nearest nanosecond instead of truncating: 0.5 s becomes 500000000.
    request.timeout = std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(o.timeout * 1e9)));
    request.retries = parseNumber("--retries", o.retries, 0, 255);
    request.retryWrites = o.retryWrites;
    request.lenient = o.lenient;
    // Repeating a read is allowed freely, but a write or read-modify-write could take effect
    // twice, so a nonzero --retries needs explicit consent. With --retries 0 the command passes
    // without --retry-writes.
    if (request.retries != 0 && kind != Transaction::Read && !o.retryWrites) {
        throw InputError("--retries resends reads only; add --retry-writes to resend this command, which the target "
                         "then applies twice if only its reply was lost");
    }

    Bytes data;
    Bytes mask;
    std::uint32_t length = 0;
    // The upper limit is the largest 24-bit value, 16777215; a length of 0 is accepted.
    if (kind == Transaction::Read) length = parseNumber("--length", o.length, 0, 0xFFFFFF);
    if (kind == Transaction::Write) {
        // Tests the flag rather than the text, because --data "" is a valid write of no bytes and
        // leaves the same empty string as an option never given.
        if (!o.dataGiven) throw InputError("write needs --data or --data-file");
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
        // Data and mask pair up byte by byte, so 00000A00 needs a mask of four bytes such as
        // 00000F00. Both may be empty.
        if (data.size() != mask.size()) throw InputError("--data and --mask must be as long as each other");
        // Checking data alone is enough, since the test above has made the mask the same length.
        if (data.size() > 4) throw InputError("--data: a read-modify-write takes 0 to 4 bytes");
    }

    rmap::link::Result result;
    // Two kinds of failure are separated here. A LinkError is reported on the spot and returns,
    // while an invalid argument becomes an InputError so that it takes the same path through
    // runReported as the checks above.
    try {
        rmap::link::Client client(server.host, server.port, link);
        switch (kind) {
            case Transaction::Read: result = client.read(request, length); break;
            case Transaction::Write: result = client.write(request, data); break;
            case Transaction::ReadModifyWrite: result = client.readModifyWrite(request, data, mask); break;
        }
    } catch (const rmap::link::LinkError& error) {
        // printResult is not reached on this path, so the JSON object is printed here to keep one
        // object per run.
        if (o.json) fmt::print("{}\n", json{{"outcome", "connection error"}, {"error", error.what()}}.dump());
        printError(error.what());
        return kExitUsage;
    } catch (const std::invalid_argument& error) {
        throw InputError(error.what());
    }
    // Runs before the switch so that failures that came back as a result get their JSON line as
    // well.
    printResult(kind, o, request.address, result);
    switch (result.error) {
        case RMAP_LINK_OK:
            // The transaction succeeded, so a warning changes only standard error and the exit
            // status stays that of success.
            if (result.warnings != 0) printError(fmt::format("warning: {} (accepted with --lenient)", result.reason));
            return kExitOk;
        case RMAP_LINK_ERROR_TIMEOUT:
            printError(fmt::format("no reply within {} s ({} attempt{})", o.timeout, result.attempts,
                                   result.attempts == 1 ? "" : "s"));
            return kExitPacketFails;
        case RMAP_LINK_ERROR_INVALID_REPLY:
            printError(fmt::format("the reply does not fit the command: {} (status {})", result.reason,
                                   statusText(result.status)));
            return kExitPacketFails;
        case RMAP_LINK_ERROR_STATUS:
            printError(fmt::format("the target replied with status {}", statusText(result.status)));
            return kExitPacketFails;
        default:
            // The remaining errors share the exit status of the LinkError path, matching the
            // "connection error" that outcomeWord gives them.
            printError(result.reason);
            return kExitUsage;
    }
}

constexpr const char* kTransactionFailure = "an error status, a reply that does not fit the command or no reply in time";

// With --json every outcome is one JSON object on standard output, a refused
// argument too; the message still goes to standard error.
int runReported(Transaction kind, const ClientOptions& o) {
    // The bare throw passes the same exception on, leaving the message and exit status to the
    // caller. Connection errors are not caught here because runTransaction has already printed
    // their object, so no outcome is printed twice.
    try {
        return runTransaction(kind, o);
    } catch (const InputError& error) {
        if (o.json) fmt::print("{}\n", json{{"outcome", "usage error"}, {"error", error.what()}}.dump());
        throw;
    }
}

// The options every transaction takes; the caller adds its kind's own.
CLI::App* addTransactionCommand(CLI::App& app, const char* name, const char* description, ClientOptions& c) {
    // CLI11 keeps references to the fields of c and fills them when the command line is parsed,
    // long after this returns. The caller must therefore keep c alive and at the same address
    // until the command has run.
    CLI::App* sub = app.add_subcommand(name, description);
    sub->add_option("server", c.server, "HOST:PORT of the target")->type_name("HOST:PORT")->required();
    sub->add_option("--address", c.address, "Memory address, 32 bits (required without --map)")->type_name("NUMBER");
    sub->add_option("--target", c.target, "Path bytes, then the target logical address (default FE)")
        ->type_name("HEX");
    sub->add_option("--reply", c.reply, "Path bytes back, then our logical address (default FE)")->type_name("HEX");
    sub->add_option("--key", c.key, "Key (default 0)")->type_name("NUMBER");
    sub->add_option("--extended-address", c.extendedAddress, "Extended address (default 0)")->type_name("NUMBER");
    sub->add_option("--protocol", c.protocol, "ssdtp2 or gresb (default ssdtp2)")->type_name("NAME");
    sub->add_option("--pcap", c.pcapFile, "Record the packets sent and received in a pcap file")->type_name("FILE");
    sub->add_option("--timeout", c.timeout, "Seconds to wait for the reply (default 1)")->type_name("SECONDS");
    sub->add_option("--retries", c.retries,
                    name == std::string_view("read")
                        ? "Times to send again after a timeout (default 0)"
                        : "Times to send again after a timeout (default 0); needs --retry-writes")
        ->type_name("N");
    sub->add_flag("--lenient", c.lenient,
                  "Accept a reply whose instruction does not mirror the command's (a device that sets a flag of "
                  "its own), with a warning");
    sub->add_flag("--json", c.json, "Print the outcome as one JSON object, whatever it is");
    // Set before the callers use addExamples, which places the examples after the footer already
    // there.
    sub->footer(fmt::format("Exit status: 0 a successful reply, 1 {}, 2 usage or connection errors.", kTransactionFailure));
    return sub;
}

// --map FILE and the register names that follow HOST:PORT (where the tool has register maps).
void addMapOptions(CLI::App& sub, ClientOptions& c, const char* type, const char* description) {
#if RMAP_TOOL_REGMAP
    // excludes looks the other option up by name, so --address must already be registered; call
    // this after addTransactionCommand.
    sub.add_option("--map", c.mapFile, "Register map (YAML or IP-XACT): name registers instead of --address")
        ->type_name("FILE")
        ->excludes("--address");
    // A positional list, registered after server so that the first word is taken as HOST:PORT and
    // the rest as names.
    sub.add_option("names", c.names, description)->type_name(type);
#else
    (void)sub;
    (void)c;
    (void)type;
    (void)description;
#endif
}

// Writes and read-modify-writes: resending one is the caller's explicit choice.
void addRetryWrites(CLI::App& sub, ClientOptions& c) {
    // Only sets the permission; the check that ties it to --retries is in runTransaction.
    sub.add_flag("--retry-writes", c.retryWrites,
                 "Let --retries resend this command. Risk: when only the reply was lost, the target applies the "
                 "command twice (a read-modify-write then modifies twice)");
}

}  // namespace

Command addReadCommand(CLI::App& app) {
    // Shared ownership because the options must outlive this function: the parser writes into them
    // and the returned lambda, which holds a copy of the pointer, reads them later.
    auto c = std::make_shared<ClientOptions>();
    CLI::App* read = addTransactionCommand(app, "read", "Read bytes from a target over TCP and print them", *c);
    // Not marked required in the parser, since --map makes it needless; runTransaction asks for it
    // when there is no map.
    read->add_option("--length", c->length, "Bytes to read (required without --map)")->type_name("NUMBER");
    addMapOptions(*read, *c, "NAME", "Registers or fields to read, with --map (CTRL, CTRL.MODE, BUF[3])");
    // The leading ! makes --no-increment store false in the same field, so one bool serves both
    // spellings.
    read->add_flag("--increment,!--no-increment", c->increment,
                   "Read successive addresses (the default; --no-increment reads one address over and over)");
    // Raw bytes and a JSON object can't share standard output, so the parser refuses the pair.
    // --json has to be registered first, which addTransactionCommand does.
    read->add_flag("--raw", c->raw, "Print the bytes themselves, not a hex dump")->excludes("--json");
    addExamples(*read,
                "  rmap read 127.0.0.1:10030 --address 0x1000 --length 16\n"
                "  rmap read 127.0.0.1:10030 --address 0x10 --length 4 --json --timeout 2\n");
    return {read, [c] { return runReported(Transaction::Read, *c); }, kTransactionFailure};
}

Command addWriteCommand(CLI::App& app) {
    auto c = std::make_shared<ClientOptions>();
    CLI::App* write = addTransactionCommand(app, "write", "Write bytes to a target over TCP", *c);
    auto* data = write->add_option("--data", c->data, "Data as hex; \"\" writes no bytes")->type_name("HEX");
    // The two data sources exclude each other, so runTransaction never has to choose between a
    // file and hex text. Both pointers are kept for the lambda below.
    auto* dataFile =
        write->add_option("--data-file", c->dataFile, "Data as the raw bytes of a file")->type_name("FILE")->excludes(data);
    write->add_flag("--verify", c->verify, "Verify before write");
    // Without an acknowledgement, a successful write is reported in JSON as "no reply expected"
    // instead of "reply".
    write->add_flag("--ack,!--no-ack", c->acknowledge, "Ask for a reply (the default; --no-ack asks for none)");
    write->add_flag("--increment,!--no-increment", c->increment,
                    "Write successive addresses (the default; --no-increment writes one address over and over)");
    addRetryWrites(*write, *c);
    addMapOptions(*write, *c, "NAME=VALUE", "Registers or fields to write, with --map (CTRL.MODE=FAST, STATUS=0x10)");
#if RMAP_TOOL_REGMAP
    write->add_flag("--no-rmw", c->noRmw,
                    "With --map: write fields by a read then a write, not a read-modify-write command (not atomic)");
#endif
    addExamples(*write,
                "  rmap write 127.0.0.1:10030 --address 0x1000 --data DEADBEEF\n"
                "  rmap write 127.0.0.1:10030 --address 0x2000 --data-file image.bin --no-ack\n");
    return {write, [c, data, dataFile] {
                // The counts are known only after parsing, so this runs inside the lambda and not
                // while options are added. With --data "" the count is 1 and the text empty, which
                // marks a deliberate empty write. The option pointers belong to the subcommand, so
                // the application must still exist when this runs.
                c->dataGiven = data->count() != 0 || dataFile->count() != 0;
                return runReported(Transaction::Write, *c);
            }, kTransactionFailure};
}

Command addReadModifyWriteCommand(CLI::App& app) {
    auto c = std::make_shared<ClientOptions>();
    CLI::App* rmw = addTransactionCommand(
        app, "rmw", "Read-modify-write: set the bits of --mask to --data; print the bytes before", *c);
    // Data and mask are required by the parser, as this command has no register map form that
    // could replace them.
    rmw->add_option("--data", c->data, "Data as hex, 0 to 4 bytes")->type_name("HEX")->required();
    rmw->add_option("--mask", c->mask, "Mask as hex, as long as --data")->type_name("HEX")->required();
    rmw->add_flag("--raw", c->raw, "Print the bytes themselves, not a hex dump")->excludes("--json");
    addRetryWrites(*rmw, *c);
    addExamples(*rmw,
                "  rmap rmw 127.0.0.1:10030 --address 0x100 --data 00000A00 --mask 00000F00\n"
                "  rmap rmw 127.0.0.1:10030 --address 0x104 --data 01 --mask 0F --json\n");
    return {rmw, [c] { return runReported(Transaction::ReadModifyWrite, *c); }, kTransactionFailure};
}

}  // namespace rmap_tool
