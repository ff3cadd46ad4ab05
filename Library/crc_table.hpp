// SPDX-License-Identifier: MIT
// The table method of the CRC, on every target.
//
// The byte-at-a-time table loop waits for one table lookup per byte. Because
// the CRC is linear and only one byte wide, the CRC of a block of k bytes is
// the XOR of k independent lookups, one per byte, each in a table that also
// shifts its byte through the zeros behind it; only the first lookup of a block
// depends on the CRC so far. So long runs go sixteen bytes per dependent
// lookup, and a tail of up to fifteen bytes costs one dependent lookup too.
// It stays inline: most headers are shorter than a block, and their CRC is
// then a handful of independent lookups in the caller's own code.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "crc_definition.hpp"

namespace rmap::crc {

inline constexpr std::size_t kSliceCount = 16;
using SliceTables = std::array<std::array<std::uint8_t, 256>, kSliceCount>;

// kSlices[k][i]: the CRC of byte i followed by k zero bytes. A zero byte maps
// the CRC x to kTable[x], so each table is the one before it run through kTable.
constexpr SliceTables makeSlices() {
    SliceTables slices{};
    slices[0] = kTable;
    for (std::size_t k = 1; k < kSliceCount; ++k)
        for (std::size_t i = 0; i < 256; ++i) slices[k][i] = kTable[slices[k - 1][i]];
    return slices;
}

inline constexpr SliceTables kSlices = makeSlices();

namespace detail {

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "mixed-endian hosts are not supported");

// The word whose byte j (counting from the least significant) is the byte at
// offset j of raw's memory image, whatever the host's byte order.
RMAP_CRC_STEP std::uint32_t littleEndian(std::uint32_t raw) {
    if constexpr (std::endian::native == std::endian::big)
        raw = (raw >> 24) | ((raw >> 8) & 0x0000FF00u) | ((raw << 8) & 0x00FF0000u) | (raw << 24);
    return raw;
}

RMAP_CRC_STEP std::uint32_t byteOf(std::uint32_t word, unsigned index) { return (word >> (8 * index)) & 0xFF; }

RMAP_CRC_STEP std::uint32_t slice(std::size_t k, std::uint32_t byte) { return kSlices[k][byte]; }

// The last three bytes of word (first byte lowest), k zero bytes still to follow them.
RMAP_CRC_STEP std::uint32_t fold3(std::uint32_t word, std::size_t k) {
    return slice(k + 2, byteOf(word, 1)) ^ slice(k + 1, byteOf(word, 2)) ^ slice(k, byteOf(word, 3));
}

// All four bytes of word, k zero bytes still to follow them.
RMAP_CRC_STEP std::uint32_t fold4(std::uint32_t word, std::size_t k) { return slice(k + 3, byteOf(word, 0)) ^ fold3(word, k); }

// Sixteen bytes: the first one, which meets the CRC so far, and the other
// fifteen, folded without it.
struct Block {
    std::uint32_t lead;
    std::uint32_t rest;
};

// Reads the sixteen bytes at source + offset, and copies them to destination
// + offset when copying.
template <bool kCopy>
RMAP_CRC_STEP Block readBlock(const std::uint8_t* source, [[maybe_unused]] std::uint8_t* destination, std::size_t offset) {
    std::uint32_t raw[4];
    std::memcpy(raw, source + offset, sizeof raw);
    if constexpr (kCopy) std::memcpy(destination + offset, raw, sizeof raw);
    const std::uint32_t w0 = littleEndian(raw[0]);
    return {byteOf(w0, 0), fold3(w0, 12) ^ fold4(littleEndian(raw[1]), 8) ^ fold4(littleEndian(raw[2]), 4) ^
                               fold4(littleEndian(raw[3]), 0)};
}

RMAP_CRC_STEP std::uint8_t chain(std::uint8_t x, Block block) {
    return static_cast<std::uint8_t>(slice(15, x ^ block.lead) ^ block.rest);
}

// count (at least 1) blocks of sixteen bytes. Each block is read and folded
// one turn ahead of the turn that meets it with the CRC, so the loop-carried
// chain is one lookup and one XOR per block whatever order the compiler gives
// the fifteen other lookups.
template <bool kCopy>
inline std::uint8_t blocks(std::uint8_t x, const std::uint8_t* source, std::uint8_t* destination, std::size_t count) {
    Block next = readBlock<kCopy>(source, destination, 0);
    for (std::size_t i = 1; i < count; ++i) {
        const Block current = next;
        next = readBlock<kCopy>(source, destination, 16 * i);
        x = chain(x, current);
    }
    return chain(x, next);
}

// Fewer than sixteen bytes, each looked up in the table for its distance from
// the end, so none waits for another; the CRC so far, shifted through all of
// them, is one more lookup.
RMAP_CRC_STEP std::uint8_t tail(std::uint8_t x, const std::uint8_t* p, std::size_t n) {
    if (n == 0) return x;
    const std::uint8_t* end = p + n;
    std::uint32_t sum = slice(n - 1, x);
    switch (n) {
        case 15: sum ^= slice(14, end[-15]); [[fallthrough]];
        case 14: sum ^= slice(13, end[-14]); [[fallthrough]];
        case 13: sum ^= slice(12, end[-13]); [[fallthrough]];
        case 12: sum ^= slice(11, end[-12]); [[fallthrough]];
        case 11: sum ^= slice(10, end[-11]); [[fallthrough]];
        case 10: sum ^= slice(9, end[-10]); [[fallthrough]];
        case 9: sum ^= slice(8, end[-9]); [[fallthrough]];
        case 8: sum ^= slice(7, end[-8]); [[fallthrough]];
        case 7: sum ^= slice(6, end[-7]); [[fallthrough]];
        case 6: sum ^= slice(5, end[-6]); [[fallthrough]];
        case 5: sum ^= slice(4, end[-5]); [[fallthrough]];
        case 4: sum ^= slice(3, end[-4]); [[fallthrough]];
        case 3: sum ^= slice(2, end[-3]); [[fallthrough]];
        case 2: sum ^= slice(1, end[-2]); [[fallthrough]];
        default: sum ^= slice(0, end[-1]);
    }
    return static_cast<std::uint8_t>(sum);
}

// Sixteen bytes or more: whole blocks, then the tail; copied as well when copying.
template <bool kCopy>
inline std::uint8_t longRun(std::uint8_t x, std::uint8_t* destination, const std::uint8_t* source,
                            std::size_t length) {
    const std::size_t whole = length / 16;
    const std::size_t rest = length % 16;
    x = blocks<kCopy>(x, source, destination, whole);
    x = tail(x, source + 16 * whole, rest);
    if constexpr (kCopy) {
        if (rest != 0) std::memcpy(destination + 16 * whole, source + 16 * whole, rest);
    }
    return x;
}

}  // namespace detail

// The table method, the same on every target.
namespace table {

// Most headers are shorter than a block and take the short path alone. Both
// are inlined at -O2 as at -O3, so a header's CRC of constant length folds
// into straight-line lookups.
RMAP_CRC_STEP std::uint8_t update(std::uint8_t seed, const std::uint8_t* data, std::size_t length) {
    if (length < 16) return detail::tail(seed, data, length);
    return detail::longRun<false>(seed, nullptr, data, length);
}

RMAP_CRC_STEP std::uint8_t copyAndUpdate(std::uint8_t seed, std::uint8_t* destination, const std::uint8_t* source,
                                         std::size_t length) {
    if (length >= 16) return detail::longRun<true>(seed, destination, source, length);
    if (length != 0) std::memcpy(destination, source, length);
    return detail::tail(seed, source, length);
}

}  // namespace table
}  // namespace rmap::crc

