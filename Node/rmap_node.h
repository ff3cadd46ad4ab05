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
#include <stddef.h>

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
 *     fit the reply buffer, a read from callbacks or at a single address longer
 *     than readBufferSize) -> 9 verified write longer than the verify buffer ->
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

/* How a packet ended: the one vocabulary of the node, link and capture libraries. */
#define RMAP_END_EOP 0
#define RMAP_END_EEP 1
#define RMAP_END_NONE 2 /* not ended: an SSDTP2 frame the packet continues past, a captured packet cut off */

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

/* Callbacks run under the target's lock: they must not call the same target.
 * Reads length bytes at the 40-bit address into out; returns 1, or 0 for a failed access (status 1). */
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
    uint32_t refusal;     /* outcome 10: why (RMAP_TARGET_REFUSAL_*); otherwise RMAP_TARGET_REFUSAL_NONE */
} RMAP_TargetReport;

/* Why a command was not authorised (status 10), checked in this order. */
#define RMAP_TARGET_REFUSAL_NONE 0
#define RMAP_TARGET_REFUSAL_OUTSIDE_REGIONS 1 /* no region holds the start address */
#define RMAP_TARGET_REFUSAL_OPERATION 2       /* the region does not allow the operation (read, write, RMW) */
#define RMAP_TARGET_REFUSAL_ADDRESSING 3      /* incrementing or single-address access, or an unverified write, not allowed */
#define RMAP_TARGET_REFUSAL_ALIGNMENT 4       /* address or length not a multiple of the alignment or word width */
#define RMAP_TARGET_REFUSAL_EXTENT 5          /* the access runs past the end of its region */
#define RMAP_TARGET_REFUSAL_TOO_LONG 6        /* a read longer than the reply buffer or the read buffer */

/* Words for an RMAP_TARGET_REFUSAL_* value ("outside every region"); "" for NONE or any other value. Static storage. */
RMAP_NODE_API const char *RMAP_TargetRefusalName(uint32_t refusal);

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

/* Calls function(context) while no packet is being handled by target (under its handling lock), e.g. for a
 * consistent snapshot of its memory; function must not call the same target. Null arguments are ignored. */
RMAP_NODE_API void RMAP_TargetWithLock(RMAP_Target *target, void (*function)(void *context), void *context);

/* Returns the bytes backing region index (owned or lent), or null for a callback region or a bad index. Reading
 * or changing them while another thread handles packets for this target is the caller's race. */
RMAP_NODE_API uint8_t *RMAP_TargetRegionMemory(RMAP_Target *target, uint32_t index);

/* ==== The initiator ======================================================
 * Tracks the transactions one initiator has started: it allocates their
 * transaction identifiers, builds their commands with the packet library, and
 * matches every reply the caller receives to its command. It never allocates
 * after RMAP_InitiatorCreate, never reads a clock and never sends: the caller
 * sends the bytes it is given and passes `now` in.
 *
 * Time: `now`, deadlines and timeouts are uint64_t nanoseconds on any clock of
 * the caller's that never goes back (a monotonic clock); only differences count.
 *
 * Transaction identifiers: a 16-bit counter that wraps from 65535 to 0. Each
 * outstanding transaction holds the slot its identifier's low bits name (as
 * many bits as maxOutstanding needs), and the counter passes over every value
 * whose slot is held, so no two outstanding transactions ever share an
 * identifier. A write without acknowledgement expects no reply: it is built
 * and counted but not kept outstanding.
 *
 * Matching: a reply completes the outstanding transaction with its transaction
 * identifier when it is of the kind that answers the command, its initiator
 * logical address is the last byte of the command's reply address and its target
 * logical address the last byte of the command's target address. It must then
 * fit: its instruction is the command's with the command bit cleared (same
 * flags, same reply address length code); with status 0 a read reply carries
 * exactly the bytes asked for and a read-modify-write reply exactly the
 * command's data half, while an error reply may carry fewer, never more. A reply
 * that does not fit, or whose data CRC is wrong, completes the transaction as an
 * invalid reply, and RMAP_InitiatorLastNote says why ("asked for 16 bytes, the
 * reply carries 2"). A request marked `lenient` accepts a reply whose
 * instruction alone differs, as a reply with that note as its warning. Anything
 * else received (a packet failing the check, a command, a reply matching no
 * outstanding transaction, a duplicate or late reply, one whose kind or logical
 * addresses differ) changes no transaction: it is counted and reported.
 *
 * Retries (off by default, bounded by the request's `retries`, at most 255):
 * when a transaction's timeout expires with retries left, RMAP_InitiatorPoll
 * hands back the same command bytes, same transaction identifier, to send again,
 * and the timeout starts afresh; a late reply to an earlier attempt then
 * completes the transaction. Only reads retry unless the request sets
 * `retryAnyKind` (a write or read-modify-write may have been performed already).
 * A retried command must fit in the `retainedCommandLength` bytes each
 * transaction keeps.
 *
 * One initiator is not safe for concurrent calls: serialise them (one thread, or a lock).
 */

typedef struct RMAP_Initiator RMAP_Initiator;

