// SPDX-License-Identifier: MIT
// Shared by the fuzz harnesses: a reader over the fuzzer's bytes, an exact-size
// heap copy (so the sanitizers see a read one byte past the end), a bit-by-bit
// CRC that shares nothing with the library's table, and a hard failure that a
// fuzzer records as a crash and the corpus replay reports as a failed test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace rmap::fuzz {

[[noreturn]] inline void fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::abort();
}

#define RMAP_FUZZ_REQUIRE(condition) \
    ((condition) ? static_cast<void>(0) : ::rmap::fuzz::fail(#condition, __FILE__, __LINE__))

// Hands out the fuzzer's bytes in order; past the end every read gives zeros,
// so any input, however short, describes one complete call.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t byte() { return position_ < size_ ? data_[position_++] : 0; }
    bool flag() { return (byte() & 1) != 0; }
    std::uint16_t u16() {
        const std::uint16_t low = byte();
        return static_cast<std::uint16_t>(low | (byte() << 8));
    }
    std::uint32_t u32() {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value |= std::uint32_t{byte()} << (8 * i);
        return value;
    }
    std::size_t remaining() const { return size_ - position_; }
    // Copies up to length bytes into out; the rest of out is zero.
    void copy(std::uint8_t* out, std::size_t length) {
        for (std::size_t i = 0; i < length; ++i) out[i] = byte();
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

// A heap block of exactly length bytes (a zero-length block is still a
// distinct, non-null allocation that must never be read).
class Block {
public:
    explicit Block(std::size_t length) : bytes_(new std::uint8_t[length]()), length_(length) {}
    std::uint8_t* data() { return bytes_.get(); }
    const std::uint8_t* data() const { return bytes_.get(); }
    std::size_t size() const { return length_; }
    std::uint32_t length() const { return static_cast<std::uint32_t>(length_); }

private:
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t length_;
};

// The RMAP CRC-8, one bit at a time, least significant bit first.
inline std::uint8_t referenceCRC(const std::uint8_t* bytes, std::size_t length, std::uint8_t seed = 0) {
    std::uint8_t crc = seed;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<std::uint8_t>((crc >> 1) ^ 0xE0) : crc >> 1;
    }
    return crc;
}

inline std::uint32_t bigEndian(const std::uint8_t* bytes, int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
    return value;
}

}  // namespace rmap::fuzz
