// SPDX-License-Identifier: MIT
// The link session: one connection's whole policy (framing both ways,
// fragments, timers, backpressure, the target or the initiator behind it),
// bytes and times in, events and bytes out (rmap_node.h explains the rules).
#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "initiator.hpp"
#include "packet_model.hpp"
#include "rmap_node.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// An allocator whose elements grow without a value: the output's frames are written whole right after
// the buffer grows for them, so zeroing them first would only cost a pass over every byte sent.
template <typename T>
struct Unzeroed : std::allocator<T> {
    // Containers rebind the allocator to the type they store. Where std::allocator still has its
    // own rebind, inheriting it would hand back a plain std::allocator and lose the construct
    // overloads below.
    template <typename U>
    struct rebind {
        using other = Unzeroed<U>;
    };
    // Declared because the converting constructor below suppresses the implicit one.
    Unzeroed() = default;
    template <typename U>
    Unzeroed(const Unzeroed<U>&) noexcept {}
    // Default-initialises, which for a byte writes nothing. This is the overload vector::resize
    // reaches for new elements, so they hold indeterminate values until the encoder fills them.
    template <typename U>
    void construct(U* at) noexcept {
        ::new (static_cast<void*>(at)) U;
    }
    // Construction from a value stays ordinary, so inserting existing bytes copies them as usual.
    template <typename U, typename... Arguments>
    void construct(U* at, Arguments&&... arguments) {
        ::new (static_cast<void*>(at)) U(std::forward<Arguments>(arguments)...);
    }
};
using OutputBytes = std::vector<std::uint8_t, Unzeroed<std::uint8_t>>;

// Session times are in nanoseconds; deadlines and the seconds shown in closing texts are worked
// out with this factor.
constexpr std::uint64_t kSecond = 1'000'000'000ull;
constexpr std::uint32_t kDefaultMaxFrame = 4096;
constexpr std::uint32_t kDefaultOutputLimit = 256 * 1024;
constexpr std::uint32_t kDefaultReplyCapacity = 65536 + RMAP_REPLY_OVERHEAD;
constexpr std::uint32_t kDefaultRetained = 4096 + 64;
constexpr std::size_t kSniffLength = RMAP_FRAMING_MAX_HEADER_LENGTH;  // enough to tell the framings apart
// Upper bound on the extra copies a hook may ask for, so one packet is handled or framed at most
// 17 times.
constexpr std::uint32_t kMostCopies = 16;

// Adds a span to a time, stopping at RMAP_SESSION_NEVER instead of wrapping. The test subtracts
// from the maximum, so it cannot overflow itself, and a span of RMAP_SESSION_NEVER gives
// RMAP_SESSION_NEVER whatever t is.
std::uint64_t later(std::uint64_t t, std::uint64_t span) {
    return span >= RMAP_SESSION_NEVER - t ? RMAP_SESSION_NEVER : t + span;
}

bool isClient(std::int32_t role) { return role == RMAP_SESSION_ROLE_CLIENT; }
bool isServer(std::int32_t role) { return role == RMAP_SESSION_ROLE_SERVER; }
// The client and the raw host frame as the host side; the server and the raw bridge frame as the
// bridge side. The decoder and the encoders both take this value.
std::int32_t sideOf(std::int32_t role) {
    return role == RMAP_SESSION_ROLE_CLIENT || role == RMAP_SESSION_ROLE_RAW_HOST ? RMAP_FRAMING_SIDE_HOST
                                                                                  : RMAP_FRAMING_SIDE_BRIDGE;
}

// The first bytes of an SSDTP2 stream: a data or time-code flag, the reserved
// zero, and a 10-byte length no real frame fills above 32 bits.
bool looksLikeSsdtp2(const std::uint8_t* b) {
    // The function reads b[0] to b[11], so the caller must already hold at least twelve bytes.
    const bool flag = b[0] <= 0x02 || b[0] == 0x30 || b[0] == 0x31;
    bool highZero = b[1] == 0;
    for (int i = 2; i < 8; ++i) highZero = highZero && b[i] == 0;
    // The low 32 bits of the length, big-endian, from b[8] to b[11]; the loop above has already
    // required the six bytes over them to be zero. A zero length is not taken as a match.
    const std::uint32_t length = (std::uint32_t{b[8]} << 24) | (std::uint32_t{b[9]} << 16) |
                                 (std::uint32_t{b[10]} << 8) | b[11];
    return flag && highZero && length > 0;
}

// The first bytes of a GRESB stream to a bridge carrying RMAP: protocol 0, a
// 3-byte length, then a packet whose first byte at or above 32 (the target
// logical address, after any path bytes) is followed by the protocol
// identifier 1. Read as SSDTP2 they give a length no frame can have.
bool looksLikeGresb(const std::uint8_t* b) {
    const std::uint32_t length = (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
    // Index of the first byte after the path bytes. The scan stops one short of the held bytes so
    // that b[logical + 1] can still be read. With 00 00 00 10 FE 01 there is no path, logical is 4
    // and b[5] is 1, a match; with a path byte 03 before FE, logical is 5 and b[6] is tested.
    const std::size_t logical = 4 + rmap::wire::pathLength(b + 4, kSniffLength - 1 - 4);
    return b[0] == 0x00 && length >= 8 && logical < kSniffLength - 1 && b[logical + 1] == 0x01;
}

const char* framingWord(std::int32_t framing) { return framing == RMAP_FRAMING_SSDTP2 ? "SSDTP2" : "GRESB"; }

// Two upper-case digits for the low 8 bits, so 0x31 gives "31"; higher bits are ignored.
std::string hexByte(std::uint32_t value) {
    static constexpr char digits[] = "0123456789ABCDEF";
    return {digits[(value >> 4) & 15], digits[value & 15]};
}

// Room the reply to a command needs, read from its header through the library's layout: a read's reply
// carries the bytes asked for, a read-modify-write's at most 4; anything else none.
std::uint32_t replyRoomFor(const std::uint8_t* packet, std::uint32_t length) {
    namespace wire = rmap::wire;
    // Too short to hold an instruction byte, so there is nothing to read a size from.
    if (length <= wire::kInstructionOffset) return RMAP_REPLY_OVERHEAD;
    const std::uint8_t instructionByte = packet[wire::kInstructionOffset];
    const std::int32_t type = wire::classify(instructionByte);
    if (type == RMAP_PACKET_TYPE_READ_MODIFY_WRITE_COMMAND) return RMAP_REPLY_OVERHEAD + 4;
    if (type != RMAP_PACKET_TYPE_READ_COMMAND) return RMAP_REPLY_OVERHEAD;
    // The reply address field has a variable length, coded in the instruction byte, and it sits
    // before the data length, so the offset of the length has to be worked out for each command.
    const auto layout = wire::commandLayout(wire::Kind::ReadCommand,
                                            wire::replyFieldLength(instructionByte & wire::instruction::kReplyAddressCode));
    // A header cut off before the end of its data length field must not be read past its end.
    if (length < layout.dataLengthField + wire::kDataLengthBytes) return RMAP_REPLY_OVERHEAD;
    const std::uint8_t* field = packet + layout.dataLengthField;
    // A 24-bit big-endian count: the bytes 00 01 00 ask for 256, giving RMAP_REPLY_OVERHEAD + 256.
    // The number comes from the far end, and handle() caps it at replyCapacity before allocating.
    const std::uint32_t asked = (std::uint32_t{field[0]} << 16) | (std::uint32_t{field[1]} << 8) | field[2];
    return RMAP_REPLY_OVERHEAD + asked;
}

// The path bytes a router would have taken off, by the node library's one rule.
std::size_t withoutPathBytes(const std::uint8_t* bytes, std::size_t length) {
    return RMAP_GetPathLength(bytes, static_cast<std::uint32_t>(length));
}

}  // namespace

