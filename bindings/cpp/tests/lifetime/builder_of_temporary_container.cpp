// SPDX-License-Identifier: MIT
// A builder member bound to a temporary vector refers to freed storage once the statement ends.
#include <rmap/rmap.hpp>

#include <vector>

int main() {
    const std::uint8_t reply[] = {0x80};
#ifdef RMAP_SAFE
    const std::vector<std::uint8_t> target{0x03, 0xFE};
    rmap::WriteCommand command{.targetAddress = target, .replyAddress = reply};
#else
    rmap::WriteCommand command{.targetAddress = std::vector<std::uint8_t>{0x03, 0xFE}, .replyAddress = reply};
#endif
    return command.build().hasValue() ? 0 : 1;
}
