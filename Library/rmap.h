/* SPDX-License-Identifier: MIT */
/*
 * rmap: build and check SpaceWire RMAP packets (ECSS-E-ST-50-52C).
 *
 * Every call works on its arguments alone: no state, no I/O, no configuration.
 * Failures are reported only through results (0, null, false, 255 or an RMAP
 * status code). Pointer arguments are tested for null before use; the record
 * and out-parameters marked optional may be null.
 *
 * Integer arguments are 32 bits wide; where the packet field is narrower only
 * the low part counts (flags, key, extended address, logical addresses and
 * status: the low byte; transaction identifier: the low 16 bits; alignment:
 * the low byte read as a signed 8-bit number, 1 to 127).
 *
 * Address strings (target address of a command, reply address) are the
 * SpaceWire path bytes followed by the logical address, which must be 32 or
 * more. Reply addresses hold at most 13 bytes (12 path bytes), the most the
 * instruction's two-bit reply address length code can describe.
 *
 * Received packets are passed from the logical address that opens the header,
 * with no path bytes or alignment padding in front. A built packet is checked
 * from its record's `header`, with length packetLength - (header - packet).
 */
#ifndef RMAP_H
#define RMAP_H

#include <stdint.h>

#if defined(_WIN32) || defined(__CYGWIN__)
#  if defined(RMAP_BUILDING_LIBRARY)
#    define RMAP_API __declspec(dllexport)
#  elif defined(RMAP_STATIC)
#    define RMAP_API
#  else
#    define RMAP_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
/* Where the compiler offers it (GCC on ELF), a caller reaches each function through its GOT entry,
   bound at load time, rather than through a PLT stub: one jump fewer per call. */
#  if defined(__has_attribute)
#    if __has_attribute(noplt)
#      define RMAP_API __attribute__((visibility("default"), noplt))
#    endif
#  endif
#  ifndef RMAP_API
#    define RMAP_API __attribute__((visibility("default")))
#  endif
#else
#  define RMAP_API
#endif

/* 1 unless the library was built without allocation (CMake option RMAP_WITH_ALLOCATION=OFF, which
   defines it as 0 for its users): then the Build functions and RMAP_FreeBuffer do not exist. */
#ifndef RMAP_WITH_ALLOCATION
#  define RMAP_WITH_ALLOCATION 1
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Packet type codes, taken from the instruction byte. */
#define RMAP_PACKET_TYPE_WRITE_COMMAND 0x60
#define RMAP_PACKET_TYPE_WRITE_REPLY 0x20
#define RMAP_PACKET_TYPE_READ_COMMAND 0x40
#define RMAP_PACKET_TYPE_READ_REPLY 0x00
#define RMAP_PACKET_TYPE_READ_MODIFY_WRITE_COMMAND 0x50
#define RMAP_PACKET_TYPE_READ_MODIFY_WRITE_REPLY 0x10
#define RMAP_PACKET_TYPE_INVALID 0xFF

/*
 * The RMAP standard's status codes (ECSS-E-ST-50-52C, 5.6). RMAP_CheckPacketValid returns
 * 0, 1, 2, 4, 5, 11 or 12; the others are what a target puts in a reply's status field.
 * Code 8 is reserved, as are 13 to 255.
 */
#define RMAP_STATUS_SUCCESS 0
#define RMAP_STATUS_GENERAL_ERROR 1
#define RMAP_STATUS_UNUSED_PACKET_TYPE 2
#define RMAP_STATUS_INVALID_KEY 3
#define RMAP_STATUS_INVALID_DATA_CRC 4
#define RMAP_STATUS_EARLY_EOP 5
#define RMAP_STATUS_TOO_MUCH_DATA 6
#define RMAP_STATUS_EARLY_EEP 7
#define RMAP_STATUS_VERIFY_BUFFER_OVERRUN 9
#define RMAP_STATUS_NOT_IMPLEMENTED_OR_NOT_AUTHORISED 10
#define RMAP_STATUS_RMW_DATA_LENGTH_ERROR 11
#define RMAP_STATUS_INVALID_TARGET_LOGICAL_ADDRESS 12

/* The protocol identifier byte that follows the opening logical address. */
#define RMAP_PROTOCOL_IDENTIFIER 1

/*
 * Describes one packet: its type, its flags and where each field lies in the
 * packet's own bytes. The record owns nothing; its pointers are valid exactly
 * as long as the bytes they point into. A field the kind does not have is
 * null, with its length 0. The layout is part of the ABI: 26 fields, in this
 * order and with these widths.
 */