// One connection's state. Input goes receive, decode, decoded, packet, and from there to the
// target, the initiator or straight to the caller, by role. Output is appended by frame() and
// drained through RMAP_SessionOutput and RMAP_SessionOutputSent. Whatever depends on time happens
// in poll(). The session does no input or output of its own and reads no clock; each call that
// needs the time is given it. Each call reports at most one event, whose pointers lead into
// buffers held here or passed in, so they must be used before the session is called again.
struct RMAP_Session {
    RMAP_SessionConfig config{};
    // Derived from config.role at creation and passed to each framing encoder.
    std::int32_t side = RMAP_FRAMING_SIDE_HOST;
    // Owned; the destructor releases it.
    RMAP_FramingDecoder* decoder = nullptr;
    // Owned, and created for the client role alone; null for the others, which is why its users
    // test it first.
    RMAP_Initiator* initiator = nullptr;

    // Framed bytes in sending order. Those before outputStart have been sent and wait to be
    // dropped.
    OutputBytes output;
    // Advancing this index is cheaper than erasing the front of the buffer after each partial
    // send.
    std::size_t outputStart = 0;
    // This and sentTotal are positions in the whole output stream, not in the buffer, so
    // compacting the buffer leaves them valid. Their difference equals waiting().
    std::uint64_t queuedTotal = 0;  // bytes framed for output since the start
    std::uint64_t sentTotal = 0;

    // Timers.
    bool inFrame = false;
    // When the frame now being received began; the stall deadline counts from here.
    std::uint64_t frameStart = 0;
    // Bytes taken since that frame began. They earn it extra time at the minimum rate.
    std::uint64_t frameBytes = 0;
    // Time of the last bytes taken in, or of creation; the idle deadline between frames counts
    // from it.
    std::uint64_t lastInput = 0;
    // Time of the last bytes reported sent, or of creation. It replaces lastInput as the base of
    // the deadline while backpressure stops the reading.
    std::uint64_t lastOutputProgress = 0;

    // Server: the first bytes held to tell the framings apart, and replayed.
    bool sniffing = false;
    // Kept whole even after it has been replayed, because an event may point into it.
    Bytes sniff;
    // How many bytes of sniff the decoder has taken. Less than sniff.size() after sniffing means
    // that some must still go before new input.
    std::size_t replayed = 0;

    // Once set, input is refused, poll() reports nothing and new requests and packets are turned
    // away. Output already framed can still be fetched.
    bool closed = false;
    // Set together with the closing event, so that finish() does not report a second one.
    bool closeReported = false;
    std::int32_t closeReason = 0;

    // Server: the reply buffer, the hook's room, packets and replies held by the hook.
    Bytes reply;
    // Where the hook writes a replacement packet; ask() sizes it before each call of the hook.
    Bytes hookRoom;
    // A packet put off by the hook, or queued behind one that was. It owns a copy of its bytes,
    // since the buffers they came from are reused.
    struct Held {
        // Decides what release means: a received packet goes to the target, a sent one is framed
        // for output.
        std::int32_t direction = RMAP_DIRECTION_RECEIVED;
        std::int32_t endMarker = RMAP_END_EOP;
        // Extra times beyond the first, so 0 still means once.
        std::uint32_t copies = 0;
        std::uint64_t releaseAt = 0;
        Bytes bytes;
    };
    // Released from the front. hold() keeps the release times from decreasing, so looking at the
    // front alone is enough to find the next one due.
    std::deque<Held> held;
    // Sum of the sizes in held. It counts towards backpressure, so delays cannot pile up packets
    // without limit.
    std::size_t heldBytes = 0;
    // The latest release time given out so far; a later packet is not released before it.
    std::uint64_t holdUntil = 0;
    Bytes current;  // a held packet handled at last: the event points at it

    // Client: writes without a reply, done when the output has passed them.
    struct Unanswered {
        // The value of queuedTotal just after the write was framed. The write is done when
        // sentTotal reaches it: if framing ends at 1000, sending up to 999 leaves it waiting and
        // 1000 completes it.
        std::uint64_t flushedAt = 0;
        std::uint32_t transactionID = 0;
        std::uint64_t context = 0;
    };
    // Ordered by flushedAt because queuedTotal does not decrease, so the front is the first to
    // finish.
    std::deque<Unanswered> unanswered;
    // The last command as built by the initiator, before framing; RMAP_SessionLastCommand lends it
    // out.
    Bytes command;
    std::uint32_t commandLength = 0;  // of the last command started

    // Storage behind the text of a closing event, which carries just a pointer.
    std::string text;
    RMAP_SessionCounters counters{};

    ~RMAP_Session() {
        RMAP_FramingDecoderDestroy(decoder);
        RMAP_InitiatorDestroy(initiator);
    }

    // ---- output ----------------------------------------------------------

