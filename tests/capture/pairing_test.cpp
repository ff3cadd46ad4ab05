// SPDX-License-Identifier: MIT
// Replies paired with commands: by transaction identifier and both logical
// addresses, identifiers reused, commands that got no reply, replies to nothing.
#include <gtest/gtest.h>

#include "pairing.hpp"

namespace {

namespace cap = rmap::capture;

cap::Time at(std::int64_t microseconds) { return {microseconds / 1'000'000, static_cast<std::uint32_t>(microseconds % 1'000'000) * 1000}; }

TEST(Pairing, RepliesFindTheirCommandsAndTheRestIsFlagged) {
    const cap::TransactionKey a{1, 0x80, 0xFE}, otherTarget{1, 0x80, 0xFD}, b{2, 0x80, 0xFE};
    cap::Pairing pairing;
    pairing.command(0, at(1'000'000), a, true);
    pairing.command(1, at(1'000'100), b, false);          // asks for no reply
    pairing.reply(2, at(1'000'250), otherTarget);          // same identifier, another target
    pairing.reply(3, at(1'000'300), a);                    // answers packet 0
    pairing.command(4, at(1'000'400), a, true);            // identifier reused: a new transaction
    pairing.command(5, at(1'000'500), a, true);            // takes the key: packet 4 stays unanswered
    pairing.reply(6, at(1'000'900), a);                    // answers packet 5
    pairing.command(7, at(1'001'000), b, true);            // never answered
    pairing.finish();

    const auto p0 = pairing.partnerOf(0);
    EXPECT_EQ(p0.replyIn, 3u);
    EXPECT_FALSE(p0.unanswered);
    const auto p3 = pairing.partnerOf(3);
    EXPECT_EQ(p3.commandIn, 0u);
    EXPECT_EQ(p3.responseNanoseconds, 300'000);
    EXPECT_FALSE(pairing.partnerOf(1).unanswered);
    EXPECT_TRUE(pairing.partnerOf(2).unsolicited);
    EXPECT_TRUE(pairing.partnerOf(4).unanswered);
    EXPECT_FALSE(pairing.partnerOf(4).replyIn);
    EXPECT_EQ(pairing.partnerOf(6).commandIn, 5u);
    EXPECT_EQ(pairing.partnerOf(6).responseNanoseconds, 400'000);
    EXPECT_TRUE(pairing.partnerOf(7).unanswered);
}

}  // namespace
