/* SPDX-License-Identifier: MIT */
/*
 * One packet of each of the six kinds, with the arguments that build it and
 * the bytes it must have, and bad-input rows for the validator made from
 * them. Valid C99 and C++: the host tests and the bare-metal program read
 * the same table, so a platform difference (integer width, alignment, byte
 * order) shows as a mismatch there.
 *
 * Every packet goes from initiator 0x80 to target 0xFE without path bytes, so
 * its bytes are also what the far end receives: key 0x20, address 0x00000100,
 * extended address 0, acknowledge and increment set, verify clear, status 0,
 * alignment 1.
 */
#ifndef RMAP_TEST_KIND_VECTORS_H
#define RMAP_TEST_KIND_VECTORS_H

#include <stdint.h>

#include "rmap.h"

typedef struct RMAP_KindVector {
    const char *name;
    int32_t packetType;
    uint32_t transactionID;
    const uint8_t *data; /* a read-modify-write command: the data half */
    uint32_t dataLength; /* a read command: the number of bytes it asks for */
    const uint8_t *mask;
    uint32_t maskLength;
    uint32_t headerLength; /* header CRC included */
    const uint8_t *bytes;
    uint32_t length;
} RMAP_KindVector;

static const uint8_t rmap_vector_target[] = {0xFE};
static const uint8_t rmap_vector_reply[] = {0x80};
enum {
    RMAP_VECTOR_TARGET_LOGICAL_ADDRESS = 0xFE,
    RMAP_VECTOR_KEY = 0x20,
    RMAP_VECTOR_ADDRESS = 0x100,
    RMAP_VECTOR_EXTENDED_ADDRESS = 0,
    RMAP_VECTOR_VERIFY = 0,
    RMAP_VECTOR_ACKNOWLEDGE = 1,
    RMAP_VECTOR_INCREMENT = 1,
    RMAP_VECTOR_STATUS = 0,
    RMAP_VECTOR_ALIGNMENT = 1
};

static const uint8_t rmap_vector_data[] = {0x01, 0x02, 0x03, 0x04};
static const uint8_t rmap_vector_read_data[] = {0x11, 0x22, 0x33, 0x44};
static const uint8_t rmap_vector_mask[] = {0xFF, 0x00, 0xFF, 0x00};

static const uint8_t rmap_vector_write_command[] = {0xFE, 0x01, 0x6C, 0x20, 0x80, 0x01, 0x02, 0x00, 0x00, 0x00, 0x01,
                                                    0x00, 0x00, 0x00, 0x04, 0xAC, 0x01, 0x02, 0x03, 0x04, 0x5D};
static const uint8_t rmap_vector_write_reply[] = {0x80, 0x01, 0x2C, 0x00, 0xFE, 0x01, 0x02, 0xDD};
static const uint8_t rmap_vector_read_command[] = {0xFE, 0x01, 0x4C, 0x20, 0x80, 0x01, 0x02, 0x00,
                                                   0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x04, 0xD6};
static const uint8_t rmap_vector_read_reply[] = {0x80, 0x01, 0x0C, 0x00, 0xFE, 0x01, 0x02, 0x00, 0x00,
                                                 0x00, 0x04, 0x88, 0x11, 0x22, 0x33, 0x44, 0xCA};
static const uint8_t rmap_vector_rmw_command[] = {0xFE, 0x01, 0x5C, 0x20, 0x80, 0x01, 0x02, 0x00, 0x00,
                                                  0x00, 0x01, 0x00, 0x00, 0x00, 0x08, 0xE2, 0x11, 0x22,
                                                  0x33, 0x44, 0xFF, 0x00, 0xFF, 0x00, 0x03};
static const uint8_t rmap_vector_rmw_reply[] = {0x80, 0x01, 0x1C, 0x00, 0xFE, 0x00, 0x01, 0x00, 0x00,
                                                0x00, 0x04, 0xC6, 0x01, 0x02, 0x03, 0x04, 0x5D};

enum {
    RMAP_VECTOR_WRITE_COMMAND,
    RMAP_VECTOR_WRITE_REPLY,
    RMAP_VECTOR_READ_COMMAND,
    RMAP_VECTOR_READ_REPLY,
    RMAP_VECTOR_RMW_COMMAND,
    RMAP_VECTOR_RMW_REPLY,
    RMAP_VECTOR_COUNT
};

