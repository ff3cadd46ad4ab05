/* SPDX-License-Identifier: MIT */
/*
 * The smallest useful program on a bare-metal target, for the code size the
 * library adds to one: it fills a write command and a read reply and checks
 * both. Built twice, with RMAP_MINIMAL_EMPTY defined as 1 for the empty
 * program it is measured against; the two differ only in the calls. Its exit
 * status is 0 when both packets pass their check.
 */
#include <stdint.h>

#if !RMAP_MINIMAL_EMPTY
#include "rmap.h"

/* Volatile, so the compiler cannot fold the calls' arguments away. */
static volatile uint8_t target = 0xFE, reply = 0x80, value[4] = {1, 2, 3, 4};

static int fillAndCheck(void) {
    uint8_t targetAddress[1] = {target}, replyAddress[1] = {reply};
    uint8_t data[4] = {value[0], value[1], value[2], value[3]};
    uint8_t command[32], replyPacket[32];
    uint32_t commandLength = 0, replyLength = 0;
    RMAP_Packet record;
    if (!RMAP_FillWriteCommandPacket(targetAddress, 1, replyAddress, 1, 0, 1, 1, 0x20, 1, 0xA0000000u, 0, data, 4,
                                     &commandLength, 0, 1, command, sizeof command))
        return 1;
    if (!RMAP_FillReadReplyPacket(replyAddress, 1, 0xFE, 1, 0, 1, data, 4, &replyLength, 0, 1, replyPacket,
                                  sizeof replyPacket))
        return 2;
    if (RMAP_CheckPacketValid(command, commandLength, &record, 1) != RMAP_STATUS_SUCCESS) return 3;
    if (RMAP_CheckPacketValid(replyPacket, replyLength, &record, 1) != RMAP_STATUS_SUCCESS) return 4;
    return 0;
}
#endif

int main(void) {
#if RMAP_MINIMAL_EMPTY
    return 0;
#else
    return fillAndCheck();
#endif
}
