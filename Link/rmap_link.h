/* SPDX-License-Identifier: MIT */
/*
 * rmap link: RMAP over TCP (SSDTP2 or GRESB framing) for C, C++ and Python.
 *
 * A client connects to a target (or a bridge) and runs transactions through
 * the node library's initiator, whose transaction identifiers, timeouts and
 * retry rule it uses unchanged; a server puts a node-library target behind a
 * TCP port. Every connection's policy (framing, fragments, timers, limits,
 * GRESB's pairing of a reply connection with its packet connection) is the
 * node library's link session; this library only moves bytes.
 *
 * Times are nanoseconds (uint64_t). In options, 0 means the default named
 * beside the field and RMAP_LINK_NEVER means "no limit". C99 and C++.
 */
#ifndef RMAP_LINK_H
#define RMAP_LINK_H

#include <rmap_node.h>
#include <stddef.h>
#include <stdint.h>

#if defined(RMAP_LINK_STATIC)
#define RMAP_LINK_API
#elif defined(_WIN32)
#if defined(RMAP_LINK_BUILDING_LIBRARY)
#define RMAP_LINK_API __declspec(dllexport)
#else
#define RMAP_LINK_API __declspec(dllimport)
#endif
#else
#define RMAP_LINK_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Version of the link library: 0xMMmmpppp (major, minor, patch). */
RMAP_LINK_API uint32_t RMAP_LinkGetVersion(void);

/* An option value meaning "never" (a timeout) or "no limit". */
#define RMAP_LINK_NEVER UINT64_MAX

/* ==== Results ============================================================
 * Every call returns one of these. A transaction that reached its target and
 * got a reply with status 0 (or expected none) returns RMAP_LINK_OK; the
 * transaction outcomes STATUS, TIMEOUT and INVALID_REPLY leave the link open;
 * the link failures (RESOLVE to FRAMING) close it: later calls give CLOSED. */
#define RMAP_LINK_OK 0
#define RMAP_LINK_ERROR_ARGUMENT 1      /* a null pointer, a bad value or a size out of range */
#define RMAP_LINK_ERROR_CLOSED 2        /* the link was closed (by a failure or by the caller) */
#define RMAP_LINK_ERROR_STATUS 3        /* the target replied with a status other than 0 (result.status) */
#define RMAP_LINK_ERROR_TIMEOUT 4       /* no reply in time (after every retry), or no packet in time */
#define RMAP_LINK_ERROR_INVALID_REPLY 5 /* a reply matched the transaction but does not fit it (result.reason) */
#define RMAP_LINK_ERROR_BUSY 6          /* maxOutstanding transactions are outstanding already */
#define RMAP_LINK_ERROR_BUFFER 7        /* the caller's buffer is too small (the size needed is written) */
#define RMAP_LINK_ERROR_UNSUPPORTED 8   /* the framing or the mode cannot do this (GRESB time-codes...) */
#define RMAP_LINK_ERROR_COMMAND 9       /* the command cannot be built from the request (result.reason) */
#define RMAP_LINK_ERROR_RESOLVE 10      /* the host name does not resolve */
#define RMAP_LINK_ERROR_CONNECT 11      /* the connection was refused, timed out or is unreachable */
#define RMAP_LINK_ERROR_LISTEN 12       /* the server cannot bind or listen (address in use...) */
#define RMAP_LINK_ERROR_DISCONNECTED 13 /* the far end closed the connection */
#define RMAP_LINK_ERROR_IO 14           /* the operating system failed a send or a receive */
#define RMAP_LINK_ERROR_FRAMING 15      /* the far end broke the framing (result.reason says how) */
#define RMAP_LINK_ERROR_NO_MEMORY 16
#define RMAP_LINK_ERROR_INTERNAL 17     /* a fault of this library */

/* A short English name of an RMAP_LINK_* result ("no reply in time"); "unknown error" otherwise. Static. */
RMAP_LINK_API const char *RMAP_LinkErrorName(int32_t error);

#define RMAP_LINK_REASON_SIZE 160

/* What a transaction came to. Every field is written by the call that completes it. */
typedef struct RMAP_LinkResult {
    int32_t error;          /* RMAP_LINK_*, as the call returns it */
    int32_t status;         /* the reply's status byte; -1 when no reply came */
    uint32_t dataLength;    /* read / read-modify-write: bytes of reply data written to the caller's buffer */
    uint32_t attempts;      /* times the command was sent, counting the first */
    uint32_t transactionID; /* the command's transaction identifier */
    uint32_t warnings;      /* RMAP_LINK_WARNING_* bits: what a lenient link accepted */
    uint64_t context;       /* asynchronous transactions: the caller's value from the submit call */
    char reason[RMAP_LINK_REASON_SIZE]; /* why, when error is not OK ("asked for 16 bytes, the reply carries 2"); or the warning */
} RMAP_LinkResult;

