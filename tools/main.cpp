// SPDX-License-Identifier: MIT
// rmap: read and write SpaceWire RMAP packets by hand.
//   rmap decode HEX...        check a packet and print its fields
//   rmap encode KIND --...    build a packet and print it as hex
//   rmap crc HEX...           the RMAP CRC-8 of some bytes
// Exit status: 0 done, 1 a packet failed its check, 2 bad usage or input.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <exception>
#include <sstream>
#include <utility>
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
    const char* examples;  // the end of its --help
};

constexpr KindCommand kKinds[] = {
    {Kind::WriteCommand, "write-command", "wc", "A write command: data to write at an address",
     "  rmap encode write-command --target 03:FE --reply 05:80 --address 0x1000 --data DEADBEEF\n"
     "  rmap encode wc --target FE --reply 80 --address 0x40 --data-file image.bin --no-ack --raw > packet.bin\n"},
    {Kind::WriteReply, "write-reply", "wr", "A write reply: the target's answer to a write command",
     "  rmap encode write-reply --target FE --reply 05:80 --transaction 258\n"
     "  rmap encode wr --target FE --reply 80 --status 10 --as-received\n"},
    {Kind::ReadCommand, "read-command", "rc", "A read command: asks for --length bytes from an address",
     "  rmap encode read-command --target 03:FE --reply 05:80 --address 0x10 --length 4\n"
     "  rmap encode rc --target FE --reply 80 --key 0x20 --address 0x2000 --length 256 --no-increment\n"},
    {Kind::ReadReply, "read-reply", "rr", "A read reply: the data a target read",
     "  rmap encode read-reply --target FE --reply 05:80 --transaction 42 --data CAFEF00D\n"
     "  rmap encode rr --target FE --reply 80 --status 1 --as-received\n"},
    {Kind::ReadModifyWriteCommand, "rmw-command", "rmwc", "A read-modify-write command: data and mask for an address",
     "  rmap encode rmw-command --target FE --reply 80 --address 0x100 --data 00000A00 --mask 00000F00\n"
     "  rmap encode rmwc --target 03:FE --reply 05:80 --address 0x104 --data 01 --mask 0F --transaction 7\n"},
    {Kind::ReadModifyWriteReply, "rmw-reply", "rmwr", "A read-modify-write reply: the data read before the write",
     "  rmap encode rmw-reply --target FE --reply 80 --transaction 7 --data 12345678\n"
     "  rmap encode rmwr --target FE --reply 05:80 --status 10\n"},
};

// The link commands' help ends, as every command's does, with examples.
void addLinkExamples(CLI::App& app) {
    const std::pair<const char*, const char*> examples[] = {
        {"target",
         "  rmap target --listen 127.0.0.1:10030\n"
         "  rmap target --listen 127.0.0.1:0 --region 0:64K --region 0x1000000:4K:r --json\n"},
        {"read",
         "  rmap read 127.0.0.1:10030 --address 0x1000 --length 16\n"
         "  rmap read 127.0.0.1:10030 --address 0x10 --length 4 --json --timeout 2\n"},
        {"write",
         "  rmap write 127.0.0.1:10030 --address 0x1000 --data DEADBEEF\n"
         "  rmap write 127.0.0.1:10030 --address 0x2000 --data-file image.bin --no-ack\n"},
        {"rmw",
         "  rmap rmw 127.0.0.1:10030 --address 0x100 --data 00000A00 --mask 00000F00\n"
         "  rmap rmw 127.0.0.1:10030 --address 0x104 --data 01 --mask 0F --json\n"},
    };
    for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
        for (const auto& [name, text] : examples) {
            if (sub->get_name() != name) continue;
            const std::string footer = sub->get_footer();
            sub->footer(footer + (footer.empty() ? "" : "\n\n") + "Examples:\n" + text);
        }
    }
}

