// SPDX-License-Identifier: MIT
// rmap target's memory images: regions filled from image files at start
// (--load FILE[@ADDRESS]) and written to a file (--dump FILE) on exit and on
// SIGUSR1, the dump taken while no packet is being handled.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "memory_image.hpp"

struct RMAP_Target;

namespace rmap_tool {

// One owned region of a target: its 40-bit base, its size and its bytes.
struct TargetMemory {
    std::uint64_t base = 0;
    std::uint64_t size = 0;
    std::uint8_t* bytes = nullptr;
};

// FILE or FILE@ADDRESS (40-bit hex, 0x optional, as a region's base): the image's bytes copied into the regions holding them, the
// address offsetting every record (a raw file starts there). Throws InputError when a byte falls outside them all.
void loadImageArgument(const std::string& argument, const std::vector<TargetMemory>& memory);

// Writes every region to path in the format its name says (raw: one region after the other).
void dumpRegions(const std::string& path, const std::vector<TargetMemory>& memory);

// While it lives, SIGUSR1 dumps the regions to path, between two handled packets (under the target's lock);
// its destructor dumps them a last time. Construct it before any server thread starts, so that every thread
// leaves SIGUSR1 to it.
class RegionDumper {
public:
    RegionDumper(std::string path, std::vector<TargetMemory> memory, RMAP_Target* target);
    ~RegionDumper();
    RegionDumper(const RegionDumper&) = delete;
    RegionDumper& operator=(const RegionDumper&) = delete;

private:
    void dump() noexcept;
    std::string path_;
    std::vector<TargetMemory> memory_;
    RMAP_Target* target_;
    std::mutex handling_;
    std::thread waiter_;
    bool stopping_ = false;
};

}  // namespace rmap_tool