    bool frame(const std::uint8_t* bytes, std::uint32_t length, std::int32_t end) {
        // SSDTP2 packets are cut into frames of at most maxFrame; GRESB is given 0, for no
        // cutting.
        const std::uint32_t piece = config.framing == RMAP_FRAMING_SSDTP2 ? config.maxFrame : 0;
        const std::size_t total = RMAP_FramingEncodedLength(config.framing, side, length, piece);
        if (total == 0) return false;
        // With everything sent, start again at the front so the buffer's capacity is reused
        // instead of growing.
        if (outputStart == output.size()) {
            output.clear();
            outputStart = 0;
        }
        const std::size_t at = output.size();
        // This can throw std::bad_alloc and can move the buffer. The totals change only after it,
        // so a failure leaves them in step with the bytes, and a pointer lent by
        // RMAP_SessionOutput does not outlive it.
        output.resize(at + total);
        RMAP_FramingEncodePacket(config.framing, side, bytes, length, end, piece, output.data() + at, total);
        queuedTotal += total;
        counters.packetsSent += 1;
        return true;
    }

    std::size_t waiting() const { return output.size() - outputStart; }
    // Backpressure. A client keeps reading whatever it has queued. The other roles pause once
    // output or held bytes exceed the limit: with the default, 262144 waiting bytes still allow
    // input and 262145 do not. The test comes before a packet is handled, so one large reply can
    // pass the limit.
    bool wantsInput() const {
        if (closed) return false;
        if (isClient(config.role)) return true;
        return waiting() <= config.outputLimit && heldBytes <= config.outputLimit;
    }

    // ---- events ----------------------------------------------------------

    static void clear(RMAP_SessionEvent& event) {
        event = RMAP_SessionEvent{};
        event.status = -1;
        event.text = "";
    }

    // Marks the session closed and turns the event into the closing one. The text moves into the
    // session first because the event only points at it. Nothing queued is discarded.
    void close(RMAP_SessionEvent& event, std::int32_t reason, std::string why) {
        closed = true;
        closeReason = reason;
        closeReported = true;
        text = std::move(why);
        clear(event);
        event.kind = RMAP_SESSION_EVENT_CLOSED;
        event.reason = reason;
        event.text = text.c_str();
    }

    // ---- the server's packets --------------------------------------------

    struct Verdict {
        bool pass = true;
        const std::uint8_t* bytes = nullptr;
        std::uint32_t length = 0;
        std::int32_t endMarker = RMAP_END_EOP;
        std::uint32_t copies = 0;
        std::uint64_t delay = 0;
    };

    // Puts a packet to the hook and turns the answer into a Verdict. Without a hook the packet
    // passes unchanged, at once and one time.
    Verdict ask(std::int32_t direction, const std::uint8_t* bytes, std::uint32_t length, std::int32_t end,
                std::uint64_t now) {
        Verdict verdict{true, bytes, length, end, 0, 0};
        if (config.hook == nullptr) return verdict;
        // Leaves a replacement room to be longer than the original: a 100-byte packet gets 65536
        // bytes, a 70000-byte one 74096.
        hookRoom.resize(std::max<std::size_t>(std::size_t{length} + 4096, 65536));
        const RMAP_SessionHookPacket packet{config.connection, direction, end, now, bytes, length, hookRoom.data(),
                                            static_cast<std::uint32_t>(hookRoom.size())};
        // Filled in as a plain pass, so a hook that writes nothing lets the packet through as it
        // is.
        RMAP_SessionHookDecision decision{RMAP_SESSION_HOOK_PASS, 0, end, 0, 0};
        config.hook(config.hookContext, &packet, &decision);
        if (decision.verdict == RMAP_SESSION_HOOK_DROP) {
            counters.hookDropped += 1;
            verdict.pass = false;
            return verdict;
        }
        if (decision.verdict == RMAP_SESSION_HOOK_REPLACE) {
            verdict.bytes = hookRoom.data();
            // The hook reports its own length; clamping keeps later reads inside the room it was
            // given.
            verdict.length = std::min<std::uint32_t>(decision.outLength, static_cast<std::uint32_t>(hookRoom.size()));
            // Anything but EEP counts as EOP. On a plain pass the packet keeps its own marker and
            // outEndMarker is not looked at.
            verdict.endMarker = decision.outEndMarker == RMAP_END_EEP ? RMAP_END_EEP : RMAP_END_EOP;
        }
        verdict.copies = std::min(decision.copies, kMostCopies);
        verdict.delay = decision.delay;
        return verdict;
    }

    void hold(std::int32_t direction, const std::uint8_t* bytes, std::uint32_t length, std::int32_t end,
              std::uint32_t copies, std::uint64_t releaseAt) {
        // Keeps packets in order. If one is held until 500 and the next, without a delay, would be
        // free at 100, the second also waits until 500.
        holdUntil = std::max(holdUntil, releaseAt);
        held.push_back({direction, end, copies, holdUntil, Bytes(bytes, bytes + length)});
        heldBytes += length;
    }

    // A reply on its way out: through the hook, then framed (or held).
    void sendReply(const std::uint8_t* bytes, std::uint32_t length, std::uint64_t now) {
        const Verdict verdict = ask(RMAP_DIRECTION_SENT, bytes, length, RMAP_END_EOP, now);
        if (!verdict.pass) return;
        // A reply without a delay still queues while anything is held, or it would overtake the
        // packets ahead of it.
        if (verdict.delay > 0 || !held.empty()) {
            hold(RMAP_DIRECTION_SENT, verdict.bytes, verdict.length, verdict.endMarker, verdict.copies,
                 later(now, verdict.delay));
            return;
        }
        // The hook is asked once for the reply, and its verdict covers every copy.
        for (std::uint32_t i = 0; i <= verdict.copies; ++i) frame(verdict.bytes, verdict.length, verdict.endMarker);
    }

    // The target handles a packet (copies + 1 times); the event tells of the last.
    void handle(const std::uint8_t* bytes, std::uint32_t length, std::int32_t end, std::uint32_t copies,
                std::uint64_t now, RMAP_SessionEvent& event) {
        std::int32_t outcome = -1;
        std::uint32_t replyLength = 0;
        // The reply buffer grows to what the commands received need, up to the capacity: an idle
        // connection, or one that only writes, holds none of it.
        const std::uint32_t room = std::min(replyRoomFor(bytes, length), config.replyCapacity);
        // Grows but does not shrink, so the largest reply so far sets the memory kept.
        if (reply.size() < room) reply.resize(room);
        // The target really runs the command each time, so a copied write is carried out
        // repeatedly and each run can give its own reply.
        for (std::uint32_t i = 0; i <= copies; ++i) {
            outcome = RMAP_TargetHandlePacket(config.target, bytes, length, static_cast<std::uint32_t>(end),
                                              now, reply.data(), static_cast<std::uint32_t>(reply.size()),
                                              &replyLength);
            // The reply has to be framed or copied here, before the next round writes over the
            // same buffer.
            if (replyLength > 0) sendReply(reply.data(), replyLength, now);
        }
        clear(event);
        event.kind = RMAP_SESSION_EVENT_HANDLED;
        event.endMarker = end;
        event.data = bytes;
        event.length = length;
        // The reply as the target wrote it, even when the hook has since dropped, replaced or
        // delayed what goes out.
        event.reply = replyLength > 0 ? reply.data() : nullptr;
        event.replyLength = replyLength;
        event.outcome = outcome;
    }

