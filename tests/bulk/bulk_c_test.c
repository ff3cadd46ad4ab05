/* SPDX-License-Identifier: MIT */
/* The bulk engine's C API from C99: a read of one chunk answered by hand, and null handles. */
#include <rmap_bulk.h>
#include <stdio.h>
#include <string.h>

#include "c_check.h"

/* Drives one eight-byte read through the engine without an initiator: the request is submitted, a
   reply event is written by hand, and the bytes come out before the transfer reports done. The
   calls must keep this order, since each step depends on the one before. Afterwards the same
   functions are called with a null handle. */
int main(void) {
    static const uint8_t target[] = {0xFE}, reply[] = {0x80};
    uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    RMAP_BulkConfig config;
    RMAP_BulkStep step;
    RMAP_InitiatorEvent event;
    RMAP_BulkResult result;
    RMAP_Bulk *bulk;

    RMAP_BulkDefaultConfig(&config);
    CHECK(config.chunk == RMAP_BULK_DEFAULT_CHUNK && config.window == RMAP_BULK_DEFAULT_WINDOW);
    config.request.targetAddress = target;
    config.request.targetAddressLength = 1;
    config.request.replyAddress = reply;
    config.request.replyAddressLength = 1;
    config.request.address = 0x100;
    config.length = sizeof data;
    bulk = RMAP_BulkCreate(&config);
    CHECK(bulk != NULL);
    CHECK(RMAP_BulkNext(bulk, &step) == RMAP_BULK_STEP_SUBMIT);
    CHECK(step.request.address == 0x100 && step.length == sizeof data);
    /* Eight bytes fit in one chunk, so nothing is left to submit until the reply is taken. */
    CHECK(RMAP_BulkNext(bulk, &step) == RMAP_BULK_STEP_WAIT);
    memset(&event, 0, sizeof event);
    event.type = RMAP_INITIATOR_EVENT_REPLY;
    event.data = data;
    event.dataLength = sizeof data;
    /* The context ties the reply to its chunk; the first chunk has 0. */
    event.context = 0;
    CHECK(RMAP_BulkTakeEvent(bulk, &event) == 1);
    CHECK(RMAP_BulkNext(bulk, &step) == RMAP_BULK_STEP_OUTPUT && memcmp(step.data, data, sizeof data) == 0);
    CHECK(RMAP_BulkNext(bulk, &step) == RMAP_BULK_STEP_DONE);
    RMAP_BulkGetResult(bulk, &result);
    /* Status -1 means there is no failing reply status to report. */
    CHECK(result.error == RMAP_BULK_OK && result.done == sizeof data && result.status == -1);
    RMAP_BulkDestroy(bulk);

    CHECK(RMAP_BulkNext(NULL, &step) == RMAP_BULK_STEP_FAILED);
    CHECK(RMAP_BulkInput(NULL, data, 1) == 0);
    CHECK(RMAP_BulkTakeEvent(NULL, &event) == 0);
    CHECK(RMAP_BulkNotStarted(NULL, 0) == 0);
    RMAP_BulkAbort(NULL);
    RMAP_BulkGetResult(NULL, &result);
    RMAP_BulkDestroy(NULL);
    return failures == 0 ? 0 : 1;
}
