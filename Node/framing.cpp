// SPDX-License-Identifier: MIT
// SSDTP2 and GRESB: SpaceWire packets over a TCP byte stream. The one place
// where either frame layout is written down; the decoder below and the encoders
// at the end both read it from here.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "rmap_node.h"

namespace {

// ---- Frame layouts ---------------------------------------------------------

constexpr std::size_t kSsdtp2HeaderLength = 12;  // flag, reserved, 10-byte big-endian length
constexpr std::size_t kGresbHeaderLength = 4;    // flag or protocol, 3-byte big-endian length
constexpr std::size_t kSsdtp2LengthOffset = 2;
// The largest length three bytes can hold; the encoders refuse more, since writeBigEndian would
// drop the high bits without a word.
constexpr std::uint32_t kGresbMaxLength = 0xFFFFFFu;

namespace ssdtp2 {
constexpr std::uint8_t kEndOfPacket = 0x00;
constexpr std::uint8_t kErrorEndOfPacket = 0x01;
constexpr std::uint8_t kFragment = 0x02;
constexpr std::uint8_t kSendTimeCode = 0x30;  // host to bridge
constexpr std::uint8_t kGotTimeCode = 0x31;   // bridge to host
constexpr std::uint8_t kTransmitSpeed = 0x38;
constexpr std::uint32_t kTimeCodePayloadLength = 2;  // the time-code, then 0
// Recognised only so that the decoder can report these flags apart from unknown ones; either way
// the stream stops.
bool isRegisterAccess(std::uint8_t flag) { return flag == 0x40 || flag == 0x41 || flag == 0x50 || flag == 0x51; }
}  // namespace ssdtp2

namespace gresb {
// To the bridge: a protocol number.
constexpr std::uint8_t kPacketData = 0;
constexpr std::uint8_t kLastProtocol = 3;  // 1 set, 2 get configuration, 3 time-code: payloads unpublished
// From the bridge: flag bits.
constexpr std::uint8_t kErrorEndOfPacket = 0x80;
constexpr std::uint8_t kTruncated = 0x40;
constexpr std::uint8_t kReservedBits = 0x3F;
}  // namespace gresb

// Checked at the C interface before any layout is chosen, because the code behind it treats every
// framing other than SSDTP2 as GRESB.
bool validFraming(std::int32_t framing) { return framing == RMAP_FRAMING_SSDTP2 || framing == RMAP_FRAMING_GRESB; }
bool validSide(std::int32_t side) { return side == RMAP_FRAMING_SIDE_HOST || side == RMAP_FRAMING_SIDE_BRIDGE; }

std::size_t headerLength(std::int32_t framing) {
    return framing == RMAP_FRAMING_SSDTP2 ? kSsdtp2HeaderLength : kGresbHeaderLength;
}

// Fills from the last byte backwards, taking the lowest eight bits each time: 0x012345 in width 3
// becomes 01 23 45. Unused leading bytes become 0, and bits beyond the width are lost, so callers
// bound the value first.
void writeBigEndian(std::uint8_t* out, std::size_t width, std::uint64_t value) {
    for (std::size_t i = width; i-- > 0;) {
        out[i] = static_cast<std::uint8_t>(value);
        value >>= 8;
    }
}

// A declared length, saturated: anything at or above 2^32 reads as UINT64_MAX.
std::uint64_t readLength(const std::uint8_t* bytes, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        // Bytes above the low four must be zero. In a 10-byte length these are indexes 0 to 5; a
        // nonzero one there would be shifted towards the top and could drop out, making a huge
        // length look small. A 3-byte length never gets here with more than 3 bytes left, so it is
        // read as it stands.
        if (width - i > 4 && bytes[i] != 0) return UINT64_MAX;
        value = (value << 8) | bytes[i];
    }
    return value;
}

enum class FrameType { Data, TimeCode, Control };

