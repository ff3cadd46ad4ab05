// SPDX-License-Identifier: MIT
// The tool's link commands: `target` serves a memory-backed RMAP target over
// TCP; `read`, `write` and `rmw` are one transaction each against one.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace rmap_tool {

struct TargetOptions {
    std::string listen = "127.0.0.1:10030";
    std::string protocol = "ssdtp2";
    std::string logicalAddress = "0xFE";
    std::string key = "0";
    std::vector<std::string> regions;  // BASE:SIZE[:ACCESS]; none: 64 KiB at 0
    std::string verifyBuffer = "256";
    bool quiet = false;
    bool json = false;
    std::string pcapFile;  // record every packet here
};

// Serves until SIGINT or SIGTERM; "listening on HOST:PORT" is the first line of standard output.
int runTarget(const TargetOptions& options);

enum class Transaction { Read, Write, ReadModifyWrite };

struct ClientOptions {
    std::string server;
    std::string target = "FE";
    std::string reply = "FE";
    std::string key = "0";
    std::string extendedAddress = "0";
    std::string address;
    std::string length;
    std::string data;
    std::string dataFile;
    std::string mask;
    std::string protocol = "ssdtp2";
    double timeout = 1.0;
    std::string retries = "0";
    bool verify = false;
    bool noAck = false;
    bool noIncrement = false;
    bool raw = false;
    bool json = false;
    std::string pcapFile;  // record every packet here
};

// One transaction; exit 0 on a successful reply, 1 for an error status or no reply in time, 2 otherwise.
int runTransaction(Transaction kind, const ClientOptions& options);

// Adds target, read, write and rmw to the tool; run() runs the one parsed (-1 if none was).
class LinkCommands {
public:
    explicit LinkCommands(CLI::App& app);
    int run() const;

private:
    CLI::App* target_;
    CLI::App* read_;
    CLI::App* write_;
    CLI::App* rmw_;
    TargetOptions targetOptions_;
    ClientOptions clientOptions_;
};

}  // namespace rmap_tool
