// SPDX-License-Identifier: MIT
#include "oracle.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace rmap::conformance {

namespace {

// Turns a caller's configuration into checked settings, then builds a model memory whose targets
// give the expected answer to a packet. Settings come first: the constructor sizes its windows
// from the region and saved spans that makeSettings works out. Four targets, one for each choice,
// are then created over the same window bytes, so a write handled by one is seen by the others.
// Packets go in through handle, while snapshot, restore and load reach those bytes directly,
// without passing through a target.
constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 40;
constexpr std::uint32_t kSmallestRegion = 48;
// A region up to this size is modelled whole; a larger one by the spans the suite touches.
constexpr std::uint32_t kWholeRegionLimit = 65536;
constexpr std::uint32_t kMainArea = 64;  // bytes from `work` on that the cases use
constexpr std::uint32_t kTailArea = 16;  // the region's last bytes, for its edge
constexpr std::uint32_t kLongestReply = 4096 + RMAP_REPLY_OVERHEAD;
constexpr std::uint32_t kLargestData = 0xFFFFFF;

// Needs a unit above zero. With unit 8, 13 becomes (13 + 7) / 8 * 8 = 16, while 16 stays 16.
std::uint64_t roundUp(std::uint64_t value, std::uint64_t unit) { return (value + unit - 1) / unit * unit; }

// The head span (main area and, when declared, a verified write one past the verify buffer), and the tail span.
std::vector<Span> savedSpans(const Settings& s) {
    // A declared buffer of 100 bytes gives 101, rounded up to a head of 104; one of 20 gives 24,
    // so the 64-byte main area wins.
    std::uint64_t head = std::max<std::uint64_t>(kMainArea, s.verifyBuffer == 0 ? 0 : roundUp(s.verifyBuffer + 1, 8));
    head = std::min(head, s.end - s.work);
    const std::uint64_t tail = s.end - kTailArea;
    // Spans that touch or overlap are merged, so no byte is saved twice. A 48-byte region at
    // address 0 has its head cut to 48 and its tail at 32, which gives one span of 48 bytes.
    if (tail <= s.work + head) return {Span{s.work, static_cast<std::uint32_t>(s.end - s.work)}};
    return {Span{s.work, static_cast<std::uint32_t>(head)}, Span{tail, kTailArea}};
}

}  // namespace

std::vector<std::uint8_t> Settings::replyAddress() const {
    std::vector<std::uint8_t> address = replyPath;
    address.push_back(initiatorLogicalAddress);
    return address;
}

bool Settings::isUnmapped(std::uint64_t address) const {
    return std::find(unmapped.begin(), unmapped.end(), address) != unmapped.end();
}

const char* makeSettings(const RMAP_ConformanceConfig& c, Settings& s) {
    if (c.targetLogicalAddress < 32) return "the target logical address is below 32";
    if (c.initiatorLogicalAddress < 32) return "the initiator logical address is below 32";
    if (c.regionSize < kSmallestRegion) return "the scratch region must hold at least 48 bytes";
    // Testing the base alone first keeps the sum from wrapping round 64 bits.
    if (c.regionBase >= kAddressSpace || c.regionBase + c.regionSize > kAddressSpace)
        return "the scratch region ends past the 40-bit address space";
    if (c.unmappedCount > RMAP_CONFORMANCE_MAX_UNMAPPED) return "more than 16 unmapped addresses";
    if (c.replyPathLength > 12) return "the reply path holds more than 12 bytes";
    if (c.replyPathLength != 0 && c.replyPath == nullptr) return "the reply path is null";
    if (c.verifyBufferSize > kLargestData) return "the verify buffer is longer than a data length can say";
    // A failure above leaves the caller's settings untouched; one in the loop below leaves them
    // partly filled, so they are usable only after a null return.
    s = Settings{};
    s.targetLogicalAddress = c.targetLogicalAddress;
    s.key = c.key;
    s.initiatorLogicalAddress = c.initiatorLogicalAddress;
    s.carriesEEP = c.carriesEEP != 0;
    s.base = c.regionBase;
    s.size = c.regionSize;
    s.end = c.regionBase + c.regionSize;
    for (std::uint32_t i = 0; i < c.unmappedCount; ++i) {
        if (c.unmapped[i] >= kAddressSpace) return "an unmapped address is past the 40-bit address space";
        // holds reads base and end, so both must be set before this loop.
        if (s.holds(c.unmapped[i], 1)) return "an unmapped address lies inside the scratch region";
        s.unmapped.push_back(c.unmapped[i]);
    }
    s.verifyBuffer = c.verifyBufferSize;
    if (c.replyPathLength != 0) s.replyPath.assign(c.replyPath, c.replyPath + c.replyPathLength);
    s.timeout = c.timeout == 0 ? 1000000000u : c.timeout;
    if (c.only != nullptr) s.only = c.only;
    s.work = roundUp(s.base, 8);
    // Comes last because the spans depend on work, end and verifyBuffer.
    s.saved = savedSpans(s);
    return nullptr;
}

