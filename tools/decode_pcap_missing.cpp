// SPDX-License-Identifier: MIT
// rmap decode --pcap in a tool built without libpcap.
#include "decode.hpp"
#include "common.hpp"

namespace rmap_tool {

int runDecodePcap(const DecodeOptions&) {
    throw InputError("this rmap was built without libpcap, so it cannot read captures (Debian: libpcap-dev)");
}

}  // namespace rmap_tool
