// SPDX-License-Identifier: MIT
// The target facing arbitrary packets and end markers. The first input byte
// chooses the end marker, the reply buffer's size, the target's option for
// reserved packet types and whether the header and data CRCs are made right
// (so mutations reach the stages behind them); the rest is the packet, in a
// heap block of exactly its size. The regions are lent from pages between
// inaccessible guard pages and a callback region checks every address it is
// given, so an access outside a region crashes. Every reply must pass the
// packet library's check, answer the command it came from, carry the outcome
// as its status, and fit the buffer; memory changes only where the outcome allows.
#include <cstdint>
#include <cstring>
#include <vector>

#include "guarded_buffer.hpp"
#include "harness.hpp"
#include "rmap_node.h"

namespace {

using rmap::fuzz::bigEndian;
using rmap::fuzz::Block;
using rmap::fuzz::referenceCRC;

constexpr std::uint64_t kRam = 0x0000000000;
constexpr std::uint64_t kKeyed = 0x0100000000;
constexpr std::uint64_t kReadOnly = 0x00A0000000;
constexpr std::uint64_t kRegisters = 0x00B0000000;
constexpr std::uint32_t kRegisterBytes = 64;

std::uint32_t pageSize() { return static_cast<std::uint32_t>(rmap::test::pageSize()); }

std::uint8_t registerFile[kRegisterBytes];

bool withinRegisters(std::uint64_t address, std::uint32_t length) {
    return address >= kRegisters && length <= kRegisterBytes && address - kRegisters <= kRegisterBytes - length;
}

// The register region fails its accesses now and then, as hardware might.
std::uint8_t readRegisters(void*, std::uint64_t address, std::uint8_t* out, std::uint32_t length) {
    RMAP_FUZZ_REQUIRE(withinRegisters(address, length));
    std::memcpy(out, registerFile + (address - kRegisters), length);
    return registerFile[0] != 0xEE;
}

std::uint8_t writeRegisters(void*, std::uint64_t address, const std::uint8_t* data, std::uint32_t length) {
    RMAP_FUZZ_REQUIRE(withinRegisters(address, length));
    std::memcpy(registerFile + (address - kRegisters), data, length);
    return registerFile[1] != 0xEE;
}

// Each region's page between two inaccessible ones, made once for the whole run.
struct Pages {
    rmap::test::GuardedPages ramPage{rmap::test::pageSize()};
    rmap::test::GuardedPages keyedPage{rmap::test::pageSize()};
    rmap::test::GuardedPages readOnlyPage{rmap::test::pageSize()};
    std::uint8_t* ram = ramPage.data();
    std::uint8_t* keyed = keyedPage.data();
    std::uint8_t* readOnly = readOnlyPage.data();
};

Pages& pages() {
    static Pages p;
    return p;
}

RMAP_Target* makeTarget(bool replyToReserved) {
    Pages& p = pages();
    auto lent = [](std::uint64_t base, std::uint8_t* memory, std::uint32_t access) {
        RMAP_TargetRegion r{};
        r.extendedAddress = static_cast<std::uint8_t>(base >> 32);
        r.address = static_cast<std::uint32_t>(base);
        r.size = pageSize();
        r.access = access;
        r.backing = RMAP_BACKING_LENT;
        r.memory = memory;
        return r;
    };
    RMAP_TargetRegion regions[5] = {
        lent(kRam, p.ram, RMAP_ACCESS_ALL),
        lent(kKeyed, p.keyed, RMAP_ACCESS_ALL | RMAP_ACCESS_VERIFIED_WRITE_ONLY),
        lent(kReadOnly, p.readOnly, RMAP_ACCESS_READ | RMAP_ACCESS_INCREMENT | RMAP_ACCESS_SINGLE_ADDRESS),
        {},
        {},
    };
    regions[1].hasKey = 1;
    regions[1].key = 0x20;
    regions[1].alignment = 4;
    regions[3].address = static_cast<std::uint32_t>(kRegisters);
    regions[3].size = kRegisterBytes;
    regions[3].access = RMAP_ACCESS_ALL;
    regions[3].wordWidth = 2;
    regions[3].backing = RMAP_BACKING_CALLBACKS;
    regions[3].read = readRegisters;
    regions[3].write = writeRegisters;
    regions[4].extendedAddress = 0x02;
    regions[4].size = 256;
    regions[4].access = RMAP_ACCESS_ALL;
    regions[4].backing = RMAP_BACKING_OWNED;
    const std::uint8_t logicalAddresses[] = {0xFE, 0x20};
    RMAP_TargetConfig config{};
    config.logicalAddresses = logicalAddresses;
    config.logicalAddressCount = 2;
    config.verifyBufferSize = 64;
    config.readBufferSize = 512;
    config.replyToReservedPacketType = replyToReserved;
    config.regions = regions;
    config.regionCount = 5;
    RMAP_Target* target = RMAP_TargetCreate(&config);
    RMAP_FUZZ_REQUIRE(target != nullptr);
    return target;
}

// The Reply SpaceWire Address length, derived here from the command alone.
std::uint32_t replyPathLength(const std::uint8_t* command) {
    const std::uint32_t field = 4u * (command[2] & 3u);
    std::uint32_t zeros = 0;
    while (zeros < field && command[4 + zeros] == 0) ++zeros;
    if (zeros == field && field != 0) --zeros;
    return field - zeros;
}

// Makes the header CRC (and, when asked and present, the data CRC) right.
void reseal(std::uint8_t* b, std::uint32_t n, bool data) {
    if (n < 3) return;
    const std::uint32_t header = (b[2] & 0x40) || (b[2] & 0x80) ? 16 + 4u * (b[2] & 3u) : (b[2] & 0x20) ? 8 : 12;
    if (n < header) return;
    b[header - 1] = referenceCRC(b, header - 1);
    if (!data || header < 16) return;
    const std::uint32_t length = bigEndian(b + header - 4, 3);
    if (std::uint64_t{header} + length < n) b[header + length] = referenceCRC(b + header, length);
}

void requireReplyAnswers(const std::uint8_t* command, const std::uint8_t* reply, std::uint32_t replyLength,
                         std::int32_t outcome) {
    RMAP_FUZZ_REQUIRE(outcome >= 0 && outcome <= 12 && outcome != 8);
    const std::uint32_t path = replyPathLength(command);
    RMAP_FUZZ_REQUIRE(replyLength > path);
    RMAP_Packet record;
    RMAP_FUZZ_REQUIRE(RMAP_CheckPacketValid(reply + path, replyLength - path, &record, 1) == RMAP_STATUS_SUCCESS);
    RMAP_FUZZ_REQUIRE(RMAP_GetStatus(&record) == outcome);
    const std::uint32_t R = 4u * (command[2] & 3u);
    RMAP_FUZZ_REQUIRE(RMAP_GetTransactionID(&record) == bigEndian(command + 5 + R, 2));
    RMAP_FUZZ_REQUIRE(reply[path] == command[4 + R]);      // initiator logical address
    RMAP_FUZZ_REQUIRE(reply[path + 4] == command[0]);      // target logical address
    RMAP_FUZZ_REQUIRE(reply[path + 2] == (command[2] & 0x3F));
    std::uint32_t dataLength = 0;
    RMAP_GetData(&record, &dataLength);
    if (outcome != RMAP_STATUS_SUCCESS && outcome != RMAP_STATUS_GENERAL_ERROR) RMAP_FUZZ_REQUIRE(dataLength == 0);
    if (outcome == RMAP_STATUS_SUCCESS && (command[2] & 0x20) == 0 && (command[2] & 0x10) == 0)
        RMAP_FUZZ_REQUIRE(dataLength == bigEndian(command + 12 + R, 3));  // a read gives all it asked for
}

std::vector<std::uint8_t> snapshot() {
    Pages& p = pages();
    std::vector<std::uint8_t> all(3 * pageSize());
    std::memcpy(all.data(), p.ram, pageSize());
    std::memcpy(all.data() + pageSize(), p.keyed, pageSize());
    std::memcpy(all.data() + 2 * pageSize(), p.readOnly, pageSize());
    return all;
}

// Memory may change only by a command that reached its access: status 0 or 1,
// or 4 and 6 of a write without verify.
bool mayChangeMemory(const std::uint8_t* b, std::uint32_t n, std::int32_t outcome) {
    if (outcome == RMAP_STATUS_SUCCESS || outcome == RMAP_STATUS_GENERAL_ERROR) return true;
    const bool unverifiedWrite = n > 2 && (b[2] & 0x70) == 0x60;
    return unverifiedWrite && (outcome == RMAP_STATUS_INVALID_DATA_CRC || outcome == RMAP_STATUS_TOO_MUCH_DATA);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 0x10000) return 0;
    const std::uint8_t control = data[0];
    const std::uint32_t end = control & 1 ? RMAP_END_EEP : RMAP_END_EOP;
    const bool replyToReserved = (control & 2) != 0;
    static const std::uint32_t capacities[] = {0, 13, 64, 4096 + RMAP_REPLY_OVERHEAD};
    const std::uint32_t capacity = capacities[(control >> 2) & 3];

