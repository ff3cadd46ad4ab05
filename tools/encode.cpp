// SPDX-License-Identifier: MIT
// rmap encode: check the fields as typed, build the packet with the library, print it.
#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "commands.hpp"
#include "common.hpp"
#include "rmap.h"

namespace rmap_tool {
namespace {

constexpr std::uint32_t kMaxDataLength = 0xFFFFFF;  // the data length field is 24 bits
constexpr std::uint32_t kMaxReplyAddress = 13;      // 12 path bytes: the most the two-bit code describes
constexpr std::uint32_t kMaxReadModifyWriteData = 4;

std::string_view kindName(Kind kind) {
    switch (kind) {
        case Kind::WriteCommand: return "write command";
        case Kind::WriteReply: return "write reply";
        case Kind::ReadCommand: return "read command";
        case Kind::ReadReply: return "read reply";
        case Kind::ReadModifyWriteCommand: return "read-modify-write command";
        case Kind::ReadModifyWriteReply: return "read-modify-write reply";
    }
    return "packet";
}

bool isCommand(Kind kind) {
    return kind == Kind::WriteCommand || kind == Kind::ReadCommand || kind == Kind::ReadModifyWriteCommand;
}

void requireLogicalAddress(std::string_view what, std::uint8_t logicalAddress, std::string_view option) {
    if (logicalAddress < 32) {
        throw InputError(fmt::format("{} 0x{:02X} is below 32 (the last byte of {})", what, logicalAddress, option));
    }
}

// Each --option as the library takes it, checked here so that a mistake gets
// a message instead of the library's bare refusal.
struct Fields {
    Bytes target;  // commands: path bytes and target logical address
    std::uint8_t targetLogicalAddress = 0;
    Bytes reply;
    std::uint32_t key = 0, transaction = 0, extendedAddress = 0, address = 0, status = 0, length = 0;
    Bytes data, mask;
    std::int32_t alignment = 1;
};

Fields readFields(Kind kind, const EncodeOptions& o) {
    Fields f;
    const std::string_view name = kindName(kind);
    f.target = parseHex(o.target, "--target");
    if (!isCommand(kind) && f.target.size() != 1) {
        throw InputError(fmt::format("--target of a {} is the target logical address alone, one byte, not {}", name,
                                     f.target.size()));
    }
    requireLogicalAddress("target logical address", f.target.back(), "--target");
    f.targetLogicalAddress = f.target.back();
    f.reply = parseHex(o.reply, "--reply");
    requireLogicalAddress("initiator logical address", f.reply.back(), "--reply");
    if (f.reply.size() > kMaxReplyAddress) {
        throw InputError(fmt::format("--reply has {} bytes; a reply address holds at most {} (12 path bytes and the "
                                     "initiator logical address)",
                                     f.reply.size(), kMaxReplyAddress));
    }

    f.key = parseNumber("--key", o.key, 0, 0xFF);
    f.transaction = parseNumber("--transaction", o.transaction, 0, 0xFFFF);
    f.extendedAddress = parseNumber("--extended", o.extendedAddress, 0, 0xFF);
    if (isCommand(kind)) f.address = parseNumber("--address", o.address, 0, 0xFFFFFFFF);
    f.status = parseNumber("--status", o.status, 0, 0xFF);
    if (kind == Kind::ReadCommand) f.length = parseNumber("--length", o.length, 0, kMaxDataLength);
    f.alignment = static_cast<std::int32_t>(parseNumber("--align", o.alignment, 1, 127));

    f.data = o.dataFile.empty() ? parseHexAllowEmpty(o.data, "--data") : readBinaryFile(o.dataFile);
    const std::string_view dataOption = o.dataFile.empty() ? "--data" : "--data-file";
    f.mask = parseHexAllowEmpty(o.mask, "--mask");
    switch (kind) {
        case Kind::WriteCommand:
        case Kind::ReadReply:
            if (f.data.size() > kMaxDataLength) {
                throw InputError(fmt::format("{} has {} bytes; a {} carries at most {} (0xFFFFFF)", dataOption,
                                             f.data.size(), name, kMaxDataLength));
            }
            break;
        case Kind::ReadModifyWriteCommand:
            if (f.data.size() != f.mask.size()) {
                throw InputError(fmt::format("--data has {} bytes but --mask has {}; a {} takes as many mask bytes "
                                             "as data bytes",
                                             f.data.size(), f.mask.size(), name));
            }
            [[fallthrough]];
        case Kind::ReadModifyWriteReply:
            if (f.data.size() > kMaxReadModifyWriteData) {
                throw InputError(fmt::format("--data has {} bytes; a {} carries at most {}", f.data.size(), name,
                                             kMaxReadModifyWriteData));
            }
            break;
        case Kind::WriteReply:
        case Kind::ReadCommand:
            break;
    }
    return f;
}

struct FreeBuffer {
    void operator()(std::uint8_t* buffer) const { RMAP_FreeBuffer(buffer); }
};

std::uint32_t size32(const Bytes& bytes) { return static_cast<std::uint32_t>(bytes.size()); }

std::unique_ptr<std::uint8_t, FreeBuffer> build(Kind kind, const EncodeOptions& o, const Fields& f,
                                                std::uint32_t& packetLength, RMAP_Packet& record) {
    const std::uint8_t* target = f.target.data();
    const std::uint8_t* reply = f.reply.data();
    const std::uint8_t* data = f.data.data();
    std::uint8_t* bytes = nullptr;
    switch (kind) {
        case Kind::WriteCommand:
            bytes = RMAP_BuildWriteCommandPacket(target, size32(f.target), reply, size32(f.reply), o.verify,
                                                 o.acknowledge, o.increment, f.key, f.transaction, f.address,
                                                 f.extendedAddress, data, size32(f.data), &packetLength, &record,
                                                 f.alignment);
            break;
        case Kind::WriteReply:
            bytes = RMAP_BuildWriteReplyPacket(reply, size32(f.reply), f.targetLogicalAddress, o.verify, o.increment,
                                               f.status, f.transaction, &packetLength, &record, f.alignment);
            break;
        case Kind::ReadCommand:
            bytes = RMAP_BuildReadCommandPacket(target, size32(f.target), reply, size32(f.reply), o.increment, f.key,
                                                f.transaction, f.address, f.extendedAddress, f.length, &packetLength,
                                                &record, f.alignment);
            break;
        case Kind::ReadReply:
            bytes = RMAP_BuildReadReplyPacket(reply, size32(f.reply), f.targetLogicalAddress, o.increment, f.status,
                                              f.transaction, data, size32(f.data), &packetLength, &record,
                                              f.alignment);
            break;
        case Kind::ReadModifyWriteCommand:
            bytes = RMAP_BuildReadModifyWriteCommandPacket(
                target, size32(f.target), reply, size32(f.reply), f.key, f.transaction, f.address, f.extendedAddress,
                static_cast<std::uint8_t>(2 * f.data.size()), data, f.mask.data(), &packetLength, &record,
                f.alignment);
            break;
        case Kind::ReadModifyWriteReply:
            bytes = RMAP_BuildReadModifyWriteReplyPacket(reply, size32(f.reply), f.targetLogicalAddress, f.status,
                                                         f.transaction, size32(f.data), data, &packetLength, &record,
                                                         f.alignment);
            break;
    }
    return std::unique_ptr<std::uint8_t, FreeBuffer>(bytes);
}

}  // namespace

int runEncode(Kind kind, const EncodeOptions& options) {
    const Fields fields = readFields(kind, options);
    std::uint32_t packetLength = 0;
    RMAP_Packet record{};
    const auto bytes = build(kind, options, fields, packetLength, record);
    // Every argument has been checked above, so this is the library refusing
    // (or an allocation failing): still an error, never an empty output.
    if (bytes == nullptr) throw InputError(fmt::format("the library could not build this {}", kindName(kind)));

    std::span<const std::uint8_t> packet(bytes.get(), packetLength);
    if (options.asReceived) packet = packet.subspan(static_cast<std::size_t>(record.header - record.packet));
    if (options.raw) {
        std::fwrite(packet.data(), 1, packet.size(), stdout);
    } else {
        fmt::print("{}\n", hex(packet));
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) throw InputError("cannot write to standard output");
    return kExitOk;
}

int runCrc(const std::vector<std::string>& hexArguments) {
    Bytes bytes;
    for (std::size_t i = 0; i < hexArguments.size(); ++i) {
        const Bytes part = parseHex(hexArguments[i], fmt::format("argument {}", i + 1));
        bytes.insert(bytes.end(), part.begin(), part.end());
    }
    if (bytes.size() > UINT32_MAX) throw InputError("too many bytes");
    fmt::print("0x{:02X}\n", RMAP_CalculateCRC(bytes.data(), size32(bytes)));
    return kExitOk;
}

}  // namespace rmap_tool
