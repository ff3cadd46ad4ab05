/* SPDX-License-Identifier: MIT */
/*
 * rmap bulk transfers: an area of target memory read, written or compared in
 * chunks, with several transactions outstanding at once.
 *
 * Sans-I/O, like the rest of the node library: the engine decides which chunk
 * goes next, holds the chunks in flight, reassembles replies in address order
 * and stops at the first failure. It sends nothing and reads no clock. The
 * caller starts each chunk's transaction with an initiator (which keeps the
 * transaction identifiers, the timeouts and the one retry rule), hands back
 * the initiator's completions, feeds the bytes to write or compare, and takes
 * the bytes read.
 *
 * The loop:
 *   for (;;) switch (RMAP_BulkNext(bulk, &step)) {
 *     case RMAP_BULK_STEP_SUBMIT: start step.request (step.length bytes; a
 *          write sends step.data) and send the command; break;
 *     case RMAP_BULK_STEP_INPUT:  RMAP_BulkInput(bulk, next step.length bytes); break;
 *     case RMAP_BULK_STEP_OUTPUT: store step.length bytes at step.data; break;
 *     case RMAP_BULK_STEP_WAIT:   wait; pass REPLY, INVALID_REPLY and TIMEOUT
 *          events to RMAP_BulkTakeEvent; break;
 *     case RMAP_BULK_STEP_DONE: case RMAP_BULK_STEP_FAILED: RMAP_BulkGetResult; stop.
 *   }
 * Chunks are offered in address order and reassembled in that order, so a
 * caller that sends them as offered puts them on the wire in address order.
 * C99 and C++.
 */
#ifndef RMAP_BULK_H
#define RMAP_BULK_H

#include <rmap_node.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What a bulk transfer does with the area. */
#define RMAP_BULK_READ 0   /* read the area; its bytes come out in order */
#define RMAP_BULK_WRITE 1  /* write the bytes fed in, acknowledged chunk by chunk */
#define RMAP_BULK_VERIFY 2 /* read the area and compare it with the bytes fed in */

/* Chunk: 4096 data bytes, the read buffer of common targets and the frame
 * buffer of common bridges; at most a packet's 24-bit data length. */
#define RMAP_BULK_DEFAULT_CHUNK 4096u
#define RMAP_BULK_MAX_CHUNK 0xFFFFFFu
/* Window: transactions outstanding at once; 64, the most a link holds by default, measured the fastest of
 * 1 to 256 with 4096-byte chunks over loopback. */
#define RMAP_BULK_DEFAULT_WINDOW 64u
#define RMAP_BULK_MAX_WINDOW 1024u
/* Most bytes the engine holds in flight (window times chunk). */
#define RMAP_BULK_MAX_BUFFERED 268435456u

typedef struct RMAP_BulkConfig {
    int32_t operation;             /* RMAP_BULK_* */
    RMAP_InitiatorRequest request; /* the route, key and timeout of every chunk; extendedAddress and address
                                      give the area's first byte; retries: a read's resends after a timeout */
    uint64_t length;               /* bytes of the area; it must end within the 40-bit space */
    uint32_t chunk;                /* data bytes per transaction, 1 to RMAP_BULK_MAX_CHUNK; 0: the default */
    uint32_t window;               /* transactions outstanding, 1 to RMAP_BULK_MAX_WINDOW; 0: the default */
    uint32_t retryWrites;          /* bit 0: writes are resent after a timeout too (they may run twice) */
    uint32_t noIncrement;          /* bit 0: every chunk at the first address (a single-address target) */
    uint8_t *into;                 /* a read's room for the whole area (length bytes), or null: each chunk's
                                      SUBMIT buffer and OUTPUT data then lie at its offset there instead of in
                                      the engine's own memory, so the bytes are read in place. Bytes past the
                                      ones done may be written too (later chunks), never past the area */
} RMAP_BulkConfig;

/* Steps RMAP_BulkNext gives. */
#define RMAP_BULK_STEP_SUBMIT 1 /* start step.request for step.length bytes (write: step.data) and send it */
#define RMAP_BULK_STEP_INPUT 2  /* give step.length bytes of the area, from step.offset, to RMAP_BulkInput */
#define RMAP_BULK_STEP_OUTPUT 3 /* step.length bytes read, from step.offset, at step.data */
#define RMAP_BULK_STEP_WAIT 4   /* the window is full: wait for a completion */
#define RMAP_BULK_STEP_DONE 5   /* every byte done */
#define RMAP_BULK_STEP_FAILED 6 /* stopped at a failure; RMAP_BulkGetResult says where and why */

typedef struct RMAP_BulkStep {
    int32_t kind;                  /* RMAP_BULK_STEP_* */
    uint64_t offset;               /* from the area's first byte */
    uint32_t length;
    const uint8_t *data;           /* SUBMIT of a write and OUTPUT: valid until the next call on the engine */
    uint8_t *buffer;               /* SUBMIT of a read or verify: step.length bytes of room the reply's data may be
                                      put in (its event's data then points there), until the chunk completes */
    RMAP_InitiatorRequest request; /* SUBMIT: the chunk's command; its context names the chunk */
} RMAP_BulkStep;