// The windows must all be in place before the first make call, which hands out pointers to their
// bytes. After that, no window's bytes may be resized.
Oracle::Oracle(const Settings& s) : reply_(kLongestReply) {
    if (s.size <= kWholeRegionLimit) {
        windows_.push_back(Window{s.base, std::vector<std::uint8_t>(s.size)});
    } else {
        // Addresses between the head and tail spans belong to no window, so the targets have no
        // region there.
        for (const Span& span : s.saved) windows_.push_back(Window{span.address, std::vector<std::uint8_t>(span.length)});
    }
    for (const Choice choice : {Choice::Main, Choice::ReservedTypeReplied, Choice::SingleAddressRefused,
                                Choice::KeyOfTheRegionOnly})
        targets_[static_cast<int>(choice)] = make(s, choice);
}

// Members are destroyed in reverse order of declaration, so the targets go before the windows
// whose memory they borrow.
Oracle::~Oracle() = default;

Oracle::TargetPtr Oracle::make(const Settings& s, Choice choice) {
    std::vector<RMAP_TargetRegion> regions;
    for (Window& w : windows_) {
        RMAP_TargetRegion r{};
        // The 40-bit base is split into its top 8 bits and low 32: 0x1234567890 gives 0x12 here
        // and 0x34567890 below.
        r.extendedAddress = static_cast<std::uint8_t>(w.base >> 32);
        r.address = static_cast<std::uint32_t>(w.base);
        r.size = static_cast<std::uint32_t>(w.bytes.size());
        r.access = RMAP_ACCESS_READ | RMAP_ACCESS_WRITE | RMAP_ACCESS_READ_MODIFY_WRITE | RMAP_ACCESS_INCREMENT |
                   (choice == Choice::SingleAddressRefused ? 0u : RMAP_ACCESS_SINGLE_ADDRESS);
        r.hasKey = 1;
        r.key = s.key;
        r.backing = RMAP_BACKING_LENT;
        r.memory = w.bytes.data();
        regions.push_back(r);
    }
    const std::uint8_t logicalAddress = s.targetLogicalAddress;
    RMAP_TargetConfig config{};
    config.logicalAddresses = &logicalAddress;
    config.logicalAddressCount = 1;
    // Adding one always gives a different key, since the cast wraps 0xFF to 0x00. The region
    // itself keeps the real key.
    config.defaultKey = choice == Choice::KeyOfTheRegionOnly ? static_cast<std::uint8_t>(s.key + 1) : s.key;
    // Undeclared, the device's buffer is unknown: the cases then verify only short writes.
    config.verifyBufferSize = s.verifyBuffer == 0 ? kLargestData : s.verifyBuffer;
    config.replyToReservedPacketType = choice == Choice::ReservedTypeReplied ? 1 : 0;
    config.regions = regions.data();
    config.regionCount = static_cast<std::uint32_t>(regions.size());
    TargetPtr target(RMAP_TargetCreate(&config));
    // A throw here leaves the constructor, and the targets already made are released with the
    // other members.
    if (!target) throw std::runtime_error("the oracle's target cannot be made");
    return target;
}

// To put one packet to two choices from the same memory, take a snapshot first and restore it in
// between.
Answer Oracle::handle(Choice choice, const std::vector<std::uint8_t>& packet, std::uint32_t endMarker,
                      std::uint64_t now) {
    RMAP_Target* target = targets_[static_cast<int>(choice)].get();
    std::uint32_t length = 0;
    Answer answer;
    answer.outcome = RMAP_TargetHandlePacket(target, packet.data(), static_cast<std::uint32_t>(packet.size()),
                                             endMarker, now, reply_.data(), static_cast<std::uint32_t>(reply_.size()),
                                             &length);
    answer.replied = length != 0;
    // The reply buffer is reused by the next call, so the answer takes its own copy of just the
    // bytes written; a length of zero leaves it empty.
    answer.reply.assign(reply_.begin(), reply_.begin() + length);
    return answer;
}

Oracle::Snapshot Oracle::snapshot() const {
    Snapshot s;
    for (const Window& w : windows_) s.push_back(w.bytes);
    return s;
}

void Oracle::restore(const Snapshot& snapshot) {
    // Copies into the existing buffers because the targets point at them. The snapshot must come
    // from an oracle with the same window sizes.
    for (std::size_t i = 0; i < windows_.size() && i < snapshot.size(); ++i)
        std::memcpy(windows_[i].bytes.data(), snapshot[i].data(), windows_[i].bytes.size());
}

void Oracle::load(std::uint64_t address, const std::uint8_t* data, std::uint32_t length) {
    for (Window& w : windows_) {
        for (std::uint32_t i = 0; i < length; ++i) {
            const std::uint64_t at = address + i;
            // Bytes outside the windows are dropped. Loading 4 bytes at 0x0FFE into a window at
            // 0x1000 stores only the last two, at indexes 0 and 1.
            if (at >= w.base && at < w.base + w.bytes.size()) w.bytes[at - w.base] = data[i];
        }
    }
}

}  // namespace rmap::conformance
