// SPDX-License-Identifier: MIT
// The oracle: the node library's target, configured like the device under
// test, answers every packet the suite sends; what it replies and what its
// memory then holds is what the device must do. Where the standard leaves a
// choice, a second target configured with the other choice shares its memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rmap_conformance.h"
#include "rmap_node.h"

namespace rmap::conformance {

// A span of the 40-bit address space.
struct Span {
    std::uint64_t address;
    std::uint32_t length;
};

// The configuration, checked, with what the cases derive from it.
struct Settings {
    std::uint8_t targetLogicalAddress = 0xFE;
    std::uint8_t key = 0;
    std::uint8_t initiatorLogicalAddress = 0xFE;
    bool carriesEEP = true;
    std::uint64_t base = 0;
    std::uint32_t size = 0;
    std::vector<std::uint64_t> unmapped;
    std::uint32_t verifyBuffer = 0;  // 0: not declared
    std::vector<std::uint8_t> replyPath;
    std::uint64_t timeout = 0;
    std::string only;

    std::uint64_t work = 0;  // first 8-aligned address of the region: the cases' main area
    std::uint64_t end = 0;   // one past the region's last byte
    std::vector<Span> saved; // what the suite may write, read first and written back last

    std::vector<std::uint8_t> replyAddress() const;  // the reply path, then our logical address
    bool holds(std::uint64_t address, std::uint64_t length) const {
        return address >= base && address + length <= end;
    }
    bool isUnmapped(std::uint64_t address) const;
};

// Checks config; returns a static reason on failure, or null with *settings filled.
const char* makeSettings(const RMAP_ConformanceConfig& config, Settings& settings);

// Which configuration answers.
// Which configuration answers: the main one, or one with another choice the standard leaves open (a status-2
// reply to a reserved packet type; no single-address access; a key that holds in the scratch region only, so an
// access outside it is refused for its key, status 3, rather than for its address, status 10).
enum class Choice { Main, ReservedTypeReplied, SingleAddressRefused, KeyOfTheRegionOnly };

struct Answer {
    bool replied = false;
    std::vector<std::uint8_t> reply;
    std::int32_t outcome = 0;
};

class Oracle {
public:
    explicit Oracle(const Settings& settings);  // throws std::runtime_error when a target cannot be made
    ~Oracle();
    Oracle(const Oracle&) = delete;
    Oracle& operator=(const Oracle&) = delete;

    Answer handle(Choice choice, const std::vector<std::uint8_t>& packet, std::uint32_t endMarker, std::uint64_t now);

    using Snapshot = std::vector<std::vector<std::uint8_t>>;
    Snapshot snapshot() const;
    void restore(const Snapshot& snapshot);
    // Sets bytes of its memory directly (what the device held before the first case).
    void load(std::uint64_t address, const std::uint8_t* data, std::uint32_t length);

private:
    struct Window {
        std::uint64_t base;
        std::vector<std::uint8_t> bytes;
    };
    struct TargetDeleter {
        void operator()(RMAP_Target* target) const { RMAP_TargetDestroy(target); }
    };
    using TargetPtr = std::unique_ptr<RMAP_Target, TargetDeleter>;

    TargetPtr make(const Settings& settings, Choice choice);

    std::vector<Window> windows_;
    TargetPtr targets_[4];  // by Choice
    std::vector<std::uint8_t> reply_;
};

}  // namespace rmap::conformance