typedef struct RMAP_Packet {
    int32_t packetType;           /* RMAP_PACKET_TYPE_*; 0xFF when too short to classify */
    uint8_t *targetAddress;       /* target address; its last byte is the target logical address */
    uint32_t targetAddressLength;
    uint8_t *replyAddress;        /* reply address; its last byte is the initiator logical address */
    uint32_t replyAddressLength;
    uint8_t *protocolIdentifier;
    uint8_t *instruction;
    uint8_t verifyBeforeWrite;
    uint8_t performAcknowledgement;
    uint8_t incrementAddress;
    uint8_t *key;
    uint8_t *transactionID;       /* 2 bytes, big-endian */
    uint8_t *address;             /* 4 bytes, big-endian */
    uint8_t *extendedAddress;
    uint8_t *status;
    uint8_t *header;              /* opening logical address: where the header CRC starts */
    uint32_t headerLength;        /* header CRC byte included */
    uint8_t *headerCRC;
    uint8_t *data;
    uint8_t *dataLengthField;     /* 3 bytes, big-endian */
    uint32_t dataLength;          /* read command: bytes requested; read-modify-write command: data half */
    uint8_t *dataCRC;
    uint8_t *mask;
    uint8_t maskLength;
    uint8_t *packet;              /* first byte of the whole packet, path and padding included */
    uint32_t packetLength;
} RMAP_Packet;

/* ---- Version and buffer release ---------------------------------------- */

/* Returns the library version, 0x02000000 (2.0.0). */
RMAP_API uint32_t RMAP_GetVersion(void);

#if RMAP_WITH_ALLOCATION
/* Releases a buffer returned by an RMAP_Build* function; null is ignored. */
RMAP_API void RMAP_FreeBuffer(uint8_t *buffer);
#endif

/* ---- CRC ----------------------------------------------------------------- */

/* Returns the RMAP CRC-8 of length bytes at data, starting from 0; 0 when data is null. */
RMAP_API uint8_t RMAP_CalculateCRC(const uint8_t *data, uint32_t length);

/* Returns the CRC of length bytes at data starting from the low byte of seed; 0 when data is null.
 * Chaining calls, each seeded with the previous result, equals one call over all bytes. */
RMAP_API uint8_t RMAP_CalculateCRCWithSeed(const uint8_t *data, uint32_t length, uint32_t seed);

/* Returns 1 when the CRC of length bytes at data equals the low byte of crc, else 0 (also for null data). */
RMAP_API uint8_t RMAP_IsCRCValid(const uint8_t *data, uint32_t length, uint32_t crc);

/* ---- Validation ---------------------------------------------------------- */

/* Checks bufferLength bytes as one RMAP packet starting at its opening logical address and
 * describes it in *packet (optional). Returns RMAP_STATUS_SUCCESS or the RMAP_STATUS_* code of
 * the first test that fails; on failure the record is only partly written. Reads nothing beyond
 * bufferLength bytes. With the low byte of checkLength nonzero, trailing bytes are an error. */
RMAP_API int32_t RMAP_CheckPacketValid(const uint8_t *buffer, uint32_t bufferLength, RMAP_Packet *packet,
                                       uint32_t checkLength);

/* ---- Field accessors ----------------------------------------------------
 * Each reads one field through a record filled by a successful check, fill or build call.
 * A null packet gives the value named below and writes no out-parameter; out-parameters are
 * optional. A pointer field left null in the record gives the same result as a null packet,
 * with 0 written to the out-parameter. */

/* Returns the packet type code; 0xFF for a null packet. */
RMAP_API int32_t RMAP_GetPacketType(const RMAP_Packet *packet);

/* Returns the target address and writes its length; null for a null packet. */
RMAP_API uint8_t *RMAP_GetTargetAddress(const RMAP_Packet *packet, uint32_t *targetAddressLength);

/* Returns the reply address and writes its length; null for a null packet. */
RMAP_API uint8_t *RMAP_GetReplyAddress(const RMAP_Packet *packet, uint32_t *replyAddressLength);

/* Returns the verify-before-write flag; 0 for a null packet. */
RMAP_API uint8_t RMAP_GetVerifyBeforeWrite(const RMAP_Packet *packet);

/* Returns the acknowledge flag; 0 for a null packet. */
RMAP_API uint8_t RMAP_GetPerformAcknowledgement(const RMAP_Packet *packet);

/* Returns the increment-address flag; 0 for a null packet. */
RMAP_API uint8_t RMAP_GetIncrementAddress(const RMAP_Packet *packet);

