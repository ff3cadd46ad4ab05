// SPDX-License-Identifier: MIT
// The carry-less multiplication method on 512-bit registers (x86 with
// VPCLMULQDQ and AVX-512F): the folding of crc_clmul.hpp, four 128-bit
// chunks to a register and four registers side by side, 256 bytes a turn.
// A reply's 4 KiB of data thus take 16 turns instead of 64, and a core
// keeps more of a cold source in flight. At the end the sixteen chunks fold
// into one 16-byte value, each moved forward by the bits that follow it; the
// rest goes as in crc_clmul.hpp (its finish()).
#pragma once

#include "crc_clmul.hpp"

#if RMAP_CRC_CLMUL
#define RMAP_CRC_VPCLMUL 1

#define RMAP_CRC_VPCLMUL_TARGET __attribute__((target("vpclmulqdq,avx512f,pclmul,sse2")))

namespace rmap::crc::vpclmul {

inline constexpr std::size_t kShortest = 256;  // shorter runs go to the 128-bit method

RMAP_CRC_VPCLMUL_TARGET inline __attribute__((always_inline)) __m512i forward(__m512i chunks, __m512i k) {
    return _mm512_xor_si512(_mm512_clmulepi64_epi128(chunks, k, 0x00), _mm512_clmulepi64_epi128(chunks, k, 0x11));
}

template <bool kCopy>
RMAP_CRC_VPCLMUL_TARGET inline __attribute__((always_inline)) __m512i read(const std::uint8_t* source,
                                                                           [[maybe_unused]] std::uint8_t* destination,
                                                                           std::size_t offset) {
    const __m512i chunks = _mm512_loadu_si512(source + offset);
    if constexpr (kCopy) _mm512_storeu_si512(destination + offset, chunks);
    return chunks;
}

// The sixteen 16-byte chunks of a 256-byte block as one 16-byte value at the block's last chunk.
RMAP_CRC_VPCLMUL_TARGET inline __m128i gather(const __m512i (&a)[4]) {
    alignas(64) std::uint8_t block[256];
    for (int r = 0; r < 4; ++r) _mm512_store_si512(block + 64 * r, a[r]);
    // Chunk j (0 to 15, in data order) moves forward by (15 - j) * 128 bits.
    constexpr clmul::Fold kBy[15] = {
        clmul::foldBy(15 * 128), clmul::foldBy(14 * 128), clmul::foldBy(13 * 128), clmul::foldBy(12 * 128),
        clmul::foldBy(11 * 128), clmul::foldBy(10 * 128), clmul::foldBy(9 * 128),  clmul::foldBy(8 * 128),
        clmul::foldBy(7 * 128),  clmul::foldBy(6 * 128),  clmul::foldBy(5 * 128),  clmul::foldBy(4 * 128),
        clmul::foldBy(3 * 128),  clmul::foldBy(2 * 128),  clmul::foldBy(1 * 128)};
    __m128i f = _mm_load_si128(reinterpret_cast<const __m128i*>(block + 240));
    for (int j = 0; j < 15; ++j) {
        const __m128i chunk = _mm_load_si128(reinterpret_cast<const __m128i*>(block + 16 * j));
        f = _mm_xor_si128(f, clmul::forward(chunk, clmul::constants(kBy[j])));
    }
    return f;
}

// length >= kShortest.
template <bool kCopy>
RMAP_CRC_VPCLMUL_TARGET inline std::uint8_t run(std::uint8_t seed, std::uint8_t* destination,
                                                const std::uint8_t* source, std::size_t length) {
    constexpr clmul::Fold kBy2048 = clmul::foldBy(2048);
    const auto first = static_cast<long long>(kBy2048.first), second = static_cast<long long>(kBy2048.second);
    const __m512i by2048 = _mm512_set_epi64(second, first, second, first, second, first, second, first);
    __m512i a[4] = {_mm512_xor_si512(read<kCopy>(source, destination, 0), _mm512_zextsi128_si512(_mm_cvtsi32_si128(seed))),
                    read<kCopy>(source, destination, 64), read<kCopy>(source, destination, 128),
                    read<kCopy>(source, destination, 192)};
    std::size_t done = 256;
    for (; length - done >= 256; done += 256) {
        a[0] = _mm512_xor_si512(forward(a[0], by2048), read<kCopy>(source, destination, done));
        a[1] = _mm512_xor_si512(forward(a[1], by2048), read<kCopy>(source, destination, done + 64));
        a[2] = _mm512_xor_si512(forward(a[2], by2048), read<kCopy>(source, destination, done + 128));
        a[3] = _mm512_xor_si512(forward(a[3], by2048), read<kCopy>(source, destination, done + 192));
    }
    return clmul::finish<kCopy>(gather(a), destination, source, done, length);
}

// Whether this processor has the instructions (and the system saves the registers), asked on every call
// as crc_clmul.hpp's supported() is, for the same reasons.
inline bool supported() {
    return clmul::supported() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq");
}

// Any length, for a caller that has asked supported(): shorter runs take the 128-bit or the table method.
inline std::uint8_t update(std::uint8_t seed, const std::uint8_t* data, std::size_t length) {
    return length < kShortest ? clmul::update(seed, data, length) : run<false>(seed, nullptr, data, length);
}

inline std::uint8_t copyAndUpdate(std::uint8_t seed, std::uint8_t* destination, const std::uint8_t* source,
                                  std::size_t length) {
    return length < kShortest ? clmul::copyAndUpdate(seed, destination, source, length)
                              : run<true>(seed, destination, source, length);
}

}  // namespace rmap::crc::vpclmul
#else
#define RMAP_CRC_VPCLMUL 0
#endif
