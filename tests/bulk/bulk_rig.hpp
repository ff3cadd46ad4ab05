// SPDX-License-Identifier: MIT
// A bulk transfer run against the node library's target in process, with no
// socket: the engine's steps driven by an initiator, commands answered by the
// target, replies held back until the engine waits, and a fate for each reply
// (delivered, dropped, duplicated, answered with an error status or cut short)
// so a test can bend the link one chunk at a time. Time is simulated: when no
// reply is waiting, the clock jumps to the initiator's next deadline.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "initiator_support.hpp"
#include "owned_target.hpp"
#include "rmap_bulk.h"

namespace rmap::test {

enum class Fate { Delivered, Dropped, Duplicated, ErrorStatus, Short };

inline constexpr std::uint64_t kTimeout = 1000;  // nanoseconds of the simulated clock

class BulkRig {
public:
    explicit BulkRig(std::uint32_t regionSize = 64 * 1024, std::uint32_t retained = 64)
        : target_(makeOwnedTarget(regionSize)), initiator_(makeInitiator(1024, 0, retained)), size_(regionSize) {
        for (std::uint32_t i = 0; i < size_; ++i) memory()[i] = static_cast<std::uint8_t>(i * 13 + (i >> 8));
    }

    std::uint8_t* memory() { return RMAP_TargetRegionMemory(target_.get(), 0); }

    // A transfer of length bytes at address over the one-byte route {0xFE} -> {0x80}.
    static RMAP_BulkConfig config(std::int32_t operation, std::uint32_t address, std::uint64_t length,
                                  std::uint32_t chunk = 0, std::uint32_t window = 0, std::uint32_t retries = 0) {
        static const std::uint8_t target[] = {kTargetLogicalAddress}, reply[] = {kInitiatorLogicalAddress};
        RMAP_BulkConfig c;
        RMAP_BulkDefaultConfig(&c);
        c.operation = operation;
        c.request.targetAddress = target;
        c.request.targetAddressLength = 1;
        c.request.replyAddress = reply;
        c.request.replyAddressLength = 1;
        c.request.address = address;
        c.request.timeout = kTimeout;
        c.request.retries = retries;
        c.length = length;
        c.chunk = chunk;
        c.window = window;
        return c;
    }

    // Runs the transfer to its end; input feeds a write or a verify.
    RMAP_BulkResult run(const RMAP_BulkConfig& config, const Bytes& input = {}) {
        RMAP_Bulk* bulk = RMAP_BulkCreate(&config);
        EXPECT_NE(bulk, nullptr);
        RMAP_BulkResult result{};
        if (bulk == nullptr) return result;
        std::uint64_t fed = 0;
        for (int steps = 0; steps < 1000000; ++steps) {
            RMAP_BulkStep step;
            const std::int32_t kind = RMAP_BulkNext(bulk, &step);
            if (kind == RMAP_BULK_STEP_DONE || kind == RMAP_BULK_STEP_FAILED) {
                RMAP_BulkGetResult(bulk, &result);
                EXPECT_EQ(result.error == RMAP_BULK_OK, kind == RMAP_BULK_STEP_DONE);
                break;
            }
            if (kind == RMAP_BULK_STEP_SUBMIT) submit(bulk, step);
            if (kind == RMAP_BULK_STEP_INPUT) {
                const std::uint64_t left = input.size() > fed ? input.size() - fed : 0;
                const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, step.length));
                EXPECT_EQ(step.offset, fed);
                EXPECT_EQ(RMAP_BulkInput(bulk, input.data() + fed, length), 1);
                fed += length;
            }
            if (kind == RMAP_BULK_STEP_OUTPUT) {
                EXPECT_EQ(step.offset, output.size());
                outputInPlace = outputInPlace && config.into != nullptr && step.data == config.into + step.offset;
                output.insert(output.end(), step.data, step.data + step.length);
            }
            if (kind == RMAP_BULK_STEP_WAIT && !deliver(bulk)) break;
            RMAP_BulkResult now;
            RMAP_BulkGetResult(bulk, &now);
            mostOutstanding = std::max(mostOutstanding, now.outstanding);
        }
        RMAP_BulkDestroy(bulk);
        return result;
    }

    std::function<Fate(std::uint64_t offset, std::uint32_t attempt)> fate = [](std::uint64_t, std::uint32_t) {
        return Fate::Delivered;
    };
    bool lastInFirstOut = false;             // replies come back newest first
    Bytes output;                            // a read's bytes, as handed out
    bool outputInPlace = true;               // every one of them where it lies in the config's room
    std::vector<RMAP_InitiatorRequest> submitted;  // in the order the engine offered them
    std::uint32_t mostOutstanding = 0;