/* Bits of RMAP_LinkResult.warnings. */
#define RMAP_LINK_WARNING_INSTRUCTION 0x1 /* the reply's instruction does not mirror the command's (lenient) */

/* ==== Observers ==========================================================
 * Callbacks the caller gives in options; they run on the link's threads (a
 * server's: any of them, one call at a time) and must return quickly. */

/* Connections are numbered from this, in the order a server accepts them; a client's is this one. */
#define RMAP_LINK_FIRST_CONNECTION 1u

/* One packet crossing a link, as a capture file records it. */
typedef struct RMAP_LinkPacketEvent {
    uint64_t time;          /* nanoseconds since 1970 (wall clock) */
    uint64_t connection;    /* the link's connection number, from RMAP_LINK_FIRST_CONNECTION */
    int32_t direction;      /* RMAP_DIRECTION_RECEIVED or RMAP_DIRECTION_SENT, as this end sees it */
    int32_t endMarker;      /* RMAP_END_EOP or RMAP_END_EEP */
    const uint8_t *bytes;   /* the packet as on the link, path bytes included; valid during the call */
    uint32_t length;
} RMAP_LinkPacketEvent;
typedef void (*RMAP_LinkPacketFunction)(void *context, const RMAP_LinkPacketEvent *event);

/* Kinds of notices: something worth a log line that is not a handled packet. */
#define RMAP_LINK_NOTICE_CONNECTED 1  /* a connection was accepted (or made) */
#define RMAP_LINK_NOTICE_CLOSED 2     /* a connection ended; message says why */
#define RMAP_LINK_NOTICE_REFUSED 3    /* a connection was refused (limit reached) */
#define RMAP_LINK_NOTICE_TIME_CODE 4  /* a time-code arrived; value holds it (flags in the top two bits) */
#define RMAP_LINK_NOTICE_PAIRING 5    /* GRESB: a reply connection was paired, expired or kept waiting */
#define RMAP_LINK_NOTICE_WARNING 6    /* a reply could not be sent, a framing looked wrong, a control frame... */

typedef struct RMAP_LinkNotice {
    uint64_t connection;
    int32_t kind;           /* RMAP_LINK_NOTICE_* */
    uint32_t value;         /* TIME_CODE: the time-code byte; else 0 */
    const char *peer;       /* "HOST:PORT" of the far end; valid during the call */
    const char *message;    /* one line ("closed: idle for 300 s"); valid during the call */
} RMAP_LinkNotice;
typedef void (*RMAP_LinkNoticeFunction)(void *context, const RMAP_LinkNotice *notice);

/* ==== Client =============================================================
 * One connection to a target (GRESB: two, packets out on PORT, replies in on
 * PORT + 1, the second opened from the port after the first's). Safe to use
 * from several threads at once: each call is its own transaction, and a
 * thread waiting for its reply reads for everyone. */

typedef struct RMAP_Link RMAP_Link;

/* What a client does with the packets it receives. */
#define RMAP_LINK_MODE_INITIATOR 0 /* transactions: replies matched by the initiator */
#define RMAP_LINK_MODE_RAW 1       /* packets: sent as given, every packet received queued for ReceivePacket */

typedef struct RMAP_LinkClientOptions {
    int32_t framing;          /* RMAP_FRAMING_SSDTP2 or RMAP_FRAMING_GRESB; 0: SSDTP2 */
    int32_t mode;             /* RMAP_LINK_MODE_* */
    uint64_t connectTimeout;  /* 0: 5 s */
    uint64_t timeout;         /* a transaction's default reply timeout; 0: 1 s */
    uint32_t retries;         /* default resends after a timeout (0 to 255); reads only unless retryWrites */
    uint32_t retryWrites;     /* nonzero: retries resend writes and read-modify-writes too (they may act twice) */
    uint32_t lenient;         /* nonzero: a reply whose instruction does not mirror the command's is accepted, with a warning */
    uint32_t maxFrame;        /* longest frame payload sent, longer packets split where the framing allows; 0: 4096 */
    uint32_t packetLimit;     /* longest packet received; 0: the framing's default (16 MiB + 64) */
    uint32_t maxOutstanding;  /* transactions outstanding at once (1 to 65536); 0: 64 */
    uint32_t receiveQueue;    /* raw mode: packets kept for ReceivePacket before reading pauses; 0: 64 */
    RMAP_LinkPacketFunction observer; /* optional: every packet sent and received */
    void *observerContext;
    RMAP_LinkNoticeFunction notices;  /* optional: time-codes, control frames, the close */
    void *noticeContext;
    uint64_t spinTime;        /* ns: within this of the last byte in or out, a wait busy-polls instead of sleeping
                                 (no scheduler wake-up per reply, a core busy meanwhile); 0: never */
} RMAP_LinkClientOptions;

