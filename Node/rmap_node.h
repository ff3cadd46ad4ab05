/* SPDX-License-Identifier: MIT */
/*
 * rmap node: an RMAP target and initiator on top of the packet library
 * (ECSS-E-ST-50-52C), the reply to a command, the framings that carry
 * SpaceWire packets over TCP, and the diagnosis of a rejected packet.
 *
 * Sans-I/O: every function takes bytes and gives bytes. Nothing here opens a
 * socket or a file, sleeps or reads a clock; time, where it matters, is an
 * argument. C99 and C++.
 */
#ifndef RMAP_NODE_H
#define RMAP_NODE_H

#include <rmap.h>

#if defined(RMAP_NODE_STATIC)
#define RMAP_NODE_API
#elif defined(_WIN32)
#if defined(RMAP_NODE_BUILDING_LIBRARY)
#define RMAP_NODE_API __declspec(dllexport)
#else
#define RMAP_NODE_API __declspec(dllimport)
#endif
#else
#define RMAP_NODE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Version of the node library: 0xMMmmpppp (major, minor, patch). */
RMAP_NODE_API uint32_t RMAP_NodeGetVersion(void);

/* ==== The reply to a command ============================================
 * (section owned by the target's work)
 */

/* ==== The target =========================================================
 * (section owned by the target's work)
 */

/* ==== The initiator ======================================================
 * (section owned by the initiator's work)
 */

/* ==== Framing: SSDTP2 and GRESB over TCP ================================
 * (section owned by the links' work)
 */

/* ==== Diagnosis of a rejected packet ====================================
 * RMAP_CheckPacketValid answers with a status; status 1 alone covers five
 * different faults. The diagnosis runs the same tests in the same order and
 * says which one failed, where, what it found and what it expected, and reads
 * every field whose bytes the buffer holds. It reads only the bytes given.
 */

/* The test a packet failed (RMAP_Diagnosis.test), in the order they run. */
#define RMAP_TEST_NONE 0                       /* every test passed */
#define RMAP_TEST_BUFFER 1                     /* no buffer (null) */
#define RMAP_TEST_SHORTEST_PACKET 2            /* fewer than 8 bytes */
#define RMAP_TEST_PROTOCOL_IDENTIFIER 3        /* offset 1 is not 1 */
#define RMAP_TEST_RESERVED_INSTRUCTION_BIT 4   /* bit 7 of the instruction set */
#define RMAP_TEST_RESERVED_BYTE 5              /* offset 7 of a read or RMW reply not 0 */
#define RMAP_TEST_HEADER_LENGTH 6              /* the buffer ends inside the header */
#define RMAP_TEST_DATA_LENGTH 7                /* the buffer ends inside the data or its CRC */
#define RMAP_TEST_TARGET_LOGICAL_ADDRESS 8     /* below 32 */
#define RMAP_TEST_INITIATOR_LOGICAL_ADDRESS 9  /* below 32 */
#define RMAP_TEST_HEADER_CRC 10
#define RMAP_TEST_TRAILING_BYTES 11            /* checkLength set and bytes after the packet */
#define RMAP_TEST_DATA_CRC 12
#define RMAP_TEST_RMW_DATA_LENGTH 13           /* RMW command data length not 0, 2, 4, 6 or 8 */

/* Bits of RMAP_Diagnosis.fields: which values were read from the bytes. */
#define RMAP_FIELD_INSTRUCTION 0x001 /* packetType, instruction, protocolIdentifier, keyOrStatus */
#define RMAP_FIELD_TARGET_LOGICAL_ADDRESS 0x002
#define RMAP_FIELD_INITIATOR_LOGICAL_ADDRESS 0x004
#define RMAP_FIELD_TRANSACTION_ID 0x008
#define RMAP_FIELD_EXTENDED_ADDRESS 0x010 /* commands */
#define RMAP_FIELD_ADDRESS 0x020          /* commands */
#define RMAP_FIELD_RESERVED 0x040         /* read and read-modify-write replies */
#define RMAP_FIELD_DATA_LENGTH 0x080      /* every kind but the write reply */
#define RMAP_FIELD_HEADER_CRC 0x100       /* headerCRC as stored and as computed */
#define RMAP_FIELD_DATA_CRC 0x200         /* dataCRC as stored and as computed (data length > 0) */

/* Warnings (bits): packets the standard calls invalid that the validator still accepts. */
#define RMAP_WARNING_INVALID_COMMAND_CODE 0x1      /* instruction bits 5-2 of a command: 0000, 0001, 0100, 0101, 0110 */
#define RMAP_WARNING_REPLY_WITHOUT_ACKNOWLEDGE 0x2 /* a reply whose acknowledge bit is clear */

#define RMAP_DIAGNOSIS_MESSAGE_SIZE 160

/* What the diagnosis found; every field is written by RMAP_DiagnosePacket. */
typedef struct RMAP_Diagnosis {
    int32_t status;      /* what RMAP_CheckPacketValid returns for the same bytes */
    uint32_t test;       /* RMAP_TEST_* that failed, RMAP_TEST_NONE when accepted */
    uint32_t offset;     /* byte the failed test looked at (for a length test: the buffer length) */
    uint32_t found;      /* the value found there (for a length test: the buffer length) */
    uint32_t expected;   /* the value expected (a bound: the least valid one; for the RMW data length: 8) */
    uint32_t fields;     /* RMAP_FIELD_* bits: which of the values below hold */
    uint32_t warnings;   /* RMAP_WARNING_* bits */
    int32_t packetType;  /* RMAP_PACKET_TYPE_*, INVALID below 8 bytes */
    uint8_t instruction;
    uint8_t protocolIdentifier;
    uint8_t keyOrStatus; /* a command's key, a reply's status */
    uint8_t targetLogicalAddress;
    uint8_t initiatorLogicalAddress;
    uint8_t extendedAddress;
    uint8_t reserved;
    uint8_t headerCRC;
    uint8_t computedHeaderCRC;
    uint8_t dataCRC;
    uint8_t computedDataCRC;
    uint16_t transactionID;
    uint32_t address;
    uint32_t dataLength;   /* the data length field (a RMW command: data and mask together) */
    uint32_t headerLength; /* of the kind, CRC included; 0 below 8 bytes */
    uint32_t bufferLength;
    char message[RMAP_DIAGNOSIS_MESSAGE_SIZE]; /* one line, e.g. "header CRC at offset 11 is 0x35, the header gives 0x34" */
} RMAP_Diagnosis;

/* Checks buffer as RMAP_CheckPacketValid does and explains the verdict in *diagnosis (optional); returns the same status. */
RMAP_NODE_API int32_t RMAP_DiagnosePacket(const uint8_t* buffer, uint32_t bufferLength, uint32_t checkLength,
                                          RMAP_Diagnosis* diagnosis);
/* Short name of an RMAP_TEST_* value ("header CRC"); "unknown test" for any other value. Static storage. */
RMAP_NODE_API const char* RMAP_GetTestName(uint32_t test);
/* RMAP_WARNING_* bits for the packet in buffer, from its opening logical address on; 0 below 8 bytes. */
RMAP_NODE_API uint32_t RMAP_GetPacketWarnings(const uint8_t* buffer, uint32_t bufferLength);
/* Short name of one RMAP_WARNING_* bit ("invalid command code"); "unknown warning" otherwise. Static storage. */
RMAP_NODE_API const char* RMAP_GetWarningName(uint32_t warning);

#ifdef __cplusplus
}
#endif

#endif /* RMAP_NODE_H */
