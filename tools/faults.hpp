// SPDX-License-Identifier: MIT
// The fault options that rmap proxy and rmap target share (--fault, --faults,
// --seed, --max-held-packets, --max-held-bytes), the proxy they start, its log
// line for every fault applied (text or JSON) and the counts by rule at exit.
#pragma once

#include <CLI/CLI.hpp>

#include <memory>
#include <string>
#include <vector>

#include "rmap_link_proxy.h"

namespace rmap_tool {

class PcapRecording;

struct FaultOptions {
    std::vector<std::string> rules;  // --fault, each one or more rules ("a; b")
    std::string file;                // --faults
    std::string seed = "0";
    std::string maxHeldPackets = "1024";
    std::string maxHeldBytes = "16777216";
    std::string spin = "1000";       // microseconds

    void addTo(CLI::App& command);
    bool any() const { return !rules.empty() || !file.empty(); }
};

// A running proxy with its plan, logging every fault on standard error.
class FaultProxy {
public:
    // Listens on listen (HOST:PORT) in framing, towards HOST:PORT in targetFraming; InputError on a bad rule or option.
    FaultProxy(const FaultOptions& faults, const std::string& listen, std::int32_t framing, const std::string& to,
               std::int32_t targetFraming, bool quiet, bool json, PcapRecording* recording);
    ~FaultProxy();  // prints the counts by rule, then stops it
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    std::string listening() const;  // HOST:PORT as bound

private:
    struct State;
    std::unique_ptr<State> state_;
    std::string host_;
};

}  // namespace rmap_tool
