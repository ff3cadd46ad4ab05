// SPDX-License-Identifier: MIT
// The C++ interface from an installed copy: build a read command, check it as
// its target would receive it.
#include <rmap/rmap.hpp>

#include <cstdio>

int main() {
    const std::uint8_t target[] = {0xFE}, reply[] = {0x80};
    auto command = rmap::ReadCommand{.targetAddress = target, .replyAddress = reply, .transactionID = 9,
                                     .address = 0x40, .dataLength = 4}
                       .build();
    if (!command) {
        std::fprintf(stderr, "build failed: %s\n", command.error().message().c_str());
        return 1;
    }
    auto packet = rmap::check(command->fromHeader(), true);
    if (!packet || packet->type() != rmap::PacketType::ReadCommand) {
        std::fprintf(stderr, "check failed\n");
        return 1;
    }
    std::printf("C++ consumer: read command for address 0x%X checked\n", static_cast<unsigned>(*packet->address()));
    return 0;
}
