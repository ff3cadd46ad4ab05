// SPDX-License-Identifier: MIT
// rmap encode and rmap crc. encode: the options read into the C++ binding's builder of the kind, built, printed.
// The binding judges every argument and names the member at fault; this file only turns that
// into a message in the options' own terms, showing what was given.
#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <span>
#include <string>
#include <memory>
#include <variant>
#include <vector>

#include "command.hpp"
#include "common.hpp"

namespace rmap_tool {
namespace {

// A packet kind is the binding's packet type.
using Kind = rmap::PacketType;

// Every field as typed, converted and checked by runEncode; each kind's
// subcommand offers only the options it takes.
struct EncodeOptions {
    std::string target;  // commands: address string; replies: the target logical address alone
    std::string reply;   // address string: path bytes back, then the initiator logical address
    std::string key = "0";
    std::string transaction = "0";
    std::string extendedAddress = "0";
    // Left empty because it has no default: a command's --address is required, and makeBuilder
    // does not parse this text for a reply.
    std::string address;
    std::string status = "0";
    std::string length;  // read command: bytes to read
    std::string data;
    std::string dataFile;
    std::string mask;
    // An alignment of 1 adds no padding, since every length is a multiple of 1.
    std::string alignment = "1";
    bool verify = false;
    // The defaults of the C++ and Python builders: acknowledged, incrementing writes.
    bool acknowledge = true;
    bool increment = true;
    bool raw = false;         // bytes, not hex
    bool asReceived = false;  // from the opening logical address: no path bytes, no padding
};


using Builder = std::variant<rmap::WriteCommand, rmap::WriteReply, rmap::ReadCommand, rmap::ReadReply,
                             rmap::ReadModifyWriteCommand, rmap::ReadModifyWriteReply>;

// The byte strings the builder points into, kept alive beside it.
struct Input {
    // Decides how target is read and which builder is made; explain also uses it to name the kind
    // in messages.
    Kind kind;
    Bytes target;  // commands: path bytes and target logical address; replies: the logical address alone
    Bytes reply;
    Bytes data;
    Bytes mask;
    std::string_view dataOption;  // "--data" or "--data-file"
};

// A number as wide as the builder member it fills.
template <class T>
T parseField(std::string_view option, const std::string& text) {
    // The largest T is the upper bound handed to parseNumber, so the cast cannot lose bits: for a
    // uint8_t field the bound is 255, and 256 is out of range rather than wrapped to 0.
    return static_cast<T>(parseNumber(option, text, 0, std::numeric_limits<T>::max()));
}

// Turns the hex and file options into bytes that Input owns. This has to come before makeBuilder,
// whose result only points into these vectors. Sizes and address values are mostly left to the
// builder, so that explain can report them.
Input readInput(Kind kind, const EncodeOptions& o) {
    Input in{kind, parseHex(o.target, "--target"), parseHex(o.reply, "--reply"), {}, {}, "--data"};
    // For a reply, --target stands for one member, the replying target's logical address.
    if (!rmap::isCommand(kind) && in.target.size() != 1) {
        throw InputError(fmt::format("--target of a {} is the target logical address alone, one byte, not {}",
                                     kindName(kind), in.target.size()));
    }
    // CLI11 refuses --data together with --data-file, so testing the file name is enough to
    // choose. A kind that offers neither option also comes through here, with empty text and
    // therefore no data.
    if (o.dataFile.empty()) {
        in.data = parseHexAllowEmpty(o.data, "--data");
    } else {
        // The bound is derived from a whole packet and not from kMaxDataLength; the data limit
        // itself is judged by the builder and reported by explain with the size given.
        in.data = readBinaryFile(o.dataFile, kLongestPacket + kInputMargin, "data for --data-file");
        in.dataOption = "--data-file";
    }
    // Only the read-modify-write command offers --mask, so the other kinds get an empty mask here.
    // Whether it is as long as the data is checked when the packet is built.
    in.mask = parseHexAllowEmpty(o.mask, "--mask");
    return in;
}

// Parses the numeric options and fills the builder for the kind. The result holds views into in,
// so in must outlive it and its vectors must not change meanwhile. Options that a kind does not
// offer still hold their default text, such as "0", and parse without error.
Builder makeBuilder(const Input& in, const EncodeOptions& o) {
    const auto key = parseField<std::uint8_t>("--key", o.key);
    const auto transaction = parseField<std::uint16_t>("--transaction", o.transaction);
    const auto extended = parseField<std::uint8_t>("--extended-address", o.extendedAddress);
    // A reply has no --address and its text is empty, so it must not reach the number parser; the
    // 0 is not used by the reply builders.
    const auto address = rmap::isCommand(in.kind) ? parseField<std::uint32_t>("--address", o.address) : 0;
    const auto status = parseField<std::uint8_t>("--status", o.status);
    // The same guard as for the address, as only the read command fills --length. The data limit
    // is applied here, so an excessive length fails in the parser and explain needs no case for
    // it.
    const std::uint32_t length =
        in.kind == Kind::ReadCommand ? parseNumber("--length", o.length, 0, rmap::kMaxDataLength) : 0;
    const auto alignment = static_cast<int>(parseNumber("--align", o.alignment, rmap::kMinAlignment, rmap::kMaxAlignment));
    const rmap::ByteView target = in.target, reply = in.reply, data = in.data, mask = in.mask;
    // back() needs at least one byte. readInput has already insisted on exactly one for a reply;
    // the command builders below do not use this value.
    const std::uint8_t logical = in.target.back();
    // The members are filled by position, so the order here must follow the binding's
    // declarations. Neighbours of one type, such as verify, acknowledge and increment, would swap
    // without a compile error. A new kind needs its own case, or default would build it as a
    // read-modify-write reply.
    switch (in.kind) {
        case Kind::WriteCommand:
            return rmap::WriteCommand{target, reply, o.verify, o.acknowledge, o.increment, key, transaction, extended,
                                      address, data, alignment};
        case Kind::WriteReply:
            return rmap::WriteReply{reply, logical, o.verify, o.increment, status, transaction, alignment};
        case Kind::ReadCommand:
            return rmap::ReadCommand{target, reply, o.increment, key, transaction, extended, address, length, alignment};
        case Kind::ReadReply:
            return rmap::ReadReply{reply, logical, o.increment, status, transaction, data, alignment};
        case Kind::ReadModifyWriteCommand:
            return rmap::ReadModifyWriteCommand{target, reply, key, transaction, extended, address, data, mask, alignment};
        case Kind::ReadModifyWriteReply:
        default:
            return rmap::ReadModifyWriteReply{reply, logical, status, transaction, data, alignment};
    }
}

// The logical address comes last, after any path bytes, so only the final byte is shown: for
// --target 03:1F the message quotes 0x1F and not 03. The address must not be empty.
std::string belowLowest(std::string_view what, const Bytes& address, std::string_view option) {
    return fmt::format("{} 0x{:02X} is below {} (the last byte of {})", what, address.back(),
                       rmap::kLowestLogicalAddress, option);
}

// Command and reply share the smaller data limit, kMaxReadModifyWriteData, which explain has to
// quote for both.
bool isReadModifyWrite(Kind kind) {
    return kind == Kind::ReadModifyWriteCommand || kind == Kind::ReadModifyWriteReply;
}

// Translates the member name in the library's error into the option the user typed, and checks the
// input again to find which rule was broken. An error that fits none of the cases falls through to
// the library's own message.
std::string explain(const rmap::Error& error, const Input& in) {
    const std::string_view argument = error.argument;
    const std::string_view kind = kindName(in.kind);
    const bool lowTarget = in.target.back() < rmap::kLowestLogicalAddress;
    // Both library names belong to the one option --target. The byte is tested too, so a complaint
    // about the target for another reason is not described as a low address.
    if ((argument == "targetAddress" || argument == "targetLogicalAddress") && lowTarget) {
        return belowLowest("target logical address", in.target, "--target");
    }
    // Length is tested before the last byte, so a reply address that is both too long and ends too
    // low is reported as too long. With 12 path bytes and one logical address as the most, 14
    // bytes land here.
    if (argument == "replyAddress" && in.reply.size() > rmap::kMaxReplyAddressLength) {
        return fmt::format("--reply has {} bytes; a reply address holds at most {} (12 path bytes and the initiator "
                           "logical address)",
                           in.reply.size(), rmap::kMaxReplyAddressLength);
    }
    if (argument == "replyAddress" && in.reply.back() < rmap::kLowestLogicalAddress) {
        return belowLowest("initiator logical address", in.reply, "--reply");
    }
    // Both sizes are shown because either option may be the one to correct: --data 00000A00 with
    // --mask 0F is reported as 4 bytes against 1.
    if (argument == "mask") {
        return fmt::format("--data has {} but --mask has {}; a {} takes as many mask bytes as data bytes",
                           bytesText(in.data.size()), in.mask.size(), kind);
    }
    // This must stay ahead of the general data case below, which would quote kMaxDataLength for a
    // read-modify-write.
    if (argument == "data" && isReadModifyWrite(in.kind)) {
        return fmt::format("--data has {} bytes; a {} carries at most {}", in.data.size(), kind,
                           rmap::kMaxReadModifyWriteData);
    }
    // dataOption makes the message name whichever of --data and --data-file supplied the bytes.
    if (argument == "data") {
        return fmt::format("{} has {} bytes; a {} carries at most {} (0x{:X})", in.dataOption, in.data.size(), kind,
                           rmap::kMaxDataLength, rmap::kMaxDataLength);
    }
    // Not reachable from options parsed as above, but for an allocation that failed.
    return fmt::format("the library could not build this {}: {}", kind, error.message());
}

// Reads, builds and prints, in that order. Output starts only after the build has succeeded, so a
// rejected packet leaves nothing on standard output. in is declared before builder because the
// builder points into it.
int runEncode(Kind kind, const EncodeOptions& options) {
    const Input in = readInput(kind, options);
    const Builder builder = makeBuilder(in, options);
    // std::visit needs one return type for all alternatives, so every builder's build() has to
    // return the same result type.
    auto built = std::visit([](const auto& b) { return b.build(); }, builder);
    if (!built) throw InputError(explain(built.error(), in));

    // The span borrows from built, which therefore has to stay alive until the output is written.
    const std::span<const std::uint8_t> packet = options.asReceived ? built->fromHeader() : built->bytes();
    if (options.raw) {
        // No newline follows, unlike the hex form, because it would count as another byte of the
        // packet.
        std::fwrite(packet.data(), 1, packet.size(), stdout);
    } else {
        fmt::print("{}\n", hex(packet));
    }
    return kExitOk;
}

// Joins all arguments into one byte string and takes a single CRC over it, so "31 32" and "3132"
// give the same result however the shell split them.
int runCrc(const std::vector<std::string>& hexArguments) {
    Bytes bytes;
    for (std::size_t i = 0; i < hexArguments.size(); ++i) {
        // Arguments are counted from 1 in messages, so a fault in the second is reported against
        // "argument 2".
        const Bytes part = parseHex(hexArguments[i], fmt::format("argument {}", i + 1));
        bytes.insert(bytes.end(), part.begin(), part.end());
    }
    fmt::print("0x{:02X}\n", rmap::crc8(bytes));
    return kExitOk;
}

struct KindCommand {
    Kind kind;
    const char* name;
    const char* alias;
    const char* description;
    const char* examples;  // the end of its --help
};

// addEncodeCommand makes one subcommand from each row. A new row also needs a case in makeBuilder,
// its options in addKindOptions, and its name in the message for a missing kind, which is written
// out by hand.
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

// Each kind takes only the fields it has, so a misplaced option is a usage error.
void addKindOptions(CLI::App& sub, Kind kind, EncodeOptions& o) {
    // This has to agree with rmap::isCommand, which readInput and makeBuilder use: a kind counted
    // as a command there but not here would have its empty --address text parsed as a number.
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
        sub.add_option("--extended-address", o.extendedAddress, "Extended address (default 0)")->type_name("NUMBER");
        sub.add_option("--address", o.address, "Memory address, 32 bits")->type_name("NUMBER")->required();
    } else {
        sub.add_option("--status", o.status, "Status byte (default 0)")->type_name("NUMBER");
    }
    sub.add_option("--transaction", o.transaction, "Transaction identifier, 0 to 65535 (default 0)")->type_name("NUMBER");
    if (kind == Kind::WriteCommand || kind == Kind::WriteReply) sub.add_flag("--verify", o.verify, "Verify before write");
    if (kind == Kind::WriteCommand) {
        // The "!" makes CLI11 store false for --no-ack, so both spellings set the one member.
        sub.add_flag("--ack,!--no-ack", o.acknowledge, "Ask for a reply (the default; --no-ack asks for none)");
    }
    // The read-modify-write builders have no increment member, so their subcommands do not offer
    // the flag.
    if (kind == Kind::WriteCommand || kind == Kind::WriteReply || kind == Kind::ReadCommand ||
        kind == Kind::ReadReply) {
        sub.add_flag("--increment,!--no-increment", o.increment,
                     "Increment the address (the default; --no-increment keeps one address)");
    }
    if (kind == Kind::ReadCommand) sub.add_option("--length", o.length, "Number of bytes to read")->type_name("NUMBER")->required();
    // A write reply and a read command carry no data; the other four kinds do.
    if (kind != Kind::WriteReply && kind != Kind::ReadCommand) {
        auto* data = sub.add_option("--data", o.data, "Data as hex (default none)")->type_name("HEX");
        if (kind == Kind::WriteCommand || kind == Kind::ReadReply) {
            // excludes() makes giving both options a usage error, which lets readInput look at
            // dataFile alone.
            sub.add_option("--data-file", o.dataFile, "Data as the raw bytes of a file")->type_name("FILE")->excludes(data);
        }
    }
    // Not marked as required: a missing mask is empty, and --data 01 without it is reported by
    // explain as 1 byte against 0.
    if (kind == Kind::ReadModifyWriteCommand) sub.add_option("--mask", o.mask, "Mask as hex, as long as --data")->type_name("HEX");
    sub.add_option("--align", o.alignment, "Pad after the path so the length is a multiple of this, 1 to 127 (default 1)")
        ->type_name("NUMBER");
    sub.add_flag("--raw", o.raw, "Write the bytes themselves, not hex");
    sub.add_flag("--as-received", o.asReceived,
                 "Print from the opening logical address, as the far end receives it: no path bytes, no padding");
}

}  // namespace