    void serverPacket(const std::uint8_t* bytes, std::uint32_t length, std::int32_t end, std::uint64_t now,
                      RMAP_SessionEvent& event) {
        const Verdict verdict = ask(RMAP_DIRECTION_RECEIVED, bytes, length, end, now);
        // A dropped packet is still reported, so the caller can show it; the outcome -1 tells that
        // the target did not see it.
        if (!verdict.pass) {
            clear(event);
            event.kind = RMAP_SESSION_EVENT_HANDLED;
            event.endMarker = end;
            event.data = bytes;
            event.length = length;
            event.outcome = -1;
            event.text = "dropped by the hook";
            return;
        }
        // Holding gives no event, so decode() goes on with the bytes that follow. The packet is
        // reported when poll() releases it and the target handles it.
        if (verdict.delay > 0 || !held.empty()) {
            hold(RMAP_DIRECTION_RECEIVED, verdict.bytes, verdict.length, verdict.endMarker, verdict.copies,
                 later(now, verdict.delay));
            return;
        }
        handle(verdict.bytes, verdict.length, verdict.endMarker, verdict.copies, now, event);
    }

    // ---- the client's packets --------------------------------------------

    void completion(RMAP_SessionEvent& event, const RMAP_InitiatorEvent& e) {
        clear(event);
        event.kind = RMAP_SESSION_EVENT_COMPLETED;
        event.outcome = e.type;
        event.status = e.status;
        event.data = e.data;
        event.length = e.type == RMAP_INITIATOR_EVENT_REPLY ? e.dataLength : 0;
        if (e.type != RMAP_INITIATOR_EVENT_REPLY) event.data = nullptr;
        event.transactionID = e.transactionID;
        event.attempts = e.attempts;
        event.context = e.context;
        event.text = RMAP_InitiatorLastNote(initiator);
        // The initiator's note is not about this timeout, so it is taken back.
        if (e.type == RMAP_INITIATOR_EVENT_TIMEOUT) event.text = "";
    }

    void clientPacket(const std::uint8_t* bytes, std::uint32_t length, std::int32_t end, RMAP_SessionEvent& event) {
        clear(event);
        // An EEP packet is reported but kept from the initiator, so a request waiting for that
        // reply stays open and can still be answered or time out.
        if (end == RMAP_END_EEP) {
            event.kind = RMAP_SESSION_EVENT_IGNORED;
            event.outcome = -1;
            event.text = "a packet ended with EEP";
            event.reply = bytes;
            event.replyLength = length;
            event.endMarker = end;
            return;
        }
        // The initiator gets the packet from its first byte after the path, while the event below
        // reports it with the path still on.
        const std::size_t first = withoutPathBytes(bytes, length);
        RMAP_InitiatorEvent e;
        RMAP_InitiatorReceive(initiator, bytes + first, static_cast<std::uint32_t>(length - first), &e);
        // Both good and invalid replies are reported as COMPLETED; outcome tells them apart. The
        // rest is passed on as ignored, with the initiator's own event type as the reason.
        if (e.type == RMAP_INITIATOR_EVENT_REPLY || e.type == RMAP_INITIATOR_EVENT_INVALID_REPLY) {
            completion(event, e);
        } else {
            event.kind = RMAP_SESSION_EVENT_IGNORED;
            event.outcome = e.type;
            event.transactionID = e.transactionID;
        }
        event.reply = bytes;  // the packet as it came, for a capture
        event.replyLength = length;
        event.endMarker = end;
    }

    // ---- bytes in ----------------------------------------------------------

    void packet(const RMAP_FramingEvent& f, std::uint64_t now, RMAP_SessionEvent& event) {
        counters.packetsReceived += 1;
        // A packet the decoder had to cut short is treated as ended with EEP, even if it arrived
        // with EOP, so that a partial packet is not taken for a whole one.
        const std::int32_t end = f.endMarker == RMAP_END_EEP || f.truncated ? RMAP_END_EEP : RMAP_END_EOP;
        // A server strips the path bytes before the hook and the target see the packet, a client
        // strips them later, and the raw roles hand the packet over untouched.
        if (isServer(config.role)) {
            const std::size_t first = withoutPathBytes(f.data, f.length);
            serverPacket(f.data + first, static_cast<std::uint32_t>(f.length - first), end, now, event);
        } else if (isClient(config.role)) {
            clientPacket(f.data, f.length, end, event);
        } else {
            clear(event);
            event.kind = RMAP_SESSION_EVENT_PACKET;
            event.endMarker = end;
            event.data = f.data;
            event.length = f.length;
        }
    }

    void decoded(const RMAP_FramingEvent& f, std::uint64_t now, RMAP_SessionEvent& event) {
        switch (f.kind) {
            case RMAP_FRAMING_EVENT_PACKET: packet(f, now, event); break;
            case RMAP_FRAMING_EVENT_TIME_CODE:
                counters.timeCodesReceived += 1;
                clear(event);
                event.kind = RMAP_SESSION_EVENT_TIME_CODE;
                event.value = f.timeCode;
                break;
            case RMAP_FRAMING_EVENT_CONTROL:
                counters.controlFrames += 1;
                clear(event);
                event.kind = RMAP_SESSION_EVENT_CONTROL;
                event.value = f.flag;
                event.data = f.data;
                event.length = f.length;
                break;
            // A framing error ends the session: decoding does not go on from it to look for the
            // next frame.
            case RMAP_FRAMING_EVENT_ERROR:
                close(event, RMAP_SESSION_CLOSE_FRAMING,
                      std::string("framing error: ") + RMAP_FramingErrorText(f.error) + " (flag 0x" + hexByte(f.flag) +
                          ")");
                break;
            // Leaves the event empty, so the loop in decode() continues.
            default: clear(event); break;
        }
    }

