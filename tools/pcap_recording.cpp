// SPDX-License-Identifier: MIT
#include "pcap_recording.hpp"

#include <chrono>
#include <mutex>

#include "capture.hpp"
#include "common.hpp"
#include "rmap_node.h"

namespace rmap_tool {

namespace cap = rmap::capture;

// Writes the packets a link reports to a capture file through a callback. The constructor opens
// the writer, or leaves file_ null for an empty path, and observer() then returns an empty
// function. Otherwise the callback keeps a plain pointer to this struct and holds its mutex across
// each write and flush, so records from two threads don't mix.
struct PcapRecording::File {
    explicit File(const std::string& path) : writer(path) {}
    std::mutex mutex;  // a server's observer may run beside a client's
    cap::Writer writer;
};

PcapRecording::PcapRecording(const std::string& path) {
    if (path.empty()) return;
    try {
        file_ = std::make_unique<File>(path);
    } catch (const cap::CaptureError& e) {
        throw InputError(std::string("--pcap: ") + e.what());
    }
}

PcapRecording::~PcapRecording() = default;

rmap::link::PacketObserver PcapRecording::observer() {
    if (!file_) return {};
    return [file = file_.get()](const RMAP_LinkPacketEvent& event) {
        const auto ns = static_cast<std::int64_t>(event.time);
        cap::PacketInfo info;
        info.direction = event.direction == RMAP_DIRECTION_SENT ? cap::Direction::Sent : cap::Direction::Received;
        info.end = event.endMarker == RMAP_END_EEP ? cap::EndMarker::EEP : cap::EndMarker::EOP;
        // A TCP connection stands for a link: its number tells a server's clients apart.
        info.link = static_cast<std::uint8_t>(event.connection & 0xFF);
        const std::lock_guard lock(file->mutex);
        // The nanosecond count is split into whole seconds and the rest: 2500000000 gives 2 and
        // 500000000.
        file->writer.write(cap::Time{ns / 1'000'000'000, static_cast<std::uint32_t>(ns % 1'000'000'000)}, info,
                           std::span<const std::uint8_t>(event.bytes, event.length));
        file->writer.flush();
    };
}

}  // namespace rmap_tool
