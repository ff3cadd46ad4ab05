/* SPDX-License-Identifier: MIT */
/* The initiator's C API from C99: a read, its reply, a timed-out write. */
#include <stdio.h>
#include <string.h>

#include <rmap.h>
#include <rmap_node.h>

#include "initiator_request.h"

/* Drives one initiator through two transactions in turn, a read that is answered and a write that
   is left to expire, then checks that the counters agree. The request, the command buffer and the
   event are reused, so the read's results have to be checked before the write starts. Time is a
   plain number passed to the start and poll calls, and a failed check prints its condition and
   makes main return 1. */
#define EXPECT(condition)                                                \
    do {                                                                 \
        if (!(condition)) {                                              \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition); \
            return 1;                                                    \
        }                                                                \
    } while (0)

int main(void) {
    const uint8_t target[] = {0xFE}, reply[] = {0x80}, data[] = {1, 2, 3, 4};
    uint8_t command[64], answer[32];
    uint32_t length = 0, id = 0, replyLength = 0;
    RMAP_InitiatorConfig config;
    RMAP_InitiatorRequest request;
    RMAP_InitiatorEvent event;
    RMAP_InitiatorCounters counters;
    RMAP_Initiator *initiator;

    RMAP_InitiatorDefaultConfig(&config);
    initiator = RMAP_InitiatorCreate(&config);
    EXPECT(initiator != NULL);
    request = rmapTestRequest(target, sizeof target, reply, sizeof reply);
    request.timeout = 1000000; /* 1 ms */

    EXPECT(RMAP_InitiatorStartRead(initiator, &request, 4, 0, command, sizeof command, &length, &id) ==
           RMAP_INITIATOR_OK);
    /* The reply takes the identifier that the read was just given and the addresses of its
       request, because it is matched on these. */
    EXPECT(RMAP_FillReadReplyPacket(reply, 1, 0xFE, 1, 0, id, data, sizeof data, &replyLength, NULL, 1, answer,
                                    sizeof answer));
    EXPECT(RMAP_InitiatorReceive(initiator, answer, replyLength, &event) == RMAP_INITIATOR_EVENT_REPLY);
    EXPECT(event.transactionID == id && event.status == 0 && event.dataLength == 4);
    EXPECT(memcmp(event.data, data, 4) == 0);

    /* Started at 5 with a timeout of 1000000, the write falls due at 1000005: the poll at 1000004
       finds nothing and the next one expires it. */
    EXPECT(RMAP_InitiatorStartWrite(initiator, &request, data, sizeof data, 5, command, sizeof command, &length,
                                    &id) == RMAP_INITIATOR_OK);
    EXPECT(RMAP_InitiatorPoll(initiator, 1000004, &event) == RMAP_INITIATOR_EVENT_NONE);
    EXPECT(RMAP_InitiatorPoll(initiator, 1000005, &event) == RMAP_INITIATOR_EVENT_TIMEOUT);
    EXPECT(event.transactionID == id && event.packetType == RMAP_PACKET_TYPE_WRITE_COMMAND);

    RMAP_InitiatorGetCounters(initiator, &counters);
    /* One transaction ended by its reply and the other by its timeout, so the two started leave
       none outstanding. */
    EXPECT(counters.started == 2 && counters.replies == 1 && counters.timeouts == 1 && counters.outstanding == 0);
    RMAP_InitiatorDestroy(initiator);
    puts("initiator C API: ok");
    return 0;
}
