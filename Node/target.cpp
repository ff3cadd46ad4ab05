// SPDX-License-Identifier: MIT
// The target's life: creation from a checked configuration, the counters,
// the report callback and the C functions over them.
#include "target.hpp"

#include <algorithm>
#include <bit>
#include <mutex>
#include <new>


namespace rmap::node {
namespace {

// Fallbacks that Target::create and regionOf put in wherever the configuration leaves a count,
// size or width at zero, so zero always means "use the default" and can't be asked for as a value.
constexpr std::uint32_t kDefaultLogicalAddress = 0xFE;
constexpr std::uint32_t kDefaultVerifyBufferSize = 256;
constexpr std::uint32_t kDefaultReadBufferSize = 4096;
constexpr std::uint32_t kDefaultWordWidth = 4;

constexpr bool powerOfTwo(std::uint32_t value) { return std::has_single_bit(value); }

// Lent memory needs its pointer, and callbacks need both functions, even when the region's access
// would permit just one direction.
bool backingValid(const RMAP_TargetRegion& r) {
    switch (r.backing) {
        case RMAP_BACKING_OWNED: return true;
        case RMAP_BACKING_LENT: return r.memory != nullptr;
        case RMAP_BACKING_CALLBACKS: return r.read != nullptr && r.write != nullptr;
        default: return false;
    }
}

bool regionValid(const RMAP_TargetRegion& r) {
    // The extended address supplies the bits above 32: extended 1 with address 0x10 gives
    // 0x100000010. Widening comes before the shift because a 32-bit value can't be shifted by 32.
    const std::uint64_t base = (std::uint64_t{r.extendedAddress} << 32) | r.address;
    // A region may end exactly at kAddressSpace but not beyond it. Rejecting empty regions also
    // lets overlap compare neighbours only.
    if (r.size == 0 || base + r.size > kAddressSpace) return false;
    if (r.alignment > 1 && !powerOfTwo(r.alignment)) return false;
    if (r.wordWidth != 0 && !powerOfTwo(r.wordWidth)) return false;
    return backingValid(r);
}

// Expects a region that regionValid has accepted. The end is exclusive, so base 0x100 with size
// 0x10 ends at 0x110. Memory stays null for an owned region until create allocates it.
Region regionOf(const RMAP_TargetRegion& r) {
    Region region;
    region.base = (std::uint64_t{r.extendedAddress} << 32) | r.address;
    region.end = region.base + r.size;
    region.hasKey = r.hasKey != 0;
    region.key = r.key;
    region.access = r.access;
    region.alignment = r.alignment > 1 ? r.alignment : 1;
    region.wordWidth = r.wordWidth != 0 ? r.wordWidth : kDefaultWordWidth;
    region.memory = r.backing == RMAP_BACKING_LENT ? r.memory : nullptr;
    if (r.backing == RMAP_BACKING_CALLBACKS) {
        region.read = r.read;
        region.write = r.write;
        region.context = r.context;
    }
    return region;
}

// Works on a copy, because sorting the target's own list would change the indexes that
// regionMemory answers to. Once sorted by base, checking each region against the one before is
// enough: 0-16 followed by 16-32 passes, while a second base of 15 fails.
bool overlap(std::vector<Region> regions) {
    std::sort(regions.begin(), regions.end(), [](const Region& a, const Region& b) { return a.base < b.base; });
    for (std::size_t i = 1; i < regions.size(); ++i)
        if (regions[i].base < regions[i - 1].end) return true;
    return false;
}


}  // namespace

// Returns null for an invalid configuration or failed allocation, and the unique_ptr then frees
// whatever was built so far. Lent memory and callback contexts are kept as plain pointers, so they
// must outlive their use by the target.
std::unique_ptr<Target> Target::create(const RMAP_TargetConfig& config) {
    if (config.logicalAddressCount != 0 && config.logicalAddresses == nullptr) return nullptr;
    if (config.regionCount != 0 && config.regions == nullptr) return nullptr;
    std::unique_ptr<Target> target(new (std::nothrow) Target());
    if (!target) return nullptr;
    try {
        if (config.logicalAddressCount == 0) target->logicalAddresses_[kDefaultLogicalAddress] = true;
        for (std::uint32_t i = 0; i < config.logicalAddressCount; ++i) {
            const std::uint8_t address = config.logicalAddresses[i];
            // Values 0 to 31 are path addresses in SpaceWire and can't serve as logical ones. A
            // repeated address merely sets the same flag again.
            if (address < 32) return nullptr;
            target->logicalAddresses_[address] = true;
        }
        target->defaultKey_ = config.defaultKey;
        target->verifyBufferSize_ = config.verifyBufferSize != 0 ? config.verifyBufferSize : kDefaultVerifyBufferSize;
        target->readBufferSize_ = config.readBufferSize != 0 ? config.readBufferSize : kDefaultReadBufferSize;
        target->replyToReservedPacketType_ = config.replyToReservedPacketType != 0;
        // Holds at least 4 bytes even when a smaller read buffer is configured: a size of 1 still
        // gives 4.
        target->staging_.assign(std::max<std::uint32_t>(target->readBufferSize_, 4), 0);
        for (std::uint32_t i = 0; i < config.regionCount; ++i) {
            const RMAP_TargetRegion& r = config.regions[i];
            if (!regionValid(r)) return nullptr;
            Region region = regionOf(r);
            if (r.backing == RMAP_BACKING_OWNED) {
                // The trailing parentheses zero the new memory. Growth of owned_ moves the owning
                // pointers but not the arrays, so the address stored in the region stays valid.
                target->owned_.emplace_back(new std::uint8_t[r.size]());
                region.memory = target->owned_.back().get();
            }
            target->regions_.push_back(region);
        }
        if (overlap(target->regions_)) return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return target;
}

void Target::setReport(RMAP_TargetReportFunction report, void* context) {
    // Function and context change under one lock, so no other holder of it can see a new function
    // paired with an old context.
    const std::lock_guard<HandlingLock> lock(lock_);
    report_ = report;
    reportContext_ = context;
}

std::uint64_t Target::count(std::int32_t counter) const {
    const std::size_t index = counterIndex(counter);
    // An unknown counter reads as 0, just like one that has counted nothing.
    if (index >= kCounters) return 0;
    const std::lock_guard<HandlingLock> lock(lock_);
    return counters_[index];
}

void Target::resetCounters() {
    const std::lock_guard<HandlingLock> lock(lock_);
    counters_.fill(0);
}

// Takes no lock. Indexes follow the order of the configuration, and a region served by callbacks
// gives null, as does an index out of range.
std::uint8_t* Target::regionMemory(std::uint32_t index) {
    return index < regions_.size() ? regions_[index].memory : nullptr;
}

}  // namespace rmap::node

using rmap::node::Target;

extern "C" {

RMAP_NODE_API RMAP_Target* RMAP_TargetCreate(const RMAP_TargetConfig* config) {
    if (config == nullptr) return nullptr;
    std::unique_ptr<Target> target = Target::create(*config);
    if (!target) return nullptr;
    RMAP_Target* handle = new (std::nothrow) RMAP_Target;
    // A handle is given out only with a target inside, which is why the functions below check just
    // the handle for null. If the handle can't be allocated, the target is freed on return.
    if (handle != nullptr) handle->target = std::move(target);
    return handle;
}

// Accepts null. Memory of owned regions goes with the target, so pointers obtained from
// RMAP_TargetRegionMemory must not be used afterwards.
RMAP_NODE_API void RMAP_TargetDestroy(RMAP_Target* target) { delete target; }

// The strings are literals that the caller must not free; an unknown code gives an empty string
// rather than null.
RMAP_NODE_API const char* RMAP_TargetRefusalName(uint32_t refusal) {
    switch (refusal) {
        case RMAP_TARGET_REFUSAL_OUTSIDE_REGIONS: return "outside every region";
        case RMAP_TARGET_REFUSAL_OPERATION: return "the region does not allow this operation";
        case RMAP_TARGET_REFUSAL_ADDRESSING: return "the region does not allow this addressing";
        case RMAP_TARGET_REFUSAL_ALIGNMENT: return "address or length not aligned";
        case RMAP_TARGET_REFUSAL_EXTENT: return "runs past the end of its region";
        case RMAP_TARGET_REFUSAL_TOO_LONG: return "too long to read at once";
        default: return "";
    }
}

RMAP_NODE_API void RMAP_TargetSetReport(RMAP_Target* target, RMAP_TargetReportFunction report, void* context) {
    if (target != nullptr) target->target->setReport(report, context);
}

RMAP_NODE_API uint64_t RMAP_TargetCount(const RMAP_Target* target, int32_t counter) {
    return target != nullptr ? target->target->count(counter) : 0;
}

RMAP_NODE_API void RMAP_TargetResetCounters(RMAP_Target* target) {
    if (target != nullptr) target->target->resetCounters();
}

RMAP_NODE_API void RMAP_TargetWithLock(RMAP_Target* target, void (*function)(void* context), void* context) {
    // With either pointer null the function is not called, and the caller gets no sign of it.
    if (target == nullptr || function == nullptr) return;
    target->target->withLock(function, context);
}

RMAP_NODE_API uint8_t* RMAP_TargetRegionMemory(RMAP_Target* target, uint32_t index) {
    return target != nullptr ? target->target->regionMemory(index) : nullptr;
}

}  // extern "C"
