// SPDX-License-Identifier: MIT
// One connection to a target through the link C ABI (rmap_link.h), for the commands that run
// several transactions on it: reads and writes by register name, and rmap batch. The link does
// every protocol step; this only turns the tool's options into its request and its results
// into the tool's words.
#pragma once

#include <memory>
#include <string>

#include "common.hpp"
#include "rmap_link.h"

namespace rmap_tool {

class PcapRecording;

// The options of the link commands, as typed.
struct SessionSettings {
    std::string server;
    std::string protocol = "ssdtp2";
    std::string target = "FE";
    std::string reply = "FE";
    std::string key = "0";
    std::string retries = "0";
    double timeout = 1.0;
    bool retryWrites = false;
    bool lenient = false;
    std::string pcapFile;
};

// What one transaction came to.
struct SessionResult {
    std::int32_t error = RMAP_LINK_OK;  // RMAP_LINK_*
    std::int32_t status = -1;           // the reply's status, -1 without one
    Bytes data;                          // read: the bytes; read-modify-write: the bytes before
    std::string reason;                  // why, when error is not OK
    bool ok() const { return error == RMAP_LINK_OK; }
    // "timeout: no reply within 1 s", "the target replied with status 10 (...)"
    std::string failure() const;
};

class Session {
public:
    // Checks the settings (InputError) and connects (LinkFailure when it cannot).
    explicit Session(const SessionSettings& settings);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // address: 40 bits, the extended address in the top byte.
    SessionResult read(std::uint64_t address, std::uint32_t length);
    SessionResult write(std::uint64_t address, std::span<const std::uint8_t> data);
    SessionResult readModifyWrite(std::uint64_t address, std::span<const std::uint8_t> data,
                                  std::span<const std::uint8_t> mask);
    SessionResult timeCode(std::uint8_t value);

private:
    RMAP_LinkRequest request(std::uint64_t address) const;

    struct Recorder;
    std::unique_ptr<Recorder> recorder_;
    Bytes target_;
    Bytes reply_;
    std::uint8_t key_ = 0;
    double timeout_ = 1.0;
    RMAP_Link* link_ = nullptr;
};

// The connection could not be made or broke: exit status 2, as the link commands say.
class LinkFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace rmap_tool
