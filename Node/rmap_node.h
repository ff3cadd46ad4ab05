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
 * The reply of the right kind for a checked command (a record filled by
 * RMAP_CheckPacketValid): write, read or read-modify-write reply, carrying
 * the command's transaction identifier, its initiator and target logical
 * addresses and its instruction with bits 7-6 cleared (command code and
 * reply address length code copied unchanged). The reply starts with the
 * Reply SpaceWire Address: the command's reply address field without its
 * leading zero bytes (a field of only zeros gives the single byte 0x00).
 */

/* The most bytes a reply takes beyond its data: 12 path bytes, a 12-byte header and the data CRC. */
#define RMAP_REPLY_OVERHEAD 25u

/* Writes the reply address for a checked command (its reply address field without leading zero bytes, then the
 * initiator logical address) to out and returns its length (1 to 13); 0 for a non-command or outLength too small. */
RMAP_NODE_API uint32_t RMAP_GetReplySpaceWireAddress(const RMAP_Packet *command, uint8_t *out, uint32_t outLength);

/* Lays into buffer the reply to a checked command that asked for one, with status (low byte) and, for a read or
 * read-modify-write command answered with status 0, dataLength bytes of data (ignored otherwise). Returns 1 and
 * writes *replyLength; returns 0 when the command has no reply bit, is not a command, its logical addresses are
 * below 32 or the data is too long for its kind, or when bufferLength is below the reply's length (then only
 * *replyLength is written, with the size needed). */
RMAP_NODE_API uint8_t RMAP_FillReplyToCommand(const RMAP_Packet *command, uint32_t status, const uint8_t *data,
                                              uint32_t dataLength, uint8_t *buffer, uint32_t bufferLength,
                                              uint32_t *replyLength);

/* ==== The target =========================================================
 * A memory-backed RMAP target: it handles one received packet at a time
 * (its bytes from the target logical address on, and how it ended) and gives
 * the reply to send, or none, counting every outcome.
 *
 * Order of checks (the standard leaves the priority among several errors to
 * the implementation; this order follows its clauses):
 *   header stage, each discarding the packet without reply:
 *     fewer than 2 bytes, or fewer than the header -> incomplete header;
 *     second byte not 1 (checked from 2 bytes on) -> not an RMAP packet;
 *     header CRC wrong; EEP right after the header CRC (overrides any later
 *     error); a reply packet; a reserved packet type (10 or 11: an error reply
 *     with status 2 instead when replyToReservedPacketType is set and the reply
 *     bit is); a target or initiator logical address below 32 (no reply could
 *     carry it);
 *   then, with a reply only when the command has the reply bit:
 *     2 unused command code (0000, 0001, 0100, 0101, 0110) -> 3 key -> 12 target
 *     logical address -> 10 not authorised (no region holds the whole access,
 *     operation, addressing or alignment refused, a read whose reply would not
 *     fit the reply buffer) -> 9 verified write longer than the verify buffer ->
 *     11 read-modify-write data length -> 7 EEP (also after extra data) -> 5 early
 *     EOP -> 6 too much data -> 4 data CRC -> 1 memory access failed (callbacks).
 * Memory: nothing is read or written unless every check up to 4 passes, except
 * that a write without verify that fails with 4 or 6 writes its D announced bytes
 * (as a target writing while the data arrives would); 5 and 7 write nothing.
 * A write with D = 0 and a read-modify-write with D = 0 touch no memory.
 * The key checked is the key of the region holding the start address, or the
 * default key when none does. Single-address (non-incrementing) access moves
 * whole words of the region's word width (default 4): start address and length
 * must be multiples of it; each word of a write goes to the same address (a
 * memory region keeps the last), a read repeats the word at the address.
 * Read-modify-write: n = D/2 bytes read, each written back as
 * (mask AND data) OR (NOT mask AND old), the old bytes replied.
 * A read or read-modify-write that fails with a status other than 0 is replied
 * with data length 0, no data and data CRC 0x00; a failed read callback gives
 * status 1 with no data (the reply is assembled after the access).
 * Handling is serialised by a lock inside the target: a target may be shared by
 * several links, and a read-modify-write is atomic with respect to every other
 * command it handles. No allocation happens while handling a packet.
 */

