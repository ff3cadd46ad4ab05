// SPDX-License-Identifier: MIT
// What the target's tests share: pages of memory between inaccessible guard
// pages (an access one byte outside faults at once), commands built with the
// packet library and then altered, and a target with one region of each sort.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "guarded_buffer.hpp"
#include "rmap.h"
#include "rmap_node.h"

namespace rmap::test {

using Bytes = std::vector<std::uint8_t>;

inline const Bytes kTargetAddress = {0xFE};
inline const Bytes kReplyAddress = {0x67};

// Commands from the packet library, from the target logical address on.
inline Bytes writeCommand(std::uint64_t address, const Bytes& data, bool verify = false, bool reply = true,
                          bool increment = true, std::uint8_t key = 0x00, const Bytes& replyAddress = kReplyAddress) {
    std::uint32_t length = 0;
    std::uint8_t* p = RMAP_BuildWriteCommandPacket(
        kTargetAddress.data(), 1, replyAddress.data(), static_cast<std::uint32_t>(replyAddress.size()), verify, reply,
        increment, key, 0x1234, static_cast<std::uint32_t>(address), static_cast<std::uint32_t>(address >> 32),
        data.data(), static_cast<std::uint32_t>(data.size()), &length, nullptr, 1);
    EXPECT_NE(p, nullptr);
    Bytes bytes(p, p + length);
    RMAP_FreeBuffer(p);
    return bytes;
}

inline Bytes readCommand(std::uint64_t address, std::uint32_t dataLength, bool increment = true,
                         std::uint8_t key = 0x00, const Bytes& replyAddress = kReplyAddress) {
    std::uint32_t length = 0;
    std::uint8_t* p = RMAP_BuildReadCommandPacket(
        kTargetAddress.data(), 1, replyAddress.data(), static_cast<std::uint32_t>(replyAddress.size()), increment,
        key, 0x1234, static_cast<std::uint32_t>(address), static_cast<std::uint32_t>(address >> 32), dataLength,
        &length, nullptr, 1);
    EXPECT_NE(p, nullptr);
    Bytes bytes(p, p + length);
    RMAP_FreeBuffer(p);
    return bytes;
}

// data and mask of equal length.
inline Bytes readModifyWriteCommand(std::uint64_t address, const Bytes& data, const Bytes& mask,
                                    std::uint8_t key = 0x00) {
    std::uint32_t length = 0;
    std::uint8_t* p = RMAP_BuildReadModifyWriteCommandPacket(
        kTargetAddress.data(), 1, kReplyAddress.data(), 1, key, 0x1234, static_cast<std::uint32_t>(address),
        static_cast<std::uint32_t>(address >> 32), static_cast<std::uint8_t>(data.size() + mask.size()), data.data(),
        mask.data(), &length, nullptr, 1);
    EXPECT_NE(p, nullptr);
    Bytes bytes(p, p + length);
    RMAP_FreeBuffer(p);
    return bytes;
}

// Header length of a command, from its reply address length code.
inline std::size_t commandHeaderLength(const Bytes& command) { return 16 + 4 * (command[2] & 3u); }

// Recomputes a command's header CRC after a header byte was changed.
inline Bytes resealHeader(Bytes command) {
    const std::size_t crcAt = commandHeaderLength(command) - 1;
    command[crcAt] = RMAP_CalculateCRC(command.data(), static_cast<std::uint32_t>(crcAt));
    return command;
}

// Recomputes a command's data CRC after a data byte or the data length field was changed.
inline Bytes resealData(Bytes command) {
    const std::size_t header = commandHeaderLength(command);
    const std::size_t crcAt = command.size() - 1;
    command[crcAt] = RMAP_CalculateCRC(command.data() + header, static_cast<std::uint32_t>(crcAt - header));
    return command;
}

// Sets a command's data length field (and reseals the header).
inline Bytes withDataLength(Bytes command, std::uint32_t dataLength) {
    const std::size_t at = commandHeaderLength(command) - 4;
    command[at] = static_cast<std::uint8_t>(dataLength >> 16);
    command[at + 1] = static_cast<std::uint8_t>(dataLength >> 8);
    command[at + 2] = static_cast<std::uint8_t>(dataLength);
    return resealHeader(command);
}

struct Handled {
    std::int32_t outcome = -1;
    Bytes reply;
};

// A reply as the packet library reads it.
struct CheckedReply {
    std::int32_t check = -1;  // RMAP_CheckPacketValid
    std::int32_t type = RMAP_PACKET_TYPE_INVALID;
    std::int32_t status = -1;
    Bytes data;
};

inline CheckedReply checkReply(const Bytes& reply, std::size_t pathLength = 0) {
    CheckedReply r;
    RMAP_Packet record;
    r.check = RMAP_CheckPacketValid(reply.data() + pathLength, static_cast<std::uint32_t>(reply.size() - pathLength),
                                    &record, 1);
    if (r.check != RMAP_STATUS_SUCCESS) return r;
    r.type = RMAP_GetPacketType(&record);
    r.status = RMAP_GetStatus(&record);
    std::uint32_t n = 0;
    const std::uint8_t* data = RMAP_GetData(&record, &n);
    if (data != nullptr) r.data.assign(data, data + n);
    return r;
}

// Addresses of the fixture's regions.
inline constexpr std::uint64_t kRam = 0x0000001000;        // all access, default key
inline constexpr std::uint64_t kKeyed = 0x0100000000;      // all access, key 0x77
inline constexpr std::uint64_t kReadOnly = 0x0020000000;   // reads only
inline constexpr std::uint64_t kVerified = 0x0030000000;   // writes only with verify
inline constexpr std::uint64_t kIncrementOnly = 0x0040000000;
inline constexpr std::uint64_t kRegisters = 0x0050000000;  // callbacks, 16 bytes, alignment 4
inline constexpr std::uint32_t kRegisterBytes = 16;
inline constexpr std::uint8_t kKey = 0x77;
inline constexpr std::uint32_t kVerifyBuffer = 32;

// Callback region: a small register file that records every call and can be told to fail.
struct Registers {
    std::uint8_t bytes[kRegisterBytes] = {};
    int reads = 0;
    int writes = 0;
    bool failReads = false;
    bool failWrites = false;
    std::vector<Bytes> written;  // each write call's bytes, in order

