// SPDX-License-Identifier: MIT
// -> on a temporary Result that owns the packet: the bytes are freed before the span is used.
#include <rmap/rmap.hpp>

int main() {
    const std::uint8_t target[] = {0xFE}, reply[] = {0x80};
#ifdef RMAP_SAFE
    auto built = rmap::ReadCommand{.targetAddress = target, .replyAddress = reply}.build();
    rmap::ByteView bytes = built->fromHeader();
#else
    rmap::ByteView bytes = rmap::ReadCommand{.targetAddress = target, .replyAddress = reply}.build()->fromHeader();
#endif
    return static_cast<int>(bytes.size());
}