/* Why a transfer stopped (RMAP_BulkResult.error). */
#define RMAP_BULK_OK 0
#define RMAP_BULK_ERROR_STATUS 1        /* the target replied with an error status */
#define RMAP_BULK_ERROR_TIMEOUT 2       /* no reply within the timeout, resends included */
#define RMAP_BULK_ERROR_INVALID_REPLY 3 /* a reply that does not fit its command */
#define RMAP_BULK_ERROR_SHORT_REPLY 4   /* a read reply with fewer bytes than asked */
#define RMAP_BULK_ERROR_MISMATCH 5      /* verify: the target holds other bytes */
#define RMAP_BULK_ERROR_INPUT_ENDED 6   /* fewer bytes fed than the area holds */
#define RMAP_BULK_ERROR_NOT_STARTED 7   /* the caller could not start or send a chunk */
#define RMAP_BULK_ERROR_ABORTED 8       /* the caller gave up (the link failed) */

typedef struct RMAP_BulkResult {
    int32_t error;           /* RMAP_BULK_OK or RMAP_BULK_ERROR_* */
    int32_t status;          /* ERROR_STATUS and INVALID_REPLY: the reply's status byte; else -1 */
    uint64_t failedAddress;  /* 40-bit address of the first failing chunk (MISMATCH: of the first differing byte) */
    uint64_t failedOffset;   /* the same, from the area's first byte */
    uint32_t failedLength;   /* bytes of that chunk (MISMATCH: 1) */
    uint32_t replyLength;    /* SHORT_REPLY: data bytes the reply carried */
    uint8_t expected;        /* MISMATCH: the byte fed in */
    uint8_t found;           /* MISMATCH: the target's byte */
    uint8_t reserved[2];
    uint64_t done;           /* bytes done in order from the first: read and handed out, written, or matched */
    uint64_t length;         /* bytes of the area */
    uint64_t chunks;         /* chunks completed successfully */
    uint64_t resends;        /* resends of the completed chunks */
    uint32_t outstanding;    /* transactions started and not completed */
} RMAP_BulkResult;

typedef struct RMAP_Bulk RMAP_Bulk;

/* Writes the default configuration: a read of 0 bytes, default chunk and window, no retries of writes. */
RMAP_NODE_API void RMAP_BulkDefaultConfig(RMAP_BulkConfig *config);

/* Returns a new engine for config (its memory, window times chunk bytes, allocated here), or null when config is
 * null or invalid (operation, chunk or window out of range, the area past the 40-bit space, a null route). A write
 * chunk is resent only with retryWrites, and a resend needs the initiator to retain the whole command. */
RMAP_NODE_API RMAP_Bulk *RMAP_BulkCreate(const RMAP_BulkConfig *config);

/* Releases an engine; null is ignored. */
RMAP_NODE_API void RMAP_BulkDestroy(RMAP_Bulk *bulk);

/* Gives the next thing to do in *step and returns step->kind. */
RMAP_NODE_API int32_t RMAP_BulkNext(RMAP_Bulk *bulk, RMAP_BulkStep *step);

/* Takes the bytes an INPUT step asked for; fewer (the input ended) fails the transfer. Returns 1, or 0 when no
 * INPUT step is waiting or length is more than it asked. */
RMAP_NODE_API int32_t RMAP_BulkInput(RMAP_Bulk *bulk, const uint8_t *data, uint32_t length);

/* Takes an initiator event that completed a chunk's transaction (REPLY, INVALID_REPLY, TIMEOUT). Returns 1 when it
 * completed an outstanding chunk, 0 otherwise (another kind, another transaction's context, a chunk already done). */
RMAP_NODE_API int32_t RMAP_BulkTakeEvent(RMAP_Bulk *bulk, const RMAP_InitiatorEvent *event);

/* Fails the chunk whose SUBMIT gave context: the caller could not start or send it. Returns 1, or 0 if none. */
RMAP_NODE_API int32_t RMAP_BulkNotStarted(RMAP_Bulk *bulk, uint64_t context);

/* Gives up: every chunk outstanding is forgotten and the transfer fails at the first unfinished one. */
RMAP_NODE_API void RMAP_BulkAbort(RMAP_Bulk *bulk);

/* Writes where the transfer stands (done, outstanding) or why it stopped. */
RMAP_NODE_API void RMAP_BulkGetResult(const RMAP_Bulk *bulk, RMAP_BulkResult *result);

/* Short English name of an RMAP_BULK_OK or RMAP_BULK_ERROR_* value ("timeout"); "unknown error" otherwise. */
RMAP_NODE_API const char *RMAP_BulkErrorName(int32_t error);

#ifdef __cplusplus
}
#endif

#endif /* RMAP_BULK_H */
