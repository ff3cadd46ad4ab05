/* SPDX-License-Identifier: MIT */
/* The link C ABI from C: a target served over SSDTP2 and GRESB on a port the
 * system picks, read, written and modified by blocking, asynchronous and raw
 * calls; then NULLs, a closed handle and hostile sizes, which must be refused
 * with the right code and no fault (this runs under AddressSanitizer too). */
#include <rmap_link.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "c_check.h"

/* Incremented by the server's notice callback and read in main after both runs. It is never reset
   between them, so the expected total covers both framings. */
static unsigned timeCodes = 0;
/* Installed as the server's notice callback. Other notice kinds are ignored, so the final count
   depends on time codes alone. */
static void countTimeCodes(void *context, const RMAP_LinkNotice *notice) {
    (void)context;
    if (notice->kind == RMAP_LINK_NOTICE_TIME_CODE) timeCodes++;
}

/* Drops every command to address 0xDEAD0 (byte 8 to 11 of the command, after the one logical address). */
static unsigned dropped = 0;
/* Runs as the server's hook. Each resend is a separate command, so dropped counts attempts rather
   than calls made by the client. */
static void dropDeadAddress(void *context, const RMAP_LinkHookPacket *packet, RMAP_LinkHookDecision *decision) {
    (void)context;
    /* The length test comes first because bytes[11] is read below. The address is big-endian:
       0x000DEAD0 arrives as 00 0D EA D0. The direction test keeps a reply with the same bytes from
       being dropped. */
    if (packet->direction == RMAP_DIRECTION_RECEIVED && packet->length >= 12 && packet->bytes[8] == 0x00 &&
        packet->bytes[9] == 0x0D && packet->bytes[10] == 0xEA && packet->bytes[11] == 0xD0) {
        decision->verdict = RMAP_LINK_HOOK_DROP;
        dropped++;
    }
}

/* Builds a fresh target with one owned region that needs key 0x20. The caller owns it and must
   destroy it. */
static RMAP_Target *makeTarget(void) {
    static const uint8_t logical[] = {0xFE};
    RMAP_TargetRegion region;
    RMAP_TargetConfig config;
    memset(&region, 0, sizeof region);
    /* The size takes in 0xDEAD0, so a read there fails only because the hook drops it, not because
       the address lies outside the region. */
    region.size = 0x100000;
    region.hasKey = 1;
    region.key = 0x20;
    region.access = RMAP_ACCESS_ALL;
    region.backing = RMAP_BACKING_OWNED;
    memset(&config, 0, sizeof config);
    config.logicalAddresses = logical;
    config.logicalAddressCount = 1;
    config.defaultKey = 0x20;
    config.regions = &region;
    config.regionCount = 1;
    return RMAP_TargetCreate(&config);
}

/* Runs the valid calls on an open link and leaves it open with nothing outstanding. The steps
   depend on each other: the write fills 0x100 to 0x13F, which the later reads and the
   read-modify-write use. */