static const RMAP_KindVector rmap_kind_vectors[RMAP_VECTOR_COUNT] = {
    {"write command", RMAP_PACKET_TYPE_WRITE_COMMAND, 0x0102, rmap_vector_data, 4, 0, 0, 16,
     rmap_vector_write_command, sizeof rmap_vector_write_command},
    {"write reply", RMAP_PACKET_TYPE_WRITE_REPLY, 0x0102, 0, 0, 0, 0, 8, rmap_vector_write_reply,
     sizeof rmap_vector_write_reply},
    {"read command", RMAP_PACKET_TYPE_READ_COMMAND, 0x0102, 0, 4, 0, 0, 16, rmap_vector_read_command,
     sizeof rmap_vector_read_command},
    {"read reply", RMAP_PACKET_TYPE_READ_REPLY, 0x0102, rmap_vector_read_data, 4, 0, 0, 12, rmap_vector_read_reply,
     sizeof rmap_vector_read_reply},
    {"read-modify-write command", RMAP_PACKET_TYPE_READ_MODIFY_WRITE_COMMAND, 0x0102, rmap_vector_read_data, 4,
     rmap_vector_mask, 4, 16, rmap_vector_rmw_command, sizeof rmap_vector_rmw_command},
    {"read-modify-write reply", RMAP_PACKET_TYPE_READ_MODIFY_WRITE_REPLY, 0x0001, rmap_vector_data, 4, 0, 0, 12,
     rmap_vector_rmw_reply, sizeof rmap_vector_rmw_reply},
};

/*
 * A vector's bytes, cut to `length` (or extended by one zero byte when length
 * is one more than the vector's), with the byte at `spoil` inverted (-1:
 * none), checked with `checkLength`: the validator must answer `status`.
 */
typedef struct RMAP_BadInputRow {
    const char *what;
    int vector;
    uint32_t length;
    int32_t spoil;
    uint32_t checkLength;
    int32_t status;
} RMAP_BadInputRow;

#define RMAP_VECTOR_LENGTH(v) ((uint32_t)sizeof rmap_vector_##v)
/* The rows every kind has: too short to classify, cut before its end, header
   CRC wrong, and one byte too many with and without the length checked. */
#define RMAP_VECTOR_COMMON_ROWS(v, index, header)                                                                   \
    {"7 bytes: no packet type", index, 7, -1, 0, RMAP_STATUS_UNUSED_PACKET_TYPE},                               \
    {"one byte short", index, RMAP_VECTOR_LENGTH(v) - 1, -1, 0,                                                 \
     RMAP_VECTOR_LENGTH(v) - 1 < 8 ? RMAP_STATUS_UNUSED_PACKET_TYPE : RMAP_STATUS_EARLY_EOP},                  \
    {"header CRC wrong", index, RMAP_VECTOR_LENGTH(v), (int32_t)(header) - 1, 1,                           \
     RMAP_STATUS_GENERAL_ERROR},                                                                                \
    {"one byte too many, length checked", index, RMAP_VECTOR_LENGTH(v) + 1, -1, 1, RMAP_STATUS_GENERAL_ERROR},  \
    {"one byte too many, length not checked", index, RMAP_VECTOR_LENGTH(v) + 1, -1, 0, RMAP_STATUS_SUCCESS}
/* Kinds that carry data: cut inside the header, and the data CRC wrong. */
#define RMAP_VECTOR_DATA_ROWS(v, index, header)                                                                \
    {"cut inside the header", index, (header) - 1, -1, 0, RMAP_STATUS_EARLY_EOP},                               \
    {"data CRC wrong", index, RMAP_VECTOR_LENGTH(v), (int32_t)RMAP_VECTOR_LENGTH(v) - 1, 1,                     \
     RMAP_STATUS_INVALID_DATA_CRC},                                                                             \
    {"last data byte wrong", index, RMAP_VECTOR_LENGTH(v), (int32_t)RMAP_VECTOR_LENGTH(v) - 2, 0,               \
     RMAP_STATUS_INVALID_DATA_CRC}

static const RMAP_BadInputRow rmap_bad_input_rows[] = {
    RMAP_VECTOR_COMMON_ROWS(write_command, RMAP_VECTOR_WRITE_COMMAND, 16),
    RMAP_VECTOR_DATA_ROWS(write_command, RMAP_VECTOR_WRITE_COMMAND, 16),
    RMAP_VECTOR_COMMON_ROWS(write_reply, RMAP_VECTOR_WRITE_REPLY, 8),
    RMAP_VECTOR_COMMON_ROWS(read_command, RMAP_VECTOR_READ_COMMAND, 16),
    {"cut after the target", RMAP_VECTOR_READ_COMMAND, 8, -1, 1, RMAP_STATUS_EARLY_EOP},
    RMAP_VECTOR_COMMON_ROWS(read_reply, RMAP_VECTOR_READ_REPLY, 12),
    RMAP_VECTOR_DATA_ROWS(read_reply, RMAP_VECTOR_READ_REPLY, 12),
    RMAP_VECTOR_COMMON_ROWS(rmw_command, RMAP_VECTOR_RMW_COMMAND, 16),
    RMAP_VECTOR_DATA_ROWS(rmw_command, RMAP_VECTOR_RMW_COMMAND, 16),
    RMAP_VECTOR_COMMON_ROWS(rmw_reply, RMAP_VECTOR_RMW_REPLY, 12),
    RMAP_VECTOR_DATA_ROWS(rmw_reply, RMAP_VECTOR_RMW_REPLY, 12),
};

#endif /* RMAP_TEST_KIND_VECTORS_H */
