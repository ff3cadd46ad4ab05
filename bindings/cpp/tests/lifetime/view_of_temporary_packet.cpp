// SPDX-License-Identifier: MIT
// A view of a temporary BuiltPacket would point into a buffer freed at the end of the statement.
#include <rmap/rmap.hpp>

int main() {
    const std::uint8_t target[] = {0xFE}, reply[] = {0x80};
#ifdef RMAP_SAFE
    auto built = rmap::ReadCommand{.targetAddress = target, .replyAddress = reply}.build();
    rmap::PacketView view = built.value().view();
#else
    rmap::PacketView view = rmap::ReadCommand{.targetAddress = target, .replyAddress = reply}.build().value().view();
#endif
    return view.transactionID();
}
