// SPDX-License-Identifier: MIT
// PacketView reads the record's fields inline; every read must give what the
// C accessor of the same name gives, for records from builds and from checks
// of every kind.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <rmap/rmap.hpp>
#include <string>
#include <vector>

namespace {

// Each packet kind is built once by the C library, and its record is then read twice: directly
// after the build, and again after the received form of the packet has been checked. Both times
// expectSameAsAccessors holds the C++ view against the C accessors on the same record. The table
// kKinds drives the loop, so a new kind needs only a new entry. The second test covers a check
// that fails and yields a status in place of a view.
const std::uint8_t kTarget[] = {0x03, 0x07, 0xFE};                   // two path bytes
// Five path bytes fill two four-byte words of the reply address field after rounding up, hence
// code 2. Builds that take kReply + 5 with length 1 pass the last byte alone, a reply route with
// no path.
const std::uint8_t kReply[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x80};  // code 2
const std::uint8_t kData[] = {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02};

using Build = std::function<std::uint8_t*(RMAP_Packet*, std::uint32_t*)>;

// build fills the record and the length, and returns a buffer that the caller must release with
// RMAP_FreeBuffer.
struct Kind {
    const char* name;
    Build build;
};

const Kind kKinds[] = {
    {"write command",
     [](RMAP_Packet* r, std::uint32_t* n) {
         return RMAP_BuildWriteCommandPacket(kTarget, 3, kReply, 6, 1, 0, 1, 0x5A, 0xBEEF, 0x89ABCDEF, 0x12, kData, 6,
                                             n, r, 4);
     }},
    {"write command without data",
     [](RMAP_Packet* r, std::uint32_t* n) {
         return RMAP_BuildWriteCommandPacket(kTarget, 3, kReply + 5, 1, 0, 1, 0, 0, 1, 2, 3, nullptr, 0, n, r, 1);
     }},
    {"write reply",
     [](RMAP_Packet* r, std::uint32_t* n) {
         return RMAP_BuildWriteReplyPacket(kReply, 6, 0xFE, 1, 1, 0x0A, 0x0102, n, r, 1);
     }},
    {"read command",
     [](RMAP_Packet* r, std::uint32_t* n) {
         return RMAP_BuildReadCommandPacket(kTarget, 3, kReply, 6, 1, 0x20, 0x7777, 0xFFFFFFFC, 0xFF, 0x123456, n, r,
                                            2);
     }},
    {"read reply",
     [](RMAP_Packet* r, std::uint32_t* n) {
         return RMAP_BuildReadReplyPacket(kReply, 6, 0xFE, 0, 0, 0x4321, kData, 5, n, r, 1);
     }},
    {"read-modify-write command",
     [](RMAP_Packet* r, std::uint32_t* n) {
         // The length 6 covers data and mask together: three bytes from kData and three from kData
         // + 3.
         return RMAP_BuildReadModifyWriteCommandPacket(kTarget, 3, kReply + 5, 1, 0x33, 0x0F0F, 0x10, 0x01, 6, kData,
                                                       kData + 3, n, r, 1);
     }},
    {"read-modify-write reply",
     [](RMAP_Packet* r, std::uint32_t* n) {
         return RMAP_BuildReadModifyWriteReplyPacket(kReply + 5, 1, 0xFE, 0x05, 0xAAAA, 4, kData, n, r, 1);
     }},
};

void expectSameAsAccessors(const rmap::PacketView& view) {
    const RMAP_Packet* r = &view.record();
    EXPECT_EQ(static_cast<std::int32_t>(view.type()), RMAP_GetPacketType(r));
    std::uint32_t length = 0;
    const std::uint8_t* bytes = RMAP_GetTargetAddress(r, &length);
    // Pointers are compared here, not the bytes behind them, so a view holding an equal copy would
    // fail.
    EXPECT_EQ(view.targetAddress().data(), bytes);
    EXPECT_EQ(view.targetAddress().size(), length);
    bytes = RMAP_GetReplyAddress(r, &length);
    EXPECT_EQ(view.replyAddress().data(), bytes);
    EXPECT_EQ(view.replyAddress().size(), length);
    EXPECT_EQ(view.verifyBeforeWrite(), RMAP_GetVerifyBeforeWrite(r) != 0);
    EXPECT_EQ(view.performAcknowledgement(), RMAP_GetPerformAcknowledgement(r) != 0);
    EXPECT_EQ(view.incrementAddress(), RMAP_GetIncrementAddress(r) != 0);
    EXPECT_EQ(view.transactionID(), RMAP_GetTransactionID(r));
    EXPECT_EQ(view.headerCRC(), RMAP_GetHeaderCRC(r));
    // Address and key are compared for commands and status for replies, since neither kind carries
    // the other's fields.
    if (view.isCommand()) {
        std::uint8_t extended = 0;
        EXPECT_EQ(view.address(), RMAP_GetAddress(r, &extended));
        EXPECT_EQ(view.extendedAddress(), extended);
        EXPECT_EQ(view.key(), RMAP_GetKey(r));
    } else {
        EXPECT_EQ(view.status(), RMAP_GetStatus(r));
    }
    // An empty optional skips the block, so a kind without data or mask compares nothing here.
    if (const auto data = view.data()) {
        bytes = RMAP_GetData(r, &length);
        EXPECT_EQ(data->data(), bytes);
        EXPECT_EQ(data->size(), length);
        EXPECT_EQ(view.dataCRC(), RMAP_GetDataCRC(r));
    }
    if (const auto mask = view.mask()) {
        std::uint8_t maskLength = 0;
        bytes = RMAP_GetMask(r, &maskLength);
        EXPECT_EQ(mask->data(), bytes);
        EXPECT_EQ(mask->size(), maskLength);
    }
}

TEST(BindingFields, InlineReadsGiveWhatTheAccessorsGive) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        RMAP_Packet record{};
        std::uint32_t length = 0;
        std::uint8_t* built = kind.build(&record, &length);
        // Stops the test before a null buffer is used in the pointer arithmetic below.
        ASSERT_NE(built, nullptr);
        {
            SCOPED_TRACE("as built");
            expectSameAsAccessors(rmap::PacketView(record));
        }
        // A receiver sees the packet without its leading path bytes, so the copy starts at the
        // header. The copy must be made before the buffer is freed, and record must not be read
        // afterwards because it points into that buffer.
        const auto fromHeader = static_cast<std::size_t>(record.header - built);
        const std::vector<std::uint8_t> received(built + fromHeader, built + length);
        RMAP_FreeBuffer(built);
        const auto checked = rmap::check(received, false);
        ASSERT_TRUE(checked);
        SCOPED_TRACE("as checked");
        expectSameAsAccessors(*checked);
    }
}

// A failed check leaves its record unread: the binding gives the status alone.
TEST(BindingFields, FailedChecksGiveTheirStatus) {
    const std::vector<std::uint8_t> shortPacket = {0xFE, 0x01, 0x4C};
    const auto checked = rmap::check(shortPacket, true);
    // Fatal on purpose: error() may be read only when the check has failed.
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), rmap::Status::UnusedPacketType);
}

}  // namespace
