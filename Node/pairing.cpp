// SPDX-License-Identifier: MIT
// GRESB's pairing of reply connections with packet connections: what the
// server may prove about which two connections one client opened, with
// connections and times announced by the loop (rmap_node.h explains the rule).
#include <algorithm>
#include <deque>
#include <new>
#include <string>
#include <vector>

#include "rmap_node.h"

namespace {

constexpr std::uint64_t kMillisecond = 1'000'000;

struct Connection {
    std::uint64_t id = 0;
    std::string address;
    std::uint16_t port = 0;
    std::uint64_t arrived = 0;
    bool paired = false;  // packet connections: a reply connection joined it
};

struct Decision {
    std::int32_t kind = RMAP_PAIRING_NONE;
    std::uint64_t packet = 0;
    std::uint64_t reply = 0;
    std::string text;
};

std::uint64_t apart(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

}  // namespace

struct RMAP_Pairing {
    RMAP_PairingConfig config{};
    std::vector<Connection> packets;  // every packet connection open
    std::vector<Connection> waiting;  // reply connections not yet paired
    std::deque<Decision> due;
    std::string text;
    std::uint64_t evaluatedAt = 0;  // the last time the grace rule was tried; later tries need a change or time
    bool changed = false;           // a connection came or went since

    // The packet connection a reply connection's port proves to be its own: from the port before, unpaired,
    // and opened about when it was (a reply connection left over from long ago proves nothing).
    Connection* provenPacket(const Connection& reply) {
        if (reply.port == 0) return nullptr;
        for (auto& p : packets) {
            if (!p.paired && p.address == reply.address && p.port + 1u == reply.port &&
                apart(p.arrived, reply.arrived) <= config.window) {
                return &p;
            }
        }
        return nullptr;
    }

    void pair(Connection& packet, std::uint64_t reply, std::string why) {
        packet.paired = true;
        due.push_back({RMAP_PAIRING_PAIRED, packet.id, reply, std::move(why)});
    }

    // Packet connections from the reply connection's address, unpaired, within the window of it.
    std::vector<Connection*> packetCandidates(const Connection& reply) {
        std::vector<Connection*> found;
        for (auto& p : packets) {
            if (!p.paired && p.address == reply.address && apart(p.arrived, reply.arrived) <= config.window) {
                found.push_back(&p);
            }
        }
        return found;
    }

    std::size_t replyCandidates(const Connection& packet) const {
        return static_cast<std::size_t>(std::count_if(waiting.begin(), waiting.end(), [&](const Connection& r) {
            return r.address == packet.address && apart(r.arrived, packet.arrived) <= config.window;
        }));
    }

    // The proof by port, either way round.
    void pairByPort() {
        for (auto reply = waiting.begin(); reply != waiting.end();) {
            Connection* packet = provenPacket(*reply);
            if (packet == nullptr) {
                ++reply;
                continue;
            }
            pair(*packet, reply->id, "paired: its reply connection comes from the port after its own");
            reply = waiting.erase(reply);
        }
    }

    // After the grace time, the pair that is alone of its kind from one address.
    void pairAlone(std::uint64_t now) {
        for (auto reply = waiting.begin(); reply != waiting.end();) {
            if (now - reply->arrived < config.grace) {
                ++reply;
                continue;
            }
            const auto candidates = packetCandidates(*reply);
            if (candidates.size() == 1 && replyCandidates(*candidates.front()) == 1 &&
                now - candidates.front()->arrived >= config.grace) {
                pair(*candidates.front(), reply->id,
                     "paired: the only packet connection without replies from " + reply->address);
                reply = waiting.erase(reply);
                continue;
            }
            ++reply;
        }
    }

