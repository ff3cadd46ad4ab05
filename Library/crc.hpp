// The RMAP CRC-8: polynomial x^8 + x^2 + x + 1, bits taken least significant
// first (reflected constant 0xE0), no final inversion.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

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

inline constexpr std::array<std::uint8_t, 256> kTable = makeTable();

// CRC of length bytes continuing from seed.
inline std::uint8_t update(std::uint8_t seed, const std::uint8_t* data, std::size_t length) {
    std::uint8_t x = seed;
    for (std::size_t i = 0; i < length; ++i) x = kTable[x ^ data[i]];
    return x;
}

}  // namespace rmap::crc
