/* SPDX-License-Identifier: MIT */
/* A write transaction from initiator to target and back:
 *   1. the initiator builds a write command;
 *   2. the target checks what it received and reads the fields;
 *   3. the target performs the write and builds the write reply;
 *   4. the initiator checks the reply and reads its status.
 * The "link" here is a copy of the bytes, without the path bytes that the
 * routers in between would have consumed. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rmap.h"

static void print_bytes(const char *label, const uint8_t *bytes, uint32_t length) {
    uint32_t i;
    printf("%-22s", label);
    for (i = 0; i < length; ++i) printf(" %02X", bytes[i]);
    printf("\n");
}

/* Whether n bytes from address lie within a memory of size bytes. Written so that
 * nothing can wrap around: address + n may exceed 32 bits. */
static int fits(uint32_t address, uint32_t n, uint32_t size) { return n <= size && address <= size - n; }

/* The address to use: the first argument (any 32-bit value, to try the bounds
 * check), else the example's own. */
static uint32_t address_argument(int argc, char **argv, uint32_t fallback) {
    return argc > 1 ? (uint32_t)strtoul(argv[1], NULL, 0) : fallback;
}

/* What arrives at the far end: the packet from its opening logical address on. */
static uint32_t deliver(const RMAP_Packet *sent, uint8_t *link, uint32_t linkSize) {
    const uint32_t length = sent->packetLength - (uint32_t)(sent->header - sent->packet);
    if (length > linkSize) return 0;
    memcpy(link, sent->header, length);
    return length;
}

int main(int argc, char **argv) {
    /* Path byte 0x03 to the target, whose logical address is 0xFE; path 0x05 back to us, 0x80. */
    const uint8_t targetAddress[] = {0x03, 0xFE};
    const uint8_t replyAddress[] = {0x05, 0x80};
    const uint8_t data[] = {0xDE, 0xAD, 0xBE, 0xEF};
    uint8_t memory[16] = {0};
    uint8_t link[64];
    RMAP_Packet command, received, reply, answer;
    uint32_t commandLength = 0, replyLength = 0, received_length, n;
    uint8_t *commandBytes, *replyBytes, extendedAddress = 0;
    const uint8_t *payload;
    uint8_t *initiatorAddress, targetLogicalAddress;
    uint32_t targetLength = 0;
    int32_t status;

    /* 1. Initiator: verify 0, acknowledge 1, increment 1, key 0x20, transaction 0x0102. */
    commandBytes = RMAP_BuildWriteCommandPacket(targetAddress, sizeof targetAddress, replyAddress,
                                                sizeof replyAddress, 0, 1, 1, 0x20, 0x0102, address_argument(argc, argv, 4), 0x00,
                                                data, sizeof data, &commandLength, &command, 1);
    if (commandBytes == NULL) {
        fprintf(stderr, "building the write command failed\n");
        return 1;
    }
    print_bytes("write command:", commandBytes, commandLength);
    received_length = deliver(&command, link, sizeof link);
    RMAP_FreeBuffer(commandBytes);

    /* 2. Target: check, then read the fields. */
    status = RMAP_CheckPacketValid(link, received_length, &received, 1);
    if (status != RMAP_STATUS_SUCCESS || RMAP_GetPacketType(&received) != RMAP_PACKET_TYPE_WRITE_COMMAND) {
        fprintf(stderr, "target: command rejected with status %d\n", (int)status);
        return 1;
    }
    {
        const uint32_t address = RMAP_GetAddress(&received, &extendedAddress);
        payload = RMAP_GetData(&received, &n);
        printf("target: write of %u bytes to %02X:%08X, key %02X, transaction %u, acknowledge %u\n", (unsigned)n,
               extendedAddress, (unsigned)address, RMAP_GetKey(&received), (unsigned)RMAP_GetTransactionID(&received),
               RMAP_GetPerformAcknowledgement(&received));
        if (payload == NULL || !fits(address, n, sizeof memory)) {
            fprintf(stderr, "target: write of %u bytes to 0x%08X is outside the target's memory\n", (unsigned)n,
                    (unsigned)address);
            return 2;
        }
        /* 3. Perform the write, then answer along the command's reply address. */
        memcpy(memory + address, payload, n);
    }
    print_bytes("target memory:", memory, sizeof memory);

    /* The reply address field pads the path with leading zeros, which are not path bytes. */
    initiatorAddress = RMAP_GetReplyAddress(&received, &n);
    while (n > 1 && initiatorAddress[0] == 0) {
        ++initiatorAddress;
        --n;
    }
    targetLogicalAddress = RMAP_GetTargetAddress(&received, &targetLength)[targetLength - 1];
    replyBytes = RMAP_BuildWriteReplyPacket(initiatorAddress, n, targetLogicalAddress,
                                            RMAP_GetVerifyBeforeWrite(&received),
                                            RMAP_GetIncrementAddress(&received), 0x00,
                                            RMAP_GetTransactionID(&received), &replyLength, &reply, 1);
    if (replyBytes == NULL) {
        fprintf(stderr, "building the write reply failed\n");
        return 1;
    }
    print_bytes("write reply:", replyBytes, replyLength);
    received_length = deliver(&reply, link, sizeof link);
    RMAP_FreeBuffer(replyBytes);

    /* 4. Initiator: check the reply and match it to the command. */
    status = RMAP_CheckPacketValid(link, received_length, &answer, 1);
    if (status != RMAP_STATUS_SUCCESS || RMAP_GetPacketType(&answer) != RMAP_PACKET_TYPE_WRITE_REPLY) {
        fprintf(stderr, "initiator: reply rejected with status %d\n", (int)status);
        return 1;
    }
    printf("initiator: reply to transaction %u with status %d\n", (unsigned)RMAP_GetTransactionID(&answer),
           (int)RMAP_GetStatus(&answer));
    return RMAP_GetTransactionID(&answer) == 0x0102 && RMAP_GetStatus(&answer) == 0 ? 0 : 1;
}