typedef struct RMAP_InitiatorConfig {
    uint32_t maxOutstanding;        /* transactions outstanding at once: 1 to 65536 */
    uint32_t retainedCommandLength; /* command bytes kept per transaction for retries; 0: none retry */
    uint32_t firstTransactionID;    /* the first identifier the counter gives (low 16 bits) */
} RMAP_InitiatorConfig;

/* What a command is sent to and how. The same record serves the three kinds;
 * a kind ignores the fields it has no use for. */
typedef struct RMAP_InitiatorRequest {
    const uint8_t *targetAddress;  /* path bytes, then the target logical address */
    uint32_t targetAddressLength;
    const uint8_t *replyAddress;   /* path bytes back, then our logical address (1 to 13 bytes) */
    uint32_t replyAddressLength;
    uint32_t key;                  /* low byte */
    uint32_t extendedAddress;      /* low byte */
    uint32_t address;
    uint32_t incrementAddress;     /* write and read: bit 0 */
    uint32_t verifyBeforeWrite;    /* write: bit 0 */
    uint32_t acknowledge;          /* write: bit 0; without it no reply is expected */
    uint64_t timeout;              /* nanoseconds from `now`; 0: never expires */
    uint32_t retries;              /* resends after a timeout, 0 to 255 */
    uint32_t retryAnyKind;         /* bit 0: allow retries of writes and read-modify-writes */
    uint64_t context;              /* the caller's value, handed back in every event */
    uint32_t lenient;              /* bit 0: a reply whose instruction differs from the command's completes
                                      as a reply, with a warning note, instead of as an invalid reply */
} RMAP_InitiatorRequest;

/* Results of the start functions. */
#define RMAP_INITIATOR_OK 0
#define RMAP_INITIATOR_ERROR_ARGUMENT 1       /* null pointer or a value out of range */
#define RMAP_INITIATOR_ERROR_FULL 2           /* maxOutstanding transactions are outstanding */
#define RMAP_INITIATOR_ERROR_BUFFER 3         /* buffer too small; *packetLength is the size needed */
#define RMAP_INITIATOR_ERROR_NOT_RETAINED 4   /* retries asked but the command exceeds retainedCommandLength */
#define RMAP_INITIATOR_ERROR_RETRY_KIND 5     /* retries of a write or read-modify-write without retryAnyKind */

/* Event types. REPLY, INVALID_REPLY and TIMEOUT complete a transaction (it is no
 * longer outstanding); RESEND does not; the last four concern a received packet
 * that completed nothing. */
#define RMAP_INITIATOR_EVENT_NONE 0
#define RMAP_INITIATOR_EVENT_REPLY 1          /* status: the reply's status byte; data: read or RMW data */
#define RMAP_INITIATOR_EVENT_INVALID_REPLY 2  /* matched, but does not fit its command; status: the reply's status byte */
#define RMAP_INITIATOR_EVENT_TIMEOUT 3        /* no reply within the timeout, no retry left */
#define RMAP_INITIATOR_EVENT_RESEND 4         /* data: the command bytes to send again */
#define RMAP_INITIATOR_EVENT_CORRUPT 5        /* failed the packet check; status: its RMAP_STATUS_* code */
#define RMAP_INITIATOR_EVENT_NOT_A_REPLY 6    /* a valid command, not a reply */
#define RMAP_INITIATOR_EVENT_UNMATCHED 7      /* no outstanding transaction has its identifier */
#define RMAP_INITIATOR_EVENT_MISMATCHED 8     /* outstanding identifier, other kind or logical addresses */

typedef struct RMAP_InitiatorEvent {
    int32_t type;              /* RMAP_INITIATOR_EVENT_* */
    int32_t packetType;        /* the command's RMAP_PACKET_TYPE_* (received packet's for the last four) */
    uint32_t transactionID;    /* 0 for CORRUPT */
    int32_t status;            /* see the event types; -1 where none */
    const uint8_t *data;       /* into the received bytes (REPLY) or the kept command (RESEND); else null */
    uint32_t dataLength;
    uint32_t attempts;         /* times the command has been sent, counting the first */
    uint64_t context;          /* the request's context; 0 for the last four */
} RMAP_InitiatorEvent;

typedef struct RMAP_InitiatorCounters {
    uint64_t started;       /* commands built (writes without acknowledgement included) */
    uint64_t replies;       /* transactions completed by a reply */
    uint64_t invalidReplies;
    uint64_t timeouts;
    uint64_t resends;
    uint64_t cancelled;
    uint64_t corrupt;       /* received packets that failed the check */
    uint64_t notReplies;
    uint64_t unmatched;
    uint64_t mismatched;
    uint32_t outstanding;   /* now */
} RMAP_InitiatorCounters;

/* Writes the default configuration: 64 outstanding, 64 retained bytes, first identifier 0. */
RMAP_NODE_API void RMAP_InitiatorDefaultConfig(RMAP_InitiatorConfig *config);

/* Returns a new initiator (all its memory allocated here), or null on a bad configuration or no memory. */
RMAP_NODE_API RMAP_Initiator *RMAP_InitiatorCreate(const RMAP_InitiatorConfig *config);