/* Writes the default client options (every field as 0 means). */
RMAP_LINK_API void RMAP_LinkClientDefaultOptions(RMAP_LinkClientOptions *options);

/* Connects to host:port (a name or an address) with options (null: the defaults); writes the new link to *link
 * (null on failure) and returns RMAP_LINK_OK or the failure. reason (optional, RMAP_LINK_REASON_SIZE bytes) gets a line. */
RMAP_LINK_API int32_t RMAP_LinkOpen(const char *host, uint16_t port, const RMAP_LinkClientOptions *options,
                                    RMAP_Link **link, char *reason);

/* Closes the connection and releases the link; null is ignored. No other call may use the link during or after it. */
RMAP_LINK_API void RMAP_LinkClose(RMAP_Link *link);

/* Closes the connection, keeping the handle: calls in progress and later calls return RMAP_LINK_ERROR_CLOSED. */
RMAP_LINK_API void RMAP_LinkShutdown(RMAP_Link *link);

/* One transaction's parameters. Addresses: path bytes, then the logical address; length 0 means {0xFE}. */
typedef struct RMAP_LinkRequest {
    const uint8_t *targetAddress;
    uint32_t targetAddressLength;   /* 0 to 13 */
    const uint8_t *replyAddress;
    uint32_t replyAddressLength;    /* 0 to 13 */
    uint32_t key;                   /* low byte */
    uint32_t extendedAddress;       /* low byte */
    uint32_t address;
    uint32_t incrementAddress;      /* nonzero: incrementing addresses (RMAP_LinkDefaultRequest: 1) */
    uint32_t verifyBeforeWrite;     /* write: nonzero for verify-before-write */
    uint32_t acknowledge;           /* write: nonzero asks for a reply (RMAP_LinkDefaultRequest: 1) */
    uint64_t timeout;               /* 0: the link's timeout */
    int32_t retries;                /* -1: the link's retries; else 0 to 255 */
    int32_t retryWrites;            /* -1: the link's choice; 0 or 1 */
    int32_t lenient;                /* -1: the link's choice; 0 or 1 */
} RMAP_LinkRequest;

/* Writes the default request: logical addresses 0xFE, key 0, address 0, incrementing, acknowledged, the link's rest. */
RMAP_LINK_API void RMAP_LinkDefaultRequest(RMAP_LinkRequest *request);

/* Reads length bytes into data (length bytes of room); result (optional) gets the outcome. */
RMAP_LINK_API int32_t RMAP_LinkRead(RMAP_Link *link, const RMAP_LinkRequest *request, uint32_t length, uint8_t *data,
                                    RMAP_LinkResult *result);

/* Writes length bytes of data; result (optional) gets the outcome. */
RMAP_LINK_API int32_t RMAP_LinkWrite(RMAP_Link *link, const RMAP_LinkRequest *request, const uint8_t *data,
                                     uint32_t length, RMAP_LinkResult *result);

/* Read-modify-write of length (0 to 4) bytes: data and mask length bytes each; before (length bytes of room)
 * gets the bytes the target held. result (optional) gets the outcome. */
RMAP_LINK_API int32_t RMAP_LinkReadModifyWrite(RMAP_Link *link, const RMAP_LinkRequest *request, const uint8_t *data,
                                               const uint8_t *mask, uint32_t length, uint8_t *before,
                                               RMAP_LinkResult *result);

/* Sends one time-code (value 0 to 63, flags 0 to 3 in bits 7-6 of the byte); UNSUPPORTED where the framing has none. */
RMAP_LINK_API int32_t RMAP_LinkSendTimeCode(RMAP_Link *link, uint8_t timeCode);

