// SPDX-License-Identifier: MIT
// rmap target --load and --dump.
#include "target_images.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <csignal>
#include <cstdlib>

#include "common.hpp"
#include "rmap_node.h"

namespace rmap_tool {

namespace {

// Copies image files into a target's regions and writes the regions back out, either on SIGUSR1 or
// at shutdown. Loading takes no lock and so belongs before serving starts; dumping runs under the
// target's lock. RegionDumper's waiting thread and its destructor share one mutex, which guards
// the stop flag and keeps two dumps from overlapping.
const TargetMemory* regionHolding(const std::vector<TargetMemory>& memory, std::uint64_t address, std::uint64_t length) {
    for (const TargetMemory& region : memory) {
        // Compares offsets rather than end addresses, so no sum can overflow. For base 0x1000 and
        // size 0x100, address 0x10F0 leaves room for 0x10 bytes: length 0x10 fits, 0x11 does not.
        if (address >= region.base && address - region.base <= region.size && length <= region.size - (address - region.base))
            return &region;
    }
    return nullptr;
}

}  // namespace

void loadImageArgument(const std::string& argument, const std::vector<TargetMemory>& memory) {
    const std::string where = fmt::format("--load {}", argument);
    // The last @ separates the address, so a path that itself contains @ needs an explicit
    // @ADDRESS after it.
    const std::size_t at = argument.rfind('@');
    const std::string path = argument.substr(0, at);
    const std::uint64_t offset = at == std::string::npos ? 0 : parseBase(std::string_view(argument).substr(at + 1), where);
    MemoryImage image(path, imageFormatOfName(path), offset);
    for (const ImageRun& run : image.runs()) {
        const TargetMemory* region = regionHolding(memory, run.address, run.length);
        if (region == nullptr) {
            throw InputError(fmt::format("{}: its bytes 0x{:X} to 0x{:X} are not all in one region", where, run.address,
                                         run.address + run.length - 1));
        }
        std::uint8_t* out = region->bytes + (run.address - region->base);
        std::uint64_t left = run.length;
        while (left != 0) {
            // Reads at most 1 MiB per call and may get less, so the loop advances by what arrived.
            const std::size_t got = image.read(out, static_cast<std::size_t>(std::min<std::uint64_t>(left, 1 << 20)));
            if (got == 0) throw InputError(fmt::format("{}: the file changed while it was read", where));
            out += got;
            left -= got;
        }
    }
}

void dumpRegions(const std::string& path, const std::vector<TargetMemory>& memory) {
    std::vector<ImageRegion> regions;
    for (const TargetMemory& region : memory) regions.push_back({region.base, region.bytes, region.size});
    writeImage(path, imageFormatOfName(path), regions);
}

RegionDumper::RegionDumper(std::string path, std::vector<TargetMemory> memory, RMAP_Target* target)
    : path_(std::move(path)), memory_(std::move(memory)), target_(target) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);  // inherited by every thread started from now on
    waiter_ = std::thread([this, set] {
        for (;;) {
            int signal = 0;
            if (sigwait(&set, &signal) != 0) return;
            {
                std::lock_guard lock(handling_);
                if (stopping_) return;
            }
            // Called after the lock above is released, because dump takes the same non-recursive
            // mutex.
            dump();
        }
    });
}

RegionDumper::~RegionDumper() {
    {
        std::lock_guard lock(handling_);
        stopping_ = true;
    }
    // The flag is set before this wake-up, so the waiter returns instead of dumping again.
    pthread_kill(waiter_.native_handle(), SIGUSR1);
    waiter_.join();
    dump();
}

void RegionDumper::dump() noexcept {
    std::lock_guard lock(handling_);
    struct Call {
        RegionDumper* self;
        std::string error;
    } call{this, {}};
    RMAP_TargetWithLock(
        target_,
        [](void* context) {
            auto& c = *static_cast<Call*>(context);
            // Errors are caught inside the callback, so none unwinds through RMAP_TargetWithLock;
            // the text is printed after the target's lock is released.
            try {
                dumpRegions(c.self->path_, c.self->memory_);
            } catch (const std::exception& error) {
                c.error = error.what();
            }
        },
        &call);
    if (!call.error.empty()) printError(fmt::format("--dump: {}", call.error));
}

}  // namespace rmap_tool