    // Decodes from bytes until an event or their end; the timers follow the frames.
    std::size_t decode(const std::uint8_t* bytes, std::size_t length, std::uint64_t now, RMAP_SessionEvent& event) {
        std::size_t at = 0;
        clear(event);
        // Stops at the first event, since there is room for just one; the caller offers the rest
        // again. wantsInput() is asked each round because the packet just handled may have closed
        // the session or filled the output.
        while (at < length && event.kind == RMAP_SESSION_EVENT_NONE && wantsInput()) {
            RMAP_FramingEvent f;
            const std::size_t taken = RMAP_FramingDecode(decoder, bytes + at, length - at, &f);
            at += taken;
            // Counted before the state changes below, so the bytes that open a frame earn no time:
            // if 100 bytes open it and 200 follow, frameBytes is 200. A frame taken whole in one
            // step does not start the frame timer.
            if (inFrame) frameBytes += taken;
            const bool pending = RMAP_FramingDecoderPending(decoder) > 0;
            if (!inFrame && pending) {
                inFrame = true;
                frameStart = now;
                frameBytes = 0;
            } else if (inFrame && !pending) {
                inFrame = false;
            }
            lastInput = now;
            decoded(f, now, event);
        }
        return at;
    }

    // Returns how many of the caller's bytes were taken. It can be fewer than offered, or 0, and
    // the rest must be offered again in order.
    std::size_t receive(const std::uint8_t* bytes, std::size_t length, std::uint64_t now, RMAP_SessionEvent& event) {
        clear(event);
        if (!wantsInput()) return 0;
        if (sniffing) {
            // Takes just what is still missing, so bytes after the first kSniffLength stay with
            // the caller.
            const std::size_t taken = std::min(length, kSniffLength - sniff.size());
            sniff.insert(sniff.end(), bytes, bytes + taken);
            counters.bytesReceived += taken;
            // The held bytes count as a frame in progress, so a connection that sends a few bytes
            // and then stops meets the stall deadline and not the longer idle one.
            if (!inFrame) {
                inFrame = true;
                frameStart = now;
                frameBytes = 0;
            }
            frameBytes += taken;
            lastInput = now;
            // Too few bytes to judge yet; they are kept and reported as taken.
            if (sniff.size() < kSniffLength) return taken;
            sniffing = false;
            // Looks only for the other framing. A stream that resembles neither goes on to the
            // decoder, which judges it by its own rules.
            const bool other = config.framing == RMAP_FRAMING_GRESB ? looksLikeSsdtp2(sniff.data())
                                                                     : looksLikeGresb(sniff.data());
            if (other) {
                close(event, RMAP_SESSION_CLOSE_WRONG_FRAMING,
                      std::string("this looks like ") +
                          framingWord(config.framing == RMAP_FRAMING_GRESB ? RMAP_FRAMING_SSDTP2 : RMAP_FRAMING_GRESB) +
                          "; this target speaks " + framingWord(config.framing));
                return taken;
            }
            // Cleared so that decode() starts the frame timer afresh if the replayed bytes leave a
            // frame open.
            inFrame = false;
            replayed = 0;
            replay(now, event);
            return taken;
        }
        // Bytes still left in sniff came first and must be decoded first. If they produce an event
        // or fill the output, 0 is returned, as none of the new bytes were used. They were counted
        // in bytesReceived when they arrived, so replaying does not count them again.
        if (replayed < sniff.size()) {
            replay(now, event);
            if (event.kind != RMAP_SESSION_EVENT_NONE || !wantsInput()) return 0;
        }
        const std::size_t at = decode(bytes, length, now, event);
        counters.bytesReceived += at;
        return at;
    }

    // The held first bytes, through the decoder as if they had just come.
    void replay(std::uint64_t now, RMAP_SessionEvent& event) {
        clear(event);
        if (replayed >= sniff.size()) return;
        // An event may point into sniff, which stays as it is.
        replayed += decode(sniff.data() + replayed, sniff.size() - replayed, now, event);
    }

    // ---- timers ------------------------------------------------------------

    std::uint64_t inputDeadline() const {
        if (closed) return RMAP_SESSION_NEVER;
        if (!wantsInput()) return later(lastOutputProgress, config.idleTimeout);
        if (inFrame) {
            // Extra time earned by the bytes received. Dividing first and scaling the remainder
            // apart avoids multiplying the whole count by a billion, which could overflow. With
            // 98304 bytes at 65536 a second this is 1 s plus 32768/65536 s, so 1.5 s; added to a
            // 10 s stall timeout, the frame has 11.5 s from its start.
            const std::uint64_t allowance =
                config.minimumRate == 0 ? 0 : frameBytes / config.minimumRate * kSecond +
                                                  frameBytes % config.minimumRate * kSecond / config.minimumRate;
            return later(later(frameStart, config.stallTimeout), allowance);
        }
        return later(lastInput, config.idleTimeout);
    }

    bool nextDeadline(std::uint64_t& deadline) const {
        std::uint64_t earliest = inputDeadline();
        if (!held.empty()) earliest = std::min(earliest, held.front().releaseAt);
        // A write already sent in full is due now; 0 makes the caller poll at once.
        if (!unanswered.empty() && unanswered.front().flushedAt <= sentTotal) earliest = 0;
        std::uint64_t initiatorDeadline = 0;
        if (initiator != nullptr && !closed && RMAP_InitiatorNextDeadline(initiator, &initiatorDeadline)) {
            earliest = std::min(earliest, initiatorDeadline);
        }
        // Nothing is scheduled: the caller's deadline is left unwritten and it may wait without a
        // limit.
        if (earliest == RMAP_SESSION_NEVER) return false;
        deadline = earliest;
        return true;
    }

