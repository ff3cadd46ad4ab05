// SPDX-License-Identifier: MIT
// The carry-less multiplication method of the CRC (x86 with PCLMULQDQ).
//
// The CRC starting from 0 of a byte string S depends only on S(x) mod P, where
// S(x) takes the first bit (bit 0 of the first byte) as its highest
// coefficient. A 16-byte chunk A followed by D more bits can therefore be
// replaced by a 16-byte F with F = A * x^D (mod P): F is the XOR of the two
// 64-bit halves of A, each carry-less multiplied by a constant x^n mod P of
// degree below 8, and lands where the last 16 bytes of the D bits were.
// Four chunks are folded side by side, 64 bytes a turn; the final 16 bytes and
// the tail go through the table method. A seed becomes part of the data: the
// CRC from seed s equals the CRC from 0 with s XORed into the first byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crc_table.hpp"

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define RMAP_CRC_CLMUL 1
#include <immintrin.h>

#define RMAP_CRC_CLMUL_TARGET __attribute__((target("pclmul,sse2")))

namespace rmap::crc::clmul {

// x^n mod P, with P = x^8 + x^2 + x + 1 (bit i: coefficient of x^i).
constexpr std::uint32_t powerModP(std::uint32_t n) {
    std::uint32_t r = 1;
    for (std::uint32_t i = 0; i < n; ++i) {
        r <<= 1;
        if (r & 0x100) r ^= 0x107;
    }
    return r;
}

// A 64-bit operand in the bit order of the data: the coefficient of x^d at bit 63 - d.
constexpr std::uint64_t reflected(std::uint32_t polynomial) {
    std::uint64_t k = 0;
    for (std::uint32_t d = 0; d < 8; ++d)
        if ((polynomial >> d) & 1) k |= std::uint64_t{1} << (63 - d);
    return k;
}

// The multipliers that move a chunk forward by bits: a shift by r in a
// product of these operands multiplies by x^-r, so the first half (the
// higher coefficients) needs x^(bits + 63) and the second half x^(bits - 1).
struct Fold {
    std::uint64_t first;
    std::uint64_t second;
};
constexpr Fold foldBy(std::uint32_t bits) { return {reflected(powerModP(bits + 63)), reflected(powerModP(bits - 1))}; }

inline constexpr std::size_t kShortest = 64;  // shorter runs stay with the table method

RMAP_CRC_CLMUL_TARGET inline __m128i constants(Fold fold) {
    return _mm_set_epi64x(static_cast<long long>(fold.second), static_cast<long long>(fold.first));
}

RMAP_CRC_CLMUL_TARGET inline __attribute__((always_inline)) __m128i forward(__m128i chunk, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(chunk, k, 0x00), _mm_clmulepi64_si128(chunk, k, 0x11));
}

template <bool kCopy>
RMAP_CRC_CLMUL_TARGET inline __attribute__((always_inline)) __m128i read(const std::uint8_t* source,
                                                                         [[maybe_unused]] std::uint8_t* destination,
                                                                         std::size_t offset) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + offset));
    if constexpr (kCopy) _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + offset), chunk);
    return chunk;
}

// The CRC of the whole run, given f, the 16-byte value that the bytes before done fold into: the rest in
// 16-byte steps, then f and the tail through the table method.
template <bool kCopy>
RMAP_CRC_CLMUL_TARGET inline std::uint8_t finish(__m128i f, std::uint8_t* destination, const std::uint8_t* source,
                                                 std::size_t done, std::size_t length) {
    constexpr Fold kBy128 = foldBy(128);
    const __m128i by128 = constants(kBy128);
    for (; length - done >= 16; done += 16) f = _mm_xor_si128(forward(f, by128), read<kCopy>(source, destination, done));
    std::uint8_t folded[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(folded), f);
    const std::uint8_t x = detail::longRun<false>(0, nullptr, folded, sizeof folded);
    if constexpr (kCopy)
        return table::copyAndUpdate(x, destination + done, source + done, length - done);
    else
        return table::update(x, source + done, length - done);
}

// length >= kShortest.
template <bool kCopy>
RMAP_CRC_CLMUL_TARGET inline std::uint8_t run(std::uint8_t seed, std::uint8_t* destination,
                                              const std::uint8_t* source, std::size_t length) {
    // Constants evaluated while compiling: a compiler may otherwise run powerModP's loop on every call.
    constexpr Fold kBy512 = foldBy(512), kBy384 = foldBy(384), kBy256 = foldBy(256), kBy128 = foldBy(128);
    const __m128i by512 = constants(kBy512);
    const __m128i by128 = constants(kBy128);
    __m128i a0 = _mm_xor_si128(read<kCopy>(source, destination, 0), _mm_cvtsi32_si128(seed));
    __m128i a1 = read<kCopy>(source, destination, 16);
    __m128i a2 = read<kCopy>(source, destination, 32);
    __m128i a3 = read<kCopy>(source, destination, 48);
    std::size_t done = 64;
    for (; length - done >= 64; done += 64) {
        a0 = _mm_xor_si128(forward(a0, by512), read<kCopy>(source, destination, done));
        a1 = _mm_xor_si128(forward(a1, by512), read<kCopy>(source, destination, done + 16));
        a2 = _mm_xor_si128(forward(a2, by512), read<kCopy>(source, destination, done + 32));
        a3 = _mm_xor_si128(forward(a3, by512), read<kCopy>(source, destination, done + 48));
    }
    const __m128i f = _mm_xor_si128(_mm_xor_si128(forward(a0, constants(kBy384)), forward(a1, constants(kBy256))),
                                    _mm_xor_si128(forward(a2, by128), a3));
    return finish<kCopy>(f, destination, source, done, length);
}

// Whether this processor has the instructions, asked on every call: two bits
// of one word that the compiler's runtime fills in once, while the program or
// library loads. Nothing here is written, so no lock is needed and a signal
// handler may call in at any moment; a word read while it is still being
// filled holds only some of the processor's features, never one it lacks, so
// at worst that call takes the table method.
inline bool supported() { return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2"); }

// Any length, for a caller that has asked supported(): short runs take the table method.
inline std::uint8_t update(std::uint8_t seed, const std::uint8_t* data, std::size_t length) {
    return length < kShortest ? table::update(seed, data, length) : run<false>(seed, nullptr, data, length);
}

inline std::uint8_t copyAndUpdate(std::uint8_t seed, std::uint8_t* destination, const std::uint8_t* source,
                                  std::size_t length) {
    return length < kShortest ? table::copyAndUpdate(seed, destination, source, length)
                              : run<true>(seed, destination, source, length);
}

}  // namespace rmap::crc::clmul
#else
#define RMAP_CRC_CLMUL 0
#endif

