/* SPDX-License-Identifier: MIT */
/* The conformance header from C99: the catalogue and an engine's life. */
#include <stdio.h>

#include "rmap_conformance.h"

int main(void) {
    RMAP_ConformanceConfig config;
    RMAP_ConformanceCase first;
    RMAP_ConformanceAction action;
    RMAP_Conformance *engine;
    const char *error = NULL;
    if (RMAP_ConformanceCaseCount() < 20 || !RMAP_ConformanceGetCase(0, &first)) return 1;
    RMAP_ConformanceDefaultConfig(&config);
    engine = RMAP_ConformanceCreate(&config, &error);
    if (engine == NULL) return 2;
    /* The first thing it does is a plain read. */
    if (RMAP_ConformanceNext(engine, 0, &action) != RMAP_CONFORMANCE_SEND || action.length == 0) return 3;
    RMAP_ConformanceDestroy(engine);
    RMAP_ConformanceDestroy(NULL);
    printf("%u cases, the first %s\n", (unsigned)RMAP_ConformanceCaseCount(), first.identifier);
    return 0;
}
