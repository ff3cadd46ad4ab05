/* SPDX-License-Identifier: MIT */
/*
 * rmap faults: scripted fault injection for SpaceWire RMAP packets.
 *
 * A plan is a list of rules; each rule is an action and the packets it applies
 * to. An engine runs a plan over the packets that pass between an initiator and
 * a target: each packet goes in with its direction, time and connection, and
 * out come the packets to deliver now, those to deliver later (with their
 * times), and a record of every fault applied. Sans-I/O: no socket, no clock,
 * no thread. The same plan, seed and traffic give the same faults.
 *
 * Rule text, one rule a line (or several on one line, separated by ';'),
 * '#' starting a comment:   ACTION[=ARGUMENT][@MATCH,MATCH,...]
 *
 * Actions (applied in plan order to the packet as the earlier rules left it):
 *   drop                        the packet is not delivered (later rules do not see it)
 *   delay=MS                    delivered MS milliseconds later (0 to 60000; delays add up)
 *   duplicate[=N]               N copies (1 to 16, default 1) of the packet as it stands,
 *                               delivered right after it; later rules change only the packet itself
 *   reorder                     held until the next packet of the same connection and
 *                               direction has passed, then delivered right after it
 *   truncate=N                  only the first N bytes after the leading path bytes kept
 *   eep                         ended with an EEP instead of its own end marker
 *   corrupt=header-crc          the header CRC inverted (all eight bits)
 *   corrupt=data-crc            the data CRC inverted
 *   corrupt=byte:OFFSET:XOR     the byte at OFFSET (counted from the first header byte) XORed with XOR
 *   fix=header-crc|data-crc     that CRC recomputed from the bytes (a target that ignores a bad CRC)
 *   set=FIELD:VALUE[:keep-crc]  a header field rewritten, the header CRC recomputed unless keep-crc.
 *                               FIELD: tid, status, key, instruction, target, initiator, address,
 *                               extended, length (the data length field), path (leading path bytes).
 *                               VALUE: N, or +N, -N, ^N, |N, &N applied to the field's value
 *                               (modulo its width); for path: dotted bytes 0 to 31 ("1.2.3"),
 *                               "none", or +BYTES to put bytes in front of the path.
 * Matches (all must hold; numbers decimal or 0x hexadecimal):
 *   kind=K          read, write, rmw, command, reply, or one of each joined: read-reply...
 *   status=A[-B]    a reply's status
 *   address=A[-B]   a command's 40-bit address (extended address in bits 39-32); a reply
 *                   matches with the address of the command it answers (same connection and
 *                   TID, among the last 256 commands seen)
 *   tid=A[-B]       the transaction identifier
 *   direction=D     to-target or to-initiator
 *   (each on the packet as the rules before it left it)
 *   then, counted over the packets that pass the matches above, in this order:
 *   first=N         only the first N of them;  after=N  all but the first N;
 *   nth=N           only the N-th;  every=N   every N-th;
 *   p=X             each with probability X (0 to 1), drawn from the engine's seed;
 *   count=N         the rule applied at most N times.
 * A rule whose action needs a field (set, corrupt=data-crc...) applies only to packets
 * that have it. Outputs never go through the plan again: no duplicate of a duplicate.
 *
 * Bounds: at most 256 rules a plan. Held packets (delayed or reordered, not yet taken)
 * are bounded by RMAP_FaultOptions; a packet that would exceed either bound is
 * delivered at once, unchanged in time, and an RMAP_FAULT_EVENT_BOUND record says so.
 * Records wait in a queue of 4096; beyond it the oldest is dropped and counted.
 */
#ifndef RMAP_FAULT_H
#define RMAP_FAULT_H

#include <rmap_node.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Actions (RMAP_FaultRule.action). */
#define RMAP_FAULT_DROP 0
#define RMAP_FAULT_DELAY 1
#define RMAP_FAULT_DUPLICATE 2
#define RMAP_FAULT_REORDER 3
#define RMAP_FAULT_TRUNCATE 4
#define RMAP_FAULT_EEP 5
#define RMAP_FAULT_CORRUPT 6
#define RMAP_FAULT_FIX 7
#define RMAP_FAULT_SET 8

