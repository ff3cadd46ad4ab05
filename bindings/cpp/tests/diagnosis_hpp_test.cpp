// SPDX-License-Identifier: MIT
// The C++ face of the diagnosis: the result of checkExplained carries the reason, the fields read
// stay readable after the bytes are gone, and warnings reach packet views without changing a verdict.
#include <gtest/gtest.h>

#include <rmap/diagnosis.hpp>
#include <rmap/rmap.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

const std::uint8_t kReply[] = {0x80};
const std::uint8_t kTarget[] = {0xFE};

TEST(CppDiagnosis, ResultCarriesTheReasonOfARejection) {
    auto built = rmap::ReadReply{.replyAddress = kReply, .targetLogicalAddress = 0xFE, .transactionID = 7,
                                 .data = kTarget}
                     .build();
    ASSERT_TRUE(built);
    std::vector<std::uint8_t> bytes = built->copy();
    const std::uint8_t good = bytes[11];
    bytes[11] = static_cast<std::uint8_t>(good ^ 1);

    std::optional<rmap::Diagnosis> kept;
    {
        const std::vector<std::uint8_t> copy = bytes;
        auto checked = rmap::checkExplained(copy, true);
        ASSERT_FALSE(checked);
        kept = checked.error();
    }  // the diagnosis owns what it reports
    EXPECT_EQ(kept->status(), rmap::Status::GeneralError);
    EXPECT_EQ(kept->test(), rmap::Test::HeaderCrc);
    EXPECT_EQ(kept->testName(), "header CRC");
    EXPECT_EQ(kept->offset(), 11u);
    EXPECT_EQ(kept->found(), good ^ 1u);
    EXPECT_EQ(kept->expected(), good);
    char reason[80];
    std::snprintf(reason, sizeof reason, "header CRC at offset 11 is 0x%02X, the header gives 0x%02X", good ^ 1u,
                  unsigned{good});
    EXPECT_EQ(kept->reason(), reason);
    EXPECT_EQ(kept->transactionID(), 7);
    EXPECT_EQ(kept->dataLength(), 1u);
    EXPECT_EQ(kept->address(), std::nullopt);  // a reply has none

    auto accepted = rmap::checkExplained(built->fromHeader(), true);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->transactionID(), 7);

    // A cut packet tells only what its bytes hold.
    const rmap::Diagnosis cut = rmap::diagnose(rmap::ByteView(bytes).first(9));
    EXPECT_EQ(cut.test(), rmap::Test::HeaderLength);
    EXPECT_EQ(cut.transactionID(), 7);
    EXPECT_EQ(cut.dataLength(), std::nullopt);
    EXPECT_EQ(cut.headerCRC(), std::nullopt);
    EXPECT_EQ(rmap::diagnose({}).test(), rmap::Test::ShortestPacket);
}

TEST(CppDiagnosis, WarningsFlagWithoutChangingTheVerdict) {
    auto command = rmap::ReadCommand{.targetAddress = kTarget, .replyAddress = kReply, .dataLength = 4}.build();
    ASSERT_TRUE(command);
    EXPECT_FALSE(rmap::warnings(command->view()));
    // The same read command with acknowledge and increment cleared: code 0000, and a fresh header CRC.
    std::vector<std::uint8_t> bytes = command->copy();
    bytes[2] = 0x40;
    bytes[15] = rmap::crc8(rmap::ByteView(bytes).first(15));
    auto checked = rmap::check(bytes, true);
    ASSERT_TRUE(checked);
    const rmap::Warnings flagged = rmap::warnings(*checked);
    EXPECT_TRUE(flagged.invalidCommandCode());
    EXPECT_FALSE(flagged.replyWithoutAcknowledge());
    EXPECT_EQ(flagged.names(), std::vector<std::string_view>{"invalid command code"});
    EXPECT_EQ(rmap::diagnose(bytes, true).warnings(), flagged);
}

}  // namespace