// Registers the subcommands and returns the action to run after parsing. CLI11 writes into
// state->options while parsing, after this function has returned, so the state is shared with the
// lambdas that keep it alive.
Command addEncodeCommand(CLI::App& app) {
    struct State {
        EncodeOptions options;
        // The callback of the chosen subcommand overwrites this; with no subcommand the action
        // throws before reading it.
        Kind kind = Kind::WriteCommand;
    };
    auto state = std::make_shared<State>();
    CLI::App* encode = app.add_subcommand("encode", "Build a packet and print it as hex");
    for (const KindCommand& k : kKinds) {
        auto* sub = encode->add_subcommand(k.name, k.description);
        sub->alias(k.alias);
        addKindOptions(*sub, k.kind, state->options);
        sub->footer("Numbers are decimal, or hex after 0x. Hex bytes may be separated by spaces, colons or commas.\n"
                    "Prints the whole packet, path bytes and padding first; --as-received leaves them out.");
        addExamples(*sub, k.examples);
        // Only notes the kind during parsing. Building waits for the returned action, when all
        // options have been read.
        sub->callback([state, kind = k.kind] { state->kind = kind; });
    }
    addExamples(*encode,
                "  rmap encode write-command --target 03:FE --reply 05:80 --address 0x1000 --data DEADBEEF\n"
                "  rmap encode read-command --help\n");
    return {encode, [encode, state] {
                // Checked here rather than required from CLI11, so that the message lists the kinds.
                if (encode->get_subcommands().empty()) {
                    throw InputError(
                        "encode needs a packet kind: write-command, write-reply, read-command, read-reply, "
                        "rmw-command or rmw-reply (see rmap encode --help)");
                }
                return runEncode(state->kind, state->options);
            }};
}

Command addCrcCommand(CLI::App& app) {
    // Shared for the same reason as the encode state: CLI11 fills the vector after this function
    // returns, and the action reads it later.
    auto arguments = std::make_shared<std::vector<std::string>>();
    CLI::App* crc = app.add_subcommand("crc", "Print the RMAP CRC-8 of some bytes");
    crc->add_option("hex", *arguments, "The bytes as hex")->type_name("HEX")->required();
    addExamples(*crc,
                "  rmap crc 31 32 33 34 35 36 37 38 39\n"
                "  rmap crc FE:01:4C:00:80:00:2A:00:00:00:00:10:00:00:04\n");
    return {crc, [arguments] { return runCrc(*arguments); }};
}

}  // namespace rmap_tool
