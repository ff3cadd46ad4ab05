// SPDX-License-Identifier: MIT
// The C++ interface: every builder member reaches the right byte (proven by
// checking the built packet and reading each field back), wrong arguments are
// named, buffers are owned and released exactly once, and check() reports
// statuses and lengths from the span alone.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <rmap/rmap.hpp>
#include <string_view>
#include <vector>

namespace {

using rmap::ByteView;
using rmap::PacketType;
using rmap::Status;
using Bytes = std::vector<std::uint8_t>;

Bytes toVector(ByteView view) { return {view.begin(), view.end()}; }

// Built packets travel without their path bytes; the far end checks what remains.
rmap::PacketView checkBuilt(const rmap::BuiltPacket& built) {
    // Strict check from the header on: any byte after the packet would be an error. The returned
    // view points into the buffer of built, so built must outlive it.
    auto checked = rmap::check(built.fromHeader(), true);
    EXPECT_TRUE(checked) << rmap::to_string(checked ? Status::Success : checked.error());
    return checked ? *checked : built.view();
}

// Builds through the library's allocation and, as a second path, into a buffer of ours; both must
// give the same bytes.
template <class Builder>
rmap::Result<rmap::BuiltPacket, rmap::Error> buildBoth(const Builder& builder) {
    auto built = builder.build();
    if (built) {
        Bytes buffer(built->bytes().size());
        const auto filled = builder.fill(buffer);
        EXPECT_TRUE(filled);
        // Compares the sizes as well as the bytes. A failed build skips this block and goes back
        // to the caller, who asserts on it.
        EXPECT_EQ(buffer, built->copy());
    }
    return built;
}

const std::array<std::uint8_t, 3> kTarget{0x01, 0x02, 0xFE};  // two path bytes, logical address 0xFE
const std::array<std::uint8_t, 3> kReply{0x11, 0x22, 0x80};   // code 1: the field is 00 00 11 22
// A command pads the reply path with leading zeros to a multiple of four bytes, so 11 22 takes
// four bytes before the logical address 0x80. A reply sends 11 22 ahead of its header instead.
const Bytes kFieldWithZeros{0x00, 0x00, 0x11, 0x22, 0x80};    // reply address as a command carries it

// Spells the wire bytes out by hand, unlike the round trips below, where a mistake made alike in
// building and checking would cancel out.
TEST(CppBuilders, WriteCommandBytesMatchTheWire) {
    const std::array<std::uint8_t, 1> target{0xFE}, reply{0x80};
    const std::array<std::uint8_t, 4> data{1, 2, 3, 4};
    auto built = rmap::WriteCommand{.targetAddress = target,
                                    .replyAddress = reply,
                                    .verifyBeforeWrite = false,
                                    .performAcknowledgement = true,
                                    .incrementAddress = true,
                                    .key = 0x20,
                                    .transactionID = 0x102,
                                    .address = 0x100,
                                    .data = data}
                     .build();
    ASSERT_TRUE(built) << built.error().message();
    // Target 0xFE, protocol 0x01, instruction 0x6C, key 0x20, reply address 0x80, ID 01 02,
    // extended address 0, address 00 00 01 00 and length 00 00 04. The instruction is 0x40 for a
    // command, 0x20 for a write, 0x08 for the acknowledgement and 0x04 for the increment; the
    // verify bit 0x10 stays clear.
    Bytes expected{0xFE, 0x01, 0x6C, 0x20, 0x80, 0x01, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x04};
    // The header CRC covers the 15 bytes before it. It is computed here, while the data CRC 0x5D
    // is a literal.
    expected.push_back(RMAP_CalculateCRC(expected.data(), 15));
    expected.insert(expected.end(), {1, 2, 3, 4, 0x5D});
    EXPECT_EQ(toVector(built->bytes()), expected);
    EXPECT_EQ(built->copy(), expected);
}

// The flags are the reverse of those in the byte test above, and the bytes within each longer
// number differ, so a field that is dropped, swapped or sent in the wrong byte order is seen.
TEST(CppBuilders, WriteCommandFieldsRoundTrip) {
    const std::array<std::uint8_t, 5> data{9, 8, 7, 6, 5};
    auto built = buildBoth(rmap::WriteCommand{.targetAddress = kTarget,
                                              .replyAddress = kReply,
                                              .verifyBeforeWrite = true,
                                              .performAcknowledgement = false,
                                              .incrementAddress = false,
                                              .key = 0x5A,
                                              .transactionID = 0xBEEF,
                                              .extendedAddress = 0x07,
                                              .address = 0x12345678,
                                              .data = data,
                                              .alignment = 4});
    ASSERT_TRUE(built) << built.error().message();
    EXPECT_EQ(built->bytes().size() % 4, 0u);
    const rmap::PacketView p = checkBuilt(*built);
    EXPECT_EQ(p.type(), PacketType::WriteCommand);
    // Only the logical address is left, since the two path bytes lie before the header that was
    // checked.
    EXPECT_EQ(toVector(p.targetAddress()), Bytes{0xFE});
    EXPECT_EQ(toVector(p.replyAddress()), kFieldWithZeros);
    EXPECT_TRUE(p.verifyBeforeWrite());
    EXPECT_FALSE(p.performAcknowledgement());
    EXPECT_FALSE(p.incrementAddress());
    EXPECT_EQ(p.key(), 0x5A);
    EXPECT_EQ(p.transactionID(), 0xBEEF);
    EXPECT_EQ(p.extendedAddress(), 0x07);
    EXPECT_EQ(p.address(), 0x12345678u);
    ASSERT_TRUE(p.data());
    EXPECT_EQ(toVector(*p.data()), toVector(data));
    EXPECT_EQ(p.dataCRC(), rmap::crc8(data));
    EXPECT_EQ(p.headerCRC(), built->view().headerCRC());
    // A field that this packet type does not have reads as nullopt, which is different from a
    // field that is zero.
    EXPECT_EQ(p.status(), std::nullopt);
    EXPECT_EQ(p.mask(), std::nullopt);
    EXPECT_EQ(p.requestedLength(), std::nullopt);
}

// The length is the largest that fits in 24 bits. A read command carries only this number and no
// data, so the packet stays small.
TEST(CppBuilders, ReadCommandFieldsRoundTrip) {
    auto built = buildBoth(rmap::ReadCommand{.targetAddress = kTarget,
                                             .replyAddress = kReply,
                                             .incrementAddress = false,
                                             .key = 0x33,
                                             .transactionID = 0x0102,
                                             .extendedAddress = 0xEE,
                                             .address = 0xCAFEF00D,
                                             .dataLength = 0xFFFFFF});
    ASSERT_TRUE(built) << built.error().message();
    const rmap::PacketView p = checkBuilt(*built);
    EXPECT_EQ(p.type(), PacketType::ReadCommand);
    EXPECT_FALSE(p.incrementAddress());
    // Not set in the builder above: a read is answered with its data, so the command asks for the
    // reply itself.
    EXPECT_TRUE(p.performAcknowledgement());
    EXPECT_EQ(p.key(), 0x33);
    EXPECT_EQ(p.transactionID(), 0x0102);
    EXPECT_EQ(p.extendedAddress(), 0xEE);
    EXPECT_EQ(p.address(), 0xCAFEF00Du);
    EXPECT_EQ(p.requestedLength(), 0xFFFFFFu);
    EXPECT_EQ(p.data(), std::nullopt);
    EXPECT_EQ(p.dataCRC(), std::nullopt);
    EXPECT_EQ(toVector(p.replyAddress()), kFieldWithZeros);
}

TEST(CppBuilders, ReadModifyWriteCommandFieldsRoundTrip) {
    // Data and mask have equal length, as the builder demands, but different bytes, so a wrong
    // split between them or a swap is seen.
    const std::array<std::uint8_t, 3> data{0xA1, 0xA2, 0xA3}, mask{0x0F, 0xF0, 0xFF};
    auto built = buildBoth(rmap::ReadModifyWriteCommand{.targetAddress = kTarget,
                                                        .replyAddress = kReply,
                                                        .key = 0x44,
                                                        .transactionID = 7,
                                                        .extendedAddress = 1,
                                                        .address = 0x40,
                                                        .data = data,
                                                        .mask = mask});
    ASSERT_TRUE(built) << built.error().message();
    const rmap::PacketView p = checkBuilt(*built);
    EXPECT_EQ(p.type(), PacketType::ReadModifyWriteCommand);
    EXPECT_EQ(p.key(), 0x44);
    EXPECT_EQ(p.transactionID(), 7);
    EXPECT_EQ(p.extendedAddress(), 1);
    EXPECT_EQ(p.address(), 0x40u);
    ASSERT_TRUE(p.data() && p.mask());
    EXPECT_EQ(toVector(*p.data()), toVector(data));
    EXPECT_EQ(toVector(*p.mask()), toVector(mask));
    EXPECT_EQ(p.requestedLength(), std::nullopt);
}

TEST(CppBuilders, RepliesFieldsRoundTrip) {
    const std::array<std::uint8_t, 4> data{0xDE, 0xAD, 0xBE, 0xEF};
    // Holds the built packet itself, since the views taken in the loop point into its buffer. data
    // is nullopt when the reply type has no data field.
    struct Case {
        const char* name;
        rmap::Result<rmap::BuiltPacket, rmap::Error> built;
        PacketType type;
        bool verify, increment;
        std::optional<Bytes> data;
    };
    Case cases[] = {
        {"write reply",
         buildBoth(rmap::WriteReply{.replyAddress = kReply,
                                    .targetLogicalAddress = 0xFE,
                                    .verifyBeforeWrite = true,
                                    .incrementAddress = false,
                                    .status = 0x0A,
                                    .transactionID = 0x4321,
                                    .alignment = 8}),
         PacketType::WriteReply, true, false, std::nullopt},
        {"read reply",
         buildBoth(rmap::ReadReply{.replyAddress = kReply,
                                   .targetLogicalAddress = 0xFE,
                                   .incrementAddress = false,
                                   .status = 0x0A,
                                   .transactionID = 0x4321,
                                   .data = data}),
         PacketType::ReadReply, false, false, toVector(data)},
        {"read-modify-write reply",
         buildBoth(rmap::ReadModifyWriteReply{.replyAddress = kReply,
                                              .targetLogicalAddress = 0xFE,
                                              .status = 0x0A,
                                              .transactionID = 0x4321,
                                              .data = ByteView(data).first(3)}),
         PacketType::ReadModifyWriteReply, true, true, Bytes{0xDE, 0xAD, 0xBE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.built) << c.built.error().message();
        const rmap::PacketView p = checkBuilt(*c.built);
        EXPECT_EQ(p.type(), c.type);
        EXPECT_TRUE(p.isReply());
        EXPECT_EQ(toVector(p.targetAddress()), Bytes{0xFE});
        // The header of a reply holds only the initiator's logical address; the path 11 22 went
        // ahead of it.
        EXPECT_EQ(toVector(p.replyAddress()), Bytes{0x80});
        EXPECT_EQ(p.verifyBeforeWrite(), c.verify);
        EXPECT_EQ(p.incrementAddress(), c.increment);
        EXPECT_EQ(p.status(), 0x0A);
        EXPECT_EQ(p.transactionID(), 0x4321);
        // Replies carry none of the next four, so each has to be nullopt.
        EXPECT_EQ(p.key(), std::nullopt);
        EXPECT_EQ(p.address(), std::nullopt);
        EXPECT_EQ(p.extendedAddress(), std::nullopt);
        EXPECT_EQ(p.mask(), std::nullopt);
        EXPECT_EQ(p.data().has_value(), c.data.has_value());
        if (c.data) {
            EXPECT_EQ(toVector(*p.data()), *c.data);
        }
        // The built packet leads with the path bytes and padding towards the initiator.
        EXPECT_EQ(toVector(c.built->bytes().first(2)), (Bytes{0x11, 0x22}));
    }
}

TEST(CppBuilders, WrongArgumentsAreNamed) {
    const std::array<std::uint8_t, 1> fe{0xFE}, low{0x1F};
    // 13 path bytes and the logical address; a command has room for 12 path bytes at most.
    const std::array<std::uint8_t, 14> longReply{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0x80};
    // 16777216 bytes, one more than the 24-bit length field can count.
    const Bytes tooMuchData(0x1000000);
    const std::array<std::uint8_t, 5> five{};
    const std::array<std::uint8_t, 4> four{};
    const rmap::WriteCommand write{.targetAddress = fe, .replyAddress = kReply};
    const rmap::ReadReply readReply{.replyAddress = kReply, .targetLogicalAddress = 0xFE};
    // The call is held as a function because the builders are of different types, and it runs only
    // inside the loop, under the trace with the case's name.
    struct Case {
        const char* name;
        std::function<rmap::Result<std::uint32_t, rmap::Error>()> length;
        std::string_view argument;
    };
    // Takes the builder by value, so each case changes a private copy and leaves write and
    // readReply as they are. The returned function keeps that copy, but the arrays it refers to
    // stay with the test and have to outlive it.
    auto with = [](auto builder, auto change) {
        change(builder);
        return [builder] { return builder.packetLength(); };
    };
    // The alignment 0x101 is tried because its low byte is 1, a valid value, so it would pass if
    // the number were cut to eight bits.
    const Case cases[] = {
        {"empty target", with(write, [](auto& b) { b.targetAddress = {}; }), "targetAddress"},
        {"target below 32", with(write, [&](auto& b) { b.targetAddress = low; }), "targetAddress"},
        {"empty reply", with(write, [](auto& b) { b.replyAddress = {}; }), "replyAddress"},
        {"reply below 32", with(write, [&](auto& b) { b.replyAddress = low; }), "replyAddress"},
        {"reply of 14 bytes", with(write, [&](auto& b) { b.replyAddress = longReply; }), "replyAddress"},
        {"write data too long", with(write, [&](auto& b) { b.data = tooMuchData; }), "data"},
        {"alignment 0", with(write, [](auto& b) { b.alignment = 0; }), "alignment"},
        {"alignment 128", with(write, [](auto& b) { b.alignment = 128; }), "alignment"},
        {"alignment 0x101", with(write, [](auto& b) { b.alignment = 0x101; }), "alignment"},
        {"target before alignment",
         with(write,
              [](auto& b) {
                  // Two arguments are wrong at once; the target has to be the one named, which
                  // fixes the order in which they are judged.
                  b.targetAddress = {};
                  b.alignment = 0;
              }),
         "targetAddress"},
        {"reply target 31", with(readReply, [](auto& b) { b.targetLogicalAddress = 31; }), "targetLogicalAddress"},
        {"read reply data too long", with(readReply, [&](auto& b) { b.data = tooMuchData; }), "data"},
        {"read length too long",
         with(rmap::ReadCommand{.targetAddress = fe, .replyAddress = kReply}, [](auto& b) { b.dataLength = 1 << 24; }),
         "dataLength"},
        {"rmw data of 5",
         with(rmap::ReadModifyWriteCommand{.targetAddress = fe, .replyAddress = kReply},
              [&](auto& b) {
                  b.data = five;
                  b.mask = five;
              }),
         "data"},
        {"rmw mask shorter",
         with(rmap::ReadModifyWriteCommand{.targetAddress = fe, .replyAddress = kReply},
              [&](auto& b) {
                  // Four bytes of data are allowed, which leaves the shorter mask as the only
                  // fault.
                  b.data = four;
                  b.mask = ByteView(four).first(3);
              }),
         "mask"},
        {"rmw reply data of 5",
         with(rmap::ReadModifyWriteReply{.replyAddress = kReply, .targetLogicalAddress = 0xFE},
              [&](auto& b) { b.data = five; }),
         "data"},
        {"write reply target 0", [&] { return rmap::WriteReply{.replyAddress = kReply}.packetLength(); },
         "targetLogicalAddress"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = c.length();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().argument, c.argument);
        EXPECT_FALSE(result.error().reason.empty());
    }
    // Build and fill judge the arguments the same way and allocate or write nothing.
    rmap::WriteCommand bad = write;
    bad.alignment = -1;
    // Filled with 0xAA so that a byte written by the refused fill would show.
    Bytes buffer(64, 0xAA);
    const auto built = bad.build();
    const auto filled = bad.fill(buffer);
    ASSERT_FALSE(built);
    ASSERT_FALSE(filled);
    EXPECT_EQ(built.error(), filled.error());
    EXPECT_EQ(built.error().message(), "alignment is not 1 to 127");
    EXPECT_EQ(buffer, Bytes(64, 0xAA));
}

TEST(CppBuilders, FillWritesIntoTheCallersBuffer) {
    const std::array<std::uint8_t, 2> data{0x10, 0x20};
    const rmap::ReadReply reply{.replyAddress = kReply, .targetLogicalAddress = 0xFE, .data = data, .alignment = 4};
    const auto length = reply.packetLength();
    ASSERT_TRUE(length);
    // Three bytes more than needed, so a write just past the packet lands in memory the test can
    // look at.
    Bytes buffer(*length + 3, 0xAA);

    // One byte too few: the length is judged before anything is written, so the buffer keeps its
    // 0xAA throughout.
    const auto small = reply.fill(std::span(buffer).first(*length - 1));
    ASSERT_FALSE(small);
    EXPECT_EQ(small.error().argument, "buffer");
    EXPECT_EQ(buffer, Bytes(*length + 3, 0xAA));

    const auto filled = reply.fill(buffer);
    ASSERT_TRUE(filled) << filled.error().message();
    // The result points into the caller's buffer, which therefore has to live, unchanged, for as
    // long as the result is used.
    EXPECT_EQ(filled->bytes().data(), buffer.data());
    EXPECT_EQ(filled->bytes().size(), *length);
    EXPECT_EQ(buffer[*length], 0xAA);  // nothing after the packet
    const auto built = reply.build();
    ASSERT_TRUE(built);
    EXPECT_EQ(toVector(filled->bytes()), built->copy());
    // Passed whole, the path bytes would be read as the header; from the header on it passes.
    EXPECT_TRUE(rmap::check(filled->fromHeader(), true));
    EXPECT_FALSE(rmap::check(filled->bytes()));
}

TEST(CppBuilders, BuiltBuffersAreOwnedOnce) {
    const std::array<std::uint8_t, 1> fe{0xFE};
    auto first = rmap::ReadCommand{.targetAddress = fe, .replyAddress = kReply, .dataLength = 4}.build();
    ASSERT_TRUE(first);
    const std::uint8_t* bytes = first->bytes().data();
    const rmap::PacketView view = first->view();

    // Moving hands the same bytes over; the view stays valid and the source is left empty.
    rmap::BuiltPacket moved = std::move(*first);
    EXPECT_EQ(moved.bytes().data(), bytes);
    EXPECT_EQ(view.requestedLength(), 4u);
    EXPECT_TRUE(first->bytes().empty());

    // A data length of 0 tells this packet from the first, which asked for 4 bytes. The assignment
    // below frees the first buffer, so neither view nor bytes may be used after it.
    auto second = rmap::ReadCommand{.targetAddress = fe, .replyAddress = kReply}.build();
    ASSERT_TRUE(second);
    moved = std::move(*second);  // frees the first buffer
    EXPECT_EQ(moved.view().requestedLength(), 0u);

    // The caller now owns the buffer and has to give it back through RMAP_FreeBuffer; moved is
    // empty, so its destructor does not free it a second time.
    std::uint8_t* released = moved.release();
    EXPECT_NE(released, nullptr);
    EXPECT_TRUE(moved.bytes().empty());
    RMAP_FreeBuffer(released);  // the sanitizer build reports a double free or a leak here
}

// Status and record for received bytes, by hand.
TEST(CppCheck, StatusesAndLength) {
    const std::array<std::uint8_t, 1> reply{0x80};
    auto built = rmap::WriteReply{.replyAddress = reply, .targetLogicalAddress = 0xFE, .transactionID = 0x102}.build();
    ASSERT_TRUE(built);
    Bytes bytes = built->copy();
    // In order: initiator 0x80, protocol, instruction, status 0, target 0xFE, ID 01 02 and header
    // CRC. The instruction 0x2C is 0x20 for a write, 0x08 for the acknowledgement and 0x04 for the
    // increment; the command bit 0x40 is clear in a reply.
    ASSERT_EQ(bytes, (Bytes{0x80, 0x01, 0x2C, 0x00, 0xFE, 0x01, 0x02, 0xDD}));

    auto ok = rmap::check(bytes, true);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->bytes().data(), bytes.data());  // a view, not a copy
    EXPECT_EQ(ok->transactionID(), 0x102);

    // A trailing byte is ignored by default and an error only in the strict check.
    bytes.push_back(0);
    EXPECT_TRUE(rmap::check(bytes));
    EXPECT_EQ(rmap::check(bytes, true).error(), Status::GeneralError);
    // Taken off again, so the flipped CRC bit below is the only fault left.
    bytes.pop_back();
    bytes[7] ^= 1;
    EXPECT_EQ(rmap::check(bytes).error(), Status::GeneralError);
    // Seven bytes are fewer than the shortest reply, which has eight, so the packet is judged too
    // short before its CRC matters.
    EXPECT_EQ(rmap::check(ByteView(bytes).first(7)).error(), Status::UnusedPacketType);
    // No bytes at all is a short packet, not a missing buffer.
    EXPECT_EQ(rmap::check(ByteView{}).error(), Status::UnusedPacketType);

    const std::array<std::uint8_t, 1> fe{0xFE};
    auto command = rmap::WriteCommand{.targetAddress = fe, .replyAddress = reply, .data = bytes}.build();
    ASSERT_TRUE(command);
    // Without its last byte the packet still has a whole header that announces eight data bytes,
    // so the status is an early end and not that of a short packet as above.
    EXPECT_EQ(rmap::check(command->bytes().first(command->bytes().size() - 1)).error(), Status::EarlyEop);
}

// A span longer than 32 bits can count: the packet is judged on its own bytes and the rest is trailing.
TEST(CppCheck, SpansBeyondFourGigabytes) {
#if SIZE_MAX <= 0xFFFFFFFF
    GTEST_SKIP() << "32-bit address space";
#else
    // Cut to 32 bits this size would be 16, less than the packet of 18 bytes (16 header, 1 data, 1
    // CRC), so a truncated length could not pass unnoticed.
    const std::size_t size = (std::size_t{1} << 32) + 16;
    // Mostly address space is reserved here: pages take memory of their own once they are written,
    // and the rest read as zero, so the test does not need 4 GiB of memory.
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED) GTEST_SKIP() << "cannot reserve 4 GiB of address space";
    auto* bytes = static_cast<std::uint8_t*>(memory);
    const std::array<std::uint8_t, 1> fe{0xFE}, reply{0x80}, data{0x42};
    auto built = rmap::WriteCommand{.targetAddress = fe, .replyAddress = reply, .data = data}.build();
    ASSERT_TRUE(built);
    std::memcpy(bytes, built->bytes().data(), built->bytes().size());
    const ByteView huge(bytes, size);

