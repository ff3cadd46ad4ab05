/* SPDX-License-Identifier: MIT */
/*
 * rmap link bulk transfers: an area of a target's memory read, written or
 * verified over a client link with many transactions outstanding.
 *
 * The node library's bulk engine (rmap_bulk.h) cuts the area into chunks and
 * reassembles them in address order; the link's asynchronous calls carry each
 * chunk through its initiator, whose timeouts and retry rule hold unchanged
 * (a request's retries resend reads; writes too only with retryWrites). The
 * bytes come from and go to memory or the caller's callbacks, so a file of
 * any size streams through a window's worth of memory. C99 and C++.
 */
#ifndef RMAP_LINK_BULK_H
#define RMAP_LINK_BULK_H

#include <rmap_bulk.h>
#include <rmap_link.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Takes length bytes read at offset from the area's start, in address order; returns 0 to go on, else stops. */
typedef int32_t (*RMAP_LinkBulkSink)(void *context, uint64_t offset, const uint8_t *data, uint32_t length);
/* Fills out with up to length bytes to write or compare from offset, in order; returns the bytes given (fewer: the
 * input ended there). */
typedef uint32_t (*RMAP_LinkBulkSource)(void *context, uint64_t offset, uint8_t *out, uint32_t length);
/* Told where the transfer stands (done, outstanding, resends); returns 0 to go on, else stops. */
typedef int32_t (*RMAP_LinkBulkProgress)(void *context, const RMAP_BulkResult *progress);

typedef struct RMAP_LinkBulkOptions {
    uint32_t chunk;                 /* data bytes per transaction; 0: RMAP_BULK_DEFAULT_CHUNK */
    uint32_t window;                /* transactions outstanding; 0: RMAP_BULK_DEFAULT_WINDOW */
    uint32_t noIncrement;           /* nonzero: every chunk at the request's address (a single-address target) */
    uint8_t *into;                  /* read, without a sink: the area's bytes land here, each chunk in place (length bytes
                                       of room; after a failure, bytes past those done may hold later chunks') */
    const uint8_t *from;            /* write and verify, without a source: the bytes come from here (length bytes) */
    RMAP_LinkBulkSink sink;
    void *sinkContext;
    RMAP_LinkBulkSource source;
    void *sourceContext;
    RMAP_LinkBulkProgress progress; /* optional */
    void *progressContext;
    uint64_t progressInterval;      /* nanoseconds between progress calls (and one at the end); 0: 100 ms */
    uint64_t spinTime;              /* nanoseconds the waits busy-poll after each byte in or out before they sleep
                                       (0: sleep at once); the default options: RMAP_LINK_BULK_DEFAULT_SPIN, or 0
                                       on a machine of one core */
} RMAP_LinkBulkOptions;
/* The default options' spinTime: replies to a window of reads follow each other closely, and a wait that sleeps
 * between them costs both ends a scheduler wake-up per burst. A transfer then keeps one core busy while bytes flow. */
#define RMAP_LINK_BULK_DEFAULT_SPIN 200000u

/* Writes the default options: default chunk, window and spin time, incrementing, no buffers and no callbacks. */
RMAP_LINK_API void RMAP_LinkBulkDefaultOptions(RMAP_LinkBulkOptions *options);

/* Results beyond the link's own (RMAP_LINK_*). */
#define RMAP_LINK_BULK_ERROR_MISMATCH 64    /* verify: the target holds other bytes (bulk.failedAddress) */
#define RMAP_LINK_BULK_ERROR_INPUT_ENDED 65 /* the source gave fewer bytes than the area holds */
#define RMAP_LINK_BULK_ERROR_STOPPED 66     /* the sink or the progress callback asked to stop */

typedef struct RMAP_LinkBulkResult {
    int32_t error;    /* RMAP_LINK_OK; STATUS, TIMEOUT or INVALID_REPLY of the first failing chunk; a link failure;
                         ARGUMENT or COMMAND for a bad request; or RMAP_LINK_BULK_ERROR_* */
    RMAP_BulkResult bulk;                 /* where it stopped, why, and the bytes done in order */
    char reason[RMAP_LINK_REASON_SIZE];   /* one line when error is not OK */
} RMAP_LinkBulkResult;

/* Runs operation (RMAP_BULK_READ, WRITE or VERIFY) over length bytes at the request's extended address and address
 * on link, blocking until it ends; result (optional) says how. Returns result->error. It uses the link's submitted
 * transactions: none other may be outstanding on the link while it runs, and one transfer runs at a time. */
RMAP_LINK_API int32_t RMAP_LinkBulk(RMAP_Link *link, int32_t operation, const RMAP_LinkRequest *request,
                                    uint64_t length, const RMAP_LinkBulkOptions *options, RMAP_LinkBulkResult *result);

#ifdef __cplusplus
}
#endif

#endif /* RMAP_LINK_BULK_H */
