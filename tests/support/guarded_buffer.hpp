// SPDX-License-Identifier: MIT
// Memory next to inaccessible pages, for the tests and the fuzzers: an access
// one byte outside what a call was given faults at once, with or without a
// sanitizer.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

namespace rmap::test {

inline std::size_t pageSize() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

// size bytes of address space that fault when touched, but for one readable
// and writable window; reserved without backing, so it may be far larger
// than the memory of the machine.
class GuardedMapping {
public:
    GuardedMapping(std::size_t size, std::size_t windowAt, std::size_t windowLength) : size_(size) {
        void* at = mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        base_ = at == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(at);
        if (base_ != nullptr && windowLength != 0 &&
            mprotect(base_ + windowAt, windowLength, PROT_READ | PROT_WRITE) != 0) {
            munmap(base_, size_);
            base_ = nullptr;
        }
    }
    ~GuardedMapping() {
        if (base_ != nullptr) munmap(base_, size_);
    }
    GuardedMapping(const GuardedMapping&) = delete;
    GuardedMapping& operator=(const GuardedMapping&) = delete;

    bool ok() const { return base_ != nullptr; }
    std::uint8_t* at(std::size_t offset) { return base_ + offset; }

private:
    std::size_t size_;
    std::uint8_t* base_ = nullptr;
};

// size bytes that end right before an inaccessible page: reading one byte
// past size() faults. Of no bytes, data() is itself unreadable.
class GuardedBuffer {
public:
    // size zero bytes.
    explicit GuardedBuffer(std::size_t size)
        : size_(size), readable_((size + pageSize() - 1) / pageSize() * pageSize()),
          mapping_(pageSize() + readable_ + pageSize(), pageSize(), readable_) {
        if (!mapping_.ok()) std::abort();
        data_ = mapping_.at(pageSize() + readable_ - size);
    }

    // A copy of bytes.
    explicit GuardedBuffer(std::span<const std::uint8_t> bytes) : GuardedBuffer(bytes.size()) {
        if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
    }

    std::uint8_t* data() { return data_; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::uint32_t length() const { return static_cast<std::uint32_t>(size_); }

private:
    std::size_t size_;
    std::size_t readable_;
    GuardedMapping mapping_;
    std::uint8_t* data_ = nullptr;
};

// size bytes rounded up to whole pages, page aligned, with an inaccessible
// page right before and right after.
class GuardedPages {
public:
    explicit GuardedPages(std::size_t size)
        : size_((size + pageSize() - 1) / pageSize() * pageSize()),
          mapping_(pageSize() + size_ + pageSize(), pageSize(), size_) {
        if (!mapping_.ok()) std::abort();
    }

    std::uint8_t* data() { return mapping_.at(pageSize()); }
    std::uint32_t size() const { return static_cast<std::uint32_t>(size_); }
    std::vector<std::uint8_t> snapshot() { return {data(), data() + size_}; }

private:
    std::size_t size_;
    GuardedMapping mapping_;
};

}  // namespace rmap::test
