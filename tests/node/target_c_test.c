/* SPDX-License-Identifier: MIT */
/* The target's C API from C99: a target over lent memory answers the
 * standard's first example write (ECSS-E-ST-50-52C Annex A.4) byte for byte,
 * reads it back, and counts both. */
#include <stdio.h>
#include <string.h>

#include "rmap_node.h"

/* Plays a short exchange against one target: a write, a read of the same bytes, then a header cut
   short. Each result passes through expect, which reports a failure and adds to this count without
   stopping, so later checks still run. The order matters, since the read expects the written data
   and the final counts cover the whole exchange. Main turns the count into the exit code, and
   returns early only when no target could be created. */
static int failures = 0;

static void expect(int condition, const char *what) {
    if (!condition) {
        fprintf(stderr, "failed: %s\n", what);
        ++failures;
    }
}

int main(void) {
    /* 16 header bytes ending in the CRC 0x9F, then 16 data bytes and their CRC 0x56. The length
       field 00 00 10 states the 16. */
    static const uint8_t write[] = {0xFE, 0x01, 0x6C, 0x00, 0x67, 0x00, 0x00, 0x00, 0xA0, 0x00, 0x00,
                                    0x00, 0x00, 0x00, 0x10, 0x9F, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB,
                                    0xCD, 0xEF, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x56};
    static const uint8_t writeReply[] = {0x67, 0x01, 0x2C, 0x00, 0xFE, 0x00, 0x00, 0xED};
    static const uint8_t read[] = {0xFE, 0x01, 0x4C, 0x00, 0x67, 0x00, 0x01, 0x00,
                                   0xA0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0xC9};
    uint8_t memory[64];
    uint8_t reply[64];
    uint32_t length = 0;
    RMAP_TargetRegion region;
    RMAP_TargetConfig config;
    RMAP_Target *target;

    memset(memory, 0, sizeof memory);
    memset(&region, 0, sizeof region);
    region.address = 0xA0000000u;
    region.size = sizeof memory;
    region.access = RMAP_ACCESS_ALL;
    /* The target works directly on the caller's array, so the array must outlive the target. */
    region.backing = RMAP_BACKING_LENT;
    region.memory = memory;
    /* Everything but the regions stays zero; no logical address is listed, and the target is still
       expected to accept packets for 0xFE. */
    memset(&config, 0, sizeof config);
    config.regions = &region;
    config.regionCount = 1;
    target = RMAP_TargetCreate(&config);
    if (target == NULL) {
        fprintf(stderr, "failed: no target\n");
        return 1;
    }
    expect(RMAP_TargetHandlePacket(target, write, sizeof write, RMAP_END_EOP, 0, reply, sizeof reply, &length) ==
               RMAP_STATUS_SUCCESS,
           "the write succeeds");
    expect(length == sizeof writeReply && memcmp(reply, writeReply, sizeof writeReply) == 0, "the write reply");
    expect(memcmp(memory, write + 16, 16) == 0, "the data in memory");
    expect(RMAP_TargetHandlePacket(target, read, sizeof read, RMAP_END_EOP, 0, reply, sizeof reply, &length) ==
               RMAP_STATUS_SUCCESS,
           "the read succeeds");
    /* 29 is 12 header bytes, 16 data bytes and one CRC. The 17 bytes compared include that CRC,
       which equals the write's because it covers the same data. */
    expect(length == 29 && memcmp(reply + 12, write + 16, 17) == 0, "the read reply carries the data and its CRC");
    /* Only the first three bytes are passed. The length must come back as 0, not keep the 29 of
       the reply before. */
    expect(RMAP_TargetHandlePacket(target, read, 3, RMAP_END_EEP, 0, reply, sizeof reply, &length) ==
               RMAP_TARGET_DISCARD_INCOMPLETE_HEADER && length == 0,
           "a cut header is discarded");
    /* The cut header adds to neither total, so both stay at two. */
    expect(RMAP_TargetCount(target, RMAP_STATUS_SUCCESS) == 2, "two successes counted");
    expect(RMAP_TargetCount(target, RMAP_TARGET_COUNT_REPLIES) == 2, "two replies counted");
    expect(RMAP_TargetRegionMemory(target, 0) == memory, "the lent memory");
    RMAP_TargetDestroy(target);
    return failures == 0 ? 0 : 1;
}