    // Does what is due and reports at most one event: first finished writes, then the initiator,
    // then held packets, then the deadlines. Several things can be due at once, so call it until
    // it returns RMAP_SESSION_EVENT_NONE.
    std::int32_t poll(std::uint64_t now, RMAP_SessionEvent& event) {
        clear(event);
        if (closed) return RMAP_SESSION_EVENT_NONE;
        // No answer is coming for these writes, so leaving the output buffer is what completes
        // them, with the outcome RMAP_INITIATOR_EVENT_NONE.
        if (!unanswered.empty() && unanswered.front().flushedAt <= sentTotal) {
            const Unanswered done = unanswered.front();
            unanswered.pop_front();
            event.kind = RMAP_SESSION_EVENT_COMPLETED;
            event.outcome = RMAP_INITIATOR_EVENT_NONE;
            event.transactionID = done.transactionID;
            event.attempts = 1;
            event.context = done.context;
            return event.kind;
        }
        if (initiator != nullptr) {
            RMAP_InitiatorEvent e;
            while (RMAP_InitiatorPoll(initiator, now, &e) != RMAP_INITIATOR_EVENT_NONE) {
                // The command is framed again before the event is returned, so the caller just has
                // to send the new output.
                if (e.type == RMAP_INITIATOR_EVENT_RESEND) {
                    frame(e.data, e.dataLength, RMAP_END_EOP);
                    event.kind = RMAP_SESSION_EVENT_RESENT;
                    event.data = e.data;
                    event.length = e.dataLength;
                    event.transactionID = e.transactionID;
                    event.attempts = e.attempts;
                    event.context = e.context;
                    return event.kind;
                }
                completion(event, e);
                return event.kind;
            }
        }
        // Held replies are framed without an event and the loop goes on; a held packet for the
        // target ends the call, because it fills the event.
        while (!held.empty() && held.front().releaseAt <= now) {
            Held next = std::move(held.front());
            // Removed before it is handled: when it was the last one held, its reply finds the
            // queue empty and can leave directly.
            held.pop_front();
            heldBytes -= next.bytes.size();
            if (next.direction == RMAP_DIRECTION_SENT) {
                for (std::uint32_t i = 0; i <= next.copies; ++i) {
                    frame(next.bytes.data(), static_cast<std::uint32_t>(next.bytes.size()), next.endMarker);
                }
                continue;
            }
            // Moved into the session because next ends with this call while the event still points
            // at the bytes.
            current = std::move(next.bytes);
            handle(current.data(), static_cast<std::uint32_t>(current.size()), next.endMarker, next.copies, now, event);
            return event.kind;
        }
        // Checked last, so that work already due is not lost to a timeout. The branches follow the
        // order in inputDeadline(), so the reason given belongs to the clock that ran out.
        if (now >= inputDeadline()) {
            if (!wantsInput()) {
                close(event, RMAP_SESSION_CLOSE_IDLE, "the replies waiting to leave did not move in time");
            } else if (inFrame) {
                close(event, RMAP_SESSION_CLOSE_STALL,
                      "a frame did not keep up the minimum rate (" + std::to_string(frameBytes) + " bytes of it in " +
                          std::to_string((now - frameStart) / kSecond) + " s)");
            } else {
                close(event, RMAP_SESSION_CLOSE_IDLE,
                      "idle for " + std::to_string((now - lastInput) / kSecond) + " s between frames");
            }
            return event.kind;
        }
        return RMAP_SESSION_EVENT_NONE;
    }

    // The far end has closed its side. Ending between frames is an ordinary end; ending inside one
    // is reported as truncated.
    void finish(RMAP_SessionEvent& event) {
        clear(event);
        if (closeReported) return;
        // While sniffing, the bytes have not reached the decoder, so its pending count would not
        // show them.
        if (sniffing && !sniff.empty()) {
            close(event, RMAP_SESSION_CLOSE_TRUNCATED,
                  "by the far end inside a frame (" + std::to_string(sniff.size()) + " bytes of it received)");
            return;
        }
        // Read before the decoder is finished, for use in the closing text. The name hides the
        // member held inside this function.
        const std::size_t held = RMAP_FramingDecoderPending(decoder);
        RMAP_FramingEvent f;
        RMAP_FramingDecoderFinish(decoder, &f);
        if (f.kind == RMAP_FRAMING_EVENT_ERROR) {
            close(event, RMAP_SESSION_CLOSE_TRUNCATED,
                  "by the far end inside a frame (" + std::to_string(held) + " bytes of it received)");
        } else {
            close(event, RMAP_SESSION_CLOSE_ENDED, "by the far end");
        }
    }

    // ---- the client's requests --------------------------------------------

    template <typename Start>
    std::int32_t start(const RMAP_InitiatorRequest* request, std::uint32_t commandCapacity, Start begin,
                       std::uint32_t* transactionID) {
        if (initiator == nullptr || closed) return RMAP_INITIATOR_ERROR_ARGUMENT;
        if (request == nullptr) return RMAP_INITIATOR_ERROR_ARGUMENT;
        try {
            // A capacity of 0 is let through on purpose: begin then refuses the request with its
            // own error.
            command.resize(commandCapacity);
        } catch (const std::bad_alloc&) {
            return RMAP_INITIATOR_ERROR_BUFFER;
        }
        std::uint32_t length = 0;
        std::uint32_t id = 0;
        const std::int32_t started = begin(command.data(), commandCapacity, &length, &id);
        if (started != RMAP_INITIATOR_OK) return started;
        commandLength = length;
        // The transaction is already open when framing fails, so it is cancelled; otherwise it
        // would wait for a reply to a command that did not leave.
        if (!frame(command.data(), length, RMAP_END_EOP)) {
            RMAP_InitiatorCancel(initiator, id);
            return RMAP_INITIATOR_ERROR_ARGUMENT;
        }
        if (transactionID != nullptr) *transactionID = id;
        return RMAP_INITIATOR_OK;
    }

    // Each command's length, from the packet library's length functions; 0 for
    // lengths it refuses, which the initiator then reports as a wrong argument.
    static std::uint32_t readRoom(const RMAP_InitiatorRequest* r) {
        return RMAP_CalculateReadCommandPacketLength(r->targetAddressLength, r->replyAddressLength,
                                                     rmap::node::kCommandAlignment);
    }
    static std::uint32_t writeRoom(const RMAP_InitiatorRequest* r, std::uint32_t dataLength) {
        return RMAP_CalculateWriteCommandPacketLength(r->targetAddressLength, r->replyAddressLength, dataLength,
                                                      rmap::node::kCommandAlignment);
    }
    static std::uint32_t readModifyWriteRoom(const RMAP_InitiatorRequest* r, std::uint32_t length) {
        // Data and mask, each of length bytes; a length the initiator refuses needs no room.
        if (length > rmap::wire::kMaxReadModifyWriteReplyData) return 0;
        // Data and mask travel together: a 4-byte read-modify-write carries 8 bytes.
        return RMAP_CalculateReadModifyWriteCommandPacketLength(r->targetAddressLength, r->replyAddressLength,
                                                                2 * length, rmap::node::kCommandAlignment);
    }
};

