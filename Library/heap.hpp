// SPDX-License-Identifier: MIT
// The one heap that build functions allocate from and RMAP_FreeBuffer returns to.
#pragma once

#include <cstdint>

namespace rmap::heap {
std::uint8_t* allocate(std::uint32_t length);
}
