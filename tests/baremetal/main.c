/* SPDX-License-Identifier: MIT */
/*
 * The library on a bare-metal Cortex-M, run under qemu: the CRC's check
 * values, one packet of each kind laid out byte for byte as the host tests
 * expect, each checked back, and the validator's bad-input rows. Reports
 * through semihosting; the exit status is the number of failures (0: all
 * passed).
 */
#include <stdio.h>
#include <string.h>

#include "kind_vectors.h"
#include "rmap.h"

/* Runs three groups of checks in turn, and one failing check does not stop the ones after it.
   Results meet in two counters: the expect helper updates them for the CRC and packet-kind groups,
   while the bad-input group updates them itself so that it can print the status it got. For each
   packet kind, the computed length, the filled bytes and the record read back are compared with
   one entry of a shared vector table. The bad-input rows reuse those same vectors, cut, extended
   or spoiled. The failure count becomes main's return value. */
static int checks;
static int failures;

/* Counts the check before judging it, so the total covers passes and failures alike. Only a
   failure prints, which keeps a passing run down to the summary line. */
static void expect(int ok, const char *subject, const char *what) {
    ++checks;
    if (!ok) {
        ++failures;
        printf("FAILED %s: %s\n", subject, what);
    }
}

/* The CRC one byte at a time, straight from the polynomial. */
static uint8_t crcBitByBit(const uint8_t *data, uint32_t length) {
    /* A zero start makes this the CRC of a run with nothing before it, which is what the whole-run
       comparisons in checkCrc need. */
    uint8_t x = 0;
    for (uint32_t i = 0; i < length; ++i) {
        x ^= data[i];
        /* The low bit leaves first, and 0xE0 is folded in when that bit was 1. For the single byte
           0x01 the first step gives 0xE0, five plain shifts bring it to 0x07, then 0x03 ^ 0xE0 =
           0xE3 and 0x71 ^ 0xE0 = 0x91, the value checkCrc expects of 01. */
        for (int bit = 0; bit < 8; ++bit) x = (uint8_t)((x & 1) ? (x >> 1) ^ 0xE0 : x >> 1);
    }
    return x;
}

static void checkCrc(void) {
    /* Static storage keeps the 1000 bytes off the stack. */
    static uint8_t bytes[1000];
    const uint8_t one = 0x01;
    expect(RMAP_CalculateCRC(&one, 1) == 0x91, "CRC", "of 01");
    expect(RMAP_CalculateCRC((const uint8_t *)"abc", 3) == 0xF0, "CRC", "of abc");
    expect(RMAP_CalculateCRC((const uint8_t *)"123456789", 9) == 0x20, "CRC", "of 123456789");
    expect(RMAP_IsCRCValid((const uint8_t *)"123456789", 9, 0x20) == 1, "CRC", "valid");
    /* The cast keeps the low eight bits: 11, 48, 85 and so on. As 37 is odd, the values repeat
       only after 256 bytes. */
    for (uint32_t i = 0; i < sizeof bytes; ++i) bytes[i] = (uint8_t)(i * 37 + 11);
    /* Every alignment of the long runs, whole and in two chained pieces. */
    for (uint32_t offset = 0; offset < 16; ++offset) {
        /* The run shrinks as its start moves, so it ends at the last byte of the array each time:
           1000 bytes at offset 0, 985 at offset 15. */
        const uint32_t n = (uint32_t)sizeof bytes - offset;
        const uint8_t whole = crcBitByBit(bytes + offset, n);
        expect(RMAP_CalculateCRC(bytes + offset, n) == whole, "CRC", "long run at an offset");
        const uint8_t first = RMAP_CalculateCRC(bytes + offset, 333);
        /* The first piece's CRC is the seed for the rest. At offset 0 that is 333 bytes and then
           667, and the result must equal the CRC of the run taken whole. */
        expect(RMAP_CalculateCRCWithSeed(bytes + offset + 333, n - 333, first) == whole, "CRC", "chained");
    }
}

/* Replies take no target path, so only the commands pass its length. Read-modify-write replies
   fall to the default case. */