/* What corrupt and fix work on (RMAP_FaultRule.target). */
#define RMAP_FAULT_HEADER_CRC 0
#define RMAP_FAULT_DATA_CRC 1
#define RMAP_FAULT_BYTE 2 /* corrupt only */

/* Fields set rewrites (RMAP_FaultRule.target). */
#define RMAP_FAULT_FIELD_TID 0
#define RMAP_FAULT_FIELD_STATUS 1
#define RMAP_FAULT_FIELD_KEY 2
#define RMAP_FAULT_FIELD_INSTRUCTION 3
#define RMAP_FAULT_FIELD_TARGET 4
#define RMAP_FAULT_FIELD_INITIATOR 5
#define RMAP_FAULT_FIELD_ADDRESS 6
#define RMAP_FAULT_FIELD_EXTENDED 7
#define RMAP_FAULT_FIELD_LENGTH 8
#define RMAP_FAULT_FIELD_PATH 9

/* How set combines its value with the field's (RMAP_FaultRule.operation). */
#define RMAP_FAULT_OP_ASSIGN 0
#define RMAP_FAULT_OP_ADD 1
#define RMAP_FAULT_OP_SUBTRACT 2
#define RMAP_FAULT_OP_XOR 3
#define RMAP_FAULT_OP_OR 4
#define RMAP_FAULT_OP_AND 5
#define RMAP_FAULT_OP_PREPEND 6 /* path only */

/* Kind bits (RMAP_FaultRule.kinds): a packet matches when it has every bit set. */
#define RMAP_FAULT_KIND_READ 0x01u
#define RMAP_FAULT_KIND_WRITE 0x02u
#define RMAP_FAULT_KIND_RMW 0x04u
#define RMAP_FAULT_KIND_COMMAND 0x08u
#define RMAP_FAULT_KIND_REPLY 0x10u

/* Which ranges of a rule are used (RMAP_FaultRule.matches). */
#define RMAP_FAULT_MATCH_STATUS 0x01u
#define RMAP_FAULT_MATCH_ADDRESS 0x02u
#define RMAP_FAULT_MATCH_TID 0x04u
#define RMAP_FAULT_MATCH_DIRECTION 0x08u
#define RMAP_FAULT_MATCH_PROBABILITY 0x10u

/* Directions a packet travels. */
#define RMAP_FAULT_TO_TARGET 0
#define RMAP_FAULT_TO_INITIATOR 1

#define RMAP_FAULT_MAX_RULES 256u
#define RMAP_FAULT_MAX_PATH 16u
#define RMAP_FAULT_MAX_DELAY_MS 60000u
#define RMAP_FAULT_MAX_DUPLICATES 16u
/* A delivered packet is at most this many bytes longer than the packet submitted (set=path). */
#define RMAP_FAULT_MAX_GROWTH RMAP_FAULT_MAX_PATH

/* One rule; all zero is "drop every packet". Numbers 0 in every, first, after, nth, count: not used. */
typedef struct RMAP_FaultRule {
    int32_t action;       /* RMAP_FAULT_DROP ... RMAP_FAULT_SET */
    uint32_t argument;    /* delay: ms; duplicate: copies; truncate: bytes kept; corrupt byte: offset */
    int32_t target;       /* corrupt, fix: RMAP_FAULT_HEADER_CRC...; set: RMAP_FAULT_FIELD_* */
    int32_t operation;    /* set: RMAP_FAULT_OP_* */
    uint32_t value;       /* set: the operand; corrupt byte: the XOR mask (1 to 255) */
    uint8_t path[RMAP_FAULT_MAX_PATH]; /* set=path: the bytes (each 0 to 31) */
    uint32_t pathLength;
    uint8_t keepCRC;      /* set: nonzero leaves the header CRC as it was */
    uint32_t kinds;       /* RMAP_FAULT_KIND_* bits */
    uint32_t matches;     /* RMAP_FAULT_MATCH_* bits */
    uint32_t statusLow, statusHigh;
    uint64_t addressLow, addressHigh;
    uint32_t tidLow, tidHigh;
    int32_t direction;    /* RMAP_FAULT_TO_* */
    double probability;   /* 0 to 1 */
    uint32_t every, first, after, nth, count;
} RMAP_FaultRule;