/* ---- Many transactions outstanding ------------------------------------
 * Submit starts a transaction and returns at once; WaitCompletion gives the
 * completions one at a time, in the order they complete. The submitted
 * buffers (data to write, room for data read) stay the caller's, untouched
 * by the caller, until the transaction's completion is given. Blocking calls
 * and submitted transactions may be mixed; each completion goes to its caller. */

/* Starts a read of length bytes into data; context comes back in the completion. */
RMAP_LINK_API int32_t RMAP_LinkSubmitRead(RMAP_Link *link, const RMAP_LinkRequest *request, uint32_t length,
                                          uint8_t *data, uint64_t context);
/* Starts a write of length bytes (copied now: data may be reused at once). */
RMAP_LINK_API int32_t RMAP_LinkSubmitWrite(RMAP_Link *link, const RMAP_LinkRequest *request, const uint8_t *data,
                                           uint32_t length, uint64_t context);
/* Starts a read-modify-write; before gets the old bytes. */
RMAP_LINK_API int32_t RMAP_LinkSubmitReadModifyWrite(RMAP_Link *link, const RMAP_LinkRequest *request,
                                                     const uint8_t *data, const uint8_t *mask, uint32_t length,
                                                     uint8_t *before, uint64_t context);

/* Waits up to timeout for the next completed submitted transaction and writes it to *completion; returns OK,
 * TIMEOUT when none completed in time (0: only look), ARGUMENT when none is outstanding, or a link failure. */
RMAP_LINK_API int32_t RMAP_LinkWaitCompletion(RMAP_Link *link, uint64_t timeout, RMAP_LinkResult *completion);

/* Submitted transactions not yet given back by WaitCompletion. */
RMAP_LINK_API uint32_t RMAP_LinkOutstanding(const RMAP_Link *link);

/* ---- Raw packets (RMAP_LINK_MODE_RAW) ----------------------------------
 * Any bytes as a packet, nothing matched: for conformance tests and tools
 * that speak something else than an initiator. */

/* Sends length bytes as one packet ending with endMarker (RMAP_END_EOP or RMAP_END_EEP). */
RMAP_LINK_API int32_t RMAP_LinkSendPacket(RMAP_Link *link, const uint8_t *bytes, uint32_t length, int32_t endMarker);

/* Waits up to timeout for the next packet received (as on the link, path bytes included); copies it into buffer,
 * its length into *length and its end marker into *endMarker (optional). BUFFER when capacity is short: *length is
 * the size needed and the packet stays queued. TIMEOUT when none came. */
RMAP_LINK_API int32_t RMAP_LinkReceivePacket(RMAP_Link *link, uint64_t timeout, uint8_t *buffer, uint32_t capacity,
                                             uint32_t *length, int32_t *endMarker);

/* Counters of a client link. */
typedef struct RMAP_LinkClientCounters {
    uint64_t packetsSent;
    uint64_t packetsReceived;
    uint64_t bytesSent;       /* framed bytes, headers included */
    uint64_t bytesReceived;
    uint64_t timeCodesReceived;
    RMAP_InitiatorCounters initiator;
} RMAP_LinkClientCounters;

/* Writes the link's counters. */
RMAP_LINK_API void RMAP_LinkGetClientCounters(const RMAP_Link *link, RMAP_LinkClientCounters *counters);

/* ==== Server =============================================================
 * A target behind a TCP port: any number of clients (up to maxConnections),
 * served on a few threads, one packet at a time through the target. GRESB
 * listens on two neighbouring ports: packets arrive on the first, replies
 * leave on connections made to the second. */

typedef struct RMAP_LinkServer RMAP_LinkServer;

/* One packet handled by the target, for a log line. Pointers valid during the call. */
typedef struct RMAP_LinkHandled {
    uint64_t connection;
    const char *peer;
    uint64_t time;           /* nanoseconds on the server's monotonic clock, as the target was given */
    const uint8_t *packet;   /* from the target logical address on (path bytes taken off) */
    uint32_t packetLength;
    int32_t endMarker;
    int32_t outcome;         /* status code 0 to 12 or RMAP_TARGET_DISCARD_* */
    const uint8_t *reply;    /* null when the target gives none */
    uint32_t replyLength;
} RMAP_LinkHandled;
typedef void (*RMAP_LinkHandledFunction)(void *context, const RMAP_LinkHandled *handled);

/* ---- The per-packet hook ----------------------------------------------
 * Every packet on its way to the target, and every reply on its way back,
 * passes through the hook when one is given; it may let it pass, drop it,
 * replace it, delay it or repeat it (a fault injector plugs in here). It is
 * the link session's hook (rmap_node.h), called one call at a time. */
