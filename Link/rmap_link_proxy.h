/* SPDX-License-Identifier: MIT */
/*
 * rmap link proxy: sits between initiators and a target (this project's, a
 * peer's or a real bridge), passes every packet both ways through a fault
 * engine (rmap_fault.h), and converts between framings when its two sides
 * differ. Each client connection gets its own connection to the target (for
 * GRESB, its pair of connections); when either closes, so does the other.
 * An empty plan passes every packet unchanged. C99 and C++.
 */
#ifndef RMAP_LINK_PROXY_H
#define RMAP_LINK_PROXY_H

#include <rmap_fault.h>
#include <rmap_link.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Called for every fault record, with its log line (RMAP_FaultRecordDescribe); on the proxy's threads. */
typedef void (*RMAP_LinkProxyRecordFunction)(void *context, const RMAP_FaultRecord *record, const char *line);

typedef struct RMAP_LinkProxyOptions {
    const char *host;            /* address to listen on; null: "127.0.0.1" */
    uint16_t port;               /* 0: the system chooses; RMAP_LinkProxyPort tells */
    int32_t framing;             /* of the listening side: RMAP_FRAMING_SSDTP2 or _GRESB; 0: SSDTP2 */
    const char *targetHost;      /* required */
    uint16_t targetPort;         /* required */
    int32_t targetFraming;       /* of the target's side; 0: as framing */
    const RMAP_FaultPlan *plan;  /* null: no rule (copied at start) */
    RMAP_FaultOptions faults;    /* seed and bounds of the held packets */
    uint32_t maxConnections;     /* client connections at once; 0: 64 */
    uint64_t connectTimeout;     /* to the target; 0: 5 s */
    RMAP_LinkPacketFunction observer; /* optional: every packet as delivered, direction SENT towards the target,
                                         RECEIVED towards the initiator (as an initiator's capture has them) */
    void *observerContext;
    RMAP_LinkNoticeFunction notices;  /* optional: connections on both sides and why they closed */
    void *noticeContext;
    RMAP_LinkProxyRecordFunction records; /* optional: every fault applied */
    void *recordContext;
    uint64_t spinTime;           /* ns: both sides busy-poll this long after each packet before they sleep, so a
                                    packet passes without a scheduler wake-up (see RMAP_LinkServerOptions); 0: never */
} RMAP_LinkProxyOptions;

typedef struct RMAP_LinkProxy RMAP_LinkProxy;

/* Binds and starts proxying on threads of its own; writes the proxy to *proxy (null on failure) and returns
 * RMAP_LINK_OK or the failure; reason (optional, RMAP_LINK_REASON_SIZE bytes) gets a line. */
RMAP_LINK_API int32_t RMAP_LinkProxyStart(const RMAP_LinkProxyOptions *options, RMAP_LinkProxy **proxy, char *reason);

/* The port the proxy listens on (GRESB: the first of its two); 0 for null. */
RMAP_LINK_API uint16_t RMAP_LinkProxyPort(const RMAP_LinkProxy *proxy);

/* The proxy's fault engine, for the counts by rule (RMAP_FaultEngineRuleCount) and its plan's text. */
RMAP_LINK_API const RMAP_FaultEngine *RMAP_LinkProxyFaults(const RMAP_LinkProxy *proxy);

/* Stops proxying, closes every connection on both sides, joins the threads and releases the proxy; null is ignored. */
RMAP_LINK_API void RMAP_LinkProxyStop(RMAP_LinkProxy *proxy);

#ifdef __cplusplus
}
#endif

#endif /* RMAP_LINK_PROXY_H */
