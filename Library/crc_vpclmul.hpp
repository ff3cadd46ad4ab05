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
static_assert(kShortest >= clmul::kShortest, "the dispatch asks the 128-bit method's length first");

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

// A fold's two constants in every 128-bit lane.
inline __attribute__((always_inline)) RMAP_CRC_VPCLMUL_TARGET __m512i broadcast(clmul::Fold fold) {
    const auto first = static_cast<long long>(fold.first), second = static_cast<long long>(fold.second);
    return _mm512_set_epi64(second, first, second, first, second, first, second, first);
}

// Lane kLane of a register. The zero-masking form with every lane kept: GCC 12's plain form starts from
// an undefined value that -Wuninitialized reports.
template <int kLane>
RMAP_CRC_VPCLMUL_TARGET inline __attribute__((always_inline)) __m128i lane(__m512i a) {
    return _mm512_maskz_extracti32x4_epi32(0xF, a, kLane);
}

// The 256-byte block held in a0 to a3 (in data order) as one 16-byte value at its last chunk: first the
// registers fold onto the last one (moved forward by 192, 128 and 64 bytes), then its four lanes onto
// its last lane, as the 128-bit method folds its four registers. Everything stays in registers.
RMAP_CRC_VPCLMUL_TARGET inline __attribute__((always_inline)) __m128i gather(__m512i a0, __m512i a1, __m512i a2,
                                                                             __m512i a3) {
    constexpr clmul::Fold kBy1536 = clmul::foldBy(1536), kBy1024 = clmul::foldBy(1024), kBy512 = clmul::foldBy(512);
    constexpr clmul::Fold kBy384 = clmul::foldBy(384), kBy256 = clmul::foldBy(256), kBy128 = clmul::foldBy(128);
    const __m512i x = _mm512_xor_si512(_mm512_xor_si512(forward(a0, broadcast(kBy1536)), forward(a1, broadcast(kBy1024))),
                                       _mm512_xor_si512(forward(a2, broadcast(kBy512)), a3));
    return _mm_xor_si128(_mm_xor_si128(clmul::forward(lane<0>(x), clmul::constants(kBy384)),
                                       clmul::forward(lane<1>(x), clmul::constants(kBy256))),
                         _mm_xor_si128(clmul::forward(lane<2>(x), clmul::constants(kBy128)), lane<3>(x)));
}

// length >= kShortest. Out of line: its 512-bit registers stay out of the frames of the checks and fills
// that call it.
template <bool kCopy>
RMAP_CRC_VPCLMUL_TARGET __attribute__((noinline)) std::uint8_t run(std::uint8_t seed, std::uint8_t* destination,
                                                                   const std::uint8_t* source, std::size_t length) {
    constexpr clmul::Fold kBy2048 = clmul::foldBy(2048);
    const __m512i by2048 = broadcast(kBy2048);
    __m512i a0 = _mm512_xor_si512(read<kCopy>(source, destination, 0), _mm512_zextsi128_si512(_mm_cvtsi32_si128(seed)));
    __m512i a1 = read<kCopy>(source, destination, 64);
    __m512i a2 = read<kCopy>(source, destination, 128);
    __m512i a3 = read<kCopy>(source, destination, 192);
    std::size_t done = 256;
    for (; length - done >= 256; done += 256) {
        a0 = _mm512_xor_si512(forward(a0, by2048), read<kCopy>(source, destination, done));
        a1 = _mm512_xor_si512(forward(a1, by2048), read<kCopy>(source, destination, done + 64));
        a2 = _mm512_xor_si512(forward(a2, by2048), read<kCopy>(source, destination, done + 128));
        a3 = _mm512_xor_si512(forward(a3, by2048), read<kCopy>(source, destination, done + 192));
    }
    return clmul::finish<kCopy>(gather(a0, a1, a2, a3), destination, source, done,
                                length);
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