typedef struct RMAP_FaultPlan RMAP_FaultPlan;

/* Returns a new plan of no rules. */
RMAP_NODE_API RMAP_FaultPlan *RMAP_FaultPlanCreate(void);
/* Releases a plan; null is ignored. */
RMAP_NODE_API void RMAP_FaultPlanDestroy(RMAP_FaultPlan *plan);
/* Parses rule text (length bytes, or up to a NUL when length is SIZE_MAX) and appends its rules; returns the number
 * added, or -1 with the plan unchanged and a message naming the line, the rule and the word at fault in error. */
RMAP_NODE_API int32_t RMAP_FaultPlanAddText(RMAP_FaultPlan *plan, const char *text, size_t length, char *error,
                                           size_t errorSize);
/* Validates a rule given as a structure and appends it; returns 1, or 0 with a message in error. */
RMAP_NODE_API int32_t RMAP_FaultPlanAddRule(RMAP_FaultPlan *plan, const RMAP_FaultRule *rule, char *error,
                                           size_t errorSize);
/* Number of rules in the plan (0 for null). */
RMAP_NODE_API uint32_t RMAP_FaultPlanRuleCount(const RMAP_FaultPlan *plan);
/* Copies rule index into *rule; returns 1, or 0 for a bad index. */
RMAP_NODE_API int32_t RMAP_FaultPlanGetRule(const RMAP_FaultPlan *plan, uint32_t index, RMAP_FaultRule *rule);
/* The rule's text in canonical form ("drop@kind=read-reply,nth=3"); valid while the plan lives; "" for a bad index. */
RMAP_NODE_API const char *RMAP_FaultPlanRuleText(const RMAP_FaultPlan *plan, uint32_t index);

/* Options of an engine; all zero gives the defaults. */
typedef struct RMAP_FaultOptions {
    uint64_t seed;           /* of the draws of p= */
    uint32_t maxHeldPackets; /* 0: 1024 */
    uint64_t maxHeldBytes;   /* 0: 16 MiB */
} RMAP_FaultOptions;

/* A packet going in. Time: nanoseconds on a clock of the caller's that never goes back. */
typedef struct RMAP_FaultPacket {
    const uint8_t *bytes;
    uint32_t length;
    int32_t endMarker;   /* RMAP_END_EOP or RMAP_END_EEP */
    int32_t direction;   /* RMAP_FAULT_TO_* */
    uint64_t connection; /* any number of the caller's; reorder and TIDs are per connection */
    uint64_t time;
} RMAP_FaultPacket;

/* A packet coming out. */
typedef struct RMAP_FaultDelivery {
    uint32_t length;
    int32_t endMarker;
    int32_t direction;
    uint64_t connection;
    uint64_t due;        /* when it is to be delivered */
} RMAP_FaultDelivery;

/* What happened (RMAP_FaultRecord.event). */
#define RMAP_FAULT_EVENT_APPLIED 0   /* the rule's action was applied */
#define RMAP_FAULT_EVENT_BOUND 1     /* a hold would exceed a bound: the packet is delivered at once */
#define RMAP_FAULT_EVENT_DISCARDED 2 /* a held packet was discarded when its connection was forgotten */

/* One fault applied. */
typedef struct RMAP_FaultRecord {
    uint32_t rule;         /* index in the plan */
    int32_t action;        /* RMAP_FAULT_* */
    int32_t event;         /* RMAP_FAULT_EVENT_* */
    int32_t packetType;    /* RMAP_PACKET_TYPE_* of the packet as the rule found it; RMAP_PACKET_TYPE_INVALID for no RMAP packet */
    int32_t transactionID; /* as the rule found it; -1 when the packet holds none */
    int32_t direction;
    uint64_t connection;
    uint64_t time;
} RMAP_FaultRecord;

typedef struct RMAP_FaultEngine RMAP_FaultEngine;

/* Submit's answers. */
#define RMAP_FAULT_PASS 0   /* deliver the submitted bytes now, unchanged; then take what is due */
#define RMAP_FAULT_QUEUED 1 /* deliver nothing of the caller's: take what is due (perhaps nothing) */

