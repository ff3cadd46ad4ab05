/* SPDX-License-Identifier: MIT */
/* The fault engine's C API from C99: a plan from text and from a structure, a
 * packet through it, what comes out and the record of it. */
#include <rmap_fault.h>
#include <stdio.h>
#include <string.h>

#include "c_check.h"

/* Builds a plan of two rules, one parsed and one filled in as a structure, and sends one packet
   through both. The delay decides when it comes out and the eep rule how it ends. The plan is
   destroyed before the packet is submitted, so all later steps rest on the engine alone. */
int main(void) {
    char error[256];
    RMAP_FaultPlan *plan = RMAP_FaultPlanCreate();
    RMAP_FaultRule rule;
    RMAP_FaultEngine *engine;
    RMAP_FaultPacket packet;
    RMAP_FaultDelivery delivery;
    RMAP_FaultRecord record;
    /* The start of a read command, cut before its TID, which is why the description below names
       none. */
    uint8_t bytes[8] = {0xFE, 0x01, 0x4D, 0x00, 0x80, 0x00, 0x01, 0x00};
    uint8_t out[64];
    char line[160];

    CHECK(RMAP_FaultPlanAddText(plan, "delay=3@direction=to-target # late", SIZE_MAX, error, sizeof error) == 1);
    CHECK(RMAP_FaultPlanAddText(plan, "delay=x", SIZE_MAX, error, sizeof error) == -1);
    CHECK(strstr(error, "\"x\"") != NULL);
    memset(&rule, 0, sizeof rule);
    rule.action = RMAP_FAULT_EEP;
    CHECK(RMAP_FaultPlanAddRule(plan, &rule, error, sizeof error) == 1);
    /* Index 1 shows that the rejected text added no rule. */
    CHECK(strcmp(RMAP_FaultPlanRuleText(plan, 1), "eep") == 0);

    engine = RMAP_FaultEngineCreate(plan, NULL);
    RMAP_FaultPlanDestroy(plan);
    packet.bytes = bytes;
    packet.length = sizeof bytes;
    packet.endMarker = RMAP_END_EOP;
    packet.direction = RMAP_FAULT_TO_TARGET;
    packet.connection = 7;
    packet.time = 1000;
    CHECK(RMAP_FaultEngineSubmit(engine, &packet) == RMAP_FAULT_QUEUED);
    CHECK(RMAP_FaultEngineTake(engine, 7, 1000, out, sizeof out, &delivery) == 0);
    /* 3 ms is 3,000,000 ns after the submit time. */
    CHECK(RMAP_FaultEngineNextDue(engine, 7) == 1000 + 3000000);
    CHECK(RMAP_FaultEngineTake(engine, 7, 1000 + 3000000, out, sizeof out, &delivery) == 1);
    CHECK(delivery.length == sizeof bytes && delivery.endMarker == RMAP_END_EEP && memcmp(out, bytes, 8) == 0);
    /* The first record is the delay's, following plan order. */
    CHECK(RMAP_FaultEngineTakeRecord(engine, &record) == 1);
    RMAP_FaultRecordDescribe(RMAP_FaultEnginePlan(engine), &record, line, sizeof line);
    CHECK(strcmp(line, "fault rule 1 (delay=3@direction=to-target): delay read command to-target") == 0);
    CHECK(RMAP_FaultEngineRuleCount(engine, 1) == 1);
    RMAP_FaultEngineDestroy(engine);
    return failures == 0 ? 0 : 1;
}
