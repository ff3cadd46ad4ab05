// SPDX-License-Identifier: MIT
// Inside the link library: the target server behind RMAP_LinkServerStart.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

#include "rmap_link.h"

namespace rmap::link {

// A link failed for a reason the message names (cannot listen, no memory...).
class LinkError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where a server without a target hands each packet (connection, bytes as they came, end marker).
using PacketSink = std::function<void(std::uint64_t, const std::uint8_t*, std::uint32_t, std::int32_t)>;

// A node-layer target behind a TCP port (GRESB: two), with options whose defaults are already filled in.
// Without a target (null) the sessions are raw: every packet goes to the sink, and send() answers.
class TargetServer {
public:
    TargetServer(RMAP_Target* target, const RMAP_LinkServerOptions& options, PacketSink sink = {});  // binds; throws LinkError
    ~TargetServer();
    TargetServer(const TargetServer&) = delete;
    TargetServer& operator=(const TargetServer&) = delete;

    std::uint16_t port() const;  // GRESB: the packet port; replies on the next
    void start();                // serves on threads of its own
    void stop();                 // stops them and waits for them
    void counters(RMAP_LinkServerCounters& counters) const;
    // From any thread: frames a packet to a connection's client; false when it is gone or cannot carry it.
    bool send(std::uint64_t connection, std::span<const std::uint8_t> packet, std::int32_t endMarker);
    // From any thread: closes a connection, saying why in its notice.
    void close(std::uint64_t connection, const std::string& why);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace rmap::link
