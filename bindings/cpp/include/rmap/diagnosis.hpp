// SPDX-License-Identifier: MIT
// Why a packet was rejected, and what the standard calls invalid in one that was accepted, for C++20:
// the node library's diagnosis (librmapnode, CMake target rmap::node, linked by rmap::cpp) behind
// value types.
//
//   auto packet = rmap::checkExplained(bytes, true);
//   if (!packet) std::cerr << packet.error().reason() << '\n';  // "header CRC at offset 11 is 0x35, ..."
//
// A Diagnosis owns its copy of everything it reports: it stays valid after the bytes are gone.
#pragma once

#include <rmap_node.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "rmap.hpp"

namespace rmap {

// The test a packet failed, in the order the tests run.
enum class Test : std::uint32_t {
    None = RMAP_TEST_NONE,
    Buffer = RMAP_TEST_BUFFER,
    ShortestPacket = RMAP_TEST_SHORTEST_PACKET,
    ProtocolIdentifier = RMAP_TEST_PROTOCOL_IDENTIFIER,
    ReservedInstructionBit = RMAP_TEST_RESERVED_INSTRUCTION_BIT,
    ReservedByte = RMAP_TEST_RESERVED_BYTE,
    HeaderLength = RMAP_TEST_HEADER_LENGTH,
    DataLength = RMAP_TEST_DATA_LENGTH,
    TargetLogicalAddress = RMAP_TEST_TARGET_LOGICAL_ADDRESS,
    InitiatorLogicalAddress = RMAP_TEST_INITIATOR_LOGICAL_ADDRESS,
    HeaderCrc = RMAP_TEST_HEADER_CRC,
    TrailingBytes = RMAP_TEST_TRAILING_BYTES,
    DataCrc = RMAP_TEST_DATA_CRC,
    RmwDataLength = RMAP_TEST_RMW_DATA_LENGTH,
};

// "header CRC", "trailing bytes", ...
inline std::string_view to_string(Test test) noexcept { return RMAP_GetTestName(static_cast<std::uint32_t>(test)); }

// Packets that the standard calls invalid but that the check accepts: they never change a verdict.
class Warnings {
  public:
    constexpr Warnings() = default;
    constexpr explicit Warnings(std::uint32_t bits) noexcept : bits_(bits) {}

    constexpr bool any() const noexcept { return bits_ != 0; }
    constexpr explicit operator bool() const noexcept { return any(); }
    // A command whose instruction bits 5 to 2 are 0000, 0001, 0100, 0101 or 0110.
    constexpr bool invalidCommandCode() const noexcept { return (bits_ & RMAP_WARNING_INVALID_COMMAND_CODE) != 0; }
    // A reply whose acknowledge bit is clear.
    constexpr bool replyWithoutAcknowledge() const noexcept {
        return (bits_ & RMAP_WARNING_REPLY_WITHOUT_ACKNOWLEDGE) != 0;
    }
    constexpr std::uint32_t bits() const noexcept { return bits_; }
    // "invalid command code", "reply without acknowledge", lowest bit first.
    std::vector<std::string_view> names() const {
        std::vector<std::string_view> out;
        for (std::uint32_t bit = 1; bit != 0 && bit <= bits_; bit <<= 1)
            if ((bits_ & bit) != 0) out.emplace_back(RMAP_GetWarningName(bit));
        return out;
    }
    friend constexpr bool operator==(Warnings, Warnings) = default;

  private:
    std::uint32_t bits_ = 0;
};

namespace detail {
// No packet is 2^32 - 1 bytes long, so the first that many hold all of it; the rest is trailing.
inline std::uint32_t clampedLength(ByteView bytes) noexcept {
    constexpr std::size_t kLongest = std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(bytes.size() < kLongest ? bytes.size() : kLongest);
}
inline const std::uint8_t* nonNull(ByteView bytes) noexcept {
    static constexpr std::uint8_t kNothing = 0;
    return bytes.data() != nullptr ? bytes.data() : &kNothing;
}
}  // namespace detail

// The warnings for bytes received from their opening logical address on.
inline Warnings warnings(ByteView bytes) noexcept {
    return Warnings(RMAP_GetPacketWarnings(detail::nonNull(bytes), detail::clampedLength(bytes)));
}
// The warnings for a checked, built or filled packet.
inline Warnings warnings(const PacketView& packet) noexcept { return warnings(packet.fromHeader()); }

// What the check found: the test that failed, where, what was there and what should have been, a
// one-line reason, and every field whose bytes the buffer held (std::nullopt for the others).
class Diagnosis {
  public:
    explicit Diagnosis(const RMAP_Diagnosis& raw) noexcept : raw_(raw) {}