static uint32_t lengthOf(const RMAP_KindVector *v) {
    const uint32_t target = sizeof rmap_vector_target, reply = sizeof rmap_vector_reply;
    switch (v->packetType) {
        case RMAP_PACKET_TYPE_WRITE_COMMAND:
            return RMAP_CalculateWriteCommandPacketLength(target, reply, v->dataLength, RMAP_VECTOR_ALIGNMENT);
        case RMAP_PACKET_TYPE_WRITE_REPLY: return RMAP_CalculateWriteReplyPacketLength(reply, RMAP_VECTOR_ALIGNMENT);
        case RMAP_PACKET_TYPE_READ_COMMAND:
            return RMAP_CalculateReadCommandPacketLength(target, reply, RMAP_VECTOR_ALIGNMENT);
        case RMAP_PACKET_TYPE_READ_REPLY:
            return RMAP_CalculateReadReplyPacketLength(reply, v->dataLength, RMAP_VECTOR_ALIGNMENT);
        /* Data and mask both travel in this command, so the length function takes their sum; the
           reply below carries data alone. */
        case RMAP_PACKET_TYPE_READ_MODIFY_WRITE_COMMAND:
            return RMAP_CalculateReadModifyWriteCommandPacketLength(target, reply, v->dataLength + v->maskLength,
                                                                    RMAP_VECTOR_ALIGNMENT);
        default: return RMAP_CalculateReadModifyWriteReplyPacketLength(reply, v->dataLength, RMAP_VECTOR_ALIGNMENT);
    }
}

/* Turns a vector into the matching fill call and hands back the library's result, 1 on success.
   The argument sets must agree with those in lengthOf, or the computed and filled lengths would
   differ. */
static uint8_t fill(const RMAP_KindVector *v, uint8_t *buffer, uint32_t capacity, uint32_t *length,
                    RMAP_Packet *record) {
    const uint8_t *target = rmap_vector_target, *reply = rmap_vector_reply;
    const uint32_t targetLength = sizeof rmap_vector_target, replyLength = sizeof rmap_vector_reply;
    switch (v->packetType) {
        case RMAP_PACKET_TYPE_WRITE_COMMAND:
            return RMAP_FillWriteCommandPacket(target, targetLength, reply, replyLength, RMAP_VECTOR_VERIFY,
                                               RMAP_VECTOR_ACKNOWLEDGE, RMAP_VECTOR_INCREMENT, RMAP_VECTOR_KEY,
                                               v->transactionID, RMAP_VECTOR_ADDRESS, RMAP_VECTOR_EXTENDED_ADDRESS,
                                               v->data, v->dataLength, length, record, RMAP_VECTOR_ALIGNMENT, buffer,
                                               capacity);
        case RMAP_PACKET_TYPE_WRITE_REPLY:
            return RMAP_FillWriteReplyPacket(reply, replyLength, RMAP_VECTOR_TARGET_LOGICAL_ADDRESS, RMAP_VECTOR_VERIFY,
                                             RMAP_VECTOR_INCREMENT, RMAP_VECTOR_STATUS, v->transactionID, length,
                                             record, RMAP_VECTOR_ALIGNMENT, buffer, capacity);
        case RMAP_PACKET_TYPE_READ_COMMAND:
            return RMAP_FillReadCommandPacket(target, targetLength, reply, replyLength, RMAP_VECTOR_INCREMENT,
                                              RMAP_VECTOR_KEY, v->transactionID, RMAP_VECTOR_ADDRESS,
                                              RMAP_VECTOR_EXTENDED_ADDRESS, v->dataLength, length, record,
                                              RMAP_VECTOR_ALIGNMENT, buffer, capacity);
        case RMAP_PACKET_TYPE_READ_REPLY:
            return RMAP_FillReadReplyPacket(reply, replyLength, RMAP_VECTOR_TARGET_LOGICAL_ADDRESS,
                                            RMAP_VECTOR_INCREMENT, RMAP_VECTOR_STATUS, v->transactionID, v->data,
                                            v->dataLength, length, record, RMAP_VECTOR_ALIGNMENT, buffer, capacity);
        case RMAP_PACKET_TYPE_READ_MODIFY_WRITE_COMMAND:
            /* The length argument here covers data plus mask and is narrowed to one byte, so the
               sum has to stay within 255. */
            return RMAP_FillReadModifyWriteCommandPacket(target, targetLength, reply, replyLength, RMAP_VECTOR_KEY,
                                                         v->transactionID, RMAP_VECTOR_ADDRESS,
                                                         RMAP_VECTOR_EXTENDED_ADDRESS,
                                                         (uint8_t)(v->dataLength + v->maskLength), v->data, v->mask,
                                                         length, record, RMAP_VECTOR_ALIGNMENT, buffer, capacity);
        default:
            return RMAP_FillReadModifyWriteReplyPacket(reply, replyLength, RMAP_VECTOR_TARGET_LOGICAL_ADDRESS,
                                                       RMAP_VECTOR_STATUS, v->transactionID, v->dataLength, v->data,
                                                       length, record, RMAP_VECTOR_ALIGNMENT, buffer, capacity);
    }
}

