// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "rmap.h"

// Pins the version number and, where allocation is built in, the release of buffers: null is
// accepted, and a built packet can be freed while a record still points into it.
TEST(Frame, VersionIsTwoPointZero) {
    EXPECT_EQ(RMAP_GetVersion(), 0x02000000u);
    EXPECT_EQ(RMAP_GetVersion(), RMAP_GetVersion());
}

#if RMAP_WITH_ALLOCATION
TEST(Frame, FreeBufferIgnoresNull) { RMAP_FreeBuffer(nullptr); }

TEST(Frame, BuiltBufferIsReleasedWhileItsRecordIsStillHeld) {
    const uint8_t reply[] = {0x80};
    uint32_t length = 0;
    RMAP_Packet record{};
    uint8_t* buffer = RMAP_BuildWriteReplyPacket(reply, 1, 0xFE, 0, 1, 0, 1, &length, &record, 1);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(record.packet, buffer);
    RMAP_FreeBuffer(buffer);  // the record now dangles and is simply not read again
}
#endif