/* Releases an initiator and every transaction it holds; null is ignored. */
RMAP_NODE_API void RMAP_InitiatorDestroy(RMAP_Initiator *initiator);

/* Builds a write command of dataLength bytes into buffer and starts its transaction; returns RMAP_INITIATOR_*.
 * Writes *packetLength (bytes to send) and *transactionID (optional). */
RMAP_NODE_API int32_t RMAP_InitiatorStartWrite(RMAP_Initiator *initiator, const RMAP_InitiatorRequest *request,
                                               const uint8_t *data, uint32_t dataLength, uint64_t now,
                                               uint8_t *buffer, uint32_t bufferLength, uint32_t *packetLength,
                                               uint32_t *transactionID);

/* Builds a read command for dataLength bytes into buffer and starts its transaction; as StartWrite. */
RMAP_NODE_API int32_t RMAP_InitiatorStartRead(RMAP_Initiator *initiator, const RMAP_InitiatorRequest *request,
                                              uint32_t dataLength, uint64_t now, uint8_t *buffer,
                                              uint32_t bufferLength, uint32_t *packetLength,
                                              uint32_t *transactionID);

/* Builds a read-modify-write command (length bytes of data, then length of mask, length 0 to 4) into
 * buffer and starts its transaction; as StartWrite. */
RMAP_NODE_API int32_t RMAP_InitiatorStartReadModifyWrite(RMAP_Initiator *initiator,
                                                         const RMAP_InitiatorRequest *request, const uint8_t *data,
                                                         const uint8_t *mask, uint32_t length, uint64_t now,
                                                         uint8_t *buffer, uint32_t bufferLength,
                                                         uint32_t *packetLength, uint32_t *transactionID);

/* Takes one received packet (from its initiator logical address on, whole) and describes what it did in
 * *event; returns event->type, never NONE. Event data points into bytes. */
RMAP_NODE_API int32_t RMAP_InitiatorReceive(RMAP_Initiator *initiator, const uint8_t *bytes, uint32_t length,
                                            RMAP_InitiatorEvent *event);

/* Gives the next timeout due at now (TIMEOUT, or RESEND with the bytes to send again) in *event and
 * returns its type; returns RMAP_INITIATOR_EVENT_NONE when none is due. Call until NONE. */
RMAP_NODE_API int32_t RMAP_InitiatorPoll(RMAP_Initiator *initiator, uint64_t now, RMAP_InitiatorEvent *event);

/* Writes the earliest deadline of an outstanding transaction and returns 1; 0 when none can expire. */
RMAP_NODE_API int32_t RMAP_InitiatorNextDeadline(const RMAP_Initiator *initiator, uint64_t *deadline);

/* Ends an outstanding transaction without an event; a later reply to it is unmatched. Returns 1, or 0 if none. */
RMAP_NODE_API int32_t RMAP_InitiatorCancel(RMAP_Initiator *initiator, uint32_t transactionID);

/* Why the transaction the most recent RMAP_InitiatorReceive completed is what it is, in one line: for
 * INVALID_REPLY the reason ("asked for 16 bytes, the reply carries 2"), for a REPLY accepted only because the
 * request was lenient the warning; "" otherwise. Never null; valid until the next call on the initiator. */
RMAP_NODE_API const char *RMAP_InitiatorLastNote(const RMAP_Initiator *initiator);

/* Writes the initiator's counters. */
RMAP_NODE_API void RMAP_InitiatorGetCounters(const RMAP_Initiator *initiator, RMAP_InitiatorCounters *counters);

/* ==== Framing: SSDTP2 and GRESB over TCP ================================
 * SpaceWire packets tunnelled over a TCP byte stream. A codec is chosen by its
 * framing and by the side it plays: the host (the computer that connects to a
 * bridge) or the bridge (the SpaceWire-to-TCP device, or anything standing in
 * for one, such as a target server). The side matters where the two
 * directions differ: GRESB frames to the bridge carry a protocol byte, frames
 * from it carry end-of-packet flags; SSDTP2 names its time-code frame by
 * direction.
 *
 * SSDTP2 frame: flag (1), reserved 0 (1), payload length (10, big-endian),
 * payload. Flags 0x00 end with EOP, 0x01 with EEP, 0x02 continue the packet
 * in the next data frame, 0x30/0x31 carry a time-code, 0x38 a transmit
 * speed. Any other flag means the stream is out of step and fails it.
 * GRESB frame: one byte (to the bridge: protocol 0 data, 1 set and 2 get
 * configuration, 3 time-code; from it: 0x80 EEP, 0x40 truncated, other bits
 * reserved 0), payload length (3, big-endian), payload.
 *
 * The decoder takes bytes in any split and gives one event at a time: a
 * packet with its end marker, a time-code, another control frame, or a
 * failure of the stream (sticky: nothing more is decoded). Its memory grows
 * only with bytes received, up to the packet limit, never with a length a
 * header merely declares.
 */
#define RMAP_FRAMING_SSDTP2 1
#define RMAP_FRAMING_GRESB 2

