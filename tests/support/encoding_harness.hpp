// SPDX-License-Identifier: MIT
// Shared by the encoding tests: the packet table, the record comparison, and
// an output area whose guard bytes, sentinel record and sentinel length show
// exactly what a call wrote.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "packet_table.hpp"
#include "record_comparison.hpp"
#include "rmap.h"

namespace encoding {

using rmap::test::kNull;
using rmap::test::Relative;
using rmap::test::relative;

struct FreeBuffer {
    void operator()(std::uint8_t* bytes) const { RMAP_FreeBuffer(bytes); }
};

// The caller's side of one call: a buffer between guard bytes, a record and a
// packet length, each filled with a sentinel first.
class Outputs {
public:
    static constexpr std::size_t kGuard = 16;
    static constexpr std::uint8_t kBufferSentinel = 0xA5;
    static constexpr std::uint8_t kRecordSentinel = 0xCD;
    static constexpr std::uint32_t kLengthSentinel = 0xDEADBEEF;

    explicit Outputs(std::uint32_t capacity = 256);

    std::uint8_t* buffer() { return area_.data() + kGuard; }
    std::uint32_t capacity() const { return capacity_; }

    // Each returns whether the call succeeded.
    bool fill(const Kind& kind, const Args& args) { return fill(kind, args, capacity_); }
    bool fill(const Kind& kind, const Args& args, std::uint32_t bufferLength);
    bool build(const Kind& kind, const Args& args);
    bool buildShortcut(const Kind& kind, const Args& args);

    std::uint32_t packetLength() const { return packetLength_; }
    const RMAP_Packet& record() const { return record_; }
    // The packet that the last successful call wrote, *packetLength bytes, and
    // its record relative to the packet's first byte.
    Bytes packet() const;
    Relative relativeRecord() const;

    // Nothing at all written: buffer with its guards, record and length as they started.
    ::testing::AssertionResult nothingWritten() const;
    // Only *packetLength written, holding `length`.
    ::testing::AssertionResult onlyLengthWritten(std::uint32_t length) const;
    // A fill wrote its packet at the start of the buffer and not one byte after it.
    ::testing::AssertionResult wroteOnlyThePacket() const;

private:
    const std::uint8_t* first() const;
    bool recordUntouched() const;
    bool areaUntouchedFrom(std::size_t first) const;

    std::uint32_t capacity_;
    Bytes area_;
    std::uint32_t packetLength_ = kLengthSentinel;
    RMAP_Packet record_;
    std::unique_ptr<std::uint8_t, FreeBuffer> built_;
};

}  // namespace encoding