/* Returns the key of a command; 0 for a reply or a null packet. */
RMAP_API uint8_t RMAP_GetKey(const RMAP_Packet *packet);

/* Returns the transaction identifier (0 to 65535); 0 for a null packet. */
RMAP_API uint32_t RMAP_GetTransactionID(const RMAP_Packet *packet);

/* Returns the 32-bit address of a command and writes its extended address;
 * a reply gives 0 and writes 0; a null packet gives 0. */
RMAP_API uint32_t RMAP_GetAddress(const RMAP_Packet *packet, uint8_t *extendedAddress);

/* Returns the data and writes its length (a read-modify-write command: the data half);
 * a write reply or read command gives null and writes 0; a null packet gives null. */
RMAP_API uint8_t *RMAP_GetData(const RMAP_Packet *packet, uint32_t *dataLength);

/* Returns the status byte of a reply; 255 for a command or a null packet. */
RMAP_API int32_t RMAP_GetStatus(const RMAP_Packet *packet);

/* Returns the header CRC byte; 0 for a null packet. */
RMAP_API uint8_t RMAP_GetHeaderCRC(const RMAP_Packet *packet);

/* Returns the data CRC byte; 0 for a write reply, a read command, no data CRC or a null packet. */
RMAP_API uint8_t RMAP_GetDataCRC(const RMAP_Packet *packet);

/* Returns the mask of a read-modify-write command and writes its length;
 * other kinds give null and write 0; a null packet gives null. */
RMAP_API uint8_t *RMAP_GetMask(const RMAP_Packet *packet, uint8_t *maskLength);

/* ---- Encoding -------------------------------------------------------------
 * Each kind has three functions:
 *   Calculate...Length: returns the total length, padded to a multiple of alignment, or 0 when an
 *     argument is out of range (including a total that does not fit in 32 bits).
 *   Fill...: lays the packet into buffer and returns 1; returns 0 on a rejected argument (nothing
 *     written) or when bufferLength is below the total (then only *packetLength is written, with
 *     the size needed). Writes exactly *packetLength bytes and nothing after them. An input (either
 *     address, data, mask) that overlaps those bytes, when bufferLength holds them, is a rejected
 *     argument; except that data, or a mask, lying exactly where the packet carries it is left in
 *     place (not copied) and only its CRC is taken, so data received into its place can have the
 *     header laid in front of it.
 *   Build...: as Fill into a new buffer of exactly *packetLength bytes, released with
 *     RMAP_FreeBuffer; returns null on a rejected argument or a failed allocation.
 * The record (packet) is optional and is written only on success. */

/* Write command: length of a write command carrying dataLength (at most 0xFFFFFF) bytes, or 0. */
RMAP_API uint32_t RMAP_CalculateWriteCommandPacketLength(uint32_t targetAddressLength, uint32_t replyAddressLength,
                                                         uint32_t dataLength, int32_t alignment);

/* Write command into buffer; data may be null when dataLength is 0. Returns 1, or 0. */
RMAP_API uint8_t RMAP_FillWriteCommandPacket(const uint8_t *targetAddress, uint32_t targetAddressLength,
                                             const uint8_t *replyAddress, uint32_t replyAddressLength,
                                             uint32_t verifyBeforeWrite, uint32_t performAcknowledgement,
                                             uint32_t incrementAddress, uint32_t key, uint32_t transactionID,
                                             uint32_t address, uint32_t extendedAddress, const uint8_t *data,
                                             uint32_t dataLength, uint32_t *packetLength, RMAP_Packet *packet,
                                             int32_t alignment, uint8_t *buffer, uint32_t bufferLength);

#if RMAP_WITH_ALLOCATION
/* Write command in a new buffer; returns it, or null. */
RMAP_API uint8_t *RMAP_BuildWriteCommandPacket(const uint8_t *targetAddress, uint32_t targetAddressLength,
                                               const uint8_t *replyAddress, uint32_t replyAddressLength,
                                               uint32_t verifyBeforeWrite, uint32_t performAcknowledgement,
                                               uint32_t incrementAddress, uint32_t key, uint32_t transactionID,
                                               uint32_t address, uint32_t extendedAddress, const uint8_t *data,
                                               uint32_t dataLength, uint32_t *packetLength, RMAP_Packet *packet,
                                               int32_t alignment);

