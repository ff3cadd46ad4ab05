/* SPDX-License-Identifier: MIT */
/* Compiled under several language standards with -pedantic-errors: the public
 * header must stand alone and stay valid for every caller it promises to serve. */
#include "rmap.h"

#include <string.h>

int rmap_header_standalone(void);
int rmap_header_standalone(void) {
    RMAP_Packet packet;
    /* The one parameter narrower than 32 bits: the read-modify-write data length. */
    uint8_t (*fill)(const uint8_t *, uint32_t, const uint8_t *, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                    uint8_t, const uint8_t *, const uint8_t *, uint32_t *, RMAP_Packet *, int32_t, uint8_t *,
                    uint32_t) = RMAP_FillReadModifyWriteCommandPacket;
    (void)fill;
    memset(&packet, 0, sizeof packet);
    return packet.packetType + RMAP_PACKET_TYPE_INVALID;
}
