/* SPDX-License-Identifier: MIT */
/* The C view of the library: the header compiles as C99, the record has the
 * layout other languages mirror, and the functions link and answer from C. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "rmap.h"

#include "c_check.h"

/* Compares the compiler's offsets in RMAP_Packet with literal tables, then the constants with
   their numbers, then a few calls with results known in advance. The layout loop adds to failures
   directly, and main turns a nonzero count into exit status 1. Each table row holds two expected
   offsets, and the pointer size of the build picks the one that applies. */
struct field {
    const char *name;
    size_t offset, size, lp64, ilp32;
};

/* The null pointer is never followed, because sizeof does not evaluate its operand. */
#define FIELD(f, lp64, ilp32) {#f, offsetof(RMAP_Packet, f), sizeof(((RMAP_Packet *)0)->f), lp64, ilp32}

static void check_record_layout(void) {
    const size_t p = sizeof(void *);
    const struct field fields[] = {
        FIELD(packetType, 0, 0),         FIELD(targetAddress, 8, 4),        FIELD(targetAddressLength, 16, 8),
        FIELD(replyAddress, 24, 12),     FIELD(replyAddressLength, 32, 16), FIELD(protocolIdentifier, 40, 20),
        FIELD(instruction, 48, 24),      FIELD(verifyBeforeWrite, 56, 28),  FIELD(performAcknowledgement, 57, 29),
        FIELD(incrementAddress, 58, 30), FIELD(key, 64, 32),                FIELD(transactionID, 72, 36),
        FIELD(address, 80, 40),          FIELD(extendedAddress, 88, 44),    FIELD(status, 96, 48),
        FIELD(header, 104, 52),          FIELD(headerLength, 112, 56),      FIELD(headerCRC, 120, 60),
        FIELD(data, 128, 64),            FIELD(dataLengthField, 136, 68),   FIELD(dataLength, 144, 72),
        FIELD(dataCRC, 152, 76),         FIELD(mask, 160, 80),              FIELD(maskLength, 168, 84),
        FIELD(packet, 176, 88),          FIELD(packetLength, 184, 92),
    };
    const size_t count = sizeof fields / sizeof fields[0];
    size_t i;
    /* Catches a row dropped from or added to the table; a new record field needs a row and a new
       count here. */
    CHECK(count == 26);
    for (i = 0; i < count; ++i) {
        /* Padding makes the columns differ: targetAddress follows the 4-byte packetType at 8 with
           8-byte pointers, but at 4 with 4-byte ones. */
        const size_t expected = p == 8 ? fields[i].lp64 : fields[i].ilp32;
        if (fields[i].offset != expected) {
            fprintf(stderr, "field %s at offset %zu, expected %zu\n", fields[i].name, fields[i].offset, expected);
            ++failures;
        }
    }
    /* packetLength ends at 188 and is padded to 192 for 8-byte alignment; with 4-byte pointers it
       ends at exactly 96. */
    CHECK(sizeof(RMAP_Packet) == (p == 8 ? 192u : 96u));
    CHECK(sizeof(((RMAP_Packet *)0)->packetType) == 4);
    CHECK(sizeof(((RMAP_Packet *)0)->verifyBeforeWrite) == 1);
    /* The offsets cannot show this width: maskLength sits at 168 and packet at 176, so a wider
       field would move nothing. */
    CHECK(sizeof(((RMAP_Packet *)0)->maskLength) == 1);
    CHECK(sizeof(((RMAP_Packet *)0)->packetLength) == 4);
}

static void check_constants(void) {
    /* The values are instruction bits: 0x40 marks a command, 0x20 a write and 0x10 a
       read-modify-write, so 0x50 is 0x40 plus 0x10. */
    CHECK(RMAP_PACKET_TYPE_WRITE_COMMAND == 0x60 && RMAP_PACKET_TYPE_WRITE_REPLY == 0x20);
    CHECK(RMAP_PACKET_TYPE_READ_COMMAND == 0x40 && RMAP_PACKET_TYPE_READ_REPLY == 0x00);
    CHECK(RMAP_PACKET_TYPE_READ_MODIFY_WRITE_COMMAND == 0x50 && RMAP_PACKET_TYPE_READ_MODIFY_WRITE_REPLY == 0x10);
    CHECK(RMAP_PACKET_TYPE_INVALID == 0xFF && RMAP_PROTOCOL_IDENTIFIER == 1);
    CHECK(RMAP_STATUS_SUCCESS == 0 && RMAP_STATUS_GENERAL_ERROR == 1 && RMAP_STATUS_UNUSED_PACKET_TYPE == 2);
    CHECK(RMAP_STATUS_INVALID_DATA_CRC == 4 && RMAP_STATUS_EARLY_EOP == 5);
    CHECK(RMAP_STATUS_RMW_DATA_LENGTH_ERROR == 11 && RMAP_STATUS_INVALID_TARGET_LOGICAL_ADDRESS == 12);
}

static void check_calls(void) {
    const uint8_t digits[] = "123456789";
    const uint8_t target[] = {0xFE};
    const uint8_t reply[] = {0x80};
    const uint8_t data[] = {1, 2, 3, 4};
    uint32_t length = 0;
    RMAP_Packet record;
    uint8_t *packet;

    CHECK(RMAP_GetVersion() == 0x02000000u);
    /* Nine leaves out the string's terminating zero byte, which would change the CRC. */
    CHECK(RMAP_CalculateCRC(digits, 9) == 0x20);
    /* With no bytes to process the seed must come back unchanged. */
    CHECK(RMAP_CalculateCRCWithSeed(digits, 0, 0x33) == 0x33);
    CHECK(RMAP_IsCRCValid(digits, 9, 0x20) == 1);
    RMAP_FreeBuffer(NULL);

    memset(&record, 0, sizeof record);
    packet = RMAP_BuildWriteCommandPacket(target, 1, reply, 1, 0, 1, 1, 0, 0x102, 0x100, 0, data, 4, &length,
                                          &record, 1);
    CHECK(packet != NULL);
    /* 16 header bytes, 4 data bytes and 1 data CRC byte make 21. */
    CHECK(length == 21);
    if (packet != NULL) {
        CHECK(record.packet == packet && record.header == packet && record.packetLength == 21);
        /* 0x6C is command 0x40, write 0x20, acknowledge 0x08 and increment 0x04; byte 20 is the
           data CRC, after data at 16 to 19. */
        CHECK(packet[2] == 0x6C && packet[20] == 0x5D);
    }
    /* Also reached when the build returned NULL, so it relies on the null call above being
       accepted. */
    RMAP_FreeBuffer(packet);
}

int main(void) {
    check_record_layout();
    check_constants();
    check_calls();
    if (failures != 0) {
        fprintf(stderr, "%d failed\n", failures);
        return 1;
    }
    printf("C ABI: all checks passed\n");
    return 0;
}
