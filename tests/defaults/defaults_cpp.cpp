// SPDX-License-Identifier: MIT
// Each kind built by the C++ binding with only what the kind requires, one line each:
// "kind HEX", for defaults_agree.py to compare with the tool and the Python package.
#include <cstdio>
#include <rmap/rmap.hpp>

namespace {

const std::uint8_t kTarget[] = {0xFE}, kReply[] = {0x80}, kData[] = {0x01, 0x02}, kMask[] = {0x0F, 0x0F};

template <class Builder>
bool print(const char* kind, const Builder& builder) {
    auto built = builder.build();
    if (!built) return false;
    std::printf("%s", kind);
    for (const std::uint8_t byte : built->bytes()) std::printf(" %02X", byte);
    std::printf("\n");
    return true;
}

}  // namespace

int main() {
    const bool ok =
        print("write-command", rmap::WriteCommand{.targetAddress = kTarget, .replyAddress = kReply, .address = 0x1000,
                                                  .data = kData}) &&
        print("write-reply", rmap::WriteReply{.replyAddress = kReply, .targetLogicalAddress = 0xFE}) &&
        print("read-command", rmap::ReadCommand{.targetAddress = kTarget, .replyAddress = kReply, .address = 0x1000,
                                                .dataLength = 4}) &&
        print("read-reply", rmap::ReadReply{.replyAddress = kReply, .targetLogicalAddress = 0xFE, .data = kData}) &&
        print("rmw-command", rmap::ReadModifyWriteCommand{.targetAddress = kTarget, .replyAddress = kReply,
                                                          .address = 0x1000, .data = kData, .mask = kMask}) &&
        print("rmw-reply", rmap::ReadModifyWriteReply{.replyAddress = kReply, .targetLogicalAddress = 0xFE,
                                                      .data = kData});
    return ok ? 0 : 1;
}