// An argument error as the user typed it: "rmap: not expected: --bogus 1 --other", the unknown
// words in the order they were given, whatever order the parser found them in.
std::string usageMessage(const CLI::ParseError& error, int argc, char** argv) {
    std::string message = error.what();
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        const std::size_t colon = message.find(": ");
        std::vector<std::string> unknown;
        std::istringstream words(colon == std::string::npos ? std::string() : message.substr(colon + 2));
        for (std::string word; words >> word;) unknown.push_back(word);
        std::string given;
        for (int i = 1; i < argc; ++i) {
            const auto at = std::find(unknown.begin(), unknown.end(), argv[i]);
            if (at == unknown.end()) continue;
            unknown.erase(at);
            given += given.empty() ? "" : " ";
            given += argv[i];
        }
        message = "not expected: " + given;
    }
    return message + " (see --help)";
}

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
    if (kind == Kind::WriteCommand) {
        sub.add_flag("--ack,!--no-ack", o.acknowledge, "Ask for a reply (the default; --no-ack asks for none)");
    }
    if (kind == Kind::WriteCommand || kind == Kind::WriteReply || kind == Kind::ReadCommand ||
        kind == Kind::ReadReply) {
        sub.add_flag("--increment,!--no-increment", o.increment,
                     "Increment the address (the default; --no-increment keeps one address)");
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

static int run(int argc, char** argv) {
    CLI::App app{"Read and write SpaceWire RMAP packets.", "rmap"};
    app.set_version_flag("--version", versionText());
    app.footer(
        "Exit status: 0 done, 1 a packet failed its check, 2 bad usage or input.\n\nExamples:\n"
        "  rmap encode write-command --target 03:FE --reply 05:80 --address 0x1000 --data DEADBEEF\n"
        "  rmap encode read-command --target FE --reply 80 --address 0x10 --length 4 | rmap decode\n"
        "  rmap crc 31 32 33 34 35 36 37 38 39\n");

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
    decodeCommand->add_option("--tcp-port", decode.tcpPort, "The bridge's TCP port (SSDTP2, default 10030), or its first (GRESB, default 3000)")
        ->type_name("PORT")
        ->check(CLI::Range(1, 65535))
        ->needs("--tcp");
    decodeCommand->add_flag("--check-length", decode.checkLength, "Reject bytes after the end of the packet");
    decodeCommand->add_flag("--json", decode.json, "One JSON object per packet, one per line, with all of the data");
    decodeCommand->add_flag("--full", decode.full, "Print long data whole instead of its two ends");
    decodeCommand->footer(
        "Without hex arguments or --raw, reads one hex packet per line of standard input.\n"
        "Exit status: 0 every packet accepted, 1 a packet failed its check, 2 bad usage or input.\n\nExamples:\n"
        "  rmap decode FE 01 4C 00 80 00 2A 00 00 00 00 10 00 00 04 AB\n"
        "  rmap decode --json --check-length --raw packet.bin\n"
        "  rmap decode < packets.txt\n");

    EncodeOptions encode;
    Kind kind = Kind::WriteCommand;
    auto* encodeCommand = app.add_subcommand("encode", "Build a packet and print it as hex");
    for (const KindCommand& k : kKinds) {
        auto* sub = encodeCommand->add_subcommand(k.name, k.description);
        sub->alias(k.alias);
        addKindOptions(*sub, k.kind, encode);
        sub->footer(std::string(
                        "Numbers are decimal, or hex after 0x. Hex bytes may be separated by spaces, colons or commas.\n"
                        "Prints the whole packet, path bytes and padding first; --as-received leaves them out.\n\n"
                        "Examples:\n") +
                    k.examples);
        sub->callback([&kind, k] { kind = k.kind; });
    }

    std::vector<std::string> crcArguments;
    encodeCommand->footer(
        "Examples:\n"
        "  rmap encode write-command --target 03:FE --reply 05:80 --address 0x1000 --data DEADBEEF\n"
        "  rmap encode read-command --help\n");
    auto* crcCommand = app.add_subcommand("crc", "Print the RMAP CRC-8 of some bytes");
    crcCommand->footer(
        "Examples:\n"
        "  rmap crc 31 32 33 34 35 36 37 38 39\n"
        "  rmap crc FE:01:4C:00:80:00:2A:00:00:00:00:10:00:00:04\n");
    crcCommand->add_option("hex", crcArguments, "The bytes as hex")->type_name("HEX")->required();

    const rmap_tool::LinkCommands links(app);  // target, read, write, rmw
    addLinkExamples(app);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
            app.exit(error);  // help or version
            return rmap_tool::kExitOk;
        }
        rmap_tool::printError(usageMessage(error, argc, argv));
        return rmap_tool::kExitUsage;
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

// Every command's output, help included, must reach standard output: a failed write (a full disk,
// a closed pipe) is an error with exit status 2, whatever the command found.
int main(int argc, char** argv) {
    const int status = run(argc, argv);
    return rmap_tool::flushStandardOutput() ? status : rmap_tool::kExitUsage;
}