    void expire(std::uint64_t now) {
        for (auto reply = waiting.begin(); reply != waiting.end();) {
            if (now - reply->arrived < config.pairingTimeout) {
                ++reply;
                continue;
            }
            due.push_back({RMAP_PAIRING_EXPIRED, 0, reply->id,
                           "reply connection closed: no packet connection proved to be its own in time"});
            reply = waiting.erase(reply);
        }
    }
};

extern "C" {

RMAP_NODE_API RMAP_Pairing* RMAP_PairingCreate(const RMAP_PairingConfig* config) {
    auto* pairing = new (std::nothrow) RMAP_Pairing;
    if (pairing == nullptr) return nullptr;
    if (config != nullptr) pairing->config = *config;
    auto& c = pairing->config;
    if (c.grace == 0) c.grace = 200 * kMillisecond;
    if (c.window == 0) c.window = 2000 * kMillisecond;
    if (c.pairingTimeout == 0) c.pairingTimeout = 10000 * kMillisecond;
    if (c.maxWaiting == 0) c.maxWaiting = 64;
    return pairing;
}

RMAP_NODE_API void RMAP_PairingDestroy(RMAP_Pairing* pairing) { delete pairing; }

RMAP_NODE_API void RMAP_PairingAddPacketConnection(RMAP_Pairing* pairing, uint64_t id, const char* address,
                                                   uint16_t port, uint64_t now) {
    if (pairing == nullptr || address == nullptr) return;
    try {
        pairing->packets.push_back({id, address, port, now, false});
        pairing->changed = true;
        pairing->pairByPort();
    } catch (const std::bad_alloc&) {
    }
}

RMAP_NODE_API void RMAP_PairingAddReplyConnection(RMAP_Pairing* pairing, uint64_t id, const char* address,
                                                  uint16_t port, uint64_t now) {
    if (pairing == nullptr || address == nullptr) return;
    try {
        const Connection reply{id, address, port, now, false};
        if (Connection* packet = pairing->provenPacket(reply)) {
            pairing->pair(*packet, id, "paired: its reply connection comes from the port after its own");
            return;
        }
        // Full: the oldest waiting one makes room. A flood of reply connections thus cannot keep out the
        // one a client opens next (whose packet connection may be announced a moment after it).
        if (pairing->waiting.size() >= pairing->config.maxWaiting) {
            pairing->due.push_back({RMAP_PAIRING_REFUSED, 0, pairing->waiting.front().id,
                                    "reply connection closed: " + std::to_string(pairing->config.maxWaiting) +
                                        " wait for their packet connection, and it waited longest"});
            pairing->waiting.erase(pairing->waiting.begin());
        }
        pairing->waiting.push_back(reply);
        pairing->changed = true;
    } catch (const std::bad_alloc&) {
        pairing->due.push_back({RMAP_PAIRING_REFUSED, 0, id, "reply connection refused: no memory"});
    }
}

RMAP_NODE_API void RMAP_PairingRemove(RMAP_Pairing* pairing, uint64_t id) {
    if (pairing == nullptr) return;
    auto same = [id](const Connection& c) { return c.id == id; };
    std::erase_if(pairing->packets, same);
    std::erase_if(pairing->waiting, same);
    pairing->changed = true;
}

RMAP_NODE_API int32_t RMAP_PairingNext(RMAP_Pairing* pairing, uint64_t now, RMAP_PairingDecision* decision) {
    if (decision == nullptr) return RMAP_PAIRING_NONE;
    *decision = RMAP_PairingDecision{RMAP_PAIRING_NONE, 0, 0, ""};
    if (pairing == nullptr) return RMAP_PAIRING_NONE;
    if (pairing->due.empty()) {
        pairing->expire(now);
        pairing->pairAlone(now);
        pairing->evaluatedAt = now;
        pairing->changed = false;
    }
    if (pairing->due.empty()) return RMAP_PAIRING_NONE;
    Decision next = std::move(pairing->due.front());
    pairing->due.pop_front();
    pairing->text = std::move(next.text);
    *decision = RMAP_PairingDecision{next.kind, next.packet, next.reply, pairing->text.c_str()};
    return next.kind;
}

RMAP_NODE_API int32_t RMAP_PairingNextDeadline(const RMAP_Pairing* pairing, uint64_t* deadline) {
    if (pairing == nullptr || deadline == nullptr) return 0;
    if (!pairing->due.empty() || (pairing->changed && !pairing->waiting.empty())) {
        *deadline = 0;
        return 1;
    }
    if (pairing->waiting.empty()) return 0;
    std::uint64_t earliest = UINT64_MAX;
    for (const auto& reply : pairing->waiting) {
        earliest = std::min(earliest, reply.arrived + pairing->config.pairingTimeout);
        // A pair alone becomes due when the later of the two has waited the grace time.
        for (const auto& packet : pairing->packets) {
            if (!packet.paired && packet.address == reply.address &&
                apart(packet.arrived, reply.arrived) <= pairing->config.window) {
                const std::uint64_t due = std::max(packet.arrived, reply.arrived) + pairing->config.grace;
                if (due > pairing->evaluatedAt) earliest = std::min(earliest, due);  // else tried, and nothing changed
            }
        }
    }
    *deadline = earliest;
    return 1;
}

RMAP_NODE_API const char* RMAP_PairingWhyUnpaired(RMAP_Pairing* pairing, uint64_t id) {
    if (pairing == nullptr) return "";
    for (const auto& packet : pairing->packets) {
        if (packet.id != id) continue;
        if (packet.paired) return "";
        const std::size_t from = static_cast<std::size_t>(std::count_if(
            pairing->waiting.begin(), pairing->waiting.end(),
            [&](const Connection& r) { return r.address == packet.address; }));
        try {
            pairing->text = from == 0 ? "no reply connection has come from " + packet.address
                                      : std::to_string(from) + " reply connection" + (from == 1 ? "" : "s") +
                                            " from " + packet.address +
                                            " wait, none proved to be this client's (from the port after its own, "
                                            "or the only pair from that address)";
        } catch (const std::bad_alloc&) {
            return "";
        }
        return pairing->text.c_str();
    }
    return "";
}

RMAP_NODE_API uint32_t RMAP_PairingWaiting(const RMAP_Pairing* pairing) {
    return pairing == nullptr ? 0 : static_cast<std::uint32_t>(pairing->waiting.size());
}

}  // extern "C"
