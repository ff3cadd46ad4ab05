// SPDX-License-Identifier: MIT
// rmap decode's options, shared by its hex and capture forms.
#pragma once

#include <rmap/rmap.hpp>
#include <cstdint>
#include <string>
#include <vector>

namespace rmap_tool {

class RegisterMap;

struct DecodeOptions {
    std::vector<std::string> hexArguments;  // one packet, split over any number of arguments
    std::string rawFile;                    // or one packet as raw bytes ("-": standard input)
    bool checkLength = false;
    bool json = false;
    bool full = false;  // the whole data in text output, however long
    std::string pcapFile;    // or every packet of a capture file
    std::string tcpFraming;  // with pcapFile: a capture of TCP traffic in this framing ("ssdtp2", "gresb")
    std::uint16_t tcpPort = 0;  // the SSDTP2 bridge's port or GRESB's first; 0: 10030 or 3000
    std::string mapFile;              // --map: name the registers each packet reaches
    const RegisterMap* map = nullptr;  // mapFile, loaded by runDecode
};

// Every packet of options.pcapFile, one line each (or --full, --json).
int runDecodePcap(const DecodeOptions& options);

// Neither hex arguments nor a raw file: one packet per line of standard input.
int runDecode(const DecodeOptions& options);

}  // namespace rmap_tool
