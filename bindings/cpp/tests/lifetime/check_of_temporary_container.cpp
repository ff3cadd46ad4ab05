// SPDX-License-Identifier: MIT
// check() of a temporary vector: the view would point into the vector's freed storage.
#include <rmap/diagnosis.hpp>
#include <rmap/rmap.hpp>

#include <vector>

static std::vector<std::uint8_t> received() { return std::vector<std::uint8_t>(8, 0x20); }

int main() {
#ifdef RMAP_SAFE
    const std::vector<std::uint8_t> bytes = received();
    auto packet = rmap::check(bytes);
    auto explained = rmap::checkExplained(std::span(bytes));
#elif defined(RMAP_EXPLAINED)
    auto explained = rmap::checkExplained(received());
    auto packet = explained;
#else
    auto packet = rmap::check(received());
    auto explained = packet;
#endif
    return packet.hasValue() || explained.hasValue();
}
