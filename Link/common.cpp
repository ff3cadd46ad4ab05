// SPDX-License-Identifier: MIT
// What server and client share: names of framings, endpoints, and the
// handler that puts a node-layer target behind a server.
#include <charconv>

#include "link.hpp"
#include "link_internal.hpp"
#include "rmap_node.h"

namespace rmap::link {

// Translates between the text, the enum and the codec's constants for framings, splits endpoint
// texts, and wraps the C codec and target calls for C++ callers. The helpers in detail turn a zero
// header length or a null decoder into a LinkError, so callers need not check return values. The
// functions keep no state between calls; only the handler that targetHandler returns does, in its
// scratch buffer.
std::optional<Framing> framingNamed(std::string_view name) {
    if (name == "ssdtp2") return Framing::Ssdtp2;
    if (name == "gresb") return Framing::Gresb;
    return std::nullopt;
}

const char* framingName(Framing framing) { return framing == Framing::Ssdtp2 ? "ssdtp2" : "gresb"; }

Endpoint parseEndpoint(std::string_view text) {
    // The last colon splits the text, so the colons inside a v6 address stay with the host:
    // "[::1]:5000" gives "[::1]" and "5000".
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) {
        throw std::invalid_argument("expected HOST:PORT, got \"" + std::string(text) + "\"");
    }
    std::string_view host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const std::string_view portText = text.substr(colon + 1);
    unsigned port = 0;
    const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // Trailing characters fail the end check ("80x" stops at the x), and 70000 parses but exceeds
    // the range. Port 0 passes.
    if (error != std::errc() || end != portText.data() + portText.size() || port > 65535) {
        throw std::invalid_argument("bad port \"" + std::string(portText) + "\" (0 to 65535)");
    }
    return {std::string(host), static_cast<std::uint16_t>(port)};
}

namespace detail {

int codecFraming(Framing framing) { return framing == Framing::Ssdtp2 ? RMAP_FRAMING_SSDTP2 : RMAP_FRAMING_GRESB; }

// The result is a view into the caller's packet, valid only as long as those bytes are.
std::span<const std::uint8_t> withoutPathBytes(std::span<const std::uint8_t> packet) {
    // Packets reaching here are within the framing's limit, far below 4 GiB.
    return packet.subspan(RMAP_GetPathLength(packet.data(), static_cast<std::uint32_t>(packet.size())));
}

DecoderHandle makeDecoder(Framing framing, int side, std::uint32_t limit) {
    DecoderHandle decoder(RMAP_FramingDecoderCreate(codecFraming(framing), side, limit), &RMAP_FramingDecoderDestroy);
    if (!decoder) throw LinkError("no memory for a framing decoder");
    return decoder;
}

Bytes frame(Framing framing, int side, std::span<const std::uint8_t> packet, int end) {
    // The header's length is known only after encoding, so room for the longest is reserved and
    // the surplus cut off below.
    Bytes out(RMAP_FRAMING_MAX_HEADER_LENGTH + packet.size());
    const std::uint32_t header = RMAP_FramingEncodeHeader(codecFraming(framing), side,
                                                          static_cast<std::uint32_t>(packet.size()), end, out.data());
    // The size check catches what the cast above would truncate: 4 GiB + 5 bytes would be
    // announced as 5.
    if (header == 0 || packet.size() > UINT32_MAX) {
        throw LinkError(std::string("a packet of ") + std::to_string(packet.size()) + " bytes cannot travel in " +
                        framingName(framing) + " frames");
    }
    std::copy(packet.begin(), packet.end(), out.begin() + header);
    out.resize(header + packet.size());
    return out;
}

}  // namespace detail

PacketHandler targetHandler(RMAP_Target* target, std::uint32_t replyCapacity,
                            std::function<void(const HandledPacket&)> onHandled) {
    if (replyCapacity == 0) replyCapacity = 65536u + RMAP_REPLY_OVERHEAD;
    // One scratch buffer: the server calls its handler one packet at a time.
    auto scratch = std::make_shared<Bytes>();
    // The target is held as a bare pointer and must outlive the handler. Copies of the handler
    // share one scratch buffer, so they must not run at the same time either.
    return [target, replyCapacity, scratch, onHandled = std::move(onHandled)](const ReceivedPacket& packet,
                                                                              Bytes& reply) {
        if (scratch->size() < replyCapacity) scratch->resize(replyCapacity);
        std::uint32_t length = 0;
        const std::int32_t outcome = RMAP_TargetHandlePacket(
            target, packet.bytes.data(), static_cast<std::uint32_t>(packet.bytes.size()),
            packet.endMarker == RMAP_FRAMING_EEP ? RMAP_END_EEP : RMAP_END_EOP, packet.time, scratch->data(),
            replyCapacity, &length);
        // Replaces whatever reply held; a length still 0 leaves it empty, which tells the server
        // to send nothing.
        reply.assign(scratch->begin(), scratch->begin() + length);
        // The observer gets a pointer to the packet and a view of reply, so it must copy what it
        // wants to keep.
        if (onHandled) onHandled(HandledPacket{&packet, outcome, reply});
    };
}

}  // namespace rmap::link