    static std::uint8_t read(void* context, std::uint64_t address, std::uint8_t* out, std::uint32_t length) {
        auto* self = static_cast<Registers*>(context);
        ++self->reads;
        if (self->failReads) return 0;
        std::memcpy(out, self->bytes + (address - kRegisters), length);
        return 1;
    }
    static std::uint8_t write(void* context, std::uint64_t address, const std::uint8_t* data, std::uint32_t length) {
        auto* self = static_cast<Registers*>(context);
        ++self->writes;
        self->written.emplace_back(data, data + length);
        if (self->failWrites) return 0;
        std::memcpy(self->bytes + (address - kRegisters), data, length);
        return 1;
    }
};

// A target at logical address 0xFE (and 0x30) with a region of each sort, each
// lent memory between guard pages except the callback one.
class TargetTest : public ::testing::Test {
protected:
    void SetUp() override { create(false); }
    void TearDown() override { RMAP_TargetDestroy(target_); }

    void create(bool replyToReserved) {
        RMAP_TargetDestroy(target_);
        auto region = [](std::uint64_t base, GuardedPages& pages, std::uint32_t access) {
            RMAP_TargetRegion r{};
            r.extendedAddress = static_cast<std::uint8_t>(base >> 32);
            r.address = static_cast<std::uint32_t>(base);
            r.size = pages.size();
            r.access = access;
            r.backing = RMAP_BACKING_LENT;
            r.memory = pages.data();
            return r;
        };
        RMAP_TargetRegion regions[6] = {
            region(kRam, ram_, RMAP_ACCESS_ALL),
            region(kKeyed, keyed_, RMAP_ACCESS_ALL),
            region(kReadOnly, readOnly_, RMAP_ACCESS_READ | RMAP_ACCESS_INCREMENT | RMAP_ACCESS_SINGLE_ADDRESS),
            region(kVerified, verified_, RMAP_ACCESS_ALL | RMAP_ACCESS_VERIFIED_WRITE_ONLY),
            region(kIncrementOnly, incrementOnly_, RMAP_ACCESS_ALL & ~RMAP_ACCESS_SINGLE_ADDRESS),
            {},
        };
        regions[1].hasKey = 1;
        regions[1].key = kKey;
        RMAP_TargetRegion& registers = regions[5];
        registers.extendedAddress = static_cast<std::uint8_t>(kRegisters >> 32);
        registers.address = static_cast<std::uint32_t>(kRegisters);
        registers.size = kRegisterBytes;
        registers.access = RMAP_ACCESS_ALL;
        registers.alignment = 4;
        registers.backing = RMAP_BACKING_CALLBACKS;
        registers.read = Registers::read;
        registers.write = Registers::write;
        registers.context = &registers_;
        const std::uint8_t logicalAddresses[] = {0xFE, 0x30};
        RMAP_TargetConfig config{};
        config.logicalAddresses = logicalAddresses;
        config.logicalAddressCount = 2;
        config.verifyBufferSize = kVerifyBuffer;
        config.replyToReservedPacketType = replyToReserved;
        config.regions = regions;
        config.regionCount = 6;
        target_ = RMAP_TargetCreate(&config);
        ASSERT_NE(target_, nullptr);
    }

    Handled handle(const Bytes& packet, std::uint32_t end = RMAP_END_EOP, std::uint32_t capacity = 8192) {
        Handled h;
        Bytes reply(capacity);
        std::uint32_t length = 0xFFFFFFFF;
        h.outcome = RMAP_TargetHandlePacket(target_, packet.data(), static_cast<std::uint32_t>(packet.size()), end,
                                            0, reply.data(), capacity, &length);
        EXPECT_LE(length, capacity);
        reply.resize(length);
        h.reply = reply;
        return h;
    }

    // Every byte of every memory region, to tell whether a packet changed any.
    Bytes memory() {
        Bytes all;
        for (GuardedPages* pages : {&ram_, &keyed_, &readOnly_, &verified_, &incrementOnly_}) {
            const Bytes bytes = pages->snapshot();
            all.insert(all.end(), bytes.begin(), bytes.end());
        }
        all.insert(all.end(), registers_.bytes, registers_.bytes + kRegisterBytes);
        return all;
    }

    std::uint8_t* ram() { return ram_.data(); }

    GuardedPages ram_{4096};
    GuardedPages keyed_{4096};
    GuardedPages readOnly_{4096};
    GuardedPages verified_{4096};
    GuardedPages incrementOnly_{4096};
    Registers registers_;
    RMAP_Target* target_ = nullptr;
};

}  // namespace rmap::test
