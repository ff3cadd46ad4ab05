// SPDX-License-Identifier: MIT
// --pcap FILE for the link commands: every packet a link sends and receives,
// with its time, direction, end marker and link, in a capture file that
// rmap decode --pcap and Wireshark (wireshark/rmap.lua) read.
#pragma once

#include <memory>
#include <string>

#include <rmap/link.hpp>

namespace rmap_tool {

class PcapRecording {
public:
    // An empty path records nothing; otherwise the file is created now (InputError if it cannot be).
    explicit PcapRecording(const std::string& path);
    ~PcapRecording();
    PcapRecording(const PcapRecording&) = delete;
    PcapRecording& operator=(const PcapRecording&) = delete;

    // An observer for the link's options (empty when nothing is recorded); it
    // must not outlive this object. Each packet is flushed to the file at
    // once, so the capture stays readable while it grows and after a kill.
    rmap::link::PacketObserver observer();

private:
    struct File;
    std::unique_ptr<File> file_;
};

}  // namespace rmap_tool