// What one header announces.
struct Frame {
    // The defaults describe a data frame ending in EOP, so a header reader sets only what differs.
    FrameType type = FrameType::Data;
    std::int32_t end = RMAP_END_EOP;  // data: EOP, EEP or CONTINUES
    bool truncated = false;
    std::uint8_t flag = 0;
    std::uint64_t length = 0;
    // Must be tested before the other fields are used, since a reader may fill them in even when
    // it sets an error.
    std::int32_t error = RMAP_FRAMING_ERROR_NONE;
};

Frame readSsdtp2Header(const std::uint8_t* header) {
    // The reserved byte is ignored, as the bridge's firmware does.
    Frame frame;
    frame.flag = header[0];
    frame.length = readLength(header + kSsdtp2LengthOffset, kSsdtp2HeaderLength - kSsdtp2LengthOffset);
    switch (frame.flag) {
        case ssdtp2::kEndOfPacket: frame.end = RMAP_END_EOP; break;
        case ssdtp2::kErrorEndOfPacket: frame.end = RMAP_END_EEP; break;
        // A fragment has no end marker; the packet goes on in the next data frame.
        case ssdtp2::kFragment: frame.end = RMAP_END_NONE; break;
        case ssdtp2::kSendTimeCode:
        case ssdtp2::kGotTimeCode:
            frame.type = FrameType::TimeCode;
            // The exact length is required here because finishFrame later takes the time-code from
            // the first control byte without checking that one arrived.
            if (frame.length != ssdtp2::kTimeCodePayloadLength) frame.error = RMAP_FRAMING_ERROR_BAD_CONTROL_FRAME;
            break;
        case ssdtp2::kTransmitSpeed: frame.type = FrameType::Control; break;
        default:
            frame.error = ssdtp2::isRegisterAccess(frame.flag) ? RMAP_FRAMING_ERROR_UNSUPPORTED_FLAG
                                                               : RMAP_FRAMING_ERROR_UNKNOWN_FLAG;
    }
    return frame;
}

// The side is the end this decoder plays, so it reads what the other end sends: the bridge reads
// protocol numbers and the host reads flag bits. The same first byte therefore means different
// things; 0x80 is an unknown protocol to the bridge but an EEP to the host.
Frame readGresbHeader(const std::uint8_t* header, std::int32_t side) {
    Frame frame;
    frame.flag = header[0];
    frame.length = readLength(header + 1, kGresbHeaderLength - 1);
    if (side == RMAP_FRAMING_SIDE_BRIDGE) {  // a host's frame: a protocol number
        if (frame.flag == gresb::kPacketData) return frame;
        if (frame.flag <= gresb::kLastProtocol) {
            frame.type = FrameType::Control;
        } else {
            frame.error = RMAP_FRAMING_ERROR_UNKNOWN_FLAG;
        }
        return frame;
    }
    // The two flags below are still read; startFrame looks at the error first. Without reserved
    // bits, 0xC0 gives an EEP that is also truncated.
    if ((frame.flag & gresb::kReservedBits) != 0) frame.error = RMAP_FRAMING_ERROR_RESERVED_BITS;
    frame.end = (frame.flag & gresb::kErrorEndOfPacket) != 0 ? RMAP_END_EEP : RMAP_END_EOP;
    frame.truncated = (frame.flag & gresb::kTruncated) != 0;
    return frame;
}

// Above this, a packet's buffer is released once the packet is delivered, so
// an idle connection does not keep the memory of its largest packet.
constexpr std::size_t kKeptCapacity = std::size_t{1} << 20;
constexpr std::size_t kFirstCapacity = 256;

RMAP_FramingEvent noEvent() {
    RMAP_FramingEvent event;
    std::memset(&event, 0, sizeof event);
    event.kind = RMAP_FRAMING_EVENT_NONE;
    return event;
}

}  // namespace

// A push decoder that can be fed pieces of any size. It gathers a header in header_, lets
// startFrame judge it, then collects remaining_ payload bytes in packet_ or control_ until
// finishFrame turns them into an event. Time-code and control frames have their own buffer, so
// they may come between two fragments without disturbing the packet. The first stream error is
// kept for the life of the decoder.
struct RMAP_FramingDecoder {
    RMAP_FramingDecoder(std::int32_t framing, std::int32_t side, std::uint32_t limit)
        : framing_(framing), side_(side), limit_(limit), headerLength_(headerLength(framing)) {}