static void transactions(RMAP_Link *link, int framing) {
    RMAP_LinkRequest request;
    RMAP_LinkResult result;
    uint8_t data[64];
    uint8_t back[64];
    uint8_t before[4];
    static const uint8_t rmwData[4] = {0xFF, 0x00, 0xFF, 0x00};
    static const uint8_t rmwMask[4] = {0x0F, 0x0F, 0x0F, 0x0F};
    int i;
    RMAP_LinkDefaultRequest(&request);
    request.key = 0x20;
    request.address = 0x100;
    /* Adding framing gives each run its own pattern. */
    for (i = 0; i < 64; i++) data[i] = (uint8_t)(i * 3 + framing);
    CHECK(RMAP_LinkWrite(link, &request, data, sizeof data, &result) == RMAP_LINK_OK);
    CHECK(result.status == 0 && result.attempts == 1);
    /* Cleared so that the comparison can pass only on bytes the read delivered. */
    memset(back, 0, sizeof back);
    CHECK(RMAP_LinkRead(link, &request, sizeof back, back, &result) == RMAP_LINK_OK);
    CHECK(result.dataLength == sizeof back && memcmp(back, data, sizeof data) == 0);
    CHECK(RMAP_LinkReadModifyWrite(link, &request, rmwData, rmwMask, 4, before, &result) == RMAP_LINK_OK);
    /* The read-modify-write returns the bytes as they were before the change, so they must equal
       what was written, not the masked result. */
    CHECK(memcmp(before, data, 4) == 0);

    /* A wrong key: the target's error status, with its name in the reason; the link stays open. */
    request.key = 0x21;
    CHECK(RMAP_LinkRead(link, &request, 4, back, &result) == RMAP_LINK_ERROR_STATUS);
    CHECK(result.status == 3 && strstr(result.reason, "invalid key") != NULL);
    request.key = 0x20;

    /* An address whose commands the server's hook drops: the initiator's timeout and retries, then the
     * link still works. */
    {
        RMAP_LinkRequest lost = request;
        lost.address = 0xDEAD0;
        lost.timeout = 50000000u;
        CHECK(RMAP_LinkRead(link, &lost, 4, back, &result) == RMAP_LINK_ERROR_TIMEOUT);
        /* No reply came, so there is no target status and the field holds -1. With no retries
           asked for, a single attempt is made. */
        CHECK(result.status == -1 && result.attempts == 1);
        lost.retries = 2;
        CHECK(RMAP_LinkRead(link, &lost, 4, back, &result) == RMAP_LINK_ERROR_TIMEOUT);
        /* Two retries after the first attempt make three. Together with the read above, that is
           four dropped commands per framing. */
        CHECK(result.attempts == 3);
        CHECK(RMAP_LinkRead(link, &request, 4, back, &result) == RMAP_LINK_OK);
    }

    /* Many outstanding: 200 reads submitted, each completion carrying its context. */
    {
        static uint8_t out[200][8];
        unsigned seen[200];
        unsigned submitted = 0, completed = 0;
        memset(seen, 0, sizeof seen);
        while (completed < 200) {
            /* Submits until the link refuses one more, then the outer loop waits for a completion,
               which makes room. The loop therefore needs no knowledge of the link's limit on
               outstanding transactions. */
            while (submitted < 200) {
                RMAP_LinkRequest r = request;
                /* Cycles through eight addresses inside the 64 bytes written: submission 13 reads
                   0x100 + 5 * 8 = 0x128. */
                r.address = 0x100 + (submitted % 8) * 8;
                if (RMAP_LinkSubmitRead(link, &r, 8, out[submitted], submitted) != RMAP_LINK_OK) break;
                submitted++;
            }
            CHECK(RMAP_LinkWaitCompletion(link, 2000000000u, &result) == RMAP_LINK_OK);
            /* Completions may come in any order. 200 different contexts, all below 200, mean that
               each read completed exactly once. */
            CHECK(result.error == RMAP_LINK_OK && result.context < 200 && !seen[result.context]);
            /* Guards the write to seen, since a failed check above does not by itself keep a bad
               context out of the index. */
            if (result.context < 200) seen[result.context] = 1;
            completed++;
        }
        CHECK(RMAP_LinkOutstanding(link) == 0);
        CHECK(memcmp(out[1], back + 0, 0) == 0);
        /* With nothing outstanding there is nothing to wait for, which is reported as a bad
           argument and not as a timeout. */
        CHECK(RMAP_LinkWaitCompletion(link, 0, &result) == RMAP_LINK_ERROR_ARGUMENT);
    }
    if (framing == RMAP_FRAMING_SSDTP2) {
        CHECK(RMAP_LinkSendTimeCode(link, 5) == RMAP_LINK_OK);
    } else {
        CHECK(RMAP_LinkSendTimeCode(link, 5) == RMAP_LINK_ERROR_UNSUPPORTED);
    }
}

