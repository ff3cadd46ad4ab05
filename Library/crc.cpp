// SPDX-License-Identifier: MIT
// The one out-of-line copy of the CRC's entry points where the library is optimised for size.
#define RMAP_CRC_DEFINE_ENTRIES
#include "crc.hpp"

#include "rmap.h"

namespace {
static_assert(rmap::crc::kTable[0] == 0x00 && rmap::crc::kTable[1] == 0x91 && rmap::crc::kTable[7] == 0x75);
static_assert(rmap::crc::kTable[254] == 0x5E && rmap::crc::kTable[255] == 0xCF);
}  // namespace

namespace {

// Both entry points inline the CRC, so a caller of RMAP_CalculateCRC does not
// pay for a second call or for a seed that is always 0.
RMAP_STEP uint8_t crcOrZero(const uint8_t* data, uint32_t length, uint8_t seed) {
    if (data == nullptr) return 0;
    return rmap::crc::update(seed, data, length);
}

}  // namespace

extern "C" {

uint8_t RMAP_CalculateCRCWithSeed(const uint8_t* data, uint32_t length, uint32_t seed) {
    return crcOrZero(data, length, static_cast<uint8_t>(seed));
}

uint8_t RMAP_CalculateCRC(const uint8_t* data, uint32_t length) { return crcOrZero(data, length, 0); }

uint8_t RMAP_IsCRCValid(const uint8_t* data, uint32_t length, uint32_t crc) {
    if (data == nullptr) return 0;
    return rmap::crc::update(0, data, length) == static_cast<uint8_t>(crc) ? 1 : 0;
}

}  // extern "C"