    // Stops at the first event and returns the bytes consumed, so the caller passes the rest again
    // until no event comes back. The event's data is borrowed: it points into the caller's bytes,
    // packet_ or control_, and must be used before the next call or before those bytes go away.
    std::size_t decode(const std::uint8_t* bytes, std::size_t length, RMAP_FramingEvent& event);
    void finish(RMAP_FramingEvent& event);
    std::size_t pending() const;

private:
    bool startFrame(RMAP_FramingEvent& event);
    bool finishFrame(RMAP_FramingEvent& event);
    bool appendPayload(const std::uint8_t* bytes, std::size_t count, RMAP_FramingEvent& event);
    bool fail(std::int32_t error, std::uint8_t flag, RMAP_FramingEvent& event);
    void reportFailure(RMAP_FramingEvent& event) const;
    void releaseDeliveredPacket();

    std::int32_t framing_;
    std::int32_t side_;
    std::uint32_t limit_;
    std::size_t headerLength_;

    std::uint8_t header_[RMAP_FRAMING_MAX_HEADER_LENGTH] = {};
    // Header bytes gathered so far; it goes back to 0 once the header is complete, before the
    // payload is read.
    std::size_t headerHave_ = 0;
    bool inPayload_ = false;
    Frame frame_;
    std::uint32_t remaining_ = 0;  // payload bytes of the current frame still to come

    std::vector<std::uint8_t> packet_;  // the packet so far, across fragments
    // Needed besides packet_.size(), because an empty fragment opens a packet without adding a
    // byte.
    bool inPacket_ = false;             // a fragment has opened a packet
    bool packetDelivered_ = false;      // packet_ was handed out by the last call
    std::uint8_t control_[RMAP_FRAMING_MAX_CONTROL_LENGTH] = {};
    std::uint32_t controlHave_ = 0;

    // Nothing clears this once set: after a bad header there is no way to tell where the next
    // frame starts, so every later call reports the same error.
    std::int32_t error_ = RMAP_FRAMING_ERROR_NONE;
    std::uint8_t errorFlag_ = 0;
};

// Returns true so that callers can pass it straight on as "an event was made".
bool RMAP_FramingDecoder::fail(std::int32_t error, std::uint8_t flag, RMAP_FramingEvent& event) {
    error_ = error;
    errorFlag_ = flag;
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity in a
    // decoder that will not collect another packet.
    std::vector<std::uint8_t>().swap(packet_);
    reportFailure(event);
    return true;
}

void RMAP_FramingDecoder::reportFailure(RMAP_FramingEvent& event) const {
    event = noEvent();
    event.kind = RMAP_FRAMING_EVENT_ERROR;
    event.error = error_;
    event.flag = errorFlag_;
}

// Runs at the start of the next decode rather than at delivery, because the event handed out
// points into packet_.
void RMAP_FramingDecoder::releaseDeliveredPacket() {
    if (!packetDelivered_) return;
    packetDelivered_ = false;
    if (packet_.capacity() > kKeptCapacity) {
        std::vector<std::uint8_t>().swap(packet_);
    } else {
        packet_.clear();
    }
}

