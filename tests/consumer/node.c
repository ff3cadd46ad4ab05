/* SPDX-License-Identifier: MIT */
/* A C program of the node library's: a target answers a read of its memory. */
#include <stdio.h>
#include <string.h>

#include <rmap.h>
#include <rmap_node.h>

/* Builds a read command in a local buffer, hands it straight to a target that owns 16 bytes of
   memory, and succeeds if the target accepts it and produces a reply. No transport is involved:
   command and answer are plain arrays. */
int main(void) {
    static const uint8_t logical = 0xFE;
    RMAP_TargetRegion region;
    memset(&region, 0, sizeof region);
    region.size = 16;
    region.access = RMAP_ACCESS_ALL;
    region.backing = RMAP_BACKING_OWNED;
    RMAP_TargetConfig config;
    memset(&config, 0, sizeof config);
    config.logicalAddresses = &logical;
    config.logicalAddressCount = 1;
    config.regions = &region;
    config.regionCount = 1;
    RMAP_Target *target = RMAP_TargetCreate(&config);
    if (target == NULL) return 1;

    static const uint8_t noPath[] = {0xFE};
    static const uint8_t reply[] = {0x80};
    uint8_t command[64];
    uint8_t answer[64];
    uint32_t length = 0;
    RMAP_Packet built;
    /* Asks for four bytes from address 0, inside the 16-byte region; noPath holds just the logical
       address 0xFE that the target was configured with. */
    if (RMAP_FillReadCommandPacket(noPath, 1, reply, 1, 1, 0, 7, 0, 0, 4, &length, &built, 1, command, sizeof command) != 1) {
        return 1;
    }
    uint32_t replyLength = 0;
    const int32_t status =
        RMAP_TargetHandlePacket(target, command, length, RMAP_FRAMING_EOP, 0, answer, sizeof answer, &replyLength);
    printf("node %08X: read handled with status %d, reply of %u bytes\n", (unsigned)RMAP_NodeGetVersion(), (int)status,
           (unsigned)replyLength);
    RMAP_TargetDestroy(target);
    /* Both are required: a zero status with an empty reply would not be an answered read. */
    return status == 0 && replyLength > 0 ? 0 : 1;
}