    Block packet(size - 1);
    if (size > 1) std::memcpy(packet.data(), data + 1, size - 1);
    if (control & 0x10) reseal(packet.data(), packet.length(), (control & 0x20) != 0);

    RMAP_Target* target = makeTarget(replyToReserved);
    Block reply(capacity);
    const std::vector<std::uint8_t> before = snapshot();
    std::uint32_t replyLength = 0xFFFFFFFF;
    const std::int32_t outcome = RMAP_TargetHandlePacket(target, packet.data(), packet.length(), end, 7,
                                                         capacity != 0 ? reply.data() : nullptr, capacity,
                                                         &replyLength);
    RMAP_FUZZ_REQUIRE(replyLength <= capacity);
    RMAP_FUZZ_REQUIRE((outcome >= 0 && outcome <= 12) ||
                      (outcome >= RMAP_TARGET_DISCARD_INCOMPLETE_HEADER &&
                       outcome <= RMAP_TARGET_DISCARD_PATH_LOGICAL_ADDRESS));
    if (replyLength != 0) requireReplyAnswers(packet.data(), reply.data(), replyLength, outcome);
    if (outcome >= RMAP_TARGET_DISCARD_INCOMPLETE_HEADER) RMAP_FUZZ_REQUIRE(replyLength == 0);
    if (!mayChangeMemory(packet.data(), packet.length(), outcome)) RMAP_FUZZ_REQUIRE(snapshot() == before);
    RMAP_FUZZ_REQUIRE(RMAP_TargetCount(target, outcome) == 1);
    RMAP_TargetDestroy(target);
    // The packet is only ever read.
    RMAP_FUZZ_REQUIRE(size == 1 || std::memcmp(packet.data(), data + 1, size - 1) == 0 || (control & 0x10));
    return 0;
}
