// SPDX-License-Identifier: MIT
// --pcap in a tool built without libpcap: refused with the reason.
#include "common.hpp"
#include "pcap_recording.hpp"

namespace rmap_tool {

struct PcapRecording::File {};

PcapRecording::PcapRecording(const std::string& path) {
    if (!path.empty()) throw InputError("--pcap: this rmap was built without libpcap (Debian: libpcap-dev)");
}

PcapRecording::~PcapRecording() = default;

rmap::link::PacketObserver PcapRecording::observer() { return {}; }

}  // namespace rmap_tool