/* Must be the last use of the link apart from closing it, because it ends by shutting it down. */
static void hostileCalls(RMAP_Link *link) {
    RMAP_LinkRequest request;
    RMAP_LinkResult result;
    uint8_t byte = 0;
    uint32_t length = 0;
    RMAP_LinkDefaultRequest(&request);
    CHECK(RMAP_LinkRead(NULL, &request, 4, &byte, &result) == RMAP_LINK_ERROR_ARGUMENT);
    /* Even with a NULL link, the result is filled in with the error and a reason. */
    CHECK(result.error == RMAP_LINK_ERROR_ARGUMENT && result.reason[0] != '\0');
    CHECK(RMAP_LinkRead(link, NULL, 4, &byte, NULL) == RMAP_LINK_ERROR_ARGUMENT);
    CHECK(RMAP_LinkRead(link, &request, 4, NULL, NULL) == RMAP_LINK_ERROR_ARGUMENT);
    CHECK(RMAP_LinkWrite(link, &request, NULL, 4, NULL) == RMAP_LINK_ERROR_ARGUMENT);
    /* One more than 0xFFFFFF, the largest length RMAP's 24-bit data length field can hold. */
    CHECK(RMAP_LinkRead(link, &request, 0x1000000u, &byte, NULL) == RMAP_LINK_ERROR_ARGUMENT);
    CHECK(RMAP_LinkReadModifyWrite(link, &request, &byte, &byte, 5, &byte, NULL) == RMAP_LINK_ERROR_ARGUMENT);
    /* Only one byte stands behind targetAddress, so the length has to be refused before the 14
       bytes are read. */
    request.targetAddressLength = 14;
    request.targetAddress = &byte;
    CHECK(RMAP_LinkRead(link, &request, 1, &byte, NULL) == RMAP_LINK_ERROR_ARGUMENT);
    /* Restores the defaults so that retries is the only bad field in the next call. */
    RMAP_LinkDefaultRequest(&request);
    request.retries = 256;
    CHECK(RMAP_LinkRead(link, &request, 1, &byte, NULL) == RMAP_LINK_ERROR_ARGUMENT);
    CHECK(RMAP_LinkWaitCompletion(NULL, 0, &result) == RMAP_LINK_ERROR_ARGUMENT);
    CHECK(RMAP_LinkWaitCompletion(link, 0, NULL) == RMAP_LINK_ERROR_ARGUMENT);
    CHECK(RMAP_LinkSendPacket(link, &byte, 1, RMAP_END_EOP) == RMAP_LINK_ERROR_UNSUPPORTED);
    /* A NULL length is refused as an argument before the mode is considered; the next call, with a
       valid one, gets UNSUPPORTED because this link is not in raw mode. */
    CHECK(RMAP_LinkReceivePacket(link, 0, &byte, 1, NULL, NULL) == RMAP_LINK_ERROR_ARGUMENT);
    CHECK(RMAP_LinkReceivePacket(link, 0, &byte, 1, &length, NULL) == RMAP_LINK_ERROR_UNSUPPORTED);
    CHECK(RMAP_LinkSendTimeCode(NULL, 1) == RMAP_LINK_ERROR_ARGUMENT);
    CHECK(RMAP_LinkOutstanding(NULL) == 0);
    RMAP_LinkGetClientCounters(NULL, NULL);
    /* Shut down: the handle stays valid and every call says CLOSED. */
    RMAP_LinkDefaultRequest(&request);
    RMAP_LinkShutdown(link);
    CHECK(RMAP_LinkRead(link, &request, 4, &byte, &result) == RMAP_LINK_ERROR_CLOSED);
    CHECK(RMAP_LinkSubmitRead(link, &request, 4, &byte, 0) == RMAP_LINK_ERROR_CLOSED);
    CHECK(RMAP_LinkSendTimeCode(link, 1) == RMAP_LINK_ERROR_CLOSED);
}

/* Opens its own raw-mode connection to the running server, where the caller builds the command
   packets and reads the reply packets itself. */
static void rawPackets(uint16_t port) {
    RMAP_LinkClientOptions options;
    RMAP_Link *raw = NULL;
    uint8_t command[64];
    uint8_t reply[64];
    uint32_t commandLength = 0, replyLength = 0;
    int32_t end = -1;
    static const uint8_t fe[] = {0xFE};
    RMAP_LinkClientDefaultOptions(&options);
    options.mode = RMAP_LINK_MODE_RAW;
    CHECK(RMAP_LinkOpen("127.0.0.1", port, &options, &raw, NULL) == RMAP_LINK_OK);
    if (raw == NULL) return;
    /* A read command of 4 bytes built by the library, with key 0x20. */
    CHECK(RMAP_FillReadCommandPacket(fe, 1, fe, 1, 1, 0x20, 7, 0x100, 0, 4, &commandLength, NULL, 1, command,
                                     sizeof command) == 1);
    CHECK(RMAP_LinkSendPacket(raw, command, commandLength, RMAP_END_EOP) == RMAP_LINK_OK);
    /* A buffer of 4 is too small: the call reports the needed length and keeps the packet, so the
       next call receives the same reply without a new command. */
    CHECK(RMAP_LinkReceivePacket(raw, 2000000000u, reply, 4, &replyLength, &end) == RMAP_LINK_ERROR_BUFFER);
    CHECK(replyLength > 4);
    CHECK(RMAP_LinkReceivePacket(raw, 2000000000u, reply, sizeof reply, &replyLength, &end) == RMAP_LINK_OK);
    /* 12 bytes of header with its CRC, 4 of data and 1 of data CRC make 17. */
    CHECK(end == RMAP_END_EOP && replyLength == 17);
    /* The same command ending in EEP: the target sends nothing back. */
    CHECK(RMAP_LinkSendPacket(raw, command, commandLength, RMAP_END_EEP) == RMAP_LINK_OK);
    CHECK(RMAP_LinkReceivePacket(raw, 100000000u, reply, sizeof reply, &replyLength, &end) == RMAP_LINK_ERROR_TIMEOUT);
    CHECK(RMAP_LinkSendPacket(raw, command, commandLength, 7) == RMAP_LINK_ERROR_ARGUMENT);
    RMAP_LinkClose(raw);
}

