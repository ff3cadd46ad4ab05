// SPDX-License-Identifier: MIT
// The tool's three commands; main.cpp maps the command line onto these options.
#pragma once

#include <rmap/rmap.hpp>
#include <cstdint>
#include <string>
#include <vector>

namespace rmap_tool {

struct DecodeOptions {
    std::vector<std::string> hexArguments;  // one packet, split over any number of arguments
    std::string rawFile;                    // or one packet as raw bytes ("-": standard input)
    bool checkLength = false;
    bool json = false;
    bool full = false;  // the whole data in text output, however long
    std::string pcapFile;    // or every packet of a capture file
    std::string tcpFraming;  // with pcapFile: a capture of TCP traffic in this framing ("ssdtp2", "gresb")
    std::uint16_t tcpPort = 0;  // the SSDTP2 bridge's port or GRESB's first; 0: 10030 or 3000
};

// Every packet of options.pcapFile, one line each (or --full, --json).
int runDecodePcap(const DecodeOptions& options);

// Neither hex arguments nor a raw file: one packet per line of standard input.
int runDecode(const DecodeOptions& options);

// A packet kind is the binding's packet type.
using Kind = rmap::PacketType;

// Every field as typed, converted and checked by runEncode; each kind's
// subcommand offers only the options it takes.
struct EncodeOptions {
    std::string target;  // commands: address string; replies: the target logical address alone
    std::string reply;   // address string: path bytes back, then the initiator logical address
    std::string key = "0";
    std::string transaction = "0";
    std::string extendedAddress = "0";
    std::string address;
    std::string status = "0";
    std::string length;  // read command: bytes to read
    std::string data;
    std::string dataFile;
    std::string mask;
    std::string alignment = "1";
    bool verify = false;
    // The defaults of the C++ and Python builders: acknowledged, incrementing writes.
    bool acknowledge = true;
    bool increment = true;
    bool raw = false;         // bytes, not hex
    bool asReceived = false;  // from the opening logical address: no path bytes, no padding
};

int runEncode(Kind kind, const EncodeOptions& options);

// The CRC of the bytes of all arguments together.
int runCrc(const std::vector<std::string>& hexArguments);

}  // namespace rmap_tool