/* Which way a packet went, as one end of a link (or a capture point) sees it. */
#define RMAP_DIRECTION_RECEIVED 0
#define RMAP_DIRECTION_SENT 1

#define RMAP_FRAMING_SIDE_HOST 0   /* sends to a bridge, receives from it */
#define RMAP_FRAMING_SIDE_BRIDGE 1 /* receives from a host, sends to it */

/* The bridges' usual TCP ports: SSDTP2 on one; GRESB virtual link n to the bridge on FIRST + 2n, back on FIRST + 2n + 1. */
#define RMAP_FRAMING_SSDTP2_PORT 10030u
#define RMAP_FRAMING_GRESB_FIRST_PORT 3000u

/* The end markers by their former names, kept for code written against them. */
#define RMAP_FRAMING_EOP RMAP_END_EOP
#define RMAP_FRAMING_EEP RMAP_END_EEP
#define RMAP_FRAMING_CONTINUES RMAP_END_NONE

/* Longest frame header (SSDTP2); a GRESB header has 4 bytes. */
#define RMAP_FRAMING_MAX_HEADER_LENGTH 12
/* Default packet limit: a 24-bit data length plus header room, 16 MiB + 64. */
#define RMAP_FRAMING_DEFAULT_PACKET_LIMIT 16777280u
/* Longest payload of a control frame (configuration, speed); longer fails. */
#define RMAP_FRAMING_MAX_CONTROL_LENGTH 256u

/* Kinds of decoder events. */
#define RMAP_FRAMING_EVENT_NONE 0      /* all bytes taken, no event yet */
#define RMAP_FRAMING_EVENT_PACKET 1    /* data, length, endMarker, truncated */
#define RMAP_FRAMING_EVENT_TIME_CODE 2 /* timeCode (flags in its top two bits) */
#define RMAP_FRAMING_EVENT_CONTROL 3   /* flag (frame type byte), data, length */
#define RMAP_FRAMING_EVENT_ERROR 4     /* error, flag; the stream has failed */

/* Why a stream failed. */
#define RMAP_FRAMING_ERROR_NONE 0
#define RMAP_FRAMING_ERROR_UNKNOWN_FLAG 1      /* a frame type this framing does not define */
#define RMAP_FRAMING_ERROR_UNSUPPORTED_FLAG 2  /* SSDTP2 register access, whose format is unpublished */
#define RMAP_FRAMING_ERROR_RESERVED_BITS 3     /* GRESB: reserved flag bits set */
#define RMAP_FRAMING_ERROR_PACKET_TOO_LONG 4   /* the packet would exceed the limit */
#define RMAP_FRAMING_ERROR_BAD_CONTROL_FRAME 5 /* a time-code or control frame of the wrong length */
#define RMAP_FRAMING_ERROR_TRUNCATED 6         /* the stream ended inside a frame or a packet */
#define RMAP_FRAMING_ERROR_INVALID_ARGUMENT 7  /* null decoder or bytes */
#define RMAP_FRAMING_ERROR_OUT_OF_MEMORY 8     /* no memory for the bytes that arrived */

/* One decoder event. Pointers lead into the decoder or the bytes just fed and
 * stay valid until the next call on the decoder. */
typedef struct RMAP_FramingEvent {
    int32_t kind;        /* RMAP_FRAMING_EVENT_* */
    int32_t error;       /* RMAP_FRAMING_ERROR_*, for an error event */
    int32_t endMarker;   /* packet: RMAP_END_EOP or RMAP_END_EEP */
    int32_t truncated;   /* packet: 1 when the bridge cut it short (GRESB) */
    uint8_t flag;        /* control or error: the frame's type byte */
    uint8_t timeCode;    /* time-code: the time-code byte */
    uint8_t reserved[2];
    const uint8_t *data; /* packet or control payload */
    uint32_t length;     /* bytes at data */
} RMAP_FramingEvent;

typedef struct RMAP_FramingDecoder RMAP_FramingDecoder;

/* A new decoder for framing and side, failing packets longer than packetLimit (0: the default); NULL if out of memory or arguments invalid. */
RMAP_NODE_API RMAP_FramingDecoder *RMAP_FramingDecoderCreate(int32_t framing, int32_t side, uint32_t packetLimit);

/* Releases a decoder (NULL is ignored). */
RMAP_NODE_API void RMAP_FramingDecoderDestroy(RMAP_FramingDecoder *decoder);

/* Takes bytes up to and including the next event, fills *event and returns the number taken (all of them when no event is complete). */
RMAP_NODE_API size_t RMAP_FramingDecode(RMAP_FramingDecoder *decoder, const uint8_t *bytes, size_t length,
                                        RMAP_FramingEvent *event);

/* At the end of the stream: an error event (TRUNCATED) if it stopped inside a frame or packet, else a NONE event. */
RMAP_NODE_API void RMAP_FramingDecoderFinish(RMAP_FramingDecoder *decoder, RMAP_FramingEvent *event);

/* Bytes the decoder holds of an unfinished frame or packet. */
RMAP_NODE_API size_t RMAP_FramingDecoderPending(const RMAP_FramingDecoder *decoder);

