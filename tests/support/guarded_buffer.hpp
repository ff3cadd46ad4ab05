// SPDX-License-Identifier: MIT
// Bytes that end right before an inaccessible page: reading one byte past
// size() faults at once, with or without a sanitizer.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

namespace rmap::test {

class GuardedBuffer {
public:
    // size zero bytes.
    explicit GuardedBuffer(std::size_t size) : size_(size) {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t readable = (size + page - 1) / page * page;
        mappedLength_ = readable + page;
        void* mapped = mmap(nullptr, mappedLength_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) std::abort();
        mapping_ = static_cast<std::uint8_t*>(mapped);
        if (mprotect(mapping_ + readable, page, PROT_NONE) != 0) std::abort();
        data_ = mapping_ + readable - size;
    }

    // A copy of bytes.
    explicit GuardedBuffer(std::span<const std::uint8_t> bytes) : GuardedBuffer(bytes.size()) {
        if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
    }

    ~GuardedBuffer() { munmap(mapping_, mappedLength_); }

    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    std::uint8_t* data() { return data_; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::uint32_t length() const { return static_cast<std::uint32_t>(size_); }

private:
    std::uint8_t* mapping_ = nullptr;
    std::size_t mappedLength_ = 0;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace rmap::test