    Status status() const noexcept { return static_cast<Status>(raw_.status); }
    bool accepted() const noexcept { return raw_.test == RMAP_TEST_NONE; }
    Test test() const noexcept { return static_cast<Test>(raw_.test); }
    std::string_view testName() const noexcept { return to_string(test()); }
    // The byte the failed test looked at; for a length test, the buffer length.
    std::uint32_t offset() const noexcept { return raw_.offset; }
    std::uint32_t found() const noexcept { return raw_.found; }
    std::uint32_t expected() const noexcept { return raw_.expected; }
    // "header CRC at offset 11 is 0x35, the header gives 0x34"
    std::string_view reason() const noexcept { return raw_.message; }
    Warnings warnings() const noexcept { return Warnings(raw_.warnings); }

    std::optional<PacketType> type() const noexcept {
        return field(RMAP_FIELD_INSTRUCTION, static_cast<PacketType>(raw_.packetType));
    }
    std::optional<std::uint8_t> instruction() const noexcept { return field(RMAP_FIELD_INSTRUCTION, raw_.instruction); }
    std::optional<std::uint8_t> protocolIdentifier() const noexcept {
        return field(RMAP_FIELD_INSTRUCTION, raw_.protocolIdentifier);
    }
    // A command's key, a reply's status.
    std::optional<std::uint8_t> keyOrStatus() const noexcept { return field(RMAP_FIELD_INSTRUCTION, raw_.keyOrStatus); }
    std::optional<std::uint8_t> targetLogicalAddress() const noexcept {
        return field(RMAP_FIELD_TARGET_LOGICAL_ADDRESS, raw_.targetLogicalAddress);
    }
    std::optional<std::uint8_t> initiatorLogicalAddress() const noexcept {
        return field(RMAP_FIELD_INITIATOR_LOGICAL_ADDRESS, raw_.initiatorLogicalAddress);
    }
    std::optional<std::uint16_t> transactionID() const noexcept {
        return field(RMAP_FIELD_TRANSACTION_ID, raw_.transactionID);
    }
    std::optional<std::uint8_t> extendedAddress() const noexcept {
        return field(RMAP_FIELD_EXTENDED_ADDRESS, raw_.extendedAddress);
    }
    std::optional<std::uint32_t> address() const noexcept { return field(RMAP_FIELD_ADDRESS, raw_.address); }
    std::optional<std::uint8_t> reserved() const noexcept { return field(RMAP_FIELD_RESERVED, raw_.reserved); }
    std::optional<std::uint32_t> dataLength() const noexcept { return field(RMAP_FIELD_DATA_LENGTH, raw_.dataLength); }
    std::optional<std::uint8_t> headerCRC() const noexcept { return field(RMAP_FIELD_HEADER_CRC, raw_.headerCRC); }
    std::optional<std::uint8_t> computedHeaderCRC() const noexcept {
        return field(RMAP_FIELD_HEADER_CRC, raw_.computedHeaderCRC);
    }
    std::optional<std::uint8_t> dataCRC() const noexcept { return field(RMAP_FIELD_DATA_CRC, raw_.dataCRC); }
    std::optional<std::uint8_t> computedDataCRC() const noexcept {
        return field(RMAP_FIELD_DATA_CRC, raw_.computedDataCRC);
    }

    const RMAP_Diagnosis& raw() const noexcept { return raw_; }

  private:
    template <class T>
    std::optional<T> field(std::uint32_t bit, T value) const noexcept {
        if ((raw_.fields & bit) == 0) return std::nullopt;
        return value;
    }
    RMAP_Diagnosis raw_;
};

// Diagnoses received bytes, from the logical address that opens the header, as check() would judge them.
inline Diagnosis diagnose(ByteView bytes, bool checkLength = false) noexcept {
    RMAP_Diagnosis raw;
    RMAP_DiagnosePacket(detail::nonNull(bytes), detail::clampedLength(bytes), checkLength ? 1 : 0, &raw);
    return Diagnosis(raw);
}

// check(), with the reason for a rejection in the result: the same verdict, and for a rejected
// packet a Diagnosis in place of the bare Status.
inline Result<PacketView, Diagnosis> checkExplained(ByteView bytes, bool checkLength = false) noexcept {
    Result<PacketView, Status> checked = check(bytes, checkLength);
    if (checked) return *checked;
    return diagnose(bytes, checkLength);
}

// As check(): a temporary container's bytes would be gone before the view could be used.
template <class R>
    requires detail::TemporaryBytes<R>
Result<PacketView, Diagnosis> checkExplained(R&& bytes, bool checkLength = false) = delete;

}  // namespace rmap