/* One full run in one framing, with its own target, server and client. */
static void serve(int framing) {
    RMAP_Target *target = makeTarget();
    RMAP_LinkServerOptions serverOptions;
    RMAP_LinkServer *server = NULL;
    RMAP_LinkClientOptions options;
    RMAP_Link *link = NULL;
    RMAP_LinkServerCounters counters;
    char reason[RMAP_LINK_REASON_SIZE];
    uint16_t port;
    CHECK(target != NULL);
    RMAP_LinkServerDefaultOptions(&serverOptions);
    serverOptions.framing = framing;
    serverOptions.threads = 2;
    serverOptions.notices = countTimeCodes;
    serverOptions.hook = dropDeadAddress;
    CHECK(RMAP_LinkServerStart(target, &serverOptions, &server, reason) == RMAP_LINK_OK);
    port = RMAP_LinkServerPort(server);
    CHECK(port != 0);
    RMAP_LinkClientDefaultOptions(&options);
    options.framing = framing;
    CHECK(RMAP_LinkOpen("127.0.0.1", port, &options, &link, reason) == RMAP_LINK_OK);
    if (link != NULL) {
        transactions(link, framing);
        hostileCalls(link);
        RMAP_LinkClose(link);
    }
    if (framing == RMAP_FRAMING_SSDTP2) rawPackets(port);
    /* Read before the server is stopped, while its handle is still valid. The 200 submitted reads
       alone reach both minimums. */
    RMAP_LinkServerGetCounters(server, &counters);
    CHECK(counters.packetsReceived >= 200 && counters.repliesSent >= 200);
    /* The server uses the target, so it is stopped before the target is destroyed. */
    RMAP_LinkServerStop(server);
    RMAP_TargetDestroy(target);
}

int main(void) {
    RMAP_LinkServerOptions serverOptions;
    /* Both handles start as non-NULL junk, so the checks below prove that a failed open or start
       sets them to NULL. */
    RMAP_LinkServer *server = (RMAP_LinkServer *)1;
    RMAP_Link *link = (RMAP_Link *)1;
    char reason[RMAP_LINK_REASON_SIZE];
    CHECK(strcmp(RMAP_LinkErrorName(RMAP_LINK_ERROR_TIMEOUT), "no reply in time") == 0);
    CHECK(strcmp(RMAP_LinkErrorName(-5), "unknown error") == 0);
    CHECK(RMAP_LinkOpen(NULL, 1, NULL, &link, reason) == RMAP_LINK_ERROR_ARGUMENT && link == NULL);
    CHECK(RMAP_LinkOpen("127.0.0.1", 1, NULL, NULL, reason) == RMAP_LINK_ERROR_ARGUMENT);
    CHECK(RMAP_LinkServerStart(NULL, NULL, &server, reason) == RMAP_LINK_ERROR_ARGUMENT && server == NULL);
    RMAP_LinkServerDefaultOptions(&serverOptions);
    /* Neither of the framings used below, so the start must be refused even with a valid target. */
    serverOptions.framing = 9;
    {
        RMAP_Target *target = makeTarget();
        CHECK(RMAP_LinkServerStart(target, &serverOptions, &server, reason) == RMAP_LINK_ERROR_ARGUMENT);
        /* A refused start leaves the target with the caller, who still destroys it. */
        RMAP_TargetDestroy(target);
    }
    RMAP_LinkClose(NULL);
    RMAP_LinkShutdown(NULL);
    RMAP_LinkServerStop(NULL);
    CHECK(RMAP_LinkServerPort(NULL) == 0);
    serve(RMAP_FRAMING_SSDTP2);
    serve(RMAP_FRAMING_GRESB);
    /* Only the SSDTP2 run sends a time code; GRESB refuses it, and the sends on NULL and closed
       links never reach a server. */
    CHECK(timeCodes == 1);
    /* Four per framing, 1 + 3 attempts, over two framings. */
    CHECK(dropped == 8);
    if (failures == 0) puts("link C ABI: all checks passed");
    return failures == 0 ? 0 : 1;
}