/* Write command carrying one 32-bit register value, most significant byte first; returns it, or null. */
RMAP_API uint8_t *RMAP_BuildWriteRegisterPacket(const uint8_t *targetAddress, uint32_t targetAddressLength,
                                                const uint8_t *replyAddress, uint32_t replyAddressLength,
                                                uint32_t verifyBeforeWrite, uint32_t performAcknowledgement,
                                                uint32_t incrementAddress, uint32_t key, uint32_t transactionID,
                                                uint32_t address, uint32_t extendedAddress, uint32_t registerValue,
                                                uint32_t *packetLength, RMAP_Packet *packet, int32_t alignment);
#endif

/* Write reply: length of a write reply sent along a reply address of replyAddressLength bytes, or 0. */
RMAP_API uint32_t RMAP_CalculateWriteReplyPacketLength(uint32_t replyAddressLength, int32_t alignment);

/* Write reply into buffer; targetLogicalAddress is the replying target's (32 or more). Returns 1, or 0. */
RMAP_API uint8_t RMAP_FillWriteReplyPacket(const uint8_t *replyAddress, uint32_t replyAddressLength,
                                           uint32_t targetLogicalAddress, uint32_t verifyBeforeWrite,
                                           uint32_t incrementAddress, uint32_t status, uint32_t transactionID,
                                           uint32_t *packetLength, RMAP_Packet *packet, int32_t alignment,
                                           uint8_t *buffer, uint32_t bufferLength);

#if RMAP_WITH_ALLOCATION
/* Write reply in a new buffer; returns it, or null. */
RMAP_API uint8_t *RMAP_BuildWriteReplyPacket(const uint8_t *replyAddress, uint32_t replyAddressLength,
                                             uint32_t targetLogicalAddress, uint32_t verifyBeforeWrite,
                                             uint32_t incrementAddress, uint32_t status, uint32_t transactionID,
                                             uint32_t *packetLength, RMAP_Packet *packet, int32_t alignment);
#endif

/* Read command: length of a read command (the same whatever it requests), or 0. */
RMAP_API uint32_t RMAP_CalculateReadCommandPacketLength(uint32_t targetAddressLength, uint32_t replyAddressLength,
                                                        int32_t alignment);

/* Read command for dataLength (at most 0xFFFFFF) bytes into buffer. Returns 1, or 0. */
RMAP_API uint8_t RMAP_FillReadCommandPacket(const uint8_t *targetAddress, uint32_t targetAddressLength,
                                            const uint8_t *replyAddress, uint32_t replyAddressLength,
                                            uint32_t incrementAddress, uint32_t key, uint32_t transactionID,
                                            uint32_t address, uint32_t extendedAddress, uint32_t dataLength,
                                            uint32_t *packetLength, RMAP_Packet *packet, int32_t alignment,
                                            uint8_t *buffer, uint32_t bufferLength);

#if RMAP_WITH_ALLOCATION
/* Read command in a new buffer; returns it, or null. */
RMAP_API uint8_t *RMAP_BuildReadCommandPacket(const uint8_t *targetAddress, uint32_t targetAddressLength,
                                              const uint8_t *replyAddress, uint32_t replyAddressLength,
                                              uint32_t incrementAddress, uint32_t key, uint32_t transactionID,
                                              uint32_t address, uint32_t extendedAddress, uint32_t dataLength,
                                              uint32_t *packetLength, RMAP_Packet *packet, int32_t alignment);

/* Read command for one 32-bit register (4 bytes) in a new buffer; returns it, or null. */
RMAP_API uint8_t *RMAP_BuildReadRegisterPacket(const uint8_t *targetAddress, uint32_t targetAddressLength,
                                               const uint8_t *replyAddress, uint32_t replyAddressLength,
                                               uint32_t incrementAddress, uint32_t key, uint32_t transactionID,
                                               uint32_t address, uint32_t extendedAddress, uint32_t *packetLength,
                                               RMAP_Packet *packet, int32_t alignment);
#endif

/* Read reply: length of a read reply carrying dataLength (at most 0xFFFFFF) bytes, or 0. */
RMAP_API uint32_t RMAP_CalculateReadReplyPacketLength(uint32_t replyAddressLength, uint32_t dataLength,
                                                      int32_t alignment);

/* Read reply into buffer; data may be null when dataLength is 0. Returns 1, or 0. */
RMAP_API uint8_t RMAP_FillReadReplyPacket(const uint8_t *replyAddress, uint32_t replyAddressLength,
                                          uint32_t targetLogicalAddress, uint32_t incrementAddress, uint32_t status,
                                          uint32_t transactionID, const uint8_t *data, uint32_t dataLength,
                                          uint32_t *packetLength, RMAP_Packet *packet, int32_t alignment,
                                          uint8_t *buffer, uint32_t bufferLength);