/* A short English description of an RMAP_FRAMING_ERROR_* code (never NULL). */
RMAP_NODE_API const char *RMAP_FramingErrorText(int32_t error);

/* Writes the header of one frame carrying `length` payload bytes ending with `end` into header; its length, or 0 if this framing and side cannot carry it. */
RMAP_NODE_API uint32_t RMAP_FramingEncodeHeader(int32_t framing, int32_t side, uint32_t length, int32_t end,
                                                uint8_t header[RMAP_FRAMING_MAX_HEADER_LENGTH]);

/* Bytes of all frames carrying a packet of `length` bytes in pieces of at most maxPiece (0: one frame); 0 if impossible. */
RMAP_NODE_API size_t RMAP_FramingEncodedLength(int32_t framing, int32_t side, uint32_t length, uint32_t maxPiece);

/* Frames a packet ending with end (EOP or EEP) into out, in pieces of at most maxPiece (0: one frame); bytes written, or 0 if out is short or the framing cannot carry it. */
RMAP_NODE_API size_t RMAP_FramingEncodePacket(int32_t framing, int32_t side, const uint8_t *packet, uint32_t length,
                                              int32_t end, uint32_t maxPiece, uint8_t *out, size_t capacity);

/* Writes a time-code frame into out; its length, or 0 where the framing defines none (GRESB: its payload is unpublished). */
RMAP_NODE_API uint32_t RMAP_FramingEncodeTimeCode(int32_t framing, int32_t side, uint8_t timeCode,
                                                  uint8_t out[RMAP_FRAMING_MAX_HEADER_LENGTH + 2]);

/* ==== The link session ===================================================
 * Everything one connection decides, and nothing that touches a socket or a
 * clock: bytes in (any split), events out; packets out, frames to send;
 * timers with time as an argument; backpressure. The loop around it reads
 * what the session wants, sends what it gives, and wakes at its deadline.
 *
 * Roles: a client (an initiator: requests out, completions in; the host side
 * of the framing), a server (a target: packets in, replies framed back; the
 * bridge side), or raw (packets forwarded as they are, either side: a proxy's
 * two halves, a conformance suite).
 *
 * Frames out: a packet longer than maxFrame travels in SSDTP2 continuation
 * frames of at most maxFrame bytes (GRESB cannot split: its packets travel
 * whole). The default, 4096, is what real bridges accept.
 *
 * Timers (nanoseconds; 0 in the configuration takes the default, and
 * RMAP_SESSION_NEVER turns a timer off):
 *   idle: no byte between frames for idleTimeout closes the session;
 *   stall: a frame begun must end within stallTimeout plus its bytes at
 *     minimumRate bytes per second (progress is counted, not each byte: a
 *     client that trickles below the rate is closed however often it sends);
 *   while the session does not read (its output waits), neither runs, but an
 *     output that does not move for idleTimeout closes it.
 *
 * Backpressure: above outputLimit bytes waiting to be sent, a server or raw
 * session takes no more input (RMAP_SessionWantsInput gives 0) until the loop
 * has sent enough; memory thus stays at one packet and the output limit.
 *
 * Wrong framing (server role): when a connection's first bytes cannot begin
 * this framing but do begin the other one, the session closes with
 * RMAP_SESSION_CLOSE_WRONG_FRAMING and a hint, before any packet reaches the
 * target. A GRESB server holds the first 12 bytes of a connection to tell.
 */
#define RMAP_SESSION_NEVER UINT64_MAX

#define RMAP_SESSION_ROLE_CLIENT 0     /* initiator, host side */
#define RMAP_SESSION_ROLE_SERVER 1     /* target, bridge side */
#define RMAP_SESSION_ROLE_RAW_HOST 2   /* packets as they are, host side */
#define RMAP_SESSION_ROLE_RAW_BRIDGE 3 /* packets as they are, bridge side */

/* The per-packet hook (server role): every packet on its way to the target, and every reply on its way
 * back, passes through it; it may let it pass, drop it, replace it, delay it or repeat it. */
#define RMAP_SESSION_HOOK_PASS 0    /* the packet goes on unchanged */
#define RMAP_SESSION_HOOK_DROP 1    /* the packet vanishes */
#define RMAP_SESSION_HOOK_REPLACE 2 /* the hook wrote replacement bytes into out: they go on instead */

typedef struct RMAP_SessionHookPacket {
    uint64_t connection;     /* the session's connection number */
    int32_t direction;       /* RMAP_DIRECTION_RECEIVED: towards the target; RMAP_DIRECTION_SENT: a reply */
    int32_t endMarker;       /* RMAP_END_EOP or RMAP_END_EEP */
    uint64_t time;           /* the session's `now` */
    const uint8_t *bytes;    /* towards the target: path bytes taken off */
    uint32_t length;
    uint8_t *out;            /* room for a replacement */
    uint32_t outCapacity;
} RMAP_SessionHookPacket;