// Reads the completed header; true when it produced an event (a failure, or a
// frame with no payload that completes a packet or a control frame).
bool RMAP_FramingDecoder::startFrame(RMAP_FramingEvent& event) {
    frame_ = framing_ == RMAP_FRAMING_SSDTP2 ? readSsdtp2Header(header_) : readGresbHeader(header_, side_);
    if (frame_.error != RMAP_FRAMING_ERROR_NONE) return fail(frame_.error, frame_.flag, event);
    if (frame_.type == FrameType::Data) {
        // Every accepted frame keeps packet_.size() within limit_, so the subtraction cannot wrap.
        // With a limit of 1000 and 900 bytes held from fragments, a frame of 100 passes and one of
        // 101 fails. A saturated length of UINT64_MAX always fails.
        if (frame_.length > std::uint64_t{limit_} - packet_.size()) {
            return fail(RMAP_FRAMING_ERROR_PACKET_TOO_LONG, frame_.flag, event);
        }
    } else if (frame_.length > RMAP_FRAMING_MAX_CONTROL_LENGTH) {
        return fail(RMAP_FRAMING_ERROR_BAD_CONTROL_FRAME, frame_.flag, event);
    }
    remaining_ = static_cast<std::uint32_t>(frame_.length);
    // Reset for data frames too, since pending() adds this count whatever the frame's type.
    controlHave_ = 0;
    // Without this, a frame with no payload would wait for more input before it was reported. An
    // empty SSDTP2 frame with flag 0 is also a way to close a packet whose bytes all came in
    // fragments.
    if (remaining_ == 0) return finishFrame(event);
    inPayload_ = true;
    return false;
}

// The current frame's payload is complete; true when that makes an event.
bool RMAP_FramingDecoder::finishFrame(RMAP_FramingEvent& event) {
    inPayload_ = false;
    // A fragment leaves the event as NONE, and decode goes on to the next header.
    event = noEvent();
    switch (frame_.type) {
        case FrameType::TimeCode:
            event.kind = RMAP_FRAMING_EVENT_TIME_CODE;
            event.flag = frame_.flag;
            event.timeCode = control_[0];
            return true;
        case FrameType::Control:
            event.kind = RMAP_FRAMING_EVENT_CONTROL;
            event.flag = frame_.flag;
            // Points into the decoder, and the next time-code or control payload overwrites it.
            event.data = control_;
            event.length = controlHave_;
            return true;
        case FrameType::Data: break;
    }
    if (frame_.end == RMAP_END_NONE) {
        inPacket_ = true;
        return false;
    }
    inPacket_ = false;
    packetDelivered_ = true;
    event.kind = RMAP_FRAMING_EVENT_PACKET;
    event.endMarker = frame_.end;
    event.truncated = frame_.truncated ? 1 : 0;
    event.data = packet_.data();
    event.length = static_cast<std::uint32_t>(packet_.size());
    return true;
}

// Adds payload bytes to the packet or the control frame. The packet's buffer
// grows with the bytes that arrived (at most doubling, never past the end of
// the current frame), not with the length its header declared.
bool RMAP_FramingDecoder::appendPayload(const std::uint8_t* bytes, std::size_t count, RMAP_FramingEvent& event) {
    if (frame_.type != FrameType::Data) {
        // Fits because startFrame refused control frames longer than control_, and decode passes
        // no more than remaining_ bytes.
        std::memcpy(control_ + controlHave_, bytes, count);
        controlHave_ += static_cast<std::uint32_t>(count);
        return false;
    }
    const std::size_t needed = packet_.size() + count;
    if (needed > packet_.capacity()) {
        // decode lowers remaining_ only after this call, so it still includes count and frameEnd
        // is at least needed.
        const std::size_t frameEnd = packet_.size() + remaining_;
        const std::size_t doubled = std::max(packet_.capacity() * 2, kFirstCapacity);
        try {
            // With 200 bytes held in a capacity of 256, 100 arriving and 5000 remaining, needed is
            // 300, frameEnd 5200 and doubled 512, so 512 is reserved. Were only 110 remaining,
            // frameEnd would be 310 and that would be reserved instead. The outer max covers an
            // arrival larger than the doubled size.
            packet_.reserve(std::max(needed, std::min(frameEnd, doubled)));
        } catch (const std::bad_alloc&) {
            return fail(RMAP_FRAMING_ERROR_OUT_OF_MEMORY, frame_.flag, event);
        }
    }
    // The capacity is already there, so this does not allocate, and no exception can leave through
    // the C functions.
    packet_.insert(packet_.end(), bytes, bytes + count);
    return false;
}

