/* SPDX-License-Identifier: MIT */
/* A read-modify-write of one 32-bit register: set bits 8 to 11 to 0xA and
 * leave the others alone.
 *   1. the initiator builds the command with a value and a mask;
 *   2. the target checks it, writes (value AND mask) OR (old AND NOT mask)
 *      and answers with the old value in a read-modify-write reply;
 *   3. the initiator checks the reply and reads the old value. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rmap.h"

static int fail(const char *what) {
    fprintf(stderr, "read_modify_write: %s\n", what);
    return 1;
}

static uint32_t bigEndian(const uint8_t *bytes) {
    return (uint32_t)bytes[0] << 24 | (uint32_t)bytes[1] << 16 | (uint32_t)bytes[2] << 8 | bytes[3];
}

/* Whether n bytes from address lie within a memory of size bytes. Written so that
 * nothing can wrap around: address + n may exceed 32 bits. */
static int fits(uint32_t address, uint32_t n, uint32_t size) { return n <= size && address <= size - n; }

/* The address to use: the first argument (any 32-bit value, to try the bounds
 * check), else the example's own. */
static uint32_t address_argument(int argc, char **argv, uint32_t fallback) {
    return argc > 1 ? (uint32_t)strtoul(argv[1], NULL, 0) : fallback;
}

#define kRegisterAddress 0x00000100u

/* The bytes that arrive at the far end: the packet from its logical address on. */
static uint32_t deliver(const RMAP_Packet *sent, uint8_t *link, uint32_t size) {
    const uint32_t length = sent->packetLength - (uint32_t)(sent->header - sent->packet);
    if (length > size) return 0;
    memcpy(link, sent->header, length);
    return length;
}

int main(int argc, char **argv) {
    const uint8_t targetAddress[] = {0xFE}, replyAddress[] = {0x80}; /* no path bytes either way */
    uint32_t controlRegister = 0x12345678;                            /* the target's register */
    uint8_t link[64], old[4], *bytes, maskLength = 0;
    RMAP_Packet sent, command, reply;
    uint32_t length = 0, received, n = 0, value, mask, i, address;
    const uint8_t *data, *maskBytes;

    /* 1. Initiator: key 0, transaction 7, address 0x0000_0100. */
    bytes = RMAP_BuildReadModifyWriteRegisterPacket(targetAddress, sizeof targetAddress, replyAddress,
                                                    sizeof replyAddress, 0x00, 7, address_argument(argc, argv, kRegisterAddress), 0x00, 0x00000A00,
                                                    0x00000F00, &length, &sent, 1);
    if (bytes == NULL) return fail("building the command failed");
    received = deliver(&sent, link, sizeof link);
    RMAP_FreeBuffer(bytes);

    /* 2. Target: check, then take the data half and the mask half. */
    if (RMAP_CheckPacketValid(link, received, &command, 1) != RMAP_STATUS_SUCCESS ||
        RMAP_GetPacketType(&command) != RMAP_PACKET_TYPE_READ_MODIFY_WRITE_COMMAND) {
        return fail("target: not a valid read-modify-write command");
    }
    data = RMAP_GetData(&command, &n);
    address = RMAP_GetAddress(&command, NULL);
    /* The register's 4 bytes lie at kRegisterAddress; offsets from it are taken only once it is below. */
    if (address < kRegisterAddress || !fits(address - kRegisterAddress, n, sizeof controlRegister)) {
        fprintf(stderr, "read_modify_write: target: read-modify-write of %u bytes at 0x%08X is outside the "
                        "target's memory\n", (unsigned)n, (unsigned)address);
        return 2;
    }
    maskBytes = RMAP_GetMask(&command, &maskLength);
    if (data == NULL || maskBytes == NULL || n != 4 || maskLength != 4) return fail("target: expected 4 + 4 bytes");
    value = bigEndian(data);
    mask = bigEndian(maskBytes);
    for (i = 0; i < 4; ++i) old[i] = (uint8_t)(controlRegister >> (24 - 8 * i));
    controlRegister = (value & mask) | (controlRegister & ~mask);

    bytes = RMAP_BuildReadModifyWriteReplyPacket(replyAddress, sizeof replyAddress,
                                                 RMAP_GetTargetAddress(&command, NULL)[0], 0x00,
                                                 RMAP_GetTransactionID(&command), sizeof old, old, &length, &sent, 1);
    if (bytes == NULL) return fail("target: building the reply failed");
    received = deliver(&sent, link, sizeof link);
    RMAP_FreeBuffer(bytes);

    /* 3. Initiator: the reply carries the value from before the write. */
    if (RMAP_CheckPacketValid(link, received, &reply, 1) != RMAP_STATUS_SUCCESS ||
        RMAP_GetPacketType(&reply) != RMAP_PACKET_TYPE_READ_MODIFY_WRITE_REPLY ||
        RMAP_GetTransactionID(&reply) != 7 || RMAP_GetStatus(&reply) != 0) {
        return fail("initiator: unexpected reply");
    }
    data = RMAP_GetData(&reply, &n);
    if (data == NULL || n != 4) return fail("initiator: the reply does not carry 4 bytes");
    printf("register 0x00000100 was 0x%08X, is now 0x%08X\n", (unsigned)bigEndian(data), (unsigned)controlRegister);
    return bigEndian(data) == 0x12345678 && controlRegister == 0x12345A78 ? 0 : 1;
}