/* How a packet ended. */
#define RMAP_END_EOP 0
#define RMAP_END_EEP 1

/* Operations a region allows (flags of RMAP_TargetRegion.access). */
#define RMAP_ACCESS_READ 0x01u
#define RMAP_ACCESS_WRITE 0x02u
#define RMAP_ACCESS_READ_MODIFY_WRITE 0x04u
#define RMAP_ACCESS_INCREMENT 0x08u       /* incrementing addresses allowed (reads and writes) */
#define RMAP_ACCESS_SINGLE_ADDRESS 0x10u  /* single (fixed) address allowed (reads and writes) */
#define RMAP_ACCESS_VERIFIED_WRITE_ONLY 0x20u /* writes without verify-before-write refused */
#define RMAP_ACCESS_ALL 0x1Fu             /* everything but VERIFIED_WRITE_ONLY */

/* What backs a region. */
#define RMAP_BACKING_OWNED 0     /* size bytes the target allocates, zeroed, at creation */
#define RMAP_BACKING_LENT 1      /* size bytes at memory, lent by the caller for the target's life */
#define RMAP_BACKING_CALLBACKS 2 /* read and write callbacks, for registers with side effects */

/* Reads length bytes at the 40-bit address into out; returns 1, or 0 for a failed access (status 1). */
typedef uint8_t (*RMAP_TargetReadFunction)(void *context, uint64_t address, uint8_t *out, uint32_t length);
/* Writes length bytes of data at the 40-bit address; returns 1, or 0 for a failed access (status 1). */
typedef uint8_t (*RMAP_TargetWriteFunction)(void *context, uint64_t address, const uint8_t *data, uint32_t length);

/* One memory region: bytes base to base + size - 1 of the 40-bit space (extended address, address). */
typedef struct RMAP_TargetRegion {
    uint8_t extendedAddress;        /* bits 39-32 of the base */
    uint32_t address;               /* bits 31-0 of the base */
    uint32_t size;                  /* bytes, at least 1; the region must end within the 40-bit space */
    uint8_t hasKey;                 /* nonzero: commands to this region must carry key; 0: the default key */
    uint8_t key;
    uint32_t access;                /* RMAP_ACCESS_* flags */
    uint32_t alignment;             /* 0 or 1: none; else (a power of two) start address and length multiples of it */
    uint32_t wordWidth;             /* single-address word width in bytes (power of two); 0: 4 */
    uint32_t backing;               /* RMAP_BACKING_* */
    uint8_t *memory;                /* RMAP_BACKING_LENT: the size bytes */
    RMAP_TargetReadFunction read;   /* RMAP_BACKING_CALLBACKS: both required */
    RMAP_TargetWriteFunction write;
    void *context;                  /* passed to the callbacks */
} RMAP_TargetRegion;

/* A target's configuration; all zero is valid (logical address 0xFE, key 0, no region). Copied at creation. */
typedef struct RMAP_TargetConfig {
    const uint8_t *logicalAddresses;   /* accepted target logical addresses, each 32 or more */
    uint32_t logicalAddressCount;      /* 0: 0xFE alone */
    uint8_t defaultKey;                /* key of addresses outside every region with its own key */
    uint32_t verifyBufferSize;         /* longest verified write, in bytes; 0: 256 */
    uint32_t readBufferSize;           /* longest read from a callback region or single-address read; 0: 4096 */
    uint8_t replyToReservedPacketType; /* nonzero: packet types 10 and 11 with the reply bit get status 2 */
    const RMAP_TargetRegion *regions;  /* regions must not overlap */
    uint32_t regionCount;
} RMAP_TargetConfig;

typedef struct RMAP_Target RMAP_Target;

