/* SPDX-License-Identifier: MIT */
/* The regmap header from C99 with -pedantic-errors, and a map used through it; with a file
   argument, that map is loaded and must pass its checks. */
#include <stdio.h>
#include <string.h>

#include "rmap_regmap.h"

static int checkFile(const char *path) {
    char error[256] = "";
    RMAP_Regmap *map = RMAP_RegmapLoad(path, error, sizeof error);
    if (map == NULL) {
        fprintf(stderr, "%s\n", error);
        return 1;
    }
    printf("%s: %u registers\n", path, (unsigned)RMAP_RegmapRegisterCount(map));
    RMAP_RegmapFree(map);
    return 0;
}

int main(int argc, char **argv) {
    static const char text[] =
        "blocks:\n"
        "  - name: b\n"
        "    base: 0x100\n"
        "    registers:\n"
        "      - {name: R, offset: 4, width: 4, fields: [{name: F, bits: \"7:4\"}]}\n";
    char error[256] = "";
    RMAP_RegmapLocation location;
    RMAP_Regmap *map;
    if (argc > 1) return checkFile(argv[1]);
    map = RMAP_RegmapParse(text, sizeof text - 1, RMAP_REGMAP_FORMAT_YAML, "c.yaml", error, sizeof error);
    if (map == NULL) {
        fprintf(stderr, "%s\n", error);
        return 1;
    }
    if (!RMAP_RegmapResolve(map, "b.R.F", &location, error, sizeof error) || location.address != 0x104 ||
        location.field != 0) {
        fprintf(stderr, "resolve: %s\n", error);
        return 1;
    }
    RMAP_RegmapFree(map);
    puts("ok");
    return 0;
}
