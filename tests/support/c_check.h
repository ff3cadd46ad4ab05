/* SPDX-License-Identifier: MIT */
/* The check of the C test programs: a condition that fails is printed with
   its place and counted in failures, and the program goes on; main returns
   whether any failed. C99. */
#ifndef RMAP_TEST_C_CHECK_H
#define RMAP_TEST_C_CHECK_H

#include <stdio.h>

static int failures = 0;

#define CHECK(condition)                                                            \
    do {                                                                            \
        if (!(condition)) {                                                         \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                             \
        }                                                                           \
    } while (0)

#endif
