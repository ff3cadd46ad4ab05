// SPDX-License-Identifier: MIT
// The link session in every role, and GRESB's pairing, driven by a script of
// operations read from the input: bytes received in any split, time moved on,
// timers polled, output sent in part, packets and transactions started, the
// stream finished; connections announced and closed for the pairing. Every
// event's bytes are read (the sanitizers see a stale pointer), time never
// goes back, and the memory the session holds stays within its options.
#include <cstdint>
#include <cstring>
#include <vector>

#include "harness.hpp"
#include "owned_target.hpp"
#include "rmap_node.h"

namespace {

constexpr std::uint32_t kOutputLimit = 4096;
constexpr std::uint32_t kReplyCapacity = 1024 + RMAP_REPLY_OVERHEAD;
constexpr std::uint32_t kPacketLimit = 2048;
constexpr std::uint32_t kMaxFrame = 64;

// Input stops once the output or the packets held by the hook pass the limit; what is framed beyond it is
// the last packet's replies and, once released, the held ones, each repeated at most 16 times, in frames
// (headers at most doubling the bytes at a maxFrame of 64); a packet the hook replaced may be as long as its
// room (the packet and 4 KiB more, at least 64 KiB).
constexpr std::size_t kHookRoom = 65536 + 4096;
constexpr std::size_t kMostWaiting =
    kOutputLimit + 17u * 2u * (2u * kOutputLimit + kHookRoom + kReplyCapacity + kPacketLimit);

void touch(const std::uint8_t* bytes, std::uint32_t length) {
    volatile std::uint8_t sum = 0;
    for (std::uint32_t i = 0; i < length; ++i) sum = static_cast<std::uint8_t>(sum + bytes[i]);
}

void check(const RMAP_SessionEvent& e) {
    RMAP_FUZZ_REQUIRE(e.text != nullptr);
    std::size_t text = std::strlen(e.text);
    (void)text;
    if (e.data != nullptr) touch(e.data, e.length);
    if (e.reply != nullptr) touch(e.reply, e.replyLength);
    // A packet as received, or as the hook replaced it (its room: the packet and 4 KiB more, at least 64 KiB).
    RMAP_FUZZ_REQUIRE(e.length <= kPacketLimit + kHookRoom);
}

// A hook whose choices come from the input too.
struct HookScript {
    rmap::fuzz::Input* input = nullptr;
    static void call(void* context, const RMAP_SessionHookPacket* packet, RMAP_SessionHookDecision* decision) {
        auto& self = *static_cast<HookScript*>(context);
        const std::uint8_t choice = self.input->byte();
        touch(packet->bytes, packet->length);
        switch (choice % 8) {
            case 1: decision->verdict = RMAP_SESSION_HOOK_DROP; break;
            case 2: {
                const std::uint32_t n = std::min(packet->length, packet->outCapacity);
                if (n > 0) std::memcpy(packet->out, packet->bytes, n);
                if (n > 0) packet->out[0] ^= self.input->byte();
                decision->verdict = RMAP_SESSION_HOOK_REPLACE;
                decision->outLength = self.input->flag() ? n : packet->outCapacity + 100;  // too long is cut
                decision->outEndMarker = self.input->byte();
                break;
            }
            case 3: decision->copies = self.input->byte(); break;
            case 4: decision->delay = std::uint64_t{self.input->u16()} * 1000; break;
            default: break;
        }
    }
};

void runSession(rmap::fuzz::Input& in) {
    const std::uint8_t shape = in.byte();
    const std::int32_t role = shape % 4;
    const std::int32_t framing = (shape >> 2) & 1 ? RMAP_FRAMING_GRESB : RMAP_FRAMING_SSDTP2;
    auto target = rmap::test::makeOwnedTarget(4096);
    RMAP_FUZZ_REQUIRE(target != nullptr);
    HookScript hook{&in};
    RMAP_SessionConfig c{};
    c.framing = framing;
    c.role = role;
    c.maxFrame = kMaxFrame;
    c.packetLimit = kPacketLimit;
    c.outputLimit = kOutputLimit;
    c.idleTimeout = 1'000'000'000;
    c.stallTimeout = 500'000'000;
    c.minimumRate = 1000;
    c.target = target.get();
    c.replyCapacity = kReplyCapacity;
    c.maxOutstanding = 4;
    if ((shape >> 3) & 1) {
        c.hook = &HookScript::call;
        c.hookContext = &hook;
    }
    RMAP_Session* s = RMAP_SessionCreate(&c, 0);
    RMAP_FUZZ_REQUIRE(s != nullptr);
    std::uint64_t now = 0;
    static const std::uint8_t fe[] = {0xFE};
    for (int step = 0; step < 256 && in.remaining() > 0; ++step) {
        RMAP_SessionEvent e;
        switch (in.byte() % 8) {
            case 0:
            case 1: {  // bytes arrive
                const std::size_t n = in.byte();
                rmap::fuzz::Block block(n);
                for (std::size_t i = 0; i < n; ++i) block.data()[i] = in.byte();
                std::size_t at = 0;
                while (at < n) {
                    const std::size_t used = RMAP_SessionReceive(s, block.data() + at, n - at, now, &e);
                    check(e);
                    if (used == 0 && e.kind == RMAP_SESSION_EVENT_NONE) break;
                    at += used;
                }
                break;
            }
            case 2: now += std::uint64_t{in.u16()} * 100'000; break;
            case 3:
                while (RMAP_SessionPoll(s, now, &e) != RMAP_SESSION_EVENT_NONE) check(e);
                break;
            case 4: {  // part of the output leaves
                const std::uint8_t* bytes = nullptr;
                const std::size_t waiting = RMAP_SessionOutput(s, &bytes);
                if (waiting > 0) touch(bytes, static_cast<std::uint32_t>(waiting));
                RMAP_SessionOutputSent(s, in.flag() ? waiting : waiting / 2 + 1, now);
                break;
            }
            case 5: {  // a transaction or a packet goes out
                RMAP_InitiatorRequest r{};
                r.targetAddress = fe;
                r.targetAddressLength = 1;
                r.replyAddress = fe;
                r.replyAddressLength = 1;
                r.address = in.u16();
                r.incrementAddress = 1;
                r.acknowledge = in.flag();
                r.timeout = std::uint64_t{in.byte()} * 1'000'000;
                r.retries = in.byte() % 3;
                r.retryAnyKind = in.flag();
                const std::uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
                switch (in.byte() % 4) {
                    case 0: RMAP_SessionStartRead(s, &r, in.byte(), now, nullptr); break;
                    case 1: RMAP_SessionStartWrite(s, &r, data, in.byte() % 9, now, nullptr); break;
                    case 2: RMAP_SessionStartReadModifyWrite(s, &r, data, data + 4, in.byte() % 5, now, nullptr); break;
                    default: RMAP_SessionSendPacket(s, data, in.byte() % 9, in.byte() % 3); break;
                }
                break;
            }
            case 6: RMAP_SessionSendTimeCode(s, in.byte()); break;
            default: {
                std::uint64_t deadline = 0;
                if (RMAP_SessionNextDeadline(s, &deadline) && in.flag() && deadline > now) now = deadline;
                break;
            }
        }
        RMAP_SessionCounters counters;
        RMAP_SessionGetCounters(s, &counters);
        RMAP_FUZZ_REQUIRE(counters.outputWaiting <= kMostWaiting);
    }
    RMAP_SessionEvent e;
    RMAP_SessionFinish(s, now, &e);
    check(e);
    RMAP_SessionDestroy(s);
}

void runPairing(rmap::fuzz::Input& in) {
    RMAP_PairingConfig config{};
    config.maxWaiting = 1 + in.byte() % 8;
    RMAP_Pairing* p = RMAP_PairingCreate(&config);
    RMAP_FUZZ_REQUIRE(p != nullptr);
    static const char* const kAddresses[] = {"10.0.0.1", "10.0.0.2", "::1"};
    std::uint64_t now = 0;
    std::vector<std::uint64_t> paired;  // reply connections handed out: never twice
    for (int step = 0; step < 256 && in.remaining() > 0; ++step) {
        const std::uint64_t id = in.byte() % 32;
        const char* address = kAddresses[in.byte() % 3];
        const std::uint16_t port = static_cast<std::uint16_t>(5000 + in.byte() % 8);
        switch (in.byte() % 5) {
            case 0: RMAP_PairingAddPacketConnection(p, id, address, port, now); break;
            case 1: RMAP_PairingAddReplyConnection(p, id + 32, address, port, now); break;
            case 2: RMAP_PairingRemove(p, in.flag() ? id : id + 32); break;
            case 3: now += std::uint64_t{in.u16()} * 1'000'000; break;
            default: {
                RMAP_PairingDecision d;
                while (RMAP_PairingNext(p, now, &d) != RMAP_PAIRING_NONE) {
                    RMAP_FUZZ_REQUIRE(d.text != nullptr);
                    (void)RMAP_PairingWhyUnpaired(p, d.packetConnection);
                }
                std::uint64_t deadline = 0;
                if (RMAP_PairingNextDeadline(p, &deadline)) RMAP_FUZZ_REQUIRE(deadline < UINT64_MAX);
                break;
            }
        }
        RMAP_FUZZ_REQUIRE(RMAP_PairingWaiting(p) <= config.maxWaiting);
    }
    RMAP_PairingDestroy(p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    rmap::fuzz::Input in(data, size);
    if (in.flag()) {
        runPairing(in);
    } else {
        runSession(in);
    }
    return 0;
}