namespace {

// Refuses what defaults cannot repair. A maxFrame of 0 passes because it asks for the default,
// while 1 to 15 are refused.
bool validConfig(const RMAP_SessionConfig& c) {
    if (c.framing != RMAP_FRAMING_SSDTP2 && c.framing != RMAP_FRAMING_GRESB) return false;
    if (c.role < RMAP_SESSION_ROLE_CLIENT || c.role > RMAP_SESSION_ROLE_RAW_BRIDGE) return false;
    if (isServer(c.role) && c.target == nullptr) return false;
    if (c.maxFrame != 0 && c.maxFrame < 16) return false;
    return true;
}

// Zero means "not set" in each of these fields, so a timeout is turned off with RMAP_SESSION_NEVER
// and not with 0. Servers get finite timeouts by default, 300 s idle and 10 s stalled; the other
// roles have none.
void applyDefaults(RMAP_SessionConfig& c) {
    const bool server = isServer(c.role);
    if (c.maxFrame == 0) c.maxFrame = kDefaultMaxFrame;
    if (c.outputLimit == 0) c.outputLimit = kDefaultOutputLimit;
    if (c.idleTimeout == 0) c.idleTimeout = server ? 300 * kSecond : RMAP_SESSION_NEVER;
    if (c.stallTimeout == 0) c.stallTimeout = server ? 10 * kSecond : RMAP_SESSION_NEVER;
    if (c.minimumRate == 0) c.minimumRate = 65536;
    if (c.replyCapacity == 0) c.replyCapacity = kDefaultReplyCapacity;
    if (c.maxOutstanding == 0) c.maxOutstanding = 64;
    if (c.retainedCommandLength == 0) c.retainedCommandLength = kDefaultRetained;
}

}  // namespace

