// SPDX-License-Identifier: MIT
// Inside the link library: the target server behind RMAP_LinkServerStart.
#pragma once

#include <memory>
#include <stdexcept>

#include "rmap_link.h"

namespace rmap::link {

// A link failed for a reason the message names (cannot listen, no memory...).
class LinkError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A node-layer target behind a TCP port (GRESB: two), with options whose defaults are already filled in.
class TargetServer {
public:
    TargetServer(RMAP_Target* target, const RMAP_LinkServerOptions& options);  // binds; throws LinkError
    ~TargetServer();
    TargetServer(const TargetServer&) = delete;
    TargetServer& operator=(const TargetServer&) = delete;

    std::uint16_t port() const;  // GRESB: the packet port; replies on the next
    void start();                // serves on threads of its own
    void stop();                 // stops them and waits for them
    void counters(RMAP_LinkServerCounters& counters) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace rmap::link