std::size_t RMAP_FramingDecoder::decode(const std::uint8_t* bytes, std::size_t length, RMAP_FramingEvent& event) {
    event = noEvent();
    if (error_ != RMAP_FRAMING_ERROR_NONE) {
        reportFailure(event);
        return 0;
    }
    // Even a call with no bytes ends the life of the packet delivered before.
    releaseDeliveredPacket();
    std::size_t used = 0;
    while (used < length) {
        if (!inPayload_) {
            // Takes only what the header still lacks: with 5 of 12 bytes held and 20 available it
            // takes 7, and leaves 13 for the payload or the next frame.
            const std::size_t take = std::min(headerLength_ - headerHave_, length - used);
            std::memcpy(header_ + headerHave_, bytes + used, take);
            headerHave_ += take;
            used += take;
            if (headerHave_ < headerLength_) break;
            // Cleared before startFrame so that a frame without payload leaves the decoder ready
            // for the next header.
            headerHave_ = 0;
            if (startFrame(event)) return used;
            continue;
        }
        // A whole packet in one frame, all in these bytes: handed out in place.
        if (frame_.type == FrameType::Data && frame_.end != RMAP_END_NONE && packet_.empty() &&
            length - used >= remaining_) {
            // packet_ is not touched on this path, so packetDelivered_ stays false. inPacket_ is
            // cleared because earlier empty fragments may have opened this packet while leaving
            // packet_ empty.
            inPayload_ = false;
            inPacket_ = false;
            event.kind = RMAP_FRAMING_EVENT_PACKET;
            event.endMarker = frame_.end;
            event.truncated = frame_.truncated ? 1 : 0;
            event.data = bytes + used;
            event.length = remaining_;
            return used + remaining_;
        }
        const std::size_t take = std::min<std::size_t>(remaining_, length - used);
        if (appendPayload(bytes + used, take, event)) return used;
        used += take;
        remaining_ -= static_cast<std::uint32_t>(take);
        // False after a fragment, whose payload is complete but whose packet is not, so the loop
        // reads the next header in the same call.
        if (remaining_ == 0 && finishFrame(event)) return used;
    }
    return used;
}

// Bytes held for something not yet delivered. With an SSDTP2 header read and 100 of 300 payload
// bytes in, this is 12 + 100 = 112. Headers of earlier fragments are not counted, and neither is a
// delivered packet still waiting in packet_ to be released.
std::size_t RMAP_FramingDecoder::pending() const {
    if (error_ != RMAP_FRAMING_ERROR_NONE) return 0;
    const std::size_t packetBytes = packetDelivered_ ? 0 : packet_.size();
    return (inPayload_ ? headerLength_ + controlHave_ : headerHave_) + packetBytes;
}

void RMAP_FramingDecoder::finish(RMAP_FramingEvent& event) {
    if (error_ != RMAP_FRAMING_ERROR_NONE) {
        reportFailure(event);
        return;
    }
    // pending() alone would miss a packet opened by an empty fragment, which holds no bytes but
    // still lacks its end.
    if (pending() > 0 || inPacket_) {
        // Between frames or inside a header there is no current flag to report, so it is 0.
        fail(RMAP_FRAMING_ERROR_TRUNCATED, inPayload_ ? frame_.flag : 0, event);
        return;
    }
    event = noEvent();
}

// ---- C interface -------------------------------------------------------------

