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
 * fit: a read reply carries at most the bytes asked for, a read-modify-write
 * reply at most the command's data half; a reply that does not fit, or whose
 * data CRC is wrong, completes the transaction as an invalid reply. Anything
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
#define RMAP_INITIATOR_EVENT_INVALID_REPLY 2  /* matched, but data unusable; status: the reply's status byte */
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

/* Writes the initiator's counters. */
RMAP_NODE_API void RMAP_InitiatorGetCounters(const RMAP_Initiator *initiator, RMAP_InitiatorCounters *counters);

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