    auto checked = rmap::check(huge);
    ASSERT_TRUE(checked);
    EXPECT_EQ(toVector(*checked->data()), Bytes{0x42});
    EXPECT_EQ(rmap::check(huge, true).error(), Status::GeneralError);
    bytes[built->bytes().size() - 1] ^= 1;  // data CRC
    EXPECT_EQ(rmap::check(huge).error(), Status::InvalidDataCrc);
    // With both faults present the trailing bytes win over the data CRC in the strict check.
    EXPECT_EQ(rmap::check(huge, true).error(), Status::GeneralError);
    bytes[0] = 0x10;  // target logical address
    // 0x10 is 16, below the lowest logical address 32. This is reported ahead of the trailing
    // bytes and of the header CRC, which no longer fits either.
    EXPECT_EQ(rmap::check(huge, true).error(), Status::InvalidTargetLogicalAddress);
    munmap(memory, size);
#endif
}

TEST(CppNames, StatusesAndTypes) {
    EXPECT_EQ(rmap::to_string(Status::Success), "Success");
    EXPECT_EQ(rmap::to_string(Status::RmwDataLengthError), "RmwDataLengthError");
    EXPECT_EQ(rmap::to_string(Status::InvalidTargetLogicalAddress), "InvalidTargetLogicalAddress");
    EXPECT_EQ(rmap::to_string(Status::InvalidKey), "InvalidKey");
    // A value without a name, here 8, gives a fixed text and not an empty string.
    EXPECT_EQ(rmap::to_string(static_cast<Status>(8)), "Unknown");
    EXPECT_EQ(rmap::to_string(PacketType::ReadModifyWriteReply), "ReadModifyWriteReply");
    EXPECT_EQ(rmap::to_string(PacketType::Invalid), "Invalid");
    EXPECT_EQ(static_cast<int>(Status::EarlyEop), 5);
    // 0x60 is the command bit 0x40 together with the write bit 0x20 of the instruction, with no
    // option bits set.
    EXPECT_EQ(static_cast<int>(PacketType::WriteCommand), 0x60);
}

TEST(CppCrc, MatchesTheLibrary) {
    const std::array<std::uint8_t, 4> data{1, 2, 3, 4};
    EXPECT_EQ(rmap::crc8(data), 0x5D);
    EXPECT_EQ(rmap::crc8(ByteView{}), 0);
    // Has to change together with the library's version number.
    EXPECT_EQ(rmap::libraryVersion(), 0x02000000u);
}

}  // namespace
