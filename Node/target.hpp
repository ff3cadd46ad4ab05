// SPDX-License-Identifier: MIT
// The target's state: its configuration as checked at creation, the memory
// it owns, its staging buffer, its counters and the lock that serialises
// handling.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "rmap_node.h"

namespace rmap::node {

// The caller's callbacks are called through C function pointers. Clang's
// function-type sanitizer check on such calls needs its C++ runtime, which a
// C program linking this library does not bring, so the calls go without it.
#if defined(__clang__)
#define RMAP_NODE_CALLS_C_CALLBACK __attribute__((no_sanitize("function")))
#else
#define RMAP_NODE_CALLS_C_CALLBACK
#endif

inline constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 40;

struct Region {
    std::uint64_t base = 0;
    std::uint64_t end = 0;  // one past the last byte
    bool hasKey = false;
    std::uint8_t key = 0;
    std::uint32_t access = 0;
    std::uint32_t alignment = 1;
    std::uint32_t wordWidth = 4;
    std::uint8_t* memory = nullptr;  // owned or lent; null for callbacks
    RMAP_TargetReadFunction read = nullptr;
    RMAP_TargetWriteFunction write = nullptr;
    void* context = nullptr;

    RMAP_NODE_CALLS_C_CALLBACK bool readAt(std::uint64_t address, std::uint8_t* out, std::uint32_t length) const {
        return read(context, address, out, length) != 0;
    }
    RMAP_NODE_CALLS_C_CALLBACK bool writeAt(std::uint64_t address, const std::uint8_t* data,
                                            std::uint32_t length) const {
        return write(context, address, data, length) != 0;
    }

    bool allows(std::uint32_t flags) const { return (access & flags) == flags; }
    // Whether [address, address + length) lies within; an empty access needs its address inside.
    bool holds(std::uint64_t address, std::uint64_t length) const {
        return address >= base && address < end && length <= end - address;
    }
};

// Index of every counter: statuses 0 to 12, then the discards, then the replies.
inline constexpr std::size_t kStatusCounters = 13;
inline constexpr std::size_t kDiscardCounters = 7;
inline constexpr std::size_t kCounters = kStatusCounters + kDiscardCounters + 2;

// The index of an outcome or counter code; kCounters for none.
inline std::size_t counterIndex(std::int32_t counter) {
    if (counter >= 0 && counter < static_cast<std::int32_t>(kStatusCounters)) return static_cast<std::size_t>(counter);
    if (counter >= RMAP_TARGET_DISCARD_INCOMPLETE_HEADER && counter <= RMAP_TARGET_DISCARD_PATH_LOGICAL_ADDRESS)
        return kStatusCounters + static_cast<std::size_t>(counter - RMAP_TARGET_DISCARD_INCOMPLETE_HEADER);
    if (counter == RMAP_TARGET_COUNT_REPLIES) return kStatusCounters + kDiscardCounters;
    if (counter == RMAP_TARGET_COUNT_NO_ROOM_FOR_REPLY) return kStatusCounters + kDiscardCounters + 1;
    return kCounters;
}


// Serialises handling. Held only while one packet is handled, which is short
// and never blocks (callbacks aside), so a waiting thread yields and retries
// rather than sleeping; taking it free costs one atomic exchange, where a
// mutex costs two library calls, a large part of handling a small packet.
class HandlingLock {
public:
    void lock() {
        while (held_.exchange(true, std::memory_order_acquire)) {
            while (held_.load(std::memory_order_relaxed)) std::this_thread::yield();
        }
    }
    void unlock() { held_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> held_{false};
};

class Target {
public:
    static std::unique_ptr<Target> create(const RMAP_TargetConfig& config);

    std::int32_t handle(const std::uint8_t* packet, std::uint32_t length, bool eep, std::uint64_t time,
                        std::uint8_t* reply, std::uint32_t capacity, std::uint32_t* replyLength);
    void setReport(RMAP_TargetReportFunction report, void* context);
    std::uint64_t count(std::int32_t counter) const;
    void resetCounters();
    std::uint8_t* regionMemory(std::uint32_t index);
    void withLock(void (*function)(void*), void* context) {
        const std::lock_guard<HandlingLock> lock(lock_);
        function(context);
    }

    // Used by the stages of handling (target_handling.cpp), under the lock.
    const Region* regionAt(std::uint64_t address) const {
        for (const Region& region : regions_)
            if (address >= region.base && address < region.end) return &region;
        return nullptr;
    }
    bool acceptsLogicalAddress(std::uint8_t address) const { return logicalAddresses_[address]; }
    std::uint8_t defaultKey() const { return defaultKey_; }
    std::uint32_t verifyBufferSize() const { return verifyBufferSize_; }
    bool repliesToReservedPacketType() const { return replyToReservedPacketType_; }
    // The staging buffer: reads gathered before they are replied, and the old
    // bytes of a read-modify-write (never fewer than four bytes).
    std::uint8_t* staging() { return staging_.data(); }
    std::uint32_t stagingSize() const { return readBufferSize_; }

private:
    Target() = default;

    std::vector<Region> regions_;  // in the configured order
    std::vector<std::unique_ptr<std::uint8_t[]>> owned_;
    std::array<bool, 256> logicalAddresses_{};
    std::uint8_t defaultKey_ = 0;
    std::uint32_t verifyBufferSize_ = 256;
    bool replyToReservedPacketType_ = false;
    std::uint32_t readBufferSize_ = 4096;
    std::vector<std::uint8_t> staging_;
    std::array<std::uint64_t, kCounters> counters_{};
    RMAP_TargetReportFunction report_ = nullptr;
    void* reportContext_ = nullptr;
    mutable HandlingLock lock_;
};

}  // namespace rmap::node

// The handle a C caller holds.
struct RMAP_Target {
    std::unique_ptr<rmap::node::Target> target;
};