typedef struct RMAP_SessionHookDecision {
    int32_t verdict;         /* RMAP_SESSION_HOOK_*; the hook receives PASS */
    uint32_t outLength;      /* REPLACE: bytes written to out */
    int32_t outEndMarker;    /* REPLACE: how the replacement ends */
    uint32_t copies;         /* extra copies that follow it (0 to 16) */
    uint64_t delay;          /* nanoseconds to hold it, and everything after it on this session (0: none) */
} RMAP_SessionHookDecision;
typedef void (*RMAP_SessionHookFunction)(void *context, const RMAP_SessionHookPacket *packet,
                                         RMAP_SessionHookDecision *decision);

typedef struct RMAP_SessionConfig {
    int32_t framing;           /* RMAP_FRAMING_SSDTP2 or RMAP_FRAMING_GRESB */
    int32_t role;              /* RMAP_SESSION_ROLE_* */
    uint64_t connection;       /* the caller's number for this connection, handed to the hook */
    uint32_t maxFrame;         /* longest frame payload sent; 0: 4096 */
    uint32_t packetLimit;      /* longest packet received; 0: the framing's default */
    uint32_t outputLimit;      /* bytes waiting to be sent above which no input is taken; 0: 256 KiB */
    uint64_t idleTimeout;      /* 0: 300 s for a server, never for the other roles */
    uint64_t stallTimeout;     /* 0: 10 s for a server, never for the other roles */
    uint32_t minimumRate;      /* bytes per second a frame must keep up; 0: 65536 */
    RMAP_Target *target;       /* server: the target (the caller's; it must outlive the session) */
    uint32_t replyCapacity;    /* server: longest reply; 0: 64 KiB of data */
    RMAP_SessionHookFunction hook; /* server, optional */
    void *hookContext;
    uint32_t maxOutstanding;   /* client: transactions at once; 0: 64 */
    uint32_t retainedCommandLength; /* client: bytes kept of a command that may be resent; 0: 4160 */
    uint32_t firstTransactionID;    /* client */
} RMAP_SessionConfig;

typedef struct RMAP_Session RMAP_Session;

/* Kinds of session events. */
#define RMAP_SESSION_EVENT_NONE 0
#define RMAP_SESSION_EVENT_PACKET 1    /* raw: a packet received (data, length, endMarker), path bytes included */
#define RMAP_SESSION_EVENT_HANDLED 2   /* server: data/length the packet the target took, reply/replyLength its
                                          reply (null: none), outcome its RMAP_TARGET outcome; or dropped by the
                                          hook (outcome -1) */
#define RMAP_SESSION_EVENT_COMPLETED 3 /* client: a transaction ended; outcome RMAP_INITIATOR_EVENT_REPLY,
                                          INVALID_REPLY or TIMEOUT, or NONE for a write without reply once sent;
                                          status, data (reply data), attempts, context, text (the note) */
#define RMAP_SESSION_EVENT_IGNORED 4   /* client: a packet that completed nothing; outcome the initiator's event
                                          type (CORRUPT, NOT_A_REPLY, UNMATCHED, MISMATCHED) or EEP (-1) */
#define RMAP_SESSION_EVENT_TIME_CODE 5 /* value: the time-code byte (flags in the top two bits) */
#define RMAP_SESSION_EVENT_CONTROL 6   /* value: the frame type byte; data, length its payload */
#define RMAP_SESSION_EVENT_CLOSED 7    /* the session ends: reason RMAP_SESSION_CLOSE_*, text says why */
#define RMAP_SESSION_EVENT_RESENT 8    /* client: a command framed again after a timeout (the initiator's retry);
                                          data the command, transactionID, attempts, context */
/* COMPLETED and IGNORED events of the client role give, in reply/replyLength, the packet as it arrived. */

/* Why a session closed. */
#define RMAP_SESSION_CLOSE_ENDED 1         /* the stream ended between frames */
#define RMAP_SESSION_CLOSE_TRUNCATED 2     /* the stream ended inside a frame */
#define RMAP_SESSION_CLOSE_FRAMING 3       /* the far end broke the framing */
#define RMAP_SESSION_CLOSE_WRONG_FRAMING 4 /* the far end speaks the other framing */
#define RMAP_SESSION_CLOSE_IDLE 5          /* no byte between frames in time, or an output that did not move */
#define RMAP_SESSION_CLOSE_STALL 6         /* a frame that did not keep up the minimum rate */

typedef struct RMAP_SessionEvent {
    int32_t kind;              /* RMAP_SESSION_EVENT_* */
    int32_t endMarker;         /* PACKET, HANDLED: how the packet ended */
    const uint8_t *data;       /* see the kinds; valid until the next call on the session */
    uint32_t length;
    const uint8_t *reply;
    uint32_t replyLength;
    int32_t outcome;
    int32_t status;            /* COMPLETED: the reply's status byte, -1 where none */
    uint32_t transactionID;
    uint32_t attempts;
    uint64_t context;          /* COMPLETED: the request's context */
    uint32_t value;            /* TIME_CODE, CONTROL */
    int32_t reason;            /* CLOSED: RMAP_SESSION_CLOSE_* */
    const char *text;          /* COMPLETED: the initiator's note ("" if none); CLOSED: why; never null */
} RMAP_SessionEvent;

/* A new session for config at time now, or null for a bad configuration (framing, role, a server without a target)
 * or no memory. */