static void checkKinds(void) {
    for (int k = 0; k < RMAP_VECTOR_COUNT; ++k) {
        const RMAP_KindVector *v = &rmap_kind_vectors[k];
        uint8_t buffer[64];
        uint32_t length = 0;
        RMAP_Packet built, received;
        /* The filler makes a write past the packet visible. The check of the byte after it reads
           buffer[v->length], so each vector has to be shorter than 64 bytes. */
        memset(buffer, 0xA5, sizeof buffer);
        expect(lengthOf(v) == v->length, v->name, "length");
        expect(fill(v, buffer, sizeof buffer, &length, &built) == 1, v->name, "fill");
        /* The length is compared first, so the bytes are looked at only when the lengths agree. */
        expect(length == v->length && memcmp(buffer, v->bytes, v->length) == 0, v->name, "bytes");
        expect(buffer[v->length] == 0xA5, v->name, "nothing written after the packet");
        /* The validator starts at the header, not at the path bytes before it, so the bytes
           skipped come off the length: with a header 2 bytes in, a 40-byte packet is checked as
           38. */
        expect(RMAP_CheckPacketValid(built.header, length - (uint32_t)(built.header - buffer), &received, 1) == 0,
               v->name, "checked back");
        expect(RMAP_GetPacketType(&received) == v->packetType, v->name, "packet type");
        expect(RMAP_GetTransactionID(&received) == v->transactionID, v->name, "transaction identifier");
    }
}

static void checkBadInput(void) {
    for (size_t r = 0; r < sizeof rmap_bad_input_rows / sizeof rmap_bad_input_rows[0]; ++r) {
        const RMAP_BadInputRow *row = &rmap_bad_input_rows[r];
        const RMAP_KindVector *v = &rmap_kind_vectors[row->vector];
        uint8_t bytes[64] = {0};
        RMAP_Packet record;
        /* Copies the shorter of the two lengths. A row longer than its vector sees zeros in the
           extra bytes, and a shorter row gets a truncated packet. Row lengths must fit the 64
           bytes. */
        memcpy(bytes, v->bytes, v->length < row->length ? v->length : row->length);
        /* A negative index leaves the packet as it is. Flipping all eight bits guarantees that the
           chosen byte changes. */
        if (row->spoil >= 0) bytes[row->spoil] ^= 0xFF;
        if (RMAP_CheckPacketValid(bytes, row->length, &record, row->checkLength) != row->status) {
            /* The validator runs again on the same input to obtain the status to print. */
            printf("FAILED %s, %s: status %d\n", v->name, row->what, (int)RMAP_CheckPacketValid(bytes, row->length,
                                                                                              &record, row->checkLength));
            ++failures;
        }
        /* Each row counts as one check, whether or not it failed. */
        ++checks;
    }
}

int main(void) {
    checkCrc();
    checkKinds();
    checkBadInput();
    printf("rmap on bare metal: %d checks, %d failed\n", checks, failures);
    return failures;
}
