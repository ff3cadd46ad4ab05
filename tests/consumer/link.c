/* SPDX-License-Identifier: MIT */
/* A C program of its own: a target served over SSDTP2 and over GRESB, written and read back through the link
 * library, as installed. */
#include <rmap_link.h>
#include <stdio.h>
#include <string.h>

/* Serves one in-memory target through the link library and checks that bytes written over a local
   connection come back unchanged. main creates the target and passes it to roundTrip once per
   framing. Each pass starts its own server, connects a client to that server's port, writes, reads
   back and closes both. */
static int roundTrip(RMAP_Target *target, int32_t framing) {
    RMAP_LinkServerOptions serverOptions;
    RMAP_LinkServer *server = NULL;
    RMAP_LinkClientOptions options;
    RMAP_Link *link = NULL;
    RMAP_LinkRequest request;
    RMAP_LinkResult result;
    const uint8_t data[4] = {0xCA, 0xFE, 0xF0, 0x0D};
    /* Differs from data, so a read that reports success without filling the buffer fails the
       memcmp. */
    uint8_t back[4] = {0, 0, 0, 0};
    char reason[RMAP_LINK_REASON_SIZE];
    int ok = 0;
    RMAP_LinkServerDefaultOptions(&serverOptions);
    serverOptions.framing = framing;
    if (RMAP_LinkServerStart(target, &serverOptions, &server, reason) != RMAP_LINK_OK) {
        fprintf(stderr, "server: %s\n", reason);
        return 0;
    }
    RMAP_LinkClientDefaultOptions(&options);
    options.framing = framing;
    if (RMAP_LinkOpen("127.0.0.1", RMAP_LinkServerPort(server), &options, &link, reason) == RMAP_LINK_OK) {
        RMAP_LinkDefaultRequest(&request);
        request.address = 0x40;
        /* Stops at the first failing call, so result holds that call's reason: after a failed
           write no read overwrites it. */
        ok = RMAP_LinkWrite(link, &request, data, 4, &result) == RMAP_LINK_OK &&
             RMAP_LinkRead(link, &request, 4, back, &result) == RMAP_LINK_OK && memcmp(back, data, 4) == 0;
        if (!ok) fprintf(stderr, "transaction: %s\n", result.reason);
        RMAP_LinkClose(link);
    } else {
        fprintf(stderr, "client: %s\n", reason);
    }
    /* Reached whether or not the client connected, so the server is stopped before main destroys
       the target. */
    RMAP_LinkServerStop(server);
    return ok;
}

int main(void) {
    RMAP_TargetRegion region;
    RMAP_TargetConfig config;
    RMAP_Target *target;
    int ok;
    memset(&region, 0, sizeof region);
    region.size = 4096;
    region.access = RMAP_ACCESS_ALL;
    region.backing = RMAP_BACKING_OWNED;
    memset(&config, 0, sizeof config);
    config.regions = &region;
    config.regionCount = 1;
    target = RMAP_TargetCreate(&config);
    /* A null target skips both passes, and GRESB is tried only after SSDTP2 has passed. */
    ok = target != NULL && roundTrip(target, RMAP_FRAMING_SSDTP2) && roundTrip(target, RMAP_FRAMING_GRESB);
    RMAP_TargetDestroy(target);
    puts(ok ? "link: written and read back over SSDTP2 and GRESB" : "link: FAILED");
    return ok ? 0 : 1;
}