/* Any connection, for Take and NextDue. */
#define RMAP_FAULT_ANY_CONNECTION UINT64_MAX

/* Returns an engine running a copy of plan (null: no rule) with options (null: defaults). Calls on one engine
 * are serialised by a lock inside it, so several connections' threads may share it. */
RMAP_NODE_API RMAP_FaultEngine *RMAP_FaultEngineCreate(const RMAP_FaultPlan *plan, const RMAP_FaultOptions *options);
/* Releases an engine and every packet it holds; null is ignored. */
RMAP_NODE_API void RMAP_FaultEngineDestroy(RMAP_FaultEngine *engine);
/* Runs the plan over one packet: RMAP_FAULT_PASS or RMAP_FAULT_QUEUED, or -1 for a null engine or packet. */
RMAP_NODE_API int32_t RMAP_FaultEngineSubmit(RMAP_FaultEngine *engine, const RMAP_FaultPacket *packet);
/* Takes the earliest packet of connection due at or before now into buffer: 1, and *delivery filled; 0 when none is
 * due; -1 when capacity is too small (nothing taken, delivery->length the size needed) or an argument is null. */
RMAP_NODE_API int32_t RMAP_FaultEngineTake(RMAP_FaultEngine *engine, uint64_t connection, uint64_t now,
                                          uint8_t *buffer, uint32_t capacity, RMAP_FaultDelivery *delivery);
/* The earliest time a packet of connection falls due; UINT64_MAX when none waits with a time (a reordered packet
 * waits for the next packet instead). */
RMAP_NODE_API uint64_t RMAP_FaultEngineNextDue(const RMAP_FaultEngine *engine, uint64_t connection);
/* Packets held (delayed, reordered or due but not taken) for connection, or for all with RMAP_FAULT_ANY_CONNECTION. */
RMAP_NODE_API uint32_t RMAP_FaultEngineHeld(const RMAP_FaultEngine *engine, uint64_t connection);
/* Discards every packet held for connection (it has closed), recording each; returns how many. */
RMAP_NODE_API uint32_t RMAP_FaultEngineForget(RMAP_FaultEngine *engine, uint64_t connection, uint64_t now);
/* Takes the oldest record into *record: 1, or 0 when none waits. */
RMAP_NODE_API int32_t RMAP_FaultEngineTakeRecord(RMAP_FaultEngine *engine, RMAP_FaultRecord *record);
/* Times rule index was applied (records lost or not). */
RMAP_NODE_API uint64_t RMAP_FaultEngineRuleCount(const RMAP_FaultEngine *engine, uint32_t index);
/* Packets delivered at once because a hold would have exceeded a bound. */
RMAP_NODE_API uint64_t RMAP_FaultEngineBoundCount(const RMAP_FaultEngine *engine);
/* Records dropped because the queue was full. */
RMAP_NODE_API uint64_t RMAP_FaultEngineRecordsLost(const RMAP_FaultEngine *engine);
/* The engine's plan (its own copy), for the rules' text. */
RMAP_NODE_API const RMAP_FaultPlan *RMAP_FaultEnginePlan(const RMAP_FaultEngine *engine);

/* Names for log lines (static storage): "drop", "corrupt"...; "to-target", "to-initiator"; "read reply"... */
RMAP_NODE_API const char *RMAP_FaultActionName(int32_t action);
RMAP_NODE_API const char *RMAP_FaultDirectionName(int32_t direction);
RMAP_NODE_API const char *RMAP_FaultEventName(int32_t event);
RMAP_NODE_API const char *RMAP_FaultPacketTypeName(int32_t packetType);
/* One log line for a record into out (NUL-terminated, cut to outSize); returns the full length:
 * "fault rule 1 (drop@kind=read-reply,nth=3): drop read reply TID 5 to-initiator". */
RMAP_NODE_API size_t RMAP_FaultRecordDescribe(const RMAP_FaultPlan *plan, const RMAP_FaultRecord *record, char *out,
                                             size_t outSize);

#ifdef __cplusplus
}
#endif

#endif /* RMAP_FAULT_H */
