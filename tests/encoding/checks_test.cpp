// SPDX-License-Identifier: MIT
// What every length, fill, build and register function refuses, and what a
// refusal leaves written: nothing at all for a rejected argument, only
// *packetLength for a buffer that is too short.
#include <cstring>
#include <functional>

#include "encoding_harness.hpp"
#include "guarded_buffer.hpp"

namespace {

using namespace encoding;
using rmap::test::GuardedBuffer;
using rmap::test::GuardedMapping;
using rmap::test::pageSize;

enum Function : unsigned { Length = 1, Fill = 2, Build = 4, Shortcut = 8 };
constexpr unsigned kCalls = Fill | Build | Shortcut;  // everything that takes pointers
constexpr unsigned kEvery = Length | kCalls;
constexpr unsigned kDataChecks = Length | Fill | Build;  // the register shortcuts' data is fixed

struct Row {
    unsigned kinds;
    std::string label;
    std::function<void(Args&)> change;
    unsigned refusedBy;  // the functions that check it; the others must not refuse for it
};

std::vector<Row> refusals() {
    std::vector<Row> rows = {
        {Commands, "target address null", [](Args& a) { a.targetPointer = nullptr; }, kCalls},
        {Commands, "target address length 0", [](Args& a) { a.targetLength = 0; }, kEvery},
        {Commands, "target logical address 31", [](Args& a) { a.target = {0x01, 31}; }, kCalls},
        {AllKinds, "reply address null", [](Args& a) { a.replyPointer = nullptr; }, kCalls},
        {AllKinds, "reply address length 0", [](Args& a) { a.replyLength = 0; }, kEvery},
        {AllKinds, "reply address of 14 bytes", [](Args& a) { a.reply = Bytes(14, 0x80); }, kEvery},
        {AllKinds, "initiator logical address 31", [](Args& a) { a.reply = {0x80, 31}; }, kCalls},
        {Replies, "target logical address 31", [](Args& a) { a.targetLogicalAddress = 31; }, kCalls},
        {Replies, "target logical address 0x21F (low byte 31)", [](Args& a) { a.targetLogicalAddress = 0x21F; },
         kCalls},
        {WriteCommand | ReadReply | RmwReply, "data null with data length 1",
         [](Args& a) {
             a.data = {0x11};
             a.dataPointer = nullptr;
         },
         Fill | Build},
        {RmwCommand, "data null with data length 2",
         [](Args& a) {
             a.data = {0x11};
             a.mask = {0xFF};
             a.dataPointer = nullptr;
         },
         Fill | Build},
        {RmwCommand, "mask null with data length 2",
         [](Args& a) {
             a.data = {0x11};
             a.mask = {0xFF};
             a.maskPointer = nullptr;
         },
         Fill | Build},
        {WriteCommand | ReadReply, "data length 0x1000000", [](Args& a) { a.dataLength = 0x1000000; }, kDataChecks},
        // A read command's length does not depend on what it requests.
        {ReadCommand, "data length 0x1000000", [](Args& a) { a.dataLength = 0x1000000; }, Fill | Build},
        {RmwReply, "data length 5", [](Args& a) { a.dataLength = 5; }, kDataChecks},
        {RmwReply, "data length 0x104, compared whole", [](Args& a) { a.dataLength = 0x104; }, kDataChecks},
        {AllKinds, "packetLength null", [](Args& a) { a.withoutPacketLength = true; }, kCalls},
        {AllKinds, "buffer null", [](Args& a) { a.withoutBuffer = true; }, Fill},
    };
    for (std::uint32_t n : {1u, 3u, 5u, 7u, 9u, 10u, 0x80u})
        rows.push_back({RmwCommand, "data length " + std::to_string(n), [n](Args& a) { a.dataLength = n; }, kDataChecks});
    for (std::int32_t alignment : {0, 0x80, 0xFF, 0x100, 0x180, -1, INT32_MIN})
        rows.push_back({AllKinds, "alignment " + std::to_string(alignment),
                        [alignment](Args& a) { a.alignment = alignment; }, kEvery});
    return rows;
}

// Values at the edge of what is accepted.
std::vector<Row> acceptances() {
    return {
        {Commands, "target logical address 32", [](Args& a) { a.target = {0x01, 32}; }, 0},
        {AllKinds, "initiator logical address 32", [](Args& a) { a.reply = {0x01, 32}; }, 0},
        {AllKinds, "reply address of 13 bytes", [](Args& a) { a.reply = Bytes(13, 0x80); }, 0},
        {Replies, "target logical address 32", [](Args& a) { a.targetLogicalAddress = 32; }, 0},
        {Replies, "status 0xFF", [](Args& a) { a.status = 0xFF; }, 0},
        {Commands, "target address of 300 bytes", [](Args& a) { a.target = Bytes(300, 0xFE); }, 0},
        {WriteCommand | ReadReply | RmwReply, "data null with data length 0",
         [](Args& a) {
             a.dataPointer = nullptr;
             a.dataLength = 0;
         },
         0},
        {RmwCommand, "data and mask null with data length 0",
         [](Args& a) {
             a.dataPointer = nullptr;
             a.maskPointer = nullptr;
             a.dataLength = 0;
         },
         0},
        {RmwCommand, "data length 6",
         [](Args& a) {
             a.data = {1, 2, 3};
             a.mask = {4, 5, 6};
         },
         0},
        {RmwReply, "data length 3", [](Args& a) { a.data = {1, 2, 3}; }, 0},
        {ReadCommand, "data length 0xFFFFFF", [](Args& a) { a.dataLength = 0xFFFFFF; }, 0},
        {AllKinds, "alignment 127", [](Args& a) { a.alignment = 127; }, 0},
        {AllKinds, "without a record", [](Args& a) { a.withoutRecord = true; }, 0},
    };
}

bool kindHas(const Kind& k, Function f) { return f != Shortcut || k.shortcut != nullptr; }

// Calls one function; returns whether it succeeded, checking that a refusal
// wrote nothing and a success wrote what it reported.
bool call(const Kind& k, Function f, const Args& args) {
    if (f == Length) return k.length(args) != 0;
    Outputs out(4096);
    const bool ok = f == Fill ? out.fill(k, args) : f == Build ? out.build(k, args) : out.buildShortcut(k, args);
    if (!ok) {
        EXPECT_TRUE(out.nothingWritten());
        return false;
    }
    if (!args.withoutPacketLength && f != Shortcut) {
        EXPECT_EQ(out.packetLength(), k.length(args));
    }
    if (f == Fill) {
        EXPECT_TRUE(out.wroteOnlyThePacket());
    }
    return true;
}

void checkRows(const std::vector<Row>& rows) {
    const Function functions[] = {Length, Fill, Build, Shortcut};
    for (const Row& row : rows)
        for (const Kind& k : kinds()) {
            if ((row.kinds & k.bit) == 0) continue;
            Args args = k.defaults;
            row.change(args);
            for (Function f : functions) {
                if (!kindHas(k, f)) continue;
                SCOPED_TRACE(std::string(k.name) + ", " + row.label + ", function " + std::to_string(f));
                EXPECT_EQ(call(k, f, args), (row.refusedBy & f) == 0);
            }
        }
}

TEST(EncodingChecks, EachRefusalWritesNothing) { checkRows(refusals()); }

TEST(EncodingChecks, EdgeValuesAreAccepted) { checkRows(acceptances()); }

// A fill into too small a buffer tells the caller the size it needs and
// writes nothing else.
TEST(EncodingChecks, ShortBufferReportsTheLengthNeeded) {
    for (const Kind& k : kinds()) {
        Args args = k.defaults;
        args.target = {0x01, 0x02, 0xFE};
        args.reply = {0x05, 0x06, 0x80};
        args.alignment = 4;
        const std::uint32_t needed = k.length(args);
        for (std::uint32_t bufferLength : {0u, 1u, needed - 1}) {
            SCOPED_TRACE(std::string(k.name) + ", buffer of " + std::to_string(bufferLength));
            Outputs out;
            EXPECT_FALSE(out.fill(k, args, bufferLength));
            EXPECT_TRUE(out.onlyLengthWritten(needed));
        }
        Outputs exact(needed);
        EXPECT_TRUE(exact.fill(k, args, needed));
        EXPECT_TRUE(exact.wroteOnlyThePacket());
    }
}

// A reply address said to be longer than 13 bytes is refused before its
// logical address (its last byte) is looked for.
TEST(EncodingChecks, OverlongReplyAddressIsNotRead) {
    const std::uint8_t logicalAddress[] = {0x80};
    const GuardedBuffer replyAtTheEnd{std::span<const std::uint8_t>(logicalAddress)};
    const std::uint8_t* reply = replyAtTheEnd.data();
    for (const Kind& k : kinds()) {
        SCOPED_TRACE(k.name);
        Args args = k.defaults;
        args.replyPointer = reply;
        args.replyLength = 14;
        EXPECT_FALSE(call(k, Fill, args));
        EXPECT_FALSE(call(k, Build, args));
        if (k.shortcut != nullptr) {
            EXPECT_FALSE(call(k, Shortcut, args));
        }
    }
}

// With no data, the data (and mask) pointers are not read even when they are not null.
TEST(EncodingChecks, EmptyDataIsNotRead) {
    GuardedBuffer nothing(0);  // its data() is an inaccessible page
    for (const Kind& k : kinds()) {
        if (k.bit == WriteReply || k.bit == ReadCommand) continue;
        SCOPED_TRACE(k.name);
        Args args = k.defaults;
        args.dataPointer = nothing.data();
        args.maskPointer = nothing.data();
        args.dataLength = 0;
        EXPECT_TRUE(call(k, Fill, args));
        EXPECT_TRUE(call(k, Build, args));
    }
}

// Lengths that do not fit in 32 bits are refused, not wrapped around into a
// small buffer. The target addresses are real: 4 GiB of address space of which
// only the last page, holding the logical address, is backed.
TEST(EncodingChecks, LengthsPast32BitsAreRefused) {
    if (sizeof(void*) < 8) GTEST_SKIP() << "needs a 64-bit address space";
    // 4 GiB; 0 where size_t is 32 bits, and then the test has already skipped.
    constexpr auto kSpan = static_cast<std::size_t>(std::uint64_t{1} << 32);
    GuardedMapping target(kSpan, kSpan - pageSize(), pageSize());
    ASSERT_TRUE(target.ok());
    *target.at(kSpan - 1) = 0xFE;
    const auto huge = [&target](std::uint32_t length) {
        return [&target, length](Args& a) {
            a.targetPointer = target.at(kSpan - length);
            a.targetLength = length;
        };
    };
    struct Case {
        KindBit kind;
        const char* label;
        std::function<void(Args&)> change;
        std::int32_t alignment;
    };
    const Case cases[] = {
        {WriteCommand, "write command, raw", huge(0xFFFFFFF0), 1},
        {WriteCommand, "write command, padded", huge(0xFFFFFFEB), 4},
        {ReadCommand, "read command, raw", huge(0xFFFFFFF1), 1},
        {ReadCommand, "read command, padded", huge(0xFFFFFFF0), 2},
        {RmwCommand, "read-modify-write command, raw", huge(0xFFFFFFE8), 1},
        {RmwCommand, "read-modify-write command, padded", huge(0xFFFFFFE7), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Kind& k = kind(c.kind);
        Args args = k.defaults;
        c.change(args);
        args.alignment = c.alignment;
        EXPECT_FALSE(call(k, Length, args));
        EXPECT_FALSE(call(k, Fill, args));
        EXPECT_FALSE(call(k, Build, args));
        EXPECT_FALSE(call(k, Shortcut, args));
    }

    // The largest total that fits is reported by a fill into a short buffer.
    const Kind& read = kind(ReadCommand);
    Args args = read.defaults;
    huge(0xFFFFFFF0)(args);
    Outputs out;
    EXPECT_FALSE(out.fill(read, args));
    EXPECT_TRUE(out.onlyLengthWritten(0xFFFFFFFF));
}

}  // namespace
