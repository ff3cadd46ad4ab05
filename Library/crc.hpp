// SPDX-License-Identifier: MIT
// The RMAP CRC-8: polynomial x^8 + x^2 + x + 1, bits taken least significant
// first (reflected constant 0xE0), no final inversion.
//
// The byte-at-a-time table loop waits for one table lookup per byte. Because
// the CRC is linear and only one byte wide, the CRC of a block of k bytes is
// the XOR of k independent lookups, one per byte, each in a table that also
// shifts its byte through the zeros behind it; only the first lookup of a block
// depends on the CRC so far. So long runs go sixteen bytes per dependent
// lookup, and a tail of up to fifteen bytes costs one dependent lookup too.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The small steps below must be inlined into their loops to be worth anything;
// compilers left to themselves sometimes make calls of them.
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

// The definition, one lookup per byte: the reference the fast paths must match.
constexpr std::uint8_t updateBytewise(std::uint8_t seed, const std::uint8_t* data, std::size_t length) {
    std::uint8_t x = seed;
    for (std::size_t i = 0; i < length; ++i) x = kTable[x ^ data[i]];
    return x;
}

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

// The table method, the same on every target: the reference that a faster
// method chosen at run time must match.
namespace portable {

// Most headers are shorter than a block and take the short path alone.
inline std::uint8_t update(std::uint8_t seed, const std::uint8_t* data, std::size_t length) {
    if (length < 16) return detail::tail(seed, data, length);
    return detail::longRun<false>(seed, nullptr, data, length);
}

inline std::uint8_t copyAndUpdate(std::uint8_t seed, std::uint8_t* destination, const std::uint8_t* source,
                                  std::size_t length) {
    if (length >= 16) return detail::longRun<true>(seed, destination, source, length);
    if (length != 0) std::memcpy(destination, source, length);
    return detail::tail(seed, source, length);
}

}  // namespace portable
}  // namespace rmap::crc

// ---- Folding with carry-less multiplication (x86 with PCLMULQDQ) ------------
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

// length >= kShortest.
template <bool kCopy>
RMAP_CRC_CLMUL_TARGET inline std::uint8_t run(std::uint8_t seed, std::uint8_t* destination,
                                              const std::uint8_t* source, std::size_t length) {
    const __m128i by512 = constants(foldBy(512));
    const __m128i by128 = constants(foldBy(128));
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
    __m128i f = _mm_xor_si128(_mm_xor_si128(forward(a0, constants(foldBy(384))), forward(a1, constants(foldBy(256)))),
                              _mm_xor_si128(forward(a2, by128), a3));
    for (; length - done >= 16; done += 16) f = _mm_xor_si128(forward(f, by128), read<kCopy>(source, destination, done));
    std::uint8_t folded[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(folded), f);
    const std::uint8_t x = detail::longRun<false>(0, nullptr, folded, sizeof folded);
    if constexpr (kCopy)
        return portable::copyAndUpdate(x, destination + done, source + done, length - done);
    else
        return portable::update(x, source + done, length - done);
}

// Whether this processor has the instructions, asked once.
inline bool available() {
    static const bool supported = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
    return supported;
}

}  // namespace rmap::crc::clmul
#else
#define RMAP_CRC_CLMUL 0
#endif

namespace rmap::crc {

// CRC of length bytes continuing from seed.
inline std::uint8_t update(std::uint8_t seed, const std::uint8_t* data, std::size_t length) {
#if RMAP_CRC_CLMUL
    if (length >= clmul::kShortest && clmul::available()) return clmul::run<false>(seed, nullptr, data, length);
#endif
    return portable::update(seed, data, length);
}

// Copies length bytes from source to destination (which must not overlap) and
// returns their CRC continuing from seed, reading each source byte once.
inline std::uint8_t copyAndUpdate(std::uint8_t seed, std::uint8_t* destination, const std::uint8_t* source,
                                  std::size_t length) {
#if RMAP_CRC_CLMUL
    if (length >= clmul::kShortest && clmul::available()) return clmul::run<true>(seed, destination, source, length);
#endif
    return portable::copyAndUpdate(seed, destination, source, length);
}

}  // namespace rmap::crc
