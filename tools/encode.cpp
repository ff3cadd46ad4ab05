// SPDX-License-Identifier: MIT
// rmap encode: the options read into the C++ binding's builder of the kind, built, printed.
// The binding judges every argument and names the member at fault; this file only turns that
// into a message in the options' own terms, showing what was given.
#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <span>
#include <string>
#include <variant>

#include "commands.hpp"
#include "common.hpp"

namespace rmap_tool {
namespace {

using Builder = std::variant<rmap::WriteCommand, rmap::WriteReply, rmap::ReadCommand, rmap::ReadReply,
                             rmap::ReadModifyWriteCommand, rmap::ReadModifyWriteReply>;

// The byte strings the builder points into, kept alive beside it.
struct Input {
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
    return static_cast<T>(parseNumber(option, text, 0, std::numeric_limits<T>::max()));
}

Input readInput(Kind kind, const EncodeOptions& o) {
    Input in{kind, parseHex(o.target, "--target"), parseHex(o.reply, "--reply"), {}, {}, "--data"};
    // For a reply, --target stands for one member, the replying target's logical address.
    if (!rmap::isCommand(kind) && in.target.size() != 1) {
        throw InputError(fmt::format("--target of a {} is the target logical address alone, one byte, not {}",
                                     kindName(kind), in.target.size()));
    }
    if (o.dataFile.empty()) {
        in.data = parseHexAllowEmpty(o.data, "--data");
    } else {
        in.data = readBinaryFile(o.dataFile, kLongestPacket + kInputMargin, "data for --data-file");
        in.dataOption = "--data-file";
    }
    in.mask = parseHexAllowEmpty(o.mask, "--mask");
    return in;
}

Builder makeBuilder(const Input& in, const EncodeOptions& o) {
    const auto key = parseField<std::uint8_t>("--key", o.key);
    const auto transaction = parseField<std::uint16_t>("--transaction", o.transaction);
    const auto extended = parseField<std::uint8_t>("--extended", o.extendedAddress);
    const auto address = rmap::isCommand(in.kind) ? parseField<std::uint32_t>("--address", o.address) : 0;
    const auto status = parseField<std::uint8_t>("--status", o.status);
    const std::uint32_t length =
        in.kind == Kind::ReadCommand ? parseNumber("--length", o.length, 0, rmap::kMaxDataLength) : 0;
    const auto alignment = static_cast<int>(parseNumber("--align", o.alignment, rmap::kMinAlignment, rmap::kMaxAlignment));
    const rmap::ByteView target = in.target, reply = in.reply, data = in.data, mask = in.mask;
    const std::uint8_t logical = in.target.back();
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

std::string belowLowest(std::string_view what, const Bytes& address, std::string_view option) {
    return fmt::format("{} 0x{:02X} is below {} (the last byte of {})", what, address.back(),
                       rmap::kLowestLogicalAddress, option);
}

bool isReadModifyWrite(Kind kind) {
    return kind == Kind::ReadModifyWriteCommand || kind == Kind::ReadModifyWriteReply;
}

std::string explain(const rmap::Error& error, const Input& in) {
    const std::string_view argument = error.argument;
    const std::string_view kind = kindName(in.kind);
    const bool lowTarget = in.target.back() < rmap::kLowestLogicalAddress;
    if ((argument == "targetAddress" || argument == "targetLogicalAddress") && lowTarget) {
        return belowLowest("target logical address", in.target, "--target");
    }
    if (argument == "replyAddress" && in.reply.size() > rmap::kMaxReplyAddressLength) {
        return fmt::format("--reply has {} bytes; a reply address holds at most {} (12 path bytes and the initiator "
                           "logical address)",
                           in.reply.size(), rmap::kMaxReplyAddressLength);
    }
    if (argument == "replyAddress" && in.reply.back() < rmap::kLowestLogicalAddress) {
        return belowLowest("initiator logical address", in.reply, "--reply");
    }
    if (argument == "mask") {
        return fmt::format("--data has {} but --mask has {}; a {} takes as many mask bytes as data bytes",
                           bytesText(in.data.size()), in.mask.size(), kind);
    }
    if (argument == "data" && isReadModifyWrite(in.kind)) {
        return fmt::format("--data has {} bytes; a {} carries at most {}", in.data.size(), kind,
                           rmap::kMaxReadModifyWriteData);
    }
    if (argument == "data") {
        return fmt::format("{} has {} bytes; a {} carries at most {} (0x{:X})", in.dataOption, in.data.size(), kind,
                           rmap::kMaxDataLength, rmap::kMaxDataLength);
    }
    // Not reachable from options parsed as above, but for an allocation that failed.
    return fmt::format("the library could not build this {}: {}", kind, error.message());
}

}  // namespace

int runEncode(Kind kind, const EncodeOptions& options) {
    const Input in = readInput(kind, options);
    const Builder builder = makeBuilder(in, options);
    auto built = std::visit([](const auto& b) { return b.build(); }, builder);
    if (!built) throw InputError(explain(built.error(), in));

    const std::span<const std::uint8_t> packet = options.asReceived ? built->fromHeader() : built->bytes();
    if (options.raw) {
        std::fwrite(packet.data(), 1, packet.size(), stdout);
    } else {
        fmt::print("{}\n", hex(packet));
    }
    return kExitOk;
}

int runCrc(const std::vector<std::string>& hexArguments) {
    Bytes bytes;
    for (std::size_t i = 0; i < hexArguments.size(); ++i) {
        const Bytes part = parseHex(hexArguments[i], fmt::format("argument {}", i + 1));
        bytes.insert(bytes.end(), part.begin(), part.end());
    }
    fmt::print("0x{:02X}\n", rmap::crc8(bytes));
    return kExitOk;
}

}  // namespace rmap_tool
