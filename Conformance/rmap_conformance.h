/* SPDX-License-Identifier: MIT */
/*
 * rmap conformance: a suite of cases that judges any RMAP target
 * (ECSS-E-ST-50-52C) by what it answers.
 *
 * Sans-I/O: the engine yields the next packet to send (with its end marker)
 * and takes what came back (a packet with its end marker, or nothing by a
 * deadline, with the time); at the end it gives each case's result. The
 * caller moves the bytes over any transport: a TCP link, a USB interface's
 * driver, a simulator, or another object in the same process.
 *
 * The oracle is the node library's target (RMAP_Target) configured like the
 * device under test: its logical address, its key, the scratch region the
 * user declares and, if declared, its verify buffer size. Every packet the
 * suite sends goes to that target too; what it replies (or does not), and
 * what its memory holds after, is what the device must do. Where the
 * standard leaves a choice, a case sends one fault at a time or accepts each
 * allowed outcome, and its description says which.
 *
 * Safe probing: the suite writes only inside the scratch region (and sends
 * accesses to the declared unmapped addresses only to see them refused). It
 * reads the bytes it will touch before the first case and writes them back
 * after the last.
 *
 * Bounded: a reply is awaited until its deadline at most; unexpected packets
 * are counted (a few per awaited reply) and described, never stored whole; a
 * closed connection ends the run. The engine allocates only when created and
 * when a case starts, never in proportion to what the device sends.
 *
 * Time: uint64_t nanoseconds on any clock that never goes back.
 * One engine is not safe for concurrent calls. C99 and C++.
 */
#ifndef RMAP_CONFORMANCE_H
#define RMAP_CONFORMANCE_H

#include <stddef.h>
#include <stdint.h>

#if defined(RMAP_CONFORMANCE_STATIC)
#define RMAP_CONFORMANCE_API
#elif defined(_WIN32)
#if defined(RMAP_CONFORMANCE_BUILDING_LIBRARY)
#define RMAP_CONFORMANCE_API __declspec(dllexport)
#else
#define RMAP_CONFORMANCE_API __declspec(dllimport)
#endif
#else
#define RMAP_CONFORMANCE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One case of the catalogue. Strings are static. */
typedef struct RMAP_ConformanceCase {
    const char *identifier;  /* stable, dotted: "write.verified.data-crc" */
    const char *description; /* one line */
    const char *clause;      /* of ECSS-E-ST-50-52C, "" where none helps */
} RMAP_ConformanceCase;

/* Number of cases in the catalogue. */
RMAP_CONFORMANCE_API uint32_t RMAP_ConformanceCaseCount(void);

/* Writes case index of the catalogue into *out and returns 1; 0 for an index past the end or a null out. */
RMAP_CONFORMANCE_API int32_t RMAP_ConformanceGetCase(uint32_t index, RMAP_ConformanceCase *out);

/* Returns 1 when identifier is selected by pattern: a comma-separated list of globs (* and ?), each matching
 * the whole identifier or a dotted prefix of it ("write" selects "write.verified"); a null or empty pattern
 * selects everything. */
RMAP_CONFORMANCE_API int32_t RMAP_ConformanceMatches(const char *pattern, const char *identifier);

#define RMAP_CONFORMANCE_MAX_UNMAPPED 16

/* The device under test and how to reach it. */
typedef struct RMAP_ConformanceConfig {
    uint8_t targetLogicalAddress;    /* the device's logical address (32 or more) */
    uint8_t key;                     /* the key its scratch region expects */
    uint8_t initiatorLogicalAddress; /* ours, in every command's reply address (32 or more) */
    uint8_t carriesEEP;              /* nonzero: the transport can end a packet with an EEP */
    uint64_t regionBase;             /* scratch region: 40-bit base (extended address in bits 39-32) */
    uint32_t regionSize;             /* bytes, at least 40 */
    uint64_t unmapped[RMAP_CONFORMANCE_MAX_UNMAPPED]; /* 40-bit addresses the device must refuse */
    uint32_t unmappedCount;
    uint32_t verifyBufferSize;       /* longest verified write, when declared; 0: not declared */
    const uint8_t *replyPath;        /* path bytes that bring replies back (0 to 12); null when none */
    uint32_t replyPathLength;
    uint64_t timeout;                /* nanoseconds to wait for each reply; 0: one second */
    const char *only;                /* cases to run (see RMAP_ConformanceMatches); null: all. Copied. */
} RMAP_ConformanceConfig;

/* Writes the defaults: logical addresses 0xFE, key 0, EEP carried, region 0:65536, one second, all cases. */
RMAP_CONFORMANCE_API void RMAP_ConformanceDefaultConfig(RMAP_ConformanceConfig *config);

typedef struct RMAP_Conformance RMAP_Conformance;

/* Returns a new engine for config, or null with a static one-line reason in *error (optional): a logical
 * address below 32, a region too small or past the 40-bit space, an unmapped address inside the region,
 * too many unmapped addresses, a reply path over 12 bytes, or no memory. */
