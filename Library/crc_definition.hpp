// SPDX-License-Identifier: MIT
// The RMAP CRC-8 (ECSS-E-ST-50-52C, 5.2): polynomial x^8 + x^2 + x + 1, bits
// taken least significant first (reflected constant 0xE0), no final inversion.
// Its published table and the byte-at-a-time loop over it: the definition that
// every faster method must match.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The small steps of the fast methods must be inlined into their loops to be
// worth anything; compilers left to themselves sometimes make calls of them.
#if defined(__GNUC__) || defined(__clang__)
#define RMAP_CRC_STEP inline __attribute__((always_inline))
#elif defined(_MSC_VER)
#define RMAP_CRC_STEP __forceinline
#else
#define RMAP_CRC_STEP inline
#endif

namespace rmap::crc {

constexpr std::uint8_t crcOfByte(std::uint8_t value) {
    std::uint8_t x = value;
    for (int bit = 0; bit < 8; ++bit) x = (x & 1) ? static_cast<std::uint8_t>((x >> 1) ^ 0xE0) : static_cast<std::uint8_t>(x >> 1);
    return x;
}

constexpr std::array<std::uint8_t, 256> makeTable() {
    std::array<std::uint8_t, 256> table{};
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = crcOfByte(static_cast<std::uint8_t>(i));
    return table;
}

// The published table: entry i is the CRC of the single byte i.
inline constexpr std::array<std::uint8_t, 256> kTable = makeTable();

// The definition, one lookup per byte: the reference the fast methods must match.
constexpr std::uint8_t updateBytewise(std::uint8_t seed, const std::uint8_t* data, std::size_t length) {
    std::uint8_t x = seed;
    for (std::size_t i = 0; i < length; ++i) x = kTable[x ^ data[i]];
    return x;
}

}  // namespace rmap::crc
