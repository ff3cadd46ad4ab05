// SPDX-License-Identifier: MIT
// rmap: read and write SpaceWire RMAP packets by hand.
//   rmap decode HEX...        check a packet and print its fields
//   rmap encode KIND --...    build a packet and print it as hex
//   rmap crc HEX...           the RMAP CRC-8 of some bytes
// Exit status: 0 done, 1 a packet failed its check, 2 bad usage or input.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <exception>
#include <string>
#include <vector>

#include "commands.hpp"
#include "link_commands.hpp"
#include "common.hpp"

namespace {

using rmap_tool::EncodeOptions;
using rmap_tool::Kind;

std::string versionText() {
    const std::uint32_t v = rmap::libraryVersion();
    return fmt::format("rmap {} (library {}.{}.{})", RMAP_TOOL_VERSION, v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF);
}

struct KindCommand {
    Kind kind;
    const char* name;
    const char* alias;
    const char* description;
};

constexpr KindCommand kKinds[] = {
    {Kind::WriteCommand, "write-command", "wc", "A write command: data to write at an address"},
    {Kind::WriteReply, "write-reply", "wr", "A write reply: the target's answer to a write command"},
    {Kind::ReadCommand, "read-command", "rc", "A read command: asks for --length bytes from an address"},
    {Kind::ReadReply, "read-reply", "rr", "A read reply: the data a target read"},
    {Kind::ReadModifyWriteCommand, "rmw-command", "rmwc", "A read-modify-write command: data and mask for an address"},
    {Kind::ReadModifyWriteReply, "rmw-reply", "rmwr", "A read-modify-write reply: the data read before the write"},
};

// Each kind takes only the fields it has, so a misplaced option is a usage error.
void addKindOptions(CLI::App& sub, Kind kind, EncodeOptions& o) {
    const bool command = kind == Kind::WriteCommand || kind == Kind::ReadCommand || kind == Kind::ReadModifyWriteCommand;
    if (command) {
        sub.add_option("--target", o.target, "Target address: path bytes, then the target logical address (03:FE)")
            ->type_name("HEX")
            ->required();
    } else {
        sub.add_option("--target", o.target, "The replying target's logical address (FE)")
            ->type_name("HEX")
            ->required();
    }
    sub.add_option("--reply", o.reply,
                   "Reply address: path bytes back to the initiator, then its logical address (05:80)")
        ->type_name("HEX")
        ->required();
    if (command) {
        sub.add_option("--key", o.key, "Key (default 0)")->type_name("NUMBER");
        sub.add_option("--extended", o.extendedAddress, "Extended address (default 0)")->type_name("NUMBER");
        sub.add_option("--address", o.address, "Memory address, 32 bits")->type_name("NUMBER")->required();
    } else {
        sub.add_option("--status", o.status, "Status byte (default 0)")->type_name("NUMBER");
    }
    sub.add_option("--transaction", o.transaction, "Transaction identifier, 0 to 65535 (default 0)")->type_name("NUMBER");
    if (kind == Kind::WriteCommand || kind == Kind::WriteReply) sub.add_flag("--verify", o.verify, "Verify before write");
    if (kind == Kind::WriteCommand) sub.add_flag("--ack", o.acknowledge, "Ask for a reply");
    if (kind == Kind::WriteCommand || kind == Kind::WriteReply || kind == Kind::ReadCommand ||
        kind == Kind::ReadReply) {
        sub.add_flag("--increment", o.increment, "Increment the address");
    }
    if (kind == Kind::ReadCommand) sub.add_option("--length", o.length, "Number of bytes to read")->type_name("NUMBER")->required();
    if (kind != Kind::WriteReply && kind != Kind::ReadCommand) {
        auto* data = sub.add_option("--data", o.data, "Data as hex (default none)")->type_name("HEX");
        if (kind == Kind::WriteCommand || kind == Kind::ReadReply) {
            sub.add_option("--data-file", o.dataFile, "Data as the raw bytes of a file")->type_name("FILE")->excludes(data);
        }
    }
    if (kind == Kind::ReadModifyWriteCommand) sub.add_option("--mask", o.mask, "Mask as hex, as long as --data")->type_name("HEX");
    sub.add_option("--align", o.alignment, "Pad after the path so the length is a multiple of this, 1 to 127 (default 1)")
        ->type_name("NUMBER");
    sub.add_flag("--raw", o.raw, "Write the bytes themselves, not hex");
    sub.add_flag("--as-received", o.asReceived,
                 "Print from the opening logical address, as the far end receives it: no path bytes, no padding");
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Read and write SpaceWire RMAP packets.", "rmap"};
    app.set_version_flag("--version", versionText());
    app.footer("Exit status: 0 done, 1 a packet failed its check, 2 bad usage or input.");

    rmap_tool::DecodeOptions decode;
    auto* decodeCommand = app.add_subcommand("decode", "Check a packet and print its fields");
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
    decodeCommand->add_option("--tcp", decode.tcpFraming, "The capture holds TCP traffic in this framing")
        ->type_name("ssdtp2|gresb")
        ->check(CLI::IsMember({"ssdtp2", "gresb"}))
        ->needs(pcap);
    decodeCommand->add_flag("--check-length", decode.checkLength, "Reject bytes after the end of the packet");
    decodeCommand->add_flag("--json", decode.json, "One JSON object per packet, one per line, with all of the data");
    decodeCommand->add_flag("--full", decode.full, "Print long data whole instead of its two ends");
    decodeCommand->footer(
        "Without hex arguments or --raw, reads one hex packet per line of standard input.\n"
        "Exit status: 0 every packet accepted, 1 a packet failed its check, 2 bad usage or input.\n");

    EncodeOptions encode;
    Kind kind = Kind::WriteCommand;
    auto* encodeCommand = app.add_subcommand("encode", "Build a packet and print it as hex");
    for (const KindCommand& k : kKinds) {
        auto* sub = encodeCommand->add_subcommand(k.name, k.description);
        sub->alias(k.alias);
        addKindOptions(*sub, k.kind, encode);
        sub->footer(
            "Numbers are decimal, or hex after 0x. Hex bytes may be separated by spaces, colons or commas.\n"
            "Prints the whole packet, path bytes and padding first; --as-received leaves them out.\n");
        sub->callback([&kind, k] { kind = k.kind; });
    }

    std::vector<std::string> crcArguments;
    auto* crcCommand = app.add_subcommand("crc", "Print the RMAP CRC-8 of some bytes");
    crcCommand->add_option("hex", crcArguments, "The bytes as hex")->type_name("HEX")->required();

    const rmap_tool::LinkCommands links(app);  // target, read, write, rmw

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int status = app.exit(error);  // prints help, version or the complaint
        return status == 0 ? rmap_tool::kExitOk : rmap_tool::kExitUsage;
    }

    // Commands are checked here rather than required from CLI11, so that a
    // mistyped one is named in the message ("not expected: frame").
    try {
        if (decodeCommand->parsed()) return rmap_tool::runDecode(decode);
        if (encodeCommand->parsed()) {
            if (encodeCommand->get_subcommands().empty()) {
                throw rmap_tool::InputError(
                    "encode needs a packet kind: write-command, write-reply, read-command, read-reply, rmw-command "
                    "or rmw-reply (see rmap encode --help)");
            }
            return rmap_tool::runEncode(kind, encode);
        }
        if (crcCommand->parsed()) return rmap_tool::runCrc(crcArguments);
        if (const int status = links.run(); status >= 0) return status;
        throw rmap_tool::InputError("give a command: decode, encode, crc, target, read, write or rmw (see rmap --help)");
    } catch (const rmap_tool::InputError& error) {
        rmap_tool::printError(error.what());
    } catch (const std::exception& error) {
        rmap_tool::printError(fmt::format("failed: {}", error.what()));
    }
    return rmap_tool::kExitUsage;
}