extern "C" {

// Null means either an invalid framing or side, or no memory. A packetLimit of 0 selects the
// default limit, not an unlimited packet. The caller owns the decoder and ends it with
// RMAP_FramingDecoderDestroy.
RMAP_NODE_API RMAP_FramingDecoder* RMAP_FramingDecoderCreate(int32_t framing, int32_t side, uint32_t packetLimit) {
    if (!validFraming(framing) || !validSide(side)) return nullptr;
    return new (std::nothrow)
        RMAP_FramingDecoder(framing, side, packetLimit == 0 ? RMAP_FRAMING_DEFAULT_PACKET_LIMIT : packetLimit);
}

RMAP_NODE_API void RMAP_FramingDecoderDestroy(RMAP_FramingDecoder* decoder) { delete decoder; }

RMAP_NODE_API size_t RMAP_FramingDecode(RMAP_FramingDecoder* decoder, const uint8_t* bytes, size_t length,
                                        RMAP_FramingEvent* event) {
    if (event == nullptr) return 0;
    // A bad call is reported only in this event and is not stored in the decoder, which can go on
    // with the next proper call. Null bytes are accepted when length is 0.
    if (decoder == nullptr || (bytes == nullptr && length > 0)) {
        *event = noEvent();
        event->kind = RMAP_FRAMING_EVENT_ERROR;
        event->error = RMAP_FRAMING_ERROR_INVALID_ARGUMENT;
        return 0;
    }
    return decoder->decode(bytes, length, *event);
}

RMAP_NODE_API void RMAP_FramingDecoderFinish(RMAP_FramingDecoder* decoder, RMAP_FramingEvent* event) {
    if (event == nullptr) return;
    if (decoder == nullptr) {
        *event = noEvent();
        event->kind = RMAP_FRAMING_EVENT_ERROR;
        event->error = RMAP_FRAMING_ERROR_INVALID_ARGUMENT;
        return;
    }
    decoder->finish(*event);
}

RMAP_NODE_API size_t RMAP_FramingDecoderPending(const RMAP_FramingDecoder* decoder) {
    return decoder == nullptr ? 0 : decoder->pending();
}

// The texts are string literals, so the caller must not free them.
RMAP_NODE_API const char* RMAP_FramingErrorText(int32_t error) {
    switch (error) {
        case RMAP_FRAMING_ERROR_NONE: return "no error";
        case RMAP_FRAMING_ERROR_UNKNOWN_FLAG: return "unknown frame flag: the stream is out of step";
        case RMAP_FRAMING_ERROR_UNSUPPORTED_FLAG: return "register access frames are not supported";
        case RMAP_FRAMING_ERROR_RESERVED_BITS: return "reserved flag bits set: the stream is out of step";
        case RMAP_FRAMING_ERROR_PACKET_TOO_LONG: return "packet longer than the limit";
        case RMAP_FRAMING_ERROR_BAD_CONTROL_FRAME: return "time-code or control frame of the wrong length";
        case RMAP_FRAMING_ERROR_TRUNCATED: return "stream ended inside a frame or packet";
        case RMAP_FRAMING_ERROR_INVALID_ARGUMENT: return "invalid argument";
        case RMAP_FRAMING_ERROR_OUT_OF_MEMORY: return "out of memory";
        default: return "unknown error";
    }
}

// Here the side is the sender. Returns the header's length, or 0 when the framing cannot express
// the request, in which case the header is left unwritten.
RMAP_NODE_API uint32_t RMAP_FramingEncodeHeader(int32_t framing, int32_t side, uint32_t length, int32_t end,
                                                uint8_t header[RMAP_FRAMING_MAX_HEADER_LENGTH]) {
    if (header == nullptr || !validFraming(framing) || !validSide(side)) return 0;
    if (framing == RMAP_FRAMING_SSDTP2) {
        switch (end) {
            case RMAP_END_EOP: header[0] = ssdtp2::kEndOfPacket; break;
            case RMAP_END_EEP: header[0] = ssdtp2::kErrorEndOfPacket; break;
            case RMAP_END_NONE: header[0] = ssdtp2::kFragment; break;
            default: return 0;
        }
        header[1] = 0;
        writeBigEndian(header + kSsdtp2LengthOffset, kSsdtp2HeaderLength - kSsdtp2LengthOffset, length);
        return kSsdtp2HeaderLength;
    }
    // A host's frame to the bridge has no way to say EEP; neither side fragments.
    if (length > kGresbMaxLength || end == RMAP_END_NONE) return 0;
    if (side == RMAP_FRAMING_SIDE_HOST) {
        if (end != RMAP_END_EOP) return 0;
        header[0] = gresb::kPacketData;
    } else if (end == RMAP_END_EOP || end == RMAP_END_EEP) {
        header[0] = end == RMAP_END_EEP ? gresb::kErrorEndOfPacket : 0;
    } else {
        return 0;
    }
    writeBigEndian(header + 1, kGresbHeaderLength - 1, length);
    return kGresbHeaderLength;
}

// The bytes RMAP_FramingEncodePacket needs, headers included, or 0 when the packet cannot be
// framed. A maxPiece of 0 means one frame whatever the length, and an empty packet still takes one
// header.
RMAP_NODE_API size_t RMAP_FramingEncodedLength(int32_t framing, int32_t side, uint32_t length, uint32_t maxPiece) {
    if (!validFraming(framing) || !validSide(side)) return 0;
    const std::size_t header = headerLength(framing);
    if (maxPiece == 0 || length <= maxPiece) {
        if (framing == RMAP_FRAMING_GRESB && length > kGresbMaxLength) return 0;
        return header + length;
    }
    if (framing != RMAP_FRAMING_SSDTP2) return 0;
    // Rounds up: 2500 bytes in pieces of at most 1000 give (2500 + 999) / 1000 = 3 pieces, so with
    // SSDTP2 the total is 3 * 12 + 2500 = 2536. The length is widened before the addition to keep
    // the sum out of 32-bit arithmetic where size_t is wider.
    const std::size_t pieces = (std::size_t{length} + maxPiece - 1) / maxPiece;
    return pieces * header + length;
}

RMAP_NODE_API size_t RMAP_FramingEncodePacket(int32_t framing, int32_t side, const uint8_t* packet, uint32_t length,
                                              int32_t end, uint32_t maxPiece, uint8_t* out, size_t capacity) {
    if ((packet == nullptr && length > 0) || out == nullptr) return 0;
    // Callers must give a whole packet; RMAP_END_NONE is set below for every piece but the last.
    if (end != RMAP_END_EOP && end != RMAP_END_EEP) return 0;
    const std::size_t total = RMAP_FramingEncodedLength(framing, side, length, maxPiece);
    // The full size is checked once before writing, so the loop needs no bounds checks of its own.
    if (total == 0 || total > capacity) return 0;
    const std::uint32_t piece = maxPiece == 0 ? length : maxPiece;
    std::size_t written = 0;
    std::uint32_t sent = 0;
    // The body runs at least once, so an empty packet still gets the header that carries its end
    // marker.
    do {
        const std::uint32_t count = std::min(piece, length - sent);
        const bool last = sent + count == length;
        const std::uint32_t headerBytes =
            RMAP_FramingEncodeHeader(framing, side, count, last ? end : RMAP_END_NONE, out + written);
        // Reached by a GRESB host asking for EEP, which the size check does not look at; that is a
        // single frame, so nothing has been written yet.
        if (headerBytes == 0) return 0;
        written += headerBytes;
        // packet may be null when length is 0, and memcpy must not be given a null pointer even
        // for no bytes.
        if (count > 0) std::memcpy(out + written, packet + sent, count);
        written += count;
        sent += count;
    } while (sent < length);
    return written;
}

// GRESB is refused, so 0 is returned for it. The flag follows the sender: the host sends 0x30 and
// the bridge 0x31. The result is 14 bytes: the 12-byte header and the two-byte payload.
RMAP_NODE_API uint32_t RMAP_FramingEncodeTimeCode(int32_t framing, int32_t side, uint8_t timeCode,
                                                  uint8_t out[RMAP_FRAMING_MAX_HEADER_LENGTH + 2]) {
    if (out == nullptr || framing != RMAP_FRAMING_SSDTP2 || !validSide(side)) return 0;
    out[0] = side == RMAP_FRAMING_SIDE_HOST ? ssdtp2::kSendTimeCode : ssdtp2::kGotTimeCode;
    out[1] = 0;
    writeBigEndian(out + kSsdtp2LengthOffset, kSsdtp2HeaderLength - kSsdtp2LengthOffset,
                   ssdtp2::kTimeCodePayloadLength);
    out[kSsdtp2HeaderLength] = timeCode;
    out[kSsdtp2HeaderLength + 1] = 0;
    return kSsdtp2HeaderLength + ssdtp2::kTimeCodePayloadLength;
}

}  // extern "C"