RMAP_CONFORMANCE_API RMAP_Conformance *RMAP_ConformanceCreate(const RMAP_ConformanceConfig *config,
                                                              const char **error);

/* Releases an engine; null is ignored. */
RMAP_CONFORMANCE_API void RMAP_ConformanceDestroy(RMAP_Conformance *engine);

/* What the engine wants next (RMAP_ConformanceAction.kind). */
#define RMAP_CONFORMANCE_SEND 1 /* send packet (length bytes) ending with endMarker, then call Next again */
#define RMAP_CONFORMANCE_WAIT 2 /* pass the next packet received (Receive), or call Timeout at deadline */
#define RMAP_CONFORMANCE_DONE 3 /* the run is over: read the results */

/* End markers, as RMAP_END_EOP and RMAP_END_EEP of the node library. */
#define RMAP_CONFORMANCE_EOP 0
#define RMAP_CONFORMANCE_EEP 1

typedef struct RMAP_ConformanceAction {
    int32_t kind;           /* RMAP_CONFORMANCE_SEND, _WAIT or _DONE */
    uint32_t endMarker;     /* SEND */
    const uint8_t *packet;  /* SEND: valid until the next call on the engine */
    uint32_t length;
    uint64_t deadline;      /* WAIT: when to give up on the reply */
} RMAP_ConformanceAction;

/* Advances the run at time now and describes what to do in *action; returns action->kind (0 for null
 * arguments). A WAIT whose deadline has passed is treated as a Timeout. */
RMAP_CONFORMANCE_API int32_t RMAP_ConformanceNext(RMAP_Conformance *engine, uint64_t now,
                                                  RMAP_ConformanceAction *action);

/* Takes one packet received at time now (bytes as they came, path bytes included) and how it ended. */
RMAP_CONFORMANCE_API void RMAP_ConformanceReceive(RMAP_Conformance *engine, const uint8_t *packet,
                                                  uint32_t length, uint32_t endMarker, uint64_t now);

/* Tells the engine that nothing came by now; the awaited reply is missing once now reaches the deadline. */
RMAP_CONFORMANCE_API void RMAP_ConformanceTimeout(RMAP_Conformance *engine, uint64_t now);

/* Tells the engine the connection is gone (with a one-line reason, optional): the case under way fails,
 * the others are not run, and the run ends as not able to run. */
RMAP_CONFORMANCE_API void RMAP_ConformanceClosed(RMAP_Conformance *engine, const char *reason, uint64_t now);

/* How the run went (RMAP_ConformanceSummary.state). */
#define RMAP_CONFORMANCE_RUNNING 0
#define RMAP_CONFORMANCE_FINISHED 1 /* every selected case has a result */
#define RMAP_CONFORMANCE_CANNOT_RUN 2 /* the device did not answer the first read, or the connection closed */

/* Verdicts of a case. */
#define RMAP_CONFORMANCE_PASS 0
#define RMAP_CONFORMANCE_FAIL 1
#define RMAP_CONFORMANCE_SKIP 2    /* not applicable here; the reason says why */
#define RMAP_CONFORMANCE_NOT_RUN 3 /* the run ended before it */

typedef struct RMAP_ConformanceResult {
    const char *identifier;  /* as in the catalogue; static */
    const char *description; /* static */
    const char *clause;      /* static */
    int32_t verdict;         /* RMAP_CONFORMANCE_PASS ... */
    const char *reason;      /* one line: the first thing that differed, or why skipped; "" on a pass */
    uint64_t started;        /* time of its first packet (0 when none was sent) */
    uint64_t finished;
} RMAP_ConformanceResult;

typedef struct RMAP_ConformanceSummary {
    int32_t state;          /* RMAP_CONFORMANCE_RUNNING, _FINISHED or _CANNOT_RUN */
    uint32_t passed, failed, skipped, notRun;
    uint32_t restored;      /* 1 when the saved bytes were written back and acknowledged */
    const char *reason;     /* one line when it cannot run, or when the restore failed; else "" */
    uint64_t packetsSent, packetsReceived, unexpectedPackets;
} RMAP_ConformanceSummary;

/* Number of results: one per selected case, in catalogue order. */
RMAP_CONFORMANCE_API uint32_t RMAP_ConformanceResultCount(const RMAP_Conformance *engine);

/* Writes result index into *out and returns 1; 0 past the end. Strings stay valid for the engine's life. */
RMAP_CONFORMANCE_API int32_t RMAP_ConformanceGetResult(const RMAP_Conformance *engine, uint32_t index,
                                                       RMAP_ConformanceResult *out);

/* Writes the summary so far. */
RMAP_CONFORMANCE_API void RMAP_ConformanceGetSummary(const RMAP_Conformance *engine,
                                                     RMAP_ConformanceSummary *out);

#ifdef __cplusplus
}
#endif

#endif /* RMAP_CONFORMANCE_H */
