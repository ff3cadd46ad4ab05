/* SPDX-License-Identifier: MIT */
/* Links against an installed rmap: builds a read command for one register,
 * checks it as the target would, and prints what it read back. */
#include <stdio.h>

#include <rmap.h>

int main(void) {
    const uint8_t target[] = {0xFE};
    const uint8_t reply[] = {0x80};
    RMAP_Packet command, received;
    uint32_t length = 0;
    int32_t status;
    uint8_t *bytes = RMAP_BuildReadRegisterPacket(target, sizeof target, reply, sizeof reply, 1, 0x00, 7,
                                                  0x00001000, 0x00, &length, &command, 1);
    if (bytes == NULL) {
        fprintf(stderr, "consumer: building the read command failed\n");
        return 1;
    }
    status = RMAP_CheckPacketValid(bytes, length, &received, 1);
    if (status != RMAP_STATUS_SUCCESS || RMAP_GetTransactionID(&received) != 7 ||
        RMAP_GetAddress(&received, NULL) != 0x00001000) {
        fprintf(stderr, "consumer: the read command did not check out (status %d)\n", (int)status);
        RMAP_FreeBuffer(bytes);
        return 1;
    }
    printf("rmap %u.%u.%u: read command of %u bytes, transaction %u\n", (unsigned)(RMAP_GetVersion() >> 24),
           (unsigned)(RMAP_GetVersion() >> 16) & 0xFF, (unsigned)(RMAP_GetVersion() >> 8) & 0xFF,
           (unsigned)length, (unsigned)RMAP_GetTransactionID(&received));
    RMAP_FreeBuffer(bytes);
    return RMAP_GetVersion() >> 24 == 2 ? 0 : 1;
}