private:
    struct Chunk {
        std::uint64_t offset = 0;
        bool read = false;
    };

    void submit(RMAP_Bulk* bulk, const RMAP_BulkStep& step) {
        submitted.push_back(step.request);
        Bytes command(step.length + 64);
        std::uint32_t length = 0, transactionID = 0;
        const bool write = step.data != nullptr;
        const std::int32_t started =
            write ? RMAP_InitiatorStartWrite(initiator_.get(), &step.request, step.data, step.length, now_,
                                             command.data(), static_cast<std::uint32_t>(command.size()), &length,
                                             &transactionID)
                  : RMAP_InitiatorStartRead(initiator_.get(), &step.request, step.length, now_, command.data(),
                                            static_cast<std::uint32_t>(command.size()), &length, &transactionID);
        if (started != RMAP_INITIATOR_OK) {
            EXPECT_EQ(RMAP_BulkNotStarted(bulk, step.request.context), 1);
            return;
        }
        command.resize(length);
        chunks_[transactionID] = {step.offset, !write};
        send(command, transactionID, 1);
    }

    // The target handles every command as it is sent; its reply meets its fate on the way back.
    void send(const Bytes& command, std::uint32_t transactionID, std::uint32_t attempt) {
        Bytes reply(size_ + RMAP_REPLY_OVERHEAD);
        std::uint32_t length = 0;
        RMAP_TargetHandlePacket(target_.get(), command.data(), static_cast<std::uint32_t>(command.size()),
                                RMAP_END_EOP, 0, reply.data(), static_cast<std::uint32_t>(reply.size()), &length);
        reply.resize(length);
        const Chunk& chunk = chunks_[transactionID];
        switch (fate(chunk.offset, attempt)) {
            case Fate::Delivered: replies_.push_back(reply); break;
            case Fate::Dropped: break;
            case Fate::Duplicated: replies_.insert(replies_.end(), {reply, reply}); break;
            case Fate::ErrorStatus: replies_.push_back(withStatus(reply, 10, chunk.read)); break;
            case Fate::Short: {
                // Status 0 with the last byte missing: the data length field says one byte less.
                Bytes cut = reply;
                cut.erase(cut.end() - 2);
                cut[10] = static_cast<std::uint8_t>(cut[10] - 1);
                replies_.push_back(withStatus(cut, 0, true));
                break;
            }
        }
    }

    // The target's own reply with another status byte, its header CRC made right again (and its data CRC,
    // for a reply whose data was cut).
    static Bytes withStatus(Bytes reply, std::uint8_t status, bool read) {
        reply[3] = status;
        const std::uint32_t headerCRC = read ? 11 : 7;
        reply[headerCRC] = RMAP_CalculateCRC(reply.data(), headerCRC);
        if (read) reply.back() = RMAP_CalculateCRC(reply.data() + 12, static_cast<std::uint32_t>(reply.size() - 13));
        return reply;
    }

    // One reply to the initiator, or, with none waiting, the next deadline's events; false when stuck.
    bool deliver(RMAP_Bulk* bulk) {
        if (!replies_.empty()) {
            Bytes reply = lastInFirstOut ? replies_.back() : replies_.front();
            lastInFirstOut ? replies_.pop_back() : replies_.pop_front();
            const Received event = receive(initiator_.get(), reply);
            RMAP_BulkTakeEvent(bulk, &event);
            return true;
        }
        if (RMAP_InitiatorNextDeadline(initiator_.get(), &now_) == 0) {
            ADD_FAILURE() << "the engine waits with nothing outstanding";
            return false;
        }
        RMAP_InitiatorEvent event;
        while (RMAP_InitiatorPoll(initiator_.get(), now_, &event) != RMAP_INITIATOR_EVENT_NONE) {
            if (event.type == RMAP_INITIATOR_EVENT_RESEND) {
                send(Bytes(event.data, event.data + event.dataLength), event.transactionID, event.attempts);
            } else {
                RMAP_BulkTakeEvent(bulk, &event);
            }
        }
        return true;
    }

    TargetPtr target_;
    InitiatorPtr initiator_;
    std::uint32_t size_;
    std::uint64_t now_ = 0;
    std::map<std::uint32_t, Chunk> chunks_;  // by transaction identifier
    std::deque<Bytes> replies_;
};

}  // namespace rmap::test
