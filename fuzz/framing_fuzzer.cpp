// SPDX-License-Identifier: MIT
// The SSDTP2 and GRESB decoders facing an arbitrary TCP stream. The first byte
// chooses the framing, the side and a small or the default packet limit, the
// second seeds how the rest is cut into reads. The stream is decoded whole and
// again in those pieces: both must give the same events. No packet may pass
// the limit, the bytes held must stay within it, and every packet delivered
// must frame again and decode back to itself.
#include <cstdint>
#include <cstring>
#include <vector>

#include "harness.hpp"
#include "rmap_node.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Event {
    std::int32_t kind = 0;
    std::int32_t error = 0;
    std::int32_t end = 0;
    std::int32_t truncated = 0;
    std::uint8_t flag = 0;
    std::uint8_t timeCode = 0;
    Bytes data;
    bool operator==(const Event&) const = default;
};

struct Stream {
    std::int32_t framing;
    std::int32_t side;
    std::uint32_t limit;
};

Event copyOf(const RMAP_FramingEvent& raw) {
    Event e{raw.kind, raw.error, raw.endMarker, raw.truncated, raw.flag, raw.timeCode, {}};
    if (raw.length > 0) e.data.assign(raw.data, raw.data + raw.length);
    return e;
}

// Decodes the bytes in pieces whose sizes come from seed (0: all at once).
std::vector<Event> decode(const Stream& s, const std::uint8_t* bytes, std::size_t size, std::uint8_t seed) {
    RMAP_FramingDecoder* decoder = RMAP_FramingDecoderCreate(s.framing, s.side, s.limit);
    RMAP_FUZZ_REQUIRE(decoder != nullptr);
    std::vector<Event> events;
    std::uint32_t state = seed;
    std::size_t at = 0;
    RMAP_FramingEvent raw;
    bool failed = false;
    while (at < size && !failed) {
        std::size_t piece = size - at;
        if (seed != 0) {
            state = state * 1103515245u + 12345u;
            piece = std::min<std::size_t>(piece, 1 + (state >> 16) % 17);
        }
        // A fed piece is a read buffer of exactly its size, freed once fed.
        rmap::fuzz::Block block(piece);
        std::memcpy(block.data(), bytes + at, piece);
        std::size_t used = 0;
        while (used < piece) {
            const std::size_t n = RMAP_FramingDecode(decoder, block.data() + used, piece - used, &raw);
            RMAP_FUZZ_REQUIRE(n <= piece - used);
            used += n;
            if (raw.kind == RMAP_FRAMING_EVENT_ERROR) {
                failed = true;
                break;
            }
            if (raw.kind == RMAP_FRAMING_EVENT_NONE) RMAP_FUZZ_REQUIRE(used == piece);
            if (raw.kind == RMAP_FRAMING_EVENT_PACKET) RMAP_FUZZ_REQUIRE(raw.length <= s.limit);
            if (raw.kind != RMAP_FRAMING_EVENT_NONE) events.push_back(copyOf(raw));
            RMAP_FUZZ_REQUIRE(RMAP_FramingDecoderPending(decoder) <= std::size_t{s.limit} + 2 * RMAP_FRAMING_MAX_HEADER_LENGTH +
                                                                          RMAP_FRAMING_MAX_CONTROL_LENGTH);
        }
        at += piece;
    }
    if (!failed) RMAP_FramingDecoderFinish(decoder, &raw);
    if (failed || raw.kind != RMAP_FRAMING_EVENT_NONE) {
        RMAP_FUZZ_REQUIRE(raw.kind == RMAP_FRAMING_EVENT_ERROR);
        events.push_back(copyOf(raw));
    }
    RMAP_FramingDecoderDestroy(decoder);
    return events;
}

// A delivered packet, framed as the far side would send it, decodes back.
void requireReframes(const Stream& s, const Event& e) {
    if (e.kind != RMAP_FRAMING_EVENT_PACKET || e.truncated) return;
    const std::int32_t sender = s.side == RMAP_FRAMING_SIDE_HOST ? RMAP_FRAMING_SIDE_BRIDGE : RMAP_FRAMING_SIDE_HOST;
    const auto length = static_cast<std::uint32_t>(e.data.size());
    const std::uint32_t piece = s.framing == RMAP_FRAMING_SSDTP2 ? 7 : 0;
    const std::size_t size = RMAP_FramingEncodedLength(s.framing, sender, length, piece);
    RMAP_FUZZ_REQUIRE(size > 0);
    Bytes frame(size);
    RMAP_FUZZ_REQUIRE(RMAP_FramingEncodePacket(s.framing, sender, e.data.data(), length, e.end, piece, frame.data(),
                                               frame.size()) == size);
    const std::vector<Event> back = decode(s, frame.data(), frame.size(), 0);
    RMAP_FUZZ_REQUIRE(back.size() == 1 && back[0] == e);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const Stream s{(data[0] & 1) ? RMAP_FRAMING_GRESB : RMAP_FRAMING_SSDTP2,
                   (data[0] & 2) ? RMAP_FRAMING_SIDE_BRIDGE : RMAP_FRAMING_SIDE_HOST,
                   (data[0] & 4) ? 64u : RMAP_FRAMING_DEFAULT_PACKET_LIMIT};
    const std::uint8_t seed = static_cast<std::uint8_t>(data[1] | 1);
    const std::vector<Event> whole = decode(s, data + 2, size - 2, 0);
    RMAP_FUZZ_REQUIRE(decode(s, data + 2, size - 2, seed) == whole);
    for (const Event& e : whole) requireReframes(s, e);
    return 0;
}