RMAP_NODE_API RMAP_Session *RMAP_SessionCreate(const RMAP_SessionConfig *config, uint64_t now);

/* Releases a session; null is ignored. */
RMAP_NODE_API void RMAP_SessionDestroy(RMAP_Session *session);

/* Takes received bytes up to and including the next event, writes it to *event and returns the count taken (all of
 * them when no event completed). Takes nothing while the session wants no input, or after it closed. */
RMAP_NODE_API size_t RMAP_SessionReceive(RMAP_Session *session, const uint8_t *bytes, size_t length, uint64_t now,
                                         RMAP_SessionEvent *event);

/* The far end ended the stream: a CLOSED event (ENDED, or TRUNCATED inside a frame) in *event. */
RMAP_NODE_API void RMAP_SessionFinish(RMAP_Session *session, uint64_t now, RMAP_SessionEvent *event);

/* Gives the next event due at now (a timeout, a resend made, a held packet released, a write sent, a timer that
 * closes the session) in *event and returns its kind; NONE when nothing is due. Call until NONE. */
RMAP_NODE_API int32_t RMAP_SessionPoll(RMAP_Session *session, uint64_t now, RMAP_SessionEvent *event);

/* Writes the earliest time the loop must call RMAP_SessionPoll and returns 1; 0 when no timer runs. */
RMAP_NODE_API int32_t RMAP_SessionNextDeadline(const RMAP_Session *session, uint64_t *deadline);

/* 1 when the loop should read (and hand the bytes to RMAP_SessionReceive), 0 while output waits or after the close. */
RMAP_NODE_API int32_t RMAP_SessionWantsInput(const RMAP_Session *session);

/* Writes a pointer to the bytes waiting to be sent to *bytes and returns their count (0: none). */
RMAP_NODE_API size_t RMAP_SessionOutput(const RMAP_Session *session, const uint8_t **bytes);

/* The loop sent count of the bytes RMAP_SessionOutput gave, at time now. */
RMAP_NODE_API void RMAP_SessionOutputSent(RMAP_Session *session, size_t count, uint64_t now);

/* Client role: starts a transaction through the session's initiator (its identifiers, timeouts and retry rule)
 * and frames its command for output; returns RMAP_INITIATOR_* as the initiator's start functions do. */
RMAP_NODE_API int32_t RMAP_SessionStartRead(RMAP_Session *session, const RMAP_InitiatorRequest *request,
                                            uint32_t dataLength, uint64_t now, uint32_t *transactionID);
/* Client role: starts a write of dataLength bytes; as StartRead. */
RMAP_NODE_API int32_t RMAP_SessionStartWrite(RMAP_Session *session, const RMAP_InitiatorRequest *request,
                                             const uint8_t *data, uint32_t dataLength, uint64_t now,
                                             uint32_t *transactionID);
/* Client role: starts a read-modify-write of length (0 to 4) bytes of data and mask; as StartRead. */
RMAP_NODE_API int32_t RMAP_SessionStartReadModifyWrite(RMAP_Session *session, const RMAP_InitiatorRequest *request,
                                                       const uint8_t *data, const uint8_t *mask, uint32_t length,
                                                       uint64_t now, uint32_t *transactionID);
/* Client role: ends a transaction without an event (a later reply to it is ignored); 1, or 0 if none. */
RMAP_NODE_API int32_t RMAP_SessionCancel(RMAP_Session *session, uint32_t transactionID);

/* Frames a packet (RMAP_END_EOP or RMAP_END_EEP) for output, in any role; 1, or 0 when the framing cannot carry it
 * or the session has closed. */
RMAP_NODE_API int32_t RMAP_SessionSendPacket(RMAP_Session *session, const uint8_t *bytes, uint32_t length,
                                             int32_t endMarker);

/* Frames a time-code for output; 1, or 0 where the framing defines none (GRESB) or the session has closed. */
RMAP_NODE_API int32_t RMAP_SessionSendTimeCode(RMAP_Session *session, uint8_t timeCode);

/* Counters of a session. */
typedef struct RMAP_SessionCounters {
    uint64_t bytesReceived;
    uint64_t bytesSent;        /* as reported by RMAP_SessionOutputSent */
    uint64_t packetsReceived;
    uint64_t packetsSent;      /* framed for output */
    uint64_t timeCodesReceived;
    uint64_t controlFrames;
    uint64_t hookDropped;
    uint64_t outputWaiting;    /* bytes, now */
} RMAP_SessionCounters;

/* Writes the session's counters (the initiator's own, for a client, by RMAP_SessionInitiator). */
RMAP_NODE_API void RMAP_SessionGetCounters(const RMAP_Session *session, RMAP_SessionCounters *counters);

/* Client role: writes a pointer to the last command a start function built to *bytes and returns its length
 * (0: none); valid until the next start. */
RMAP_NODE_API size_t RMAP_SessionLastCommand(const RMAP_Session *session, const uint8_t **bytes);

/* Client role: the session's initiator, for its counters; null otherwise. */
RMAP_NODE_API const RMAP_Initiator *RMAP_SessionInitiator(const RMAP_Session *session);

