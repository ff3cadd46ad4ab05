// SPDX-License-Identifier: MIT
// What belongs to the library as a whole: its version, its one heap and the Windows DLL entry.
#include "heap.hpp"
#include "rmap.h"

#if RMAP_WITH_ALLOCATION
#include <cstdlib>

namespace rmap::heap {

// Build functions and RMAP_FreeBuffer share this one heap, so a caller in any
// module (or language) can release what the library allocated.
std::uint8_t* allocate(std::uint32_t length) { return static_cast<std::uint8_t*>(std::malloc(length)); }

}  // namespace rmap::heap
#endif

extern "C" {

uint32_t RMAP_GetVersion(void) { return 0x02000000u; }

#if RMAP_WITH_ALLOCATION
void RMAP_FreeBuffer(uint8_t* buffer) { std::free(buffer); }
#endif

}  // extern "C"

#if defined(_WIN32) && defined(RMAP_BUILDING_LIBRARY)
#include <windows.h>
// Loading never fails for the library's own reasons: it has nothing to set up.
// Only the DLL has an entry; the static library leaves DllMain to its host.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif
