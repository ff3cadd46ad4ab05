// SPDX-License-Identifier: MIT
// The SSDTP2 and GRESB codecs: every stream in the tables is decoded whole, one
// byte at a time and split at every point, and must give the same events.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "heap_in_use.hpp"
#include "rmap_node.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads two hex digits per byte and skips spaces between bytes, so "FE 01" gives 0xFE, 0x01. A
// byte must be written with both digits, because the index moves on by two whatever was read.
Bytes hexBytes(const std::string& text) {
    Bytes out;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

// The left side is taken by value, so shared constants such as kReplyStart stay unchanged while a
// chain of pieces is joined.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A decoder event with its bytes copied out.
struct Event {
    // These defaults are what copyOf leaves in fields that do not apply to a kind, so the expected
    // events built below may leave the same fields alone.
    int kind = RMAP_FRAMING_EVENT_NONE;
    int error = RMAP_FRAMING_ERROR_NONE;
    int end = RMAP_FRAMING_EOP;
    bool truncated = false;
    int flag = 0;
    int timeCode = 0;
    Bytes data;
    // Compares every field, so a wrong flag or end marker fails a test even when the bytes agree.
    bool operator==(const Event&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Event& e) {
    out << "{kind " << e.kind << " error " << e.error << " end " << e.end << " truncated " << e.truncated << " flag "
        << e.flag << " time-code " << e.timeCode << " data";
    // The cast to int prints a number where a uint8_t would print as a character; std::dec resets
    // the stream for the numbers that follow.
    for (auto b : e.data) out << ' ' << std::hex << int{b} << std::dec;
    return out << '}';
}

// The flag stays 0 even for frames sent with another flag, because copyOf does not copy it for
// packets.
Event packet(const Bytes& data, int end = RMAP_FRAMING_EOP, bool truncated = false) {
    Event e;
    e.kind = RMAP_FRAMING_EVENT_PACKET;
    e.end = end;
    e.truncated = truncated;
    e.data = data;
    return e;
}
// Leaves data empty, so the decoder has to report a time-code with length 0 and its value in
// timeCode alone.
Event timeCode(int flag, int value) {
    Event e;
    e.kind = RMAP_FRAMING_EVENT_TIME_CODE;
    e.flag = flag;
    e.timeCode = value;
    return e;
}
Event control(int flag, const Bytes& data) {
    Event e;
    e.kind = RMAP_FRAMING_EVENT_CONTROL;
    e.flag = flag;
    e.data = data;
    return e;
}
// The flag is part of the expectation: an error must also name the flag byte of the frame it
// belongs to, as the tables spell out.
Event failure(int error, int flag) {
    Event e;
    e.kind = RMAP_FRAMING_EVENT_ERROR;
    e.error = error;
    e.flag = flag;
    return e;
}

// Copies the bytes because the decoder lets a packet go on its next call, while the tests compare
// events after the whole stream has been read. Fields without meaning for the kind keep their
// defaults, so they cannot upset the comparison.
Event copyOf(const RMAP_FramingEvent& raw) {
    Event e;
    e.kind = raw.kind;
    e.error = raw.error;
    if (raw.kind == RMAP_FRAMING_EVENT_PACKET) {
        e.end = raw.endMarker;
        e.truncated = raw.truncated != 0;
    }
    if (raw.kind != RMAP_FRAMING_EVENT_PACKET) e.flag = raw.flag;
    if (raw.kind == RMAP_FRAMING_EVENT_TIME_CODE) e.timeCode = raw.timeCode;
    // An event without bytes leaves data empty and its pointer unread.
    if (raw.length > 0) e.data.assign(raw.data, raw.data + raw.length);
    return e;
}

using Decoder = std::unique_ptr<RMAP_FramingDecoder, decltype(&RMAP_FramingDecoderDestroy)>;

// A limit of 0 selects the default packet limit. The deleter travels with the pointer, so the
// decoder is destroyed on early returns too.
Decoder makeDecoder(int framing, int side, std::uint32_t limit = 0) {
    Decoder decoder(RMAP_FramingDecoderCreate(framing, side, limit), &RMAP_FramingDecoderDestroy);
    EXPECT_NE(decoder, nullptr);
    return decoder;
}

// Every event the chunks give, then what the end of the stream gives.
std::vector<Event> decodeChunks(int framing, int side, const std::vector<Bytes>& chunks, std::uint32_t limit = 0) {
    auto decoder = makeDecoder(framing, side, limit);
    std::vector<Event> events;
    RMAP_FramingEvent raw;
    for (const Bytes& chunk : chunks) {
        std::size_t at = 0;
        // A call gives at most one event and may stop before the end of the chunk, so the rest is
        // offered again from where it stopped. Two packets in one chunk take two calls.
        do {
            const std::size_t used = RMAP_FramingDecode(decoder.get(), chunk.data() + at, chunk.size() - at, &raw);
            at += used;
            // A failed decoder takes no more bytes and repeats its error, so going on would loop
            // without progress, and calling Finish would record the error twice.
            if (raw.kind == RMAP_FRAMING_EVENT_ERROR) {
                events.push_back(copyOf(raw));
                return events;
            }
            if (raw.kind == RMAP_FRAMING_EVENT_NONE) {
                // No event means the decoder wants more input, so it must have taken the whole
                // chunk; otherwise an event was missed.
                EXPECT_EQ(at, chunk.size()) << "no event, yet bytes were left";
            } else {
                events.push_back(copyOf(raw));
            }
        } while (at < chunk.size());
    }
    // At a packet boundary this gives no event. Inside a header, inside a payload or after a
    // fragment it gives the truncated error.
    RMAP_FramingDecoderFinish(decoder.get(), &raw);
    if (raw.kind != RMAP_FRAMING_EVENT_NONE) events.push_back(copyOf(raw));
    return events;
}

// The stream whole, one byte at a time, and cut in two at every point.
std::vector<std::pair<std::string, std::vector<Bytes>>> everySplit(const Bytes& stream) {
    std::vector<std::pair<std::string, std::vector<Bytes>>> splits;
    splits.push_back({"whole", {stream}});
    std::vector<Bytes> single;
    // The braces make a vector holding the one byte b, not a vector of b zeros.
    for (auto b : stream) single.push_back({b});
    splits.push_back({"one byte at a time", single});
    // Starting at 1 and stopping before the size keeps both halves non-empty. A 28-byte stream
    // gives 27 cuts, 29 splits with the other two.
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
        splits.push_back({"cut at " + std::to_string(cut),
                          {Bytes(stream.begin(), stream.begin() + static_cast<long>(cut)),
                           Bytes(stream.begin() + static_cast<long>(cut), stream.end())}});
    }
    return splits;
}

constexpr int kSsdtp2 = RMAP_FRAMING_SSDTP2;
constexpr int kGresb = RMAP_FRAMING_GRESB;
// For a decoder the side is the end that reads, for an encoder the end that writes. What is
// encoded as kHost is therefore decoded as kBridge, and the reverse.
constexpr int kHost = RMAP_FRAMING_SIDE_HOST;
constexpr int kBridge = RMAP_FRAMING_SIDE_BRIDGE;

// A read command (ECSS-E-ST-50-52C annex A.4) and its 29-byte reply.
const Bytes kReadCommand = hexBytes("FE 01 4C 00 67 00 01 00 A0 00 00 00 00 00 10 C9");
// The reply is cut into 10 and 19 bytes, which are the lengths 0A and 13 in the fragment and final
// headers below.
const Bytes kReplyStart = hexBytes("67 01 0C 00 FE 00 01 00 00 00");
const Bytes kReplyEnd = hexBytes("10 6D 01 23 45 67 89 AB CD EF 10 11 12 13 14 15 16 17 56");
// An SSDTP2 header is 12 bytes: a flag, a reserved byte and a ten-byte length, high byte first.
// Here flag 0 ends the packet with EOP and the length is 0x10, the 16 bytes of kReadCommand.
const Bytes kSsdtp2Eop16 = hexBytes("00 00 00 00 00 00 00 00 00 00 00 10");
// Flag 0x30 with a two-byte payload: the time-code value 5, then a zero byte.
const Bytes kTimeCode5 = hexBytes("30 00 00 00 00 00 00 00 00 00 00 02 05 00");

struct StreamCase {
    const char* name;
    int framing;
    int side;
    Bytes stream;
    std::vector<Event> events;
    // 0 takes the default limit; rows that test a small limit set their own.
    std::uint32_t limit = 0;
};

std::vector<StreamCase> streamCases() {
    // Flag 1 closes the packet with an EEP; after fragments its three bytes are joined to what
    // came before.
    const Bytes eep3 = hexBytes("01 00 00 00 00 00 00 00 00 00 00 03 67 01 2C");
    // Flag 2 says that more of the packet follows. No event comes until a frame with flag 0 or 1
    // closes it, though time-codes may be reported in between.
    const Bytes fragment = hexBytes("02 00 00 00 00 00 00 00 00 00 00 0A") + kReplyStart;
    const Bytes final = hexBytes("00 00 00 00 00 00 00 00 00 00 00 13") + kReplyEnd;
    const Bytes empty = hexBytes("00 00 00 00 00 00 00 00 00 00 00 00");
    // All ten length bytes are set. Together with the 2^32 row, whose low four bytes are zero,
    // this shows that the high bytes count: cut to 32 bits, 2^32 would pass as an empty packet.
    const Bytes huge80 = hexBytes("00 00 FF FF FF FF FF FF FF FF FF FF");
    // GRESB headers are four bytes, a flag byte and a three-byte length. Towards the host 0x80
    // marks EEP and 0x40 truncation, so C0 is both; towards the bridge the byte selects packet or
    // configuration. Limits apply to the whole packet as soon as a header is read: with limit 20,
    // a 10-byte fragment passes and the next header's 16 bytes make 26, which fails. The
    // default-limit row declares 0x1000041, so 0x1000040 is the largest length allowed.
    return {
        {"SSDTP2 read command", kSsdtp2, kBridge, kSsdtp2Eop16 + kReadCommand, {packet(kReadCommand)}},
        {"SSDTP2 reply as fragment and final frame", kSsdtp2, kHost, fragment + final,
         {packet(kReplyStart + kReplyEnd)}},
        {"SSDTP2 EEP", kSsdtp2, kHost, eep3, {packet(hexBytes("67 01 2C"), RMAP_FRAMING_EEP)}},
        {"SSDTP2 fragment, fragment, EEP", kSsdtp2, kBridge,
         hexBytes("02 00 00 00 00 00 00 00 00 00 00 01 AA 02 00 00 00 00 00 00 00 00 00 00 01 BB") + eep3,
         {packet(hexBytes("AA BB 67 01 2C"), RMAP_FRAMING_EEP)}},
        {"SSDTP2 zero-length final frame closes the packet", kSsdtp2, kHost,
         hexBytes("02 00 00 00 00 00 00 00 00 00 00 02 AA BB") + empty, {packet(hexBytes("AA BB"))}},
        {"SSDTP2 empty packet", kSsdtp2, kBridge, empty, {packet({})}},
        {"SSDTP2 time-codes both ways, reserved byte ignored", kSsdtp2, kBridge,
         kTimeCode5 + hexBytes("31 7F 00 00 00 00 00 00 00 00 00 02 C5 00"), {timeCode(0x30, 5), timeCode(0x31, 0xC5)}},
        {"SSDTP2 time-code inside a fragmented packet", kSsdtp2, kHost, fragment + kTimeCode5 + final,
         {timeCode(0x30, 5), packet(kReplyStart + kReplyEnd)}},
        {"SSDTP2 transmit speed", kSsdtp2, kBridge, hexBytes("38 00 00 00 00 00 00 00 00 00 00 02 04 00"),
         {control(0x38, hexBytes("04 00"))}},
        {"SSDTP2 two packets back to back", kSsdtp2, kBridge, kSsdtp2Eop16 + kReadCommand + eep3,
         {packet(kReadCommand), packet(hexBytes("67 01 2C"), RMAP_FRAMING_EEP)}},
        {"SSDTP2 packet exactly at the limit", kSsdtp2, kBridge, kSsdtp2Eop16 + kReadCommand, {packet(kReadCommand)},
         16},
        {"GRESB read command to the bridge", kGresb, kBridge, hexBytes("00 00 00 10") + kReadCommand,
         {packet(kReadCommand)}},
        {"GRESB configuration request to the bridge", kGresb, kBridge, hexBytes("02 00 00 01 07 00 00 00 00"),
         {control(2, hexBytes("07")), packet({})}},
        {"GRESB reply, EEP and truncated flags from the bridge", kGresb, kHost,
         hexBytes("00 00 00 1D") + kReplyStart + kReplyEnd + hexBytes("80 00 00 03 67 01 2C 40 00 00 01 AA C0 00 00 00"),
         {packet(kReplyStart + kReplyEnd), packet(hexBytes("67 01 2C"), RMAP_FRAMING_EEP),
          packet(hexBytes("AA"), RMAP_FRAMING_EOP, true), packet({}, RMAP_FRAMING_EEP, true)}},
        // Failures: the events before them, then one error, and nothing after.
        {"SSDTP2 unknown flag after a packet", kSsdtp2, kBridge,
         kSsdtp2Eop16 + kReadCommand + hexBytes("03 00 00 00 00 00 00 00 00 00 00 01 AA"),
         {packet(kReadCommand), failure(RMAP_FRAMING_ERROR_UNKNOWN_FLAG, 0x03)}},
        {"SSDTP2 register access", kSsdtp2, kHost, hexBytes("41 00 00 00 00 00 00 00 00 00 00 02 00 00"),
         {failure(RMAP_FRAMING_ERROR_UNSUPPORTED_FLAG, 0x41)}},
        {"SSDTP2 time-code of the wrong length", kSsdtp2, kHost, hexBytes("31 00 00 00 00 00 00 00 00 00 00 03 05 00 00"),
         {failure(RMAP_FRAMING_ERROR_BAD_CONTROL_FRAME, 0x31)}},
        {"SSDTP2 control frame too long", kSsdtp2, kBridge, hexBytes("38 00 00 00 00 00 00 00 00 00 01 01"),
         {failure(RMAP_FRAMING_ERROR_BAD_CONTROL_FRAME, 0x38)}},
        {"SSDTP2 length 2^80 - 1", kSsdtp2, kBridge, huge80 + kReadCommand,
         {failure(RMAP_FRAMING_ERROR_PACKET_TOO_LONG, 0)}},
        {"SSDTP2 length 2^32", kSsdtp2, kBridge, hexBytes("00 00 00 00 00 00 00 01 00 00 00 00") + kReadCommand,
         {failure(RMAP_FRAMING_ERROR_PACKET_TOO_LONG, 0)}},
        {"SSDTP2 one byte over the default limit", kSsdtp2, kBridge, hexBytes("01 00 00 00 00 00 00 00 01 00 00 41"),
         {failure(RMAP_FRAMING_ERROR_PACKET_TOO_LONG, 1)}},
        {"SSDTP2 fragments together over the limit", kSsdtp2, kBridge,
         hexBytes("02 00 00 00 00 00 00 00 00 00 00 0A") + kReplyStart + kSsdtp2Eop16 + kReadCommand,
         {failure(RMAP_FRAMING_ERROR_PACKET_TOO_LONG, 0)}, 20},
        {"GRESB reserved flag bits from the bridge", kGresb, kHost, hexBytes("01 00 00 01 AA"),
         {failure(RMAP_FRAMING_ERROR_RESERVED_BITS, 0x01)}},
        {"GRESB unknown protocol to the bridge", kGresb, kBridge, hexBytes("04 00 00 01 AA"),
         {failure(RMAP_FRAMING_ERROR_UNKNOWN_FLAG, 0x04)}},
        {"GRESB configuration too long", kGresb, kBridge, hexBytes("01 00 01 01"),
         {failure(RMAP_FRAMING_ERROR_BAD_CONTROL_FRAME, 0x01)}},
        {"GRESB over a small limit", kGresb, kBridge, hexBytes("00 00 00 11") + kReadCommand + hexBytes("00"),
         {failure(RMAP_FRAMING_ERROR_PACKET_TOO_LONG, 0)}, 16},
        {"stream ends inside a header", kSsdtp2, kBridge, hexBytes("00 00 00 00 00"),
         {failure(RMAP_FRAMING_ERROR_TRUNCATED, 0)}},
        {"stream ends inside a payload", kGresb, kHost, hexBytes("80 00 00 03 67 01"),
         {failure(RMAP_FRAMING_ERROR_TRUNCATED, 0x80)}},
        {"stream ends after a fragment", kSsdtp2, kHost, fragment, {failure(RMAP_FRAMING_ERROR_TRUNCATED, 0)}},
    };
}

TEST(FramingDecoder, GivesTheSameEventsForEverySplitOfTheStream) {
    for (const StreamCase& c : streamCases()) {
        // The expected events are the same for every split, so any state lost between two calls
        // shows up as a difference, with the cut named in the message.
        for (const auto& [how, chunks] : everySplit(c.stream)) {
            EXPECT_EQ(decodeChunks(c.framing, c.side, chunks, c.limit), c.events) << c.name << ", " << how;
        }
    }
}

TEST(FramingDecoder, StaysFailedAndReportsTheSameError) {
    auto decoder = makeDecoder(kSsdtp2, kBridge);
    const Bytes bad = hexBytes("77 00 00 00 00 00 00 00 00 00 00 00") + kSsdtp2Eop16 + kReadCommand;
    RMAP_FramingEvent event;
    // The 12 bytes of the bad header are used up before the error is given.
    EXPECT_EQ(RMAP_FramingDecode(decoder.get(), bad.data(), bad.size(), &event), 12u);
    EXPECT_EQ(copyOf(event), failure(RMAP_FRAMING_ERROR_UNKNOWN_FLAG, 0x77));
    // The remaining bytes form a good packet, but the decoder does not look for a new start after
    // a failure: it takes nothing and repeats the error.
    EXPECT_EQ(RMAP_FramingDecode(decoder.get(), bad.data() + 12, bad.size() - 12, &event), 0u);
    EXPECT_EQ(copyOf(event), failure(RMAP_FRAMING_ERROR_UNKNOWN_FLAG, 0x77));
    RMAP_FramingDecoderFinish(decoder.get(), &event);
    // Finish keeps the first error and does not replace it with a truncated one.
    EXPECT_EQ(event.error, RMAP_FRAMING_ERROR_UNKNOWN_FLAG);
    EXPECT_STRNE(RMAP_FramingErrorText(event.error), RMAP_FramingErrorText(RMAP_FRAMING_ERROR_NONE));
}

TEST(FramingDecoder, RejectsInvalidArguments) {
    EXPECT_EQ(RMAP_FramingDecoderCreate(3, kHost, 0), nullptr);
    EXPECT_EQ(RMAP_FramingDecoderCreate(kGresb, 2, 0), nullptr);
    RMAP_FramingEvent event;
    // Even without a decoder the event is filled in, so a caller can read the reason there.
    EXPECT_EQ(RMAP_FramingDecode(nullptr, kReadCommand.data(), 1, &event), 0u);
    EXPECT_EQ(event.error, RMAP_FRAMING_ERROR_INVALID_ARGUMENT);
    auto decoder = makeDecoder(kGresb, kHost);
    EXPECT_EQ(RMAP_FramingDecode(decoder.get(), nullptr, 1, &event), 0u);
    EXPECT_EQ(event.error, RMAP_FRAMING_ERROR_INVALID_ARGUMENT);
    // A null pointer is accepted when the count is 0. That no error comes back also shows that the
    // invalid call before it did not put the decoder into its failed state.
    EXPECT_EQ(RMAP_FramingDecode(decoder.get(), nullptr, 0, &event), 0u);
    EXPECT_EQ(event.kind, RMAP_FRAMING_EVENT_NONE);
}

// A header may declare the largest packet the limit allows; memory follows
// the bytes that arrive, and the packet comes out whole at its end.
TEST(FramingDecoder, MemoryFollowsTheBytesThatArriveNotTheDeclaredLength) {
    if (!rmap::test::heapIsVisible()) GTEST_SKIP() << "no way to see the heap here";
    constexpr std::uint32_t kLength = RMAP_FRAMING_DEFAULT_PACKET_LIMIT;
    auto decoder = makeDecoder(kSsdtp2, kBridge);
    Bytes header(12, 0);
    ASSERT_EQ(RMAP_FramingEncodeHeader(kSsdtp2, kHost, kLength, RMAP_FRAMING_EOP, header.data()), 12u);
    const Bytes piece(4096, 0x5A);
    RMAP_FramingEvent event;
    // Measured after the decoder, header and piece exist, so later growth comes from what the
    // decoder stores.
    const std::size_t before = rmap::test::heapInUse();
    const auto growth = [before] {
        const std::size_t now = rmap::test::heapInUse();
        // The sizes are unsigned, so a heap that has shrunk since the start must count as 0 and
        // not wrap to a huge number.
        return now > before ? now - before : 0;
    };
    EXPECT_EQ(RMAP_FramingDecode(decoder.get(), header.data(), header.size(), &event), header.size());
    EXPECT_EQ(RMAP_FramingDecode(decoder.get(), piece.data(), piece.size(), &event), piece.size());
    // 4096 bytes have arrived while the header declared about 16 MiB; reserving the declared
    // length at once would go far over these 64 KiB.
    EXPECT_LT(growth(), std::size_t{64} << 10);
    // The pending count includes the header: 12 + 4096 = 4108 bytes.
    EXPECT_EQ(RMAP_FramingDecoderPending(decoder.get()), header.size() + piece.size());

    std::size_t sent = piece.size();
    while (sent < kLength) {
        // The limit is 16777280, or 4096 pieces of 4096 bytes and 64 more, so the last piece is
        // shorter and stops exactly at the packet's end.
        const std::size_t count = std::min(piece.size(), kLength - sent);
        ASSERT_EQ(RMAP_FramingDecode(decoder.get(), piece.data(), count, &event), count);
        sent += count;
    }
    ASSERT_EQ(event.kind, RMAP_FRAMING_EVENT_PACKET);
    EXPECT_EQ(event.length, kLength);
    EXPECT_EQ(event.data[kLength - 1], 0x5A);
    // One MiB of slack on top of the packet leaves no room for a second full copy or a buffer of
    // twice the size.
    EXPECT_LT(growth(), std::size_t{kLength} + (std::size_t{1} << 20));
    RMAP_FramingDecode(decoder.get(), piece.data(), 0, &event);  // the next call lets the packet go
    // The large buffer has to be given back, not kept for the next packet.
    EXPECT_LT(growth(), std::size_t{64} << 10);
}

struct EncodeCase {
    const char* name;
    int framing;
    int side;
    Bytes packet;
    int end;
    Bytes frame;  // empty: this framing and side cannot carry it
};

TEST(FramingEncoder, WritesTheDocumentedFramesAndRefusesWhatCannotBeCarried) {
    const Bytes eep = hexBytes("67 01 2C");
    const std::vector<EncodeCase> cases = {
        {"SSDTP2 command", kSsdtp2, kHost, kReadCommand, RMAP_FRAMING_EOP, kSsdtp2Eop16 + kReadCommand},
        {"SSDTP2 path byte travels as data", kSsdtp2, kHost, hexBytes("03") + kReadCommand, RMAP_FRAMING_EOP,
         hexBytes("00 00 00 00 00 00 00 00 00 00 00 11 03") + kReadCommand},
        {"SSDTP2 EEP", kSsdtp2, kBridge, eep, RMAP_FRAMING_EEP, hexBytes("01 00 00 00 00 00 00 00 00 00 00 03") + eep},
        {"SSDTP2 empty", kSsdtp2, kBridge, {}, RMAP_FRAMING_EOP, hexBytes("00 00 00 00 00 00 00 00 00 00 00 00")},
        {"GRESB command to the bridge", kGresb, kHost, kReadCommand, RMAP_FRAMING_EOP,
         hexBytes("00 00 00 10") + kReadCommand},
        {"GRESB EEP from the bridge", kGresb, kBridge, eep, RMAP_FRAMING_EEP, hexBytes("80 00 00 03") + eep},
        {"GRESB EOP from the bridge", kGresb, kBridge, eep, RMAP_FRAMING_EOP, hexBytes("00 00 00 03") + eep},
        {"GRESB host cannot send EEP", kGresb, kHost, eep, RMAP_FRAMING_EEP, {}},
        {"no end marker", kSsdtp2, kHost, eep, RMAP_FRAMING_CONTINUES, {}},
    };
    for (const EncodeCase& c : cases) {
        // The buffer is larger than any frame in the table and filled with 0xEE, so a byte counted
        // but not written shows up. A refusal returns 0, and resizing to 0 then matches the empty
        // frame of such a case.
        Bytes out(64, 0xEE);
        const std::size_t n = RMAP_FramingEncodePacket(c.framing, c.side, c.packet.data(),
                                                       static_cast<std::uint32_t>(c.packet.size()), c.end, 0,
                                                       out.data(), out.size());
        out.resize(n);
        EXPECT_EQ(out, c.frame) << c.name;
        if (!c.frame.empty()) {
            // Callers size their buffers with this function, so it must agree exactly with what
            // was written.
            EXPECT_EQ(RMAP_FramingEncodedLength(c.framing, c.side, static_cast<std::uint32_t>(c.packet.size()), 0), n)
                << c.name;
            // With one byte too little room the encoder returns 0 and does not report a partial
            // frame.
            EXPECT_EQ(RMAP_FramingEncodePacket(c.framing, c.side, c.packet.data(),
                                               static_cast<std::uint32_t>(c.packet.size()), c.end, 0, out.data(),
                                               n - 1),
                      0u)
                << c.name << ": one byte short";
        }
    }
    std::uint8_t header[RMAP_FRAMING_MAX_HEADER_LENGTH];
    // The GRESB length field has three bytes: 0xFFFFFF is the last value that fits and 0x1000000
    // the first that does not.
    EXPECT_EQ(RMAP_FramingEncodeHeader(kGresb, kBridge, 0x1000000, RMAP_FRAMING_EOP, header), 0u);
    EXPECT_EQ(RMAP_FramingEncodeHeader(kGresb, kBridge, 0xFFFFFF, RMAP_FRAMING_EOP, header), 4u);
    EXPECT_EQ(RMAP_FramingEncodedLength(kGresb, kHost, 0x1000000, 0), 0u);
    EXPECT_EQ(RMAP_FramingEncodedLength(kGresb, kHost, 10, 4), 0u) << "GRESB has no fragments";
    // The ten-byte SSDTP2 field holds any 32-bit length, here in its last four bytes.
    EXPECT_EQ(RMAP_FramingEncodeHeader(kSsdtp2, kHost, 0xFFFFFFFF, RMAP_FRAMING_EOP, header), 12u);
    EXPECT_EQ(Bytes(header, header + 12), hexBytes("00 00 00 00 00 00 00 00 FF FF FF FF"));
}

TEST(FramingEncoder, SplitsLongPacketsIntoFragmentsThatDecodeBack) {
    Bytes packetBytes(10);
    for (std::size_t i = 0; i < packetBytes.size(); ++i) packetBytes[i] = static_cast<std::uint8_t>(i);
    // The sizes cover one byte per frame, uneven and even cuts, a last frame of one byte (9), an
    // exact fit (10) and a piece longer than the packet (11); the last two give a single frame.
    for (std::uint32_t piece : {1u, 3u, 4u, 5u, 9u, 10u, 11u}) {
        const std::size_t length = RMAP_FramingEncodedLength(kSsdtp2, kHost, 10, piece);
        // Each frame adds a 12-byte header, and the division rounds up: for piece 3, (10 + 2) / 3
        // = 4 frames, so 10 + 48 = 58 bytes.
        EXPECT_EQ(length, 10 + 12 * ((10 + piece - 1) / piece)) << piece;
        Bytes out(length);
        ASSERT_EQ(RMAP_FramingEncodePacket(kSsdtp2, kHost, packetBytes.data(), 10, RMAP_FRAMING_EEP, piece, out.data(),
                                           out.size()),
                  length);
        // The first frame is a fragment when more follow; a lone frame carries the EEP flag
        // itself.
        EXPECT_EQ(out[0], piece < 10 ? 0x02 : 0x01) << piece;
        // A single EEP packet must come back, so the end marker belongs to the last frame and the
        // fragments leave no trace.
        EXPECT_EQ(decodeChunks(kSsdtp2, kBridge, {out}), std::vector<Event>{packet(packetBytes, RMAP_FRAMING_EEP)})
            << piece;
    }
}

TEST(FramingEncoder, TimeCodesNameTheirDirectionAndGresbHasNone) {
    std::uint8_t frame[RMAP_FRAMING_MAX_HEADER_LENGTH + 2];
    ASSERT_EQ(RMAP_FramingEncodeTimeCode(kSsdtp2, kHost, 5, frame), 14u);
    EXPECT_EQ(Bytes(frame, frame + 14), kTimeCode5);
    // The bridge's time-codes use flag 0x31 where the host's use 0x30, and the value 0x45 comes
    // back with all its bits.
    ASSERT_EQ(RMAP_FramingEncodeTimeCode(kSsdtp2, kBridge, 0x45, frame), 14u);
    EXPECT_EQ(decodeChunks(kSsdtp2, kHost, {Bytes(frame, frame + 14)}), std::vector<Event>{timeCode(0x31, 0x45)});
    EXPECT_EQ(RMAP_FramingEncodeTimeCode(kGresb, kHost, 5, frame), 0u);
}

}  // namespace