/* ==== GRESB: which reply connection belongs to which packet connection ===
 * A GRESB server listens on two ports: packets arrive on connections to the
 * first, replies leave on connections made to the second. The loop announces
 * every connection (with the peer's address and port) and every close; the
 * pairing decides, and tells why:
 *   proven: a reply connection from address A, port Q joins the packet
 *     connection from A, port Q - 1, when that one has none and the two
 *     arrived within 2 s of each other (this project's clients open their
 *     reply connection from the port after the other's, at once);
 *   alone: after a grace time (200 ms), a reply connection joins the one
 *     packet connection from its address that has none, when it is the only
 *     reply connection waiting from that address, that packet connection the
 *     only one without, and the two arrived within 2 s of each other;
 *   otherwise it waits: a client's replies are never handed to a connection
 *     another client may own. A reply connection left waiting for
 *     pairingTimeout (10 s) expires (the loop closes it); when
 *     maxWaiting (64) wait already, the one that waited longest is refused. Waiting reply
 *     connections are not packet connections and count in no limit of theirs.
 */
typedef struct RMAP_Pairing RMAP_Pairing;

typedef struct RMAP_PairingConfig {
    uint64_t grace;           /* 0: 200 ms */
    uint64_t window;          /* 0: 2 s */
    uint64_t pairingTimeout;  /* 0: 10 s */
    uint32_t maxWaiting;      /* 0: 64 */
} RMAP_PairingConfig;

#define RMAP_PAIRING_NONE 0
#define RMAP_PAIRING_PAIRED 1   /* packetConnection now sends its replies on replyConnection */
#define RMAP_PAIRING_EXPIRED 2  /* replyConnection waited too long: close it */
#define RMAP_PAIRING_REFUSED 3  /* replyConnection made room for a newer one (maxWaiting): close it */

typedef struct RMAP_PairingDecision {
    int32_t kind;             /* RMAP_PAIRING_* */
    uint64_t packetConnection;
    uint64_t replyConnection;
    const char *text;         /* one line: "paired by port", "paired: the only one from 10.0.0.2"...; never null */
} RMAP_PairingDecision;

/* A new pairing (config null: the defaults), or null if out of memory. */
RMAP_NODE_API RMAP_Pairing *RMAP_PairingCreate(const RMAP_PairingConfig *config);
/* Releases a pairing; null is ignored. */
RMAP_NODE_API void RMAP_PairingDestroy(RMAP_Pairing *pairing);
/* A packet connection arrived (id unique among the caller's connections; address its peer's address as text). */
RMAP_NODE_API void RMAP_PairingAddPacketConnection(RMAP_Pairing *pairing, uint64_t id, const char *address,
                                                   uint16_t port, uint64_t now);
/* A reply connection arrived. */
RMAP_NODE_API void RMAP_PairingAddReplyConnection(RMAP_Pairing *pairing, uint64_t id, const char *address,
                                                  uint16_t port, uint64_t now);
/* A connection of either kind closed (or was closed); a paired packet connection's pair is left to the caller. */
RMAP_NODE_API void RMAP_PairingRemove(RMAP_Pairing *pairing, uint64_t id);
/* Gives the next decision due at now in *decision and returns its kind; NONE when none. Call until NONE. */
RMAP_NODE_API int32_t RMAP_PairingNext(RMAP_Pairing *pairing, uint64_t now, RMAP_PairingDecision *decision);
/* Writes when RMAP_PairingNext may decide more and returns 1; 0 when nothing waits. */
RMAP_NODE_API int32_t RMAP_PairingNextDeadline(const RMAP_Pairing *pairing, uint64_t *deadline);
/* Why packet connection id has no reply connection yet, in one line ("" when paired or unknown). */
RMAP_NODE_API const char *RMAP_PairingWhyUnpaired(RMAP_Pairing *pairing, uint64_t id);
/* Reply connections waiting now. */
RMAP_NODE_API uint32_t RMAP_PairingWaiting(const RMAP_Pairing *pairing);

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
/* Name of a reply status code ("invalid key"); "" for a code the standard does not define. Static storage. */
RMAP_NODE_API const char* RMAP_GetStatusName(int32_t status);
/* RMAP_WARNING_* bits for the packet in buffer, from its opening logical address on; 0 below 8 bytes. */
RMAP_NODE_API uint32_t RMAP_GetPacketWarnings(const uint8_t* buffer, uint32_t bufferLength);
/* RMAP_WARNING_* bits that an instruction byte raises on its own: those RMAP_GetPacketWarnings gives for a packet with it. */
RMAP_NODE_API uint32_t RMAP_GetInstructionWarnings(uint8_t instruction);
/* Number of leading bytes below 32 in buffer: the path addresses before a packet's logical address. */
RMAP_NODE_API uint32_t RMAP_GetPathLength(const uint8_t* buffer, uint32_t bufferLength);
/* Short name of one RMAP_WARNING_* bit ("invalid command code"); "unknown warning" otherwise. Static storage. */
RMAP_NODE_API const char* RMAP_GetWarningName(uint32_t warning);

#ifdef __cplusplus
}
#endif

#endif /* RMAP_NODE_H */