extern "C" {

RMAP_NODE_API RMAP_Session* RMAP_SessionCreate(const RMAP_SessionConfig* config, uint64_t now) {
    if (config == nullptr || !validConfig(*config)) return nullptr;
    auto* s = new (std::nothrow) RMAP_Session;
    if (s == nullptr) return nullptr;
    // The configuration is copied and completed first, since the decoder and the initiator below
    // are made from its values.
    s->config = *config;
    applyDefaults(s->config);
    s->side = sideOf(s->config.role);
    s->decoder = RMAP_FramingDecoderCreate(s->config.framing, s->side, s->config.packetLimit);
    // Both clocks start at creation; left at 0, the idle deadline could already have passed at the
    // first poll.
    s->lastInput = now;
    s->lastOutputProgress = now;
    bool ok = s->decoder != nullptr;
    try {
        // Only a server checks which framing the far end speaks; for the other roles the first
        // byte goes straight to the decoder.
        if (isServer(s->config.role)) {
            s->sniffing = true;
            s->sniff.reserve(kSniffLength);
        }
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (ok && isClient(s->config.role)) {
        RMAP_InitiatorConfig ic;
        RMAP_InitiatorDefaultConfig(&ic);
        ic.maxOutstanding = s->config.maxOutstanding;
        ic.retainedCommandLength = s->config.retainedCommandLength;
        ic.firstTransactionID = s->config.firstTransactionID;
        s->initiator = RMAP_InitiatorCreate(&ic);
        ok = s->initiator != nullptr;
    }
    // One way out for each failure: the destructor releases whatever had been made.
    if (!ok) {
        delete s;
        return nullptr;
    }
    return s;
}

// Frees the decoder and the initiator with the session. The target from the configuration is not
// destroyed here and stays the caller's. A null session is allowed.
RMAP_NODE_API void RMAP_SessionDestroy(RMAP_Session* session) { delete session; }

RMAP_NODE_API size_t RMAP_SessionReceive(RMAP_Session* session, const uint8_t* bytes, size_t length, uint64_t now,
                                         RMAP_SessionEvent* event) {
    RMAP_SessionEvent ignored;
    // A caller may pass no event; the result is then written to a local one and dropped.
    RMAP_SessionEvent& e = event != nullptr ? *event : ignored;
    RMAP_Session::clear(e);
    if (session == nullptr || (bytes == nullptr && length > 0)) return 0;
    try {
        return session->receive(bytes, length, now, e);
    } catch (const std::bad_alloc&) {
        // Bytes may have been taken before memory ran out, so the place in the stream is no longer
        // known and the session closes instead of continuing.
        session->close(e, RMAP_SESSION_CLOSE_FRAMING, "no memory for the bytes received");
        return 0;
    }
}

RMAP_NODE_API void RMAP_SessionFinish(RMAP_Session* session, uint64_t, RMAP_SessionEvent* event) {
    RMAP_SessionEvent ignored;
    RMAP_SessionEvent& e = event != nullptr ? *event : ignored;
    RMAP_Session::clear(e);
    if (session == nullptr) return;
    try {
        session->finish(e);
    } catch (const std::bad_alloc&) {
        // Not even the closing text could be built; the session is closed and the event stays
        // empty.
        session->closed = true;
    }
}

RMAP_NODE_API int32_t RMAP_SessionPoll(RMAP_Session* session, uint64_t now, RMAP_SessionEvent* event) {
    RMAP_SessionEvent ignored;
    RMAP_SessionEvent& e = event != nullptr ? *event : ignored;
    RMAP_Session::clear(e);
    if (session == nullptr) return RMAP_SESSION_EVENT_NONE;
    try {
        return session->poll(now, e);
    } catch (const std::bad_alloc&) {
        session->close(e, RMAP_SESSION_CLOSE_FRAMING, "no memory");
        return e.kind;
    }
}

// Returns 1 and writes the deadline, or 0 and leaves it alone. Output sent, input or a new request
// can move the deadline, so ask again after each call.
RMAP_NODE_API int32_t RMAP_SessionNextDeadline(const RMAP_Session* session, uint64_t* deadline) {
    if (session == nullptr || deadline == nullptr) return 0;
    return session->nextDeadline(*deadline) ? 1 : 0;
}

RMAP_NODE_API int32_t RMAP_SessionWantsInput(const RMAP_Session* session) {
    return session != nullptr && session->wantsInput() ? 1 : 0;
}

// Lends the unsent bytes without removing them; they stay queued until RMAP_SessionOutputSent. The
// pointer holds until the session next adds to or drops from its output.
RMAP_NODE_API size_t RMAP_SessionOutput(const RMAP_Session* session, const uint8_t** bytes) {
    if (bytes != nullptr) *bytes = nullptr;
    if (session == nullptr) return 0;
    const std::size_t n = session->waiting();
    if (bytes != nullptr && n > 0) *bytes = session->output.data() + session->outputStart;
    return n;
}

RMAP_NODE_API void RMAP_SessionOutputSent(RMAP_Session* session, size_t count, uint64_t now) {
    if (session == nullptr) return;
    // Claiming more than is waiting counts just what was there, which keeps sentTotal from passing
    // queuedTotal.
    count = std::min(count, session->waiting());
    // Sending nothing is not progress and must not push the deadline back.
    if (count == 0) return;
    session->outputStart += count;
    session->sentTotal += count;
    session->counters.bytesSent += count;
    session->lastOutputProgress = now;
    if (session->outputStart == session->output.size()) {
        session->output.clear();
        session->outputStart = 0;
    } else if (session->outputStart > session->output.size() / 2 && session->outputStart > 65536) {
        session->output.erase(session->output.begin(),
                              session->output.begin() + static_cast<std::ptrdiff_t>(session->outputStart));
        session->outputStart = 0;
    }
}

RMAP_NODE_API int32_t RMAP_SessionStartRead(RMAP_Session* session, const RMAP_InitiatorRequest* request,
                                            uint32_t dataLength, uint64_t now, uint32_t* transactionID) {
    // Checked here as well as in start(), because readRoom() reads the request before start() is
    // entered.
    if (session == nullptr || request == nullptr) return RMAP_INITIATOR_ERROR_ARGUMENT;
    return session->start(
        request, RMAP_Session::readRoom(request),
        [&](std::uint8_t* buffer, std::uint32_t capacity, std::uint32_t* length, std::uint32_t* id) {
            return RMAP_InitiatorStartRead(session->initiator, request, dataLength, now, buffer, capacity, length, id);
        },
        transactionID);
}

RMAP_NODE_API int32_t RMAP_SessionStartWrite(RMAP_Session* session, const RMAP_InitiatorRequest* request,
                                             const uint8_t* data, uint32_t dataLength, uint64_t now,
                                             uint32_t* transactionID) {
    if (session == nullptr || request == nullptr) return RMAP_INITIATOR_ERROR_ARGUMENT;
    // A local, since the caller's pointer may be null and the number is needed below.
    std::uint32_t id = 0;
    const std::int32_t started = session->start(
        request, RMAP_Session::writeRoom(request, dataLength),
        [&](std::uint8_t* buffer, std::uint32_t capacity, std::uint32_t* length, std::uint32_t* tid) {
            return RMAP_InitiatorStartWrite(session->initiator, request, data, dataLength, now, buffer, capacity,
                                            length, tid);
        },
        &id);
    // With the lowest bit of acknowledge clear no reply is asked for. queuedTotal is read after
    // start() has framed the command, so it marks the command's last byte.
    if (started == RMAP_INITIATOR_OK && (request->acknowledge & 1) == 0) {
        session->unanswered.push_back({session->queuedTotal, id, request->context});
    }
    if (started == RMAP_INITIATOR_OK && transactionID != nullptr) *transactionID = id;
    return started;
}

RMAP_NODE_API int32_t RMAP_SessionStartReadModifyWrite(RMAP_Session* session, const RMAP_InitiatorRequest* request,
                                                       const uint8_t* data, const uint8_t* mask, uint32_t length,
                                                       uint64_t now, uint32_t* transactionID) {
    if (session == nullptr || request == nullptr) return RMAP_INITIATOR_ERROR_ARGUMENT;
    return session->start(
        request, RMAP_Session::readModifyWriteRoom(request, length),
        [&](std::uint8_t* buffer, std::uint32_t capacity, std::uint32_t* packetLength, std::uint32_t* id) {
            return RMAP_InitiatorStartReadModifyWrite(session->initiator, request, data, mask, length, now, buffer,
                                                      capacity, packetLength, id);
        },
        transactionID);
}

RMAP_NODE_API int32_t RMAP_SessionCancel(RMAP_Session* session, uint32_t transactionID) {
    if (session == nullptr || session->initiator == nullptr) return 0;
    // Ends the transaction in the initiator alone; a command already framed still leaves with the
    // output.
    return RMAP_InitiatorCancel(session->initiator, transactionID);
}

// Frames a packet as given, in each role, without the hook or the initiator. Returns 0 when the
// session is closed, the arguments are wrong, the framing refuses it or memory runs out.
RMAP_NODE_API int32_t RMAP_SessionSendPacket(RMAP_Session* session, const uint8_t* bytes, uint32_t length,
                                             int32_t endMarker) {
    if (session == nullptr || session->closed || (bytes == nullptr && length > 0)) return 0;
    if (endMarker != RMAP_END_EOP && endMarker != RMAP_END_EEP) return 0;
    try {
        return session->frame(bytes, length, endMarker) ? 1 : 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

RMAP_NODE_API int32_t RMAP_SessionSendTimeCode(RMAP_Session* session, uint8_t timeCode) {
    if (session == nullptr || session->closed) return 0;
    std::uint8_t frame[RMAP_FRAMING_MAX_HEADER_LENGTH + 2];
    const std::uint32_t n = RMAP_FramingEncodeTimeCode(session->config.framing, session->side, timeCode, frame);
    if (n == 0) return 0;
    try {
        if (session->outputStart == session->output.size()) {
            session->output.clear();
            session->outputStart = 0;
        }
        // Goes behind whatever is already queued, so a time code does not overtake packets.
        session->output.insert(session->output.end(), frame, frame + n);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    // Time codes must count too: sentTotal will include these bytes, and writes waiting on
    // flushedAt would otherwise complete too early.
    session->queuedTotal += n;
    return 1;
}

RMAP_NODE_API void RMAP_SessionGetCounters(const RMAP_Session* session, RMAP_SessionCounters* counters) {
    if (counters == nullptr) return;
    *counters = RMAP_SessionCounters{};
    if (session == nullptr) return;
    *counters = session->counters;
    // Worked out at the time of the call; the session's own counters do not keep it up to date.
    counters->outputWaiting = session->waiting();
}

// Lends the last command started, without its framing. It returns 0 until one has been started,
// and the next request reuses the buffer.
RMAP_NODE_API size_t RMAP_SessionLastCommand(const RMAP_Session* session, const uint8_t** bytes) {
    if (bytes != nullptr) *bytes = nullptr;
    if (session == nullptr || session->commandLength == 0) return 0;
    if (bytes != nullptr) *bytes = session->command.data();
    return session->commandLength;
}

// Lent for reading and still owned by the session; null for roles other than the client.
RMAP_NODE_API const RMAP_Initiator* RMAP_SessionInitiator(const RMAP_Session* session) {
    return session == nullptr ? nullptr : session->initiator;
}

}  // extern "C"