/* Outcomes of a handled packet besides the status codes 0 to 12: the packet was discarded with no verdict. */
#define RMAP_TARGET_DISCARD_INCOMPLETE_HEADER 0x100
#define RMAP_TARGET_DISCARD_NOT_RMAP 0x101
#define RMAP_TARGET_DISCARD_HEADER_CRC 0x102
#define RMAP_TARGET_DISCARD_EEP_AFTER_HEADER 0x103
#define RMAP_TARGET_DISCARD_REPLY_PACKET 0x104
#define RMAP_TARGET_DISCARD_RESERVED_PACKET_TYPE 0x105
#define RMAP_TARGET_DISCARD_PATH_LOGICAL_ADDRESS 0x106 /* target or initiator logical address below 32 */
/* Counters besides the outcomes. */
#define RMAP_TARGET_COUNT_REPLIES 0x200        /* replies given */
#define RMAP_TARGET_COUNT_NO_ROOM_FOR_REPLY 0x201 /* replies not given: the caller's buffer was too small */

/* One handled packet, as passed to the report callback; pointers valid during the call only. */
typedef struct RMAP_TargetReport {
    const uint8_t *packet;
    uint32_t packetLength;
    uint32_t endMarker;   /* RMAP_END_EOP or RMAP_END_EEP */
    const uint8_t *reply; /* null when no reply is given */
    uint32_t replyLength;
    int32_t outcome;      /* status code 0 to 12, or RMAP_TARGET_DISCARD_* */
    uint64_t time;        /* as passed to RMAP_TargetHandlePacket */
} RMAP_TargetReport;

/* Called once per handled packet, under the target's lock: it must not call the same target. */
typedef void (*RMAP_TargetReportFunction)(void *context, const RMAP_TargetReport *report);

/* Returns a new target for config, or null when config is null or invalid (overlapping or empty regions, a
 * logical address below 32, lent memory or callbacks missing, an alignment or word width not a power of two). */
RMAP_NODE_API RMAP_Target *RMAP_TargetCreate(const RMAP_TargetConfig *config);

/* Releases a target and the memory it owns; null is ignored. */
RMAP_NODE_API void RMAP_TargetDestroy(RMAP_Target *target);

/* Handles one packet of packetLength bytes that ended with endMarker; writes a reply of at most replyCapacity
 * bytes into reply and its length into *replyLength (0: no reply). Returns the outcome (status code or
 * RMAP_TARGET_DISCARD_*), or -1 when target or replyLength is null or packet is null with a nonzero length. */
RMAP_NODE_API int32_t RMAP_TargetHandlePacket(RMAP_Target *target, const uint8_t *packet, uint32_t packetLength,
                                              uint32_t endMarker, uint64_t time, uint8_t *reply,
                                              uint32_t replyCapacity, uint32_t *replyLength);

/* Sets (or, with null, clears) the callback told of every handled packet. */
RMAP_NODE_API void RMAP_TargetSetReport(RMAP_Target *target, RMAP_TargetReportFunction report, void *context);

/* Returns the count of an outcome (0 to 12, RMAP_TARGET_DISCARD_*) or counter (RMAP_TARGET_COUNT_*); 0 otherwise. */
RMAP_NODE_API uint64_t RMAP_TargetCount(const RMAP_Target *target, int32_t counter);

/* Sets every counter to 0. */
RMAP_NODE_API void RMAP_TargetResetCounters(RMAP_Target *target);

/* Returns the bytes backing region index (owned or lent), or null for a callback region or a bad index. Reading
 * or changing them while another thread handles packets for this target is the caller's race. */
RMAP_NODE_API uint8_t *RMAP_TargetRegionMemory(RMAP_Target *target, uint32_t index);

/* ==== The initiator ======================================================
 * (section owned by the initiator's work)
 */

/* ==== Framing: SSDTP2 and GRESB over TCP ================================
 * (section owned by the links' work)
 */

/* ==== Diagnosis of a rejected packet ====================================
 * (section owned by the diagnosis work)
 */

#ifdef __cplusplus
}
#endif

#endif /* RMAP_NODE_H */
