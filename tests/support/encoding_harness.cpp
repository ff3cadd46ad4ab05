// SPDX-License-Identifier: MIT
#include "encoding_harness.hpp"

#include <cstring>

namespace encoding {

// Runs one library call against outputs filled with sentinels, then judges from the bytes left
// behind what the call touched. The constructor prepares the area, guards included, and the
// record; fill, build and buildShortcut pass null for each output that args leaves out, and the
// checks afterwards compare with the sentinels. packet() needs a call that has written the length,
// since it copies packetLength_ bytes from first().
Outputs::Outputs(std::uint32_t capacity) : capacity_(capacity), area_(kGuard + capacity + kGuard, kBufferSentinel) {
    std::memset(&record_, kRecordSentinel, sizeof record_);
}

bool Outputs::fill(const Kind& kind, const Args& args, std::uint32_t bufferLength) {
    return kind.fill(args, args.withoutPacketLength ? nullptr : &packetLength_, args.withoutRecord ? nullptr : &record_,
                     args.withoutBuffer ? nullptr : buffer(), bufferLength) != 0;
}

bool Outputs::build(const Kind& kind, const Args& args) {
    // The returned pointer goes straight into built_, which releases any earlier packet through
    // RMAP_FreeBuffer; a null result leaves built_ empty.
    built_.reset(kind.build(args, args.withoutPacketLength ? nullptr : &packetLength_,
                            args.withoutRecord ? nullptr : &record_));
    return built_ != nullptr;
}

bool Outputs::buildShortcut(const Kind& kind, const Args& args) {
    built_.reset(kind.shortcut(args, args.withoutPacketLength ? nullptr : &packetLength_,
                               args.withoutRecord ? nullptr : &record_));
    return built_ != nullptr;
}

const std::uint8_t* Outputs::first() const { return built_ != nullptr ? built_.get() : area_.data() + kGuard; }

Bytes Outputs::packet() const { return Bytes(first(), first() + packetLength_); }

Relative Outputs::relativeRecord() const { return relative(record_, first()); }

bool Outputs::recordUntouched() const {
    // Raw bytes are compared, padding included, which works because the constructor set the whole
    // object with memset.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&record_);
    for (std::size_t i = 0; i < sizeof record_; ++i)
        if (bytes[i] != kRecordSentinel) return false;
    return true;
}

bool Outputs::areaUntouchedFrom(std::size_t first) const {
    for (std::size_t i = first; i < area_.size(); ++i)
        if (area_[i] != kBufferSentinel) return false;
    return true;
}

::testing::AssertionResult Outputs::nothingWritten() const {
    if (packetLength_ != kLengthSentinel)
        return ::testing::AssertionFailure() << "*packetLength written: " << packetLength_;
    return onlyLengthWritten(kLengthSentinel);
}

::testing::AssertionResult Outputs::onlyLengthWritten(std::uint32_t length) const {
    if (packetLength_ != length)
        return ::testing::AssertionFailure() << "*packetLength is " << packetLength_ << ", expected " << length;
    if (!areaUntouchedFrom(0)) return ::testing::AssertionFailure() << "the buffer or its guards were written";
    if (!recordUntouched()) return ::testing::AssertionFailure() << "the record was written";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult Outputs::wroteOnlyThePacket() const {
    // This bound has to come first: an unwritten length, 0xDEADBEEF, would start the scan below
    // past the end of a small area, find nothing and pass.
    if (packetLength_ > capacity_) return ::testing::AssertionFailure() << "*packetLength above the capacity";
    for (std::size_t i = 0; i < kGuard; ++i)
        if (area_[i] != kBufferSentinel) return ::testing::AssertionFailure() << "guard before the buffer written";
    // With the default capacity of 256 and a 21-byte packet this scans indexes 37 to 287, the
    // unused buffer and the rear guard.
    if (!areaUntouchedFrom(kGuard + packetLength_))
        return ::testing::AssertionFailure() << "bytes after the " << packetLength_ << "-byte packet written";
    return ::testing::AssertionSuccess();
}

}  // namespace encoding