#define RMAP_LINK_HOOK_PASS RMAP_SESSION_HOOK_PASS
#define RMAP_LINK_HOOK_DROP RMAP_SESSION_HOOK_DROP
#define RMAP_LINK_HOOK_REPLACE RMAP_SESSION_HOOK_REPLACE
typedef RMAP_SessionHookPacket RMAP_LinkHookPacket;
typedef RMAP_SessionHookDecision RMAP_LinkHookDecision;
typedef RMAP_SessionHookFunction RMAP_LinkHookFunction;

typedef struct RMAP_LinkServerOptions {
    int32_t framing;             /* RMAP_FRAMING_SSDTP2 or RMAP_FRAMING_GRESB; 0: SSDTP2 */
    const char *host;            /* address to listen on; null: "127.0.0.1" */
    uint16_t port;               /* 0: the system chooses (GRESB: a free pair); RMAP_LinkServerPort tells */
    uint32_t threads;            /* 0: as many as cores, at most 8 */
    uint32_t packetLimit;        /* longest packet accepted; 0: the framing's default (16 MiB + 64) */
    uint32_t replyCapacity;      /* longest reply; 0: 64 KiB of data */
    uint32_t maxConnections;     /* packet connections at once; further ones are closed at once; 0: 64 */
    uint32_t maxWaitingReplyConnections; /* GRESB: reply connections waiting for their pair; 0: 64 */
    uint32_t writeQueueLimit;    /* bytes of replies waiting to leave before a connection is no longer read; 0: 256 KiB */
    uint32_t maxFrame;           /* longest frame payload sent; 0: 4096 */
    uint64_t idleTimeout;        /* no byte between frames this long: closed; 0: 300 s */
    uint64_t stallTimeout;       /* a frame started must end within this, */
    uint32_t minimumRate;        /* plus its bytes at this many bytes per second; 0: 10 s and 65536 B/s */
    uint64_t pairingTimeout;     /* GRESB: a reply connection left unpaired this long is closed; 0: 10 s */
    RMAP_LinkPacketFunction observer; /* optional: every packet received and sent, for a capture */
    void *observerContext;
    RMAP_LinkNoticeFunction notices;  /* optional: connections, time-codes, pairing, warnings */
    void *noticeContext;
    RMAP_LinkHandledFunction handled; /* optional: every packet the target handled */
    void *handledContext;
    RMAP_LinkHookFunction hook;       /* optional: see the per-packet hook */
    void *hookContext;
    uint64_t spinTime;           /* ns: a thread busy-polls this long after its last event before it sleeps; 0: never */
} RMAP_LinkServerOptions;

/* Writes the default server options (every field as 0 means). */
RMAP_LINK_API void RMAP_LinkServerDefaultOptions(RMAP_LinkServerOptions *options);

/* Binds and starts serving target (which stays the caller's and must outlive the server) on the server's own
 * threads; writes the server to *server (null on failure) and returns OK or the failure; reason (optional) a line. */
RMAP_LINK_API int32_t RMAP_LinkServerStart(RMAP_Target *target, const RMAP_LinkServerOptions *options,
                                           RMAP_LinkServer **server, char *reason);

/* The port bound (GRESB: the packet port; replies on the next); 0 for null. */
RMAP_LINK_API uint16_t RMAP_LinkServerPort(const RMAP_LinkServer *server);

typedef struct RMAP_LinkServerCounters {
    uint64_t connectionsAccepted;
    uint64_t connectionsRefused;
    uint64_t connectionsOpen;      /* now */
    uint64_t packetsReceived;
    uint64_t repliesSent;
    uint64_t repliesDropped;       /* GRESB: no reply connection to carry them, or the hook */
    uint64_t timeCodesReceived;
    uint64_t framingErrors;
    uint64_t idleClosed;           /* closed by the idle or the stall timer */
    uint64_t replyConnectionsPaired;
    uint64_t replyConnectionsExpired;
} RMAP_LinkServerCounters;

/* Writes the server's counters. */
RMAP_LINK_API void RMAP_LinkServerGetCounters(const RMAP_LinkServer *server, RMAP_LinkServerCounters *counters);

/* Stops serving, closes every connection, joins the threads and releases the server; null is ignored. */
RMAP_LINK_API void RMAP_LinkServerStop(RMAP_LinkServer *server);

#ifdef __cplusplus
}
#endif

#endif /* RMAP_LINK_H */
