/* SPDX-License-Identifier: MIT */
/* Reading one 32-bit register:
 *   1. the initiator builds a read command for 4 bytes at 0x0000_0010;
 *   2. the target checks it, reads the register and builds a read reply;
 *   3. the initiator checks the reply and takes the value from its data.
 * Each side receives a packet from its logical address on: the path bytes in
 * front are used up by the routers on the way. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rmap.h"

/* The bytes that arrive at the far end of the link. */
static uint32_t deliver(const RMAP_Packet *sent, uint8_t *link, uint32_t size) {
    const uint32_t length = sent->packetLength - (uint32_t)(sent->header - sent->packet);
    if (length > size) return 0;
    memcpy(link, sent->header, length);
    return length;
}

/* Whether n bytes from address lie within a memory of size bytes. Written so that
 * nothing can wrap around: address + n may exceed 32 bits. */
static int fits(uint32_t address, uint32_t n, uint32_t size) { return n <= size && address <= size - n; }

/* The address to use: the first argument (any 32-bit value, to try the bounds
 * check), else the example's own. */
static uint32_t address_argument(int argc, char **argv, uint32_t fallback) {
    return argc > 1 ? (uint32_t)strtoul(argv[1], NULL, 0) : fallback;
}

static int fail(const char *what) {
    fprintf(stderr, "read_register: %s\n", what);
    return 1;
}

int main(int argc, char **argv) {
    const uint8_t targetAddress[] = {0x03, 0xFE}; /* path 03, target logical address FE */
    const uint8_t replyAddress[] = {0x05, 0x80};  /* path 05 back, our logical address 80 */
    const uint32_t registers[8] = {0, 0, 0, 0, 0xCAFEF00D}; /* the target's registers; 0x10 is [4] */
    uint8_t link[64], value[4], *bytes, *path;
    RMAP_Packet sent, command, reply;
    uint32_t length = 0, address, pathLength, received, n, i;
    const uint8_t *data;

    /* 1. Initiator: read command, increment 1, key 0, transaction 42. */
    bytes = RMAP_BuildReadRegisterPacket(targetAddress, sizeof targetAddress, replyAddress, sizeof replyAddress, 1,
                                         0x00, 42, address_argument(argc, argv, 0x10), 0x00, &length, &sent, 1);
    if (bytes == NULL) return fail("building the read command failed");
    received = deliver(&sent, link, sizeof link);
    RMAP_FreeBuffer(bytes);

    /* 2. Target: check the command; it asks for dataLength bytes from its address. */
    if (RMAP_CheckPacketValid(link, received, &command, 1) != RMAP_STATUS_SUCCESS ||
        RMAP_GetPacketType(&command) != RMAP_PACKET_TYPE_READ_COMMAND) {
        return fail("target: not a valid read command");
    }
    address = RMAP_GetAddress(&command, NULL);
    if (command.dataLength != 4 || address % 4 != 0 || !fits(address, command.dataLength, sizeof registers)) {
        fprintf(stderr, "read_register: target: read of %u bytes from 0x%08X is outside the target's memory\n",
                (unsigned)command.dataLength, (unsigned)address);
        return 2;
    }
    for (i = 0; i < 4; ++i) value[i] = (uint8_t)(registers[address / 4] >> (24 - 8 * i)); /* big-endian */

    /* The reply goes back along the command's reply address, less its leading zero bytes. */
    path = RMAP_GetReplyAddress(&command, &pathLength);
    while (pathLength > 1 && path[0] == 0) {
        ++path;
        --pathLength;
    }
    bytes = RMAP_BuildReadReplyPacket(path, pathLength, RMAP_GetTargetAddress(&command, NULL)[0],
                                      RMAP_GetIncrementAddress(&command), 0x00, RMAP_GetTransactionID(&command), value,
                                      sizeof value, &length, &sent, 1);
    if (bytes == NULL) return fail("target: building the read reply failed");
    received = deliver(&sent, link, sizeof link);
    RMAP_FreeBuffer(bytes);

    /* 3. Initiator: check the reply, match the transaction, read the value. */
    if (RMAP_CheckPacketValid(link, received, &reply, 1) != RMAP_STATUS_SUCCESS ||
        RMAP_GetPacketType(&reply) != RMAP_PACKET_TYPE_READ_REPLY || RMAP_GetTransactionID(&reply) != 42 ||
        RMAP_GetStatus(&reply) != 0) {
        return fail("initiator: unexpected reply");
    }
    data = RMAP_GetData(&reply, &n);
    if (data == NULL || n != 4) return fail("initiator: the reply does not carry 4 bytes");
    printf("register 0x00000010 = 0x%02X%02X%02X%02X\n", data[0], data[1], data[2], data[3]);
    return memcmp(data, "\xCA\xFE\xF0\x0D", 4) == 0 ? 0 : 1;
}