#if RMAP_WITH_ALLOCATION
/* Read reply in a new buffer; returns it, or null. */
RMAP_API uint8_t *RMAP_BuildReadReplyPacket(const uint8_t *replyAddress, uint32_t replyAddressLength,
                                            uint32_t targetLogicalAddress, uint32_t incrementAddress, uint32_t status,
                                            uint32_t transactionID, const uint8_t *data, uint32_t dataLength,
                                            uint32_t *packetLength, RMAP_Packet *packet, int32_t alignment);
#endif

/* Read-modify-write command: length for dataLength (data plus mask: 0, 2, 4, 6 or 8) bytes, or 0. */
RMAP_API uint32_t RMAP_CalculateReadModifyWriteCommandPacketLength(uint32_t targetAddressLength,
                                                                   uint32_t replyAddressLength, uint32_t dataLength,
                                                                   int32_t alignment);

/* Read-modify-write command into buffer: dataLength/2 bytes of data, then as many of mask
 * (both may be null when dataLength is 0). Returns 1, or 0. */
RMAP_API uint8_t RMAP_FillReadModifyWriteCommandPacket(const uint8_t *targetAddress, uint32_t targetAddressLength,
                                                       const uint8_t *replyAddress, uint32_t replyAddressLength,
                                                       uint32_t key, uint32_t transactionID, uint32_t address,
                                                       uint32_t extendedAddress, uint8_t dataLength,
                                                       const uint8_t *data, const uint8_t *mask,
                                                       uint32_t *packetLength, RMAP_Packet *packet, int32_t alignment,
                                                       uint8_t *buffer, uint32_t bufferLength);

#if RMAP_WITH_ALLOCATION
/* Read-modify-write command in a new buffer; returns it, or null. */
RMAP_API uint8_t *RMAP_BuildReadModifyWriteCommandPacket(const uint8_t *targetAddress, uint32_t targetAddressLength,
                                                         const uint8_t *replyAddress, uint32_t replyAddressLength,
                                                         uint32_t key, uint32_t transactionID, uint32_t address,
                                                         uint32_t extendedAddress, uint8_t dataLength,
                                                         const uint8_t *data, const uint8_t *mask,
                                                         uint32_t *packetLength, RMAP_Packet *packet,
                                                         int32_t alignment);

/* Read-modify-write command for one 32-bit register value and mask, most significant byte first,
 * in a new buffer; returns it, or null. */
RMAP_API uint8_t *RMAP_BuildReadModifyWriteRegisterPacket(const uint8_t *targetAddress, uint32_t targetAddressLength,
                                                          const uint8_t *replyAddress, uint32_t replyAddressLength,
                                                          uint32_t key, uint32_t transactionID, uint32_t address,
                                                          uint32_t extendedAddress, uint32_t registerValue,
                                                          uint32_t registerMask, uint32_t *packetLength,
                                                          RMAP_Packet *packet, int32_t alignment);
#endif

/* Read-modify-write reply: length of a reply carrying dataLength (at most 4) bytes, or 0. */
RMAP_API uint32_t RMAP_CalculateReadModifyWriteReplyPacketLength(uint32_t replyAddressLength, uint32_t dataLength,
                                                                 int32_t alignment);

/* Read-modify-write reply into buffer; data may be null when dataLength is 0. Returns 1, or 0. */
RMAP_API uint8_t RMAP_FillReadModifyWriteReplyPacket(const uint8_t *replyAddress, uint32_t replyAddressLength,
                                                     uint32_t targetLogicalAddress, uint32_t status,
                                                     uint32_t transactionID, uint32_t dataLength, const uint8_t *data,
                                                     uint32_t *packetLength, RMAP_Packet *packet, int32_t alignment,
                                                     uint8_t *buffer, uint32_t bufferLength);

#if RMAP_WITH_ALLOCATION
/* Read-modify-write reply in a new buffer; returns it, or null. */
RMAP_API uint8_t *RMAP_BuildReadModifyWriteReplyPacket(const uint8_t *replyAddress, uint32_t replyAddressLength,
                                                       uint32_t targetLogicalAddress, uint32_t status,
                                                       uint32_t transactionID, uint32_t dataLength,
                                                       const uint8_t *data, uint32_t *packetLength,
                                                       RMAP_Packet *packet, int32_t alignment);
#endif

#ifdef __cplusplus
}
#endif

#endif /* RMAP_H */
