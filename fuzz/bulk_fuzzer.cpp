// SPDX-License-Identifier: MIT
// The bulk engine facing any caller: the input configures a transfer (kind,
// start, length, chunk, window, no-increment), then scripts what the caller
// does at each step: feed more, fewer or no bytes, answer any chunk (or one
// never started) with a reply of any status, length and data, a timeout or an
// invalid reply, refuse to start a chunk, or abort. A model kept here must
// agree: chunks are offered in address order and never more than the window
// at once, bytes come out in order and only those asked, what is done never
// exceeds the area, and the transfer ends (DONE only with every byte done,
// FAILED naming an address within the area).
//
// Input: [kind (mod 3)] [start, u32] [length, u16] [chunk-1, u16 (low 12 bits)] [window-1 (low 4 bits)]
// [no-increment flag], then one byte per decision.
#include <cstdint>
#include <cstring>
#include <vector>

#include "harness.hpp"
#include "rmap_bulk.h"

namespace {

using rmap::fuzz::Block;
using rmap::fuzz::Input;

const std::uint8_t kRoute[] = {0xFE};

struct Offered {
    std::uint64_t context;
    std::uint64_t offset;
    std::uint32_t length;
    std::uint8_t* buffer;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    RMAP_BulkConfig config;
    RMAP_BulkDefaultConfig(&config);
    config.operation = in.byte() % 3;
    config.request.targetAddress = kRoute;
    config.request.targetAddressLength = 1;
    config.request.replyAddress = kRoute;
    config.request.replyAddressLength = 1;
    config.request.address = in.u32();
    config.request.extendedAddress = in.byte() & 1 ? 0xFF : 0;
    config.length = in.u16();
    config.chunk = (in.u16() & 0xFFF) + 1;
    config.window = (in.byte() & 0xF) + 1;
    config.noIncrement = in.flag() ? 1 : 0;
    Block room(config.length);  // a read in place: exactly the area, so that a byte written past it is caught
    if (config.operation == RMAP_BULK_READ && in.flag()) config.into = room.data();
    RMAP_Bulk* bulk = RMAP_BulkCreate(&config);
    const std::uint64_t start = (std::uint64_t{config.request.extendedAddress} << 32) | config.request.address;
    if (bulk == nullptr) {
        RMAP_FUZZ_REQUIRE(config.noIncrement == 0 && start + config.length > (std::uint64_t{1} << 40));
        return 0;
    }
    std::vector<Offered> outstanding;
    std::uint64_t nextOffset = 0, output = 0, fed = 0;
    std::uint64_t nextContext = 0;
    bool ended = false;
    for (int steps = 0; steps < 20000 && !ended; ++steps) {
        RMAP_BulkStep step;
        const std::int32_t kind = RMAP_BulkNext(bulk, &step);
        RMAP_BulkResult progress;
        RMAP_BulkGetResult(bulk, &progress);
        RMAP_FUZZ_REQUIRE(progress.done <= config.length && progress.outstanding <= config.window);
        switch (kind) {
            case RMAP_BULK_STEP_SUBMIT: {
                RMAP_FUZZ_REQUIRE(step.offset == nextOffset && step.request.context == nextContext);
                RMAP_FUZZ_REQUIRE(step.length >= 1 && step.length <= config.chunk);
                RMAP_FUZZ_REQUIRE(step.offset + step.length <= config.length);
                const std::uint64_t address = config.noIncrement ? start : start + step.offset;
                RMAP_FUZZ_REQUIRE(step.request.address == static_cast<std::uint32_t>(address));
                RMAP_FUZZ_REQUIRE(step.request.extendedAddress == (address >> 32));
                nextOffset += step.length;
                ++nextContext;
                outstanding.push_back({step.request.context, step.offset, step.length, step.buffer});
                if (in.byte() % 8 == 0) RMAP_FUZZ_REQUIRE(RMAP_BulkNotStarted(bulk, step.request.context) == 1);
                break;
            }
            case RMAP_BULK_STEP_INPUT: {
                RMAP_FUZZ_REQUIRE(config.operation != RMAP_BULK_READ && step.offset == fed);
                const std::uint32_t given = in.byte() % 16 == 0 ? step.length / 2 : step.length;
                Block bytes(given);
                in.copy(bytes.data(), given);
                RMAP_FUZZ_REQUIRE(RMAP_BulkInput(bulk, bytes.data(), given) == 1);
                RMAP_FUZZ_REQUIRE(RMAP_BulkInput(bulk, bytes.data(), given) == 0);  // none waits now
                fed += given;
                break;
            }
            case RMAP_BULK_STEP_OUTPUT:
                RMAP_FUZZ_REQUIRE(config.operation == RMAP_BULK_READ && step.offset == output);
                RMAP_FUZZ_REQUIRE(step.offset + step.length <= config.length && step.data != nullptr);
                RMAP_FUZZ_REQUIRE(config.into == nullptr || step.data == config.into + step.offset);
                output += step.length;
                break;
            case RMAP_BULK_STEP_WAIT: {
                const std::uint8_t choice = in.byte();
                if (choice == 0xFF) {
                    RMAP_BulkAbort(bulk);
                    outstanding.clear();
                    break;
                }
                RMAP_InitiatorEvent event{};
                std::size_t which = outstanding.empty() ? 0 : choice % outstanding.size();
                const bool known = !outstanding.empty() && choice < 0xF0;
                event.context = known ? outstanding[which].context : in.u16();
                const std::uint8_t how = in.byte();
                event.type = how % 5 == 0 ? RMAP_INITIATOR_EVENT_TIMEOUT
                             : how % 5 == 1 ? RMAP_INITIATOR_EVENT_INVALID_REPLY
                             : how % 5 == 2 ? RMAP_INITIATOR_EVENT_UNMATCHED
                                            : RMAP_INITIATOR_EVENT_REPLY;
                event.status = how % 7 == 0 ? in.byte() : 0;
                event.attempts = 1 + (in.byte() & 3);
                const std::uint32_t length = known ? outstanding[which].length - (how % 11 == 0 ? 1 : 0) : in.byte();
                Block reply(length);
                in.copy(reply.data(), length);
                if (known && outstanding[which].buffer != nullptr && how % 3 == 0) {
                    std::memcpy(outstanding[which].buffer, reply.data(), length);  // the reply landed in the room given
                    event.data = outstanding[which].buffer;
                } else {
                    event.data = length != 0 ? reply.data() : nullptr;
                }
                event.dataLength = length;
                const std::int32_t taken = RMAP_BulkTakeEvent(bulk, &event);
                if (event.type == RMAP_INITIATOR_EVENT_UNMATCHED) RMAP_FUZZ_REQUIRE(taken == 0);
                if (taken == 1) outstanding.erase(outstanding.begin() + static_cast<std::ptrdiff_t>(which));
                if (taken == 1) RMAP_FUZZ_REQUIRE(RMAP_BulkTakeEvent(bulk, &event) == 0);  // once only
                break;
            }
            case RMAP_BULK_STEP_DONE:
                RMAP_FUZZ_REQUIRE(progress.error == RMAP_BULK_OK && progress.done == config.length);
                RMAP_FUZZ_REQUIRE(config.operation != RMAP_BULK_READ || output == config.length);
                ended = true;
                break;
            case RMAP_BULK_STEP_FAILED:
                RMAP_FUZZ_REQUIRE(progress.error != RMAP_BULK_OK && progress.outstanding == 0);
                RMAP_FUZZ_REQUIRE(progress.failedOffset < config.length || config.length == 0);
                RMAP_FUZZ_REQUIRE(progress.done <= progress.failedOffset);
                RMAP_FUZZ_REQUIRE(config.operation != RMAP_BULK_READ || output == progress.done);
                ended = true;
                break;
            default:
                RMAP_FUZZ_REQUIRE(false);
        }
        if (!ended && in.remaining() == 0 && kind == RMAP_BULK_STEP_WAIT && steps > 10000) break;
    }
    RMAP_BulkDestroy(bulk);
    return 0;
}
