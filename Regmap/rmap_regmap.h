/* SPDX-License-Identifier: MIT */
/*
 * rmap regmap: register maps for RMAP targets. A map (YAML, or an IP-XACT
 * memory map imported as the same model) names blocks, registers, arrays of
 * registers and their fields; it is read and checked once, then answers
 * lookups by name and by address, converts values to and from wire bytes,
 * names field values, and plans writes of registers and fields.
 *
 * Names: CTRL, CTRL.MODE, BUF[3], BUF[3].FIELD, and each with the block's
 * name in front (ctrl.CTRL). Addresses are 40 bits: the extended address
 * byte, then the 32-bit address.
 *
 * Functions that can fail on input take an error buffer (optional: may be
 * null) that receives one line naming the file, line and register, cut to
 * errorLength bytes and always terminated. Text out (YAML, Lua, a described
 * value) follows snprintf: the length is returned and as much as fits, ended
 * by a zero byte, is written. Strings in the info records live as long as
 * the map. C99 and C++.
 */
#ifndef RMAP_REGMAP_H
#define RMAP_REGMAP_H

#include <stddef.h>
#include <stdint.h>

#if defined(RMAP_REGMAP_STATIC)
#define RMAP_REGMAP_API
#elif defined(_WIN32)
#if defined(RMAP_REGMAP_BUILDING_LIBRARY)
#define RMAP_REGMAP_API __declspec(dllexport)
#else
#define RMAP_REGMAP_API __declspec(dllimport)
#endif
#else
#define RMAP_REGMAP_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RMAP_Regmap RMAP_Regmap;
typedef struct RMAP_RegmapPlan RMAP_RegmapPlan;

/* Access of a register or field: what reading and writing do. The W1x/W0x kinds store nothing:
   writing 1 (W1x) or 0 (W0x) clears, sets or toggles the bit, and the other value leaves it alone;
   WC and WS clear or set on any write. */
#define RMAP_REGMAP_ACCESS_RO 0
#define RMAP_REGMAP_ACCESS_RW 1
#define RMAP_REGMAP_ACCESS_WO 2
#define RMAP_REGMAP_ACCESS_W1C 3
#define RMAP_REGMAP_ACCESS_W1S 4
#define RMAP_REGMAP_ACCESS_W1T 5
#define RMAP_REGMAP_ACCESS_W0C 6
#define RMAP_REGMAP_ACCESS_W0S 7
#define RMAP_REGMAP_ACCESS_W0T 8
#define RMAP_REGMAP_ACCESS_WC 9
#define RMAP_REGMAP_ACCESS_WS 10

/* The file forms RMAP_RegmapParse reads; AUTO takes IP-XACT when the text starts with '<'. */
#define RMAP_REGMAP_FORMAT_AUTO 0
#define RMAP_REGMAP_FORMAT_YAML 1
#define RMAP_REGMAP_FORMAT_IPXACT 2

/* How a planned write is carried out. */
#define RMAP_REGMAP_WRITE_WHOLE 0          /* one write command of the whole register */
#define RMAP_REGMAP_WRITE_RMW 1            /* one read-modify-write command with data and mask */
#define RMAP_REGMAP_WRITE_READ_THEN_WRITE 2 /* a read, RMAP_RegmapMerge, then a write: not atomic */

/* Planning flag: never plan a read-modify-write command (read then write instead). */
#define RMAP_REGMAP_PLAN_NO_RMW 1u

typedef struct RMAP_RegmapRegisterInfo {
    const char *name;
    const char *block;
    const char *description; /* "" when none */
    uint64_t address;        /* of element 0 */
    uint64_t reset;
    uint64_t stride;         /* bytes between elements (the width for a single register) */
    uint32_t width;          /* bytes: 1, 2, 4 or 8 */
    uint32_t count;          /* elements; 1 for a single register */
    uint32_t access;         /* RMAP_REGMAP_ACCESS_* */
    uint32_t littleEndian;   /* 1: least significant byte at the lowest address */
    uint32_t hasReset;
    uint32_t readHasSideEffect; /* reading it (or a field) clears, sets or modifies bits */
    uint32_t fieldCount;
    uint32_t line;           /* where the file defines it; 0 when unknown */
} RMAP_RegmapRegisterInfo;

typedef struct RMAP_RegmapFieldInfo {
    const char *name;
    const char *description;
    uint32_t lsb;
    uint32_t msb;
    uint32_t access;
    uint32_t valueCount; /* named values */
} RMAP_RegmapFieldInfo;

/* A register element, or one of its fields. */
typedef struct RMAP_RegmapLocation {
    uint32_t registerIndex;
    uint32_t element; /* 0 for a single register */
    int32_t field;    /* field index, or -1 for the whole register */
    uint64_t address; /* of the element */
    uint32_t width;   /* of the register, in bytes */
} RMAP_RegmapLocation;

/* One planned write of a register element: new = (current & ~mask) | (value & mask). */
typedef struct RMAP_RegmapWrite {
    RMAP_RegmapLocation location;
    uint32_t kind;        /* RMAP_REGMAP_WRITE_* */
    uint32_t fromReset;   /* 1: a write-only register, its bits not named written with the reset value */
    uint64_t value;
    uint64_t mask;        /* every bit for a whole write */
    uint8_t data[8];      /* value as wire bytes (width of them) */
    uint8_t maskBytes[8]; /* mask as wire bytes */
} RMAP_RegmapWrite;

/* Version of the regmap library: 0xMMmmpppp (major, minor, patch). */
RMAP_REGMAP_API uint32_t RMAP_RegmapGetVersion(void);

/* Reads and checks the map in the file at path (YAML or IP-XACT); null on failure, with the reason in error. */
RMAP_REGMAP_API RMAP_Regmap *RMAP_RegmapLoad(const char *path, char *error, size_t errorLength);

/* Reads and checks a map from length bytes of text in format (RMAP_REGMAP_FORMAT_*); fileName (optional) heads
 * error lines. Null on failure, with the reason in error. */
RMAP_REGMAP_API RMAP_Regmap *RMAP_RegmapParse(const char *text, size_t length, uint32_t format, const char *fileName,
                                              char *error, size_t errorLength);

/* Releases a map; null is ignored. Strings taken from it become invalid. */
RMAP_REGMAP_API void RMAP_RegmapFree(RMAP_Regmap *map);

/* Returns the number of registers (an array counts once); 0 for null. */
RMAP_REGMAP_API uint32_t RMAP_RegmapRegisterCount(const RMAP_Regmap *map);

/* Describes register index in *info; returns 1, or 0 when the index or an argument is wrong. */
RMAP_REGMAP_API int RMAP_RegmapGetRegister(const RMAP_Regmap *map, uint32_t index, RMAP_RegmapRegisterInfo *info);

/* Describes field fieldIndex of register index in *info; returns 1, or 0 when an index or argument is wrong. */
RMAP_REGMAP_API int RMAP_RegmapGetField(const RMAP_Regmap *map, uint32_t index, uint32_t fieldIndex,
                                        RMAP_RegmapFieldInfo *info);

/* Returns the name of named value valueIndex of a field and writes its number to *value (optional); null when an
 * index is wrong. */
RMAP_REGMAP_API const char *RMAP_RegmapGetValueName(const RMAP_Regmap *map, uint32_t index, uint32_t fieldIndex,
                                                    uint32_t valueIndex, uint64_t *value);

/* Finds a register, element or field by name; returns 1 and fills *location, or 0 with the reason in error. */
RMAP_REGMAP_API int RMAP_RegmapResolve(const RMAP_Regmap *map, const char *name, RMAP_RegmapLocation *location,
                                       char *error, size_t errorLength);

/* Finds the register element holding the byte at address, or else the first one after it; returns 1 and fills
 * *location (field -1), or 0 when no register lies at or after address. */
RMAP_REGMAP_API int RMAP_RegmapFindAddress(const RMAP_Regmap *map, uint64_t address, RMAP_RegmapLocation *location);

/* Writes the name of a location (BUF[3], CTRL.MODE) as snprintf does; returns its length, 0 for a bad location. */
RMAP_REGMAP_API size_t RMAP_RegmapLocationName(const RMAP_Regmap *map, const RMAP_RegmapLocation *location,
                                               char *out, size_t outLength);

/* Returns the register value held by width wire bytes of register index, in its byte order; 0 for bad arguments. */
RMAP_REGMAP_API uint64_t RMAP_RegmapDecode(const RMAP_Regmap *map, uint32_t index, const uint8_t *bytes);

/* Writes value as the width wire bytes of register index, in its byte order; returns 1, or 0 for bad arguments. */
RMAP_REGMAP_API int RMAP_RegmapEncode(const RMAP_Regmap *map, uint32_t index, uint64_t value, uint8_t *bytes);

/* Returns the value field fieldIndex holds in registerValue of register index; 0 for bad arguments. */
RMAP_REGMAP_API uint64_t RMAP_RegmapFieldValue(const RMAP_Regmap *map, uint32_t index, uint32_t fieldIndex,
                                               uint64_t registerValue);

/* Returns the name the map gives fieldValue of a field, or null when it has none. */
RMAP_REGMAP_API const char *RMAP_RegmapValueNameOf(const RMAP_Regmap *map, uint32_t index, uint32_t fieldIndex,
                                                   uint64_t fieldValue);

/* Turns value text (a number, or one of a field's value names) for a location into a number; returns 1, or 0 with
 * the reason in error when it is neither or does not fit. */
RMAP_REGMAP_API int RMAP_RegmapParseValue(const RMAP_Regmap *map, const RMAP_RegmapLocation *location,
                                          const char *text, uint64_t *value, char *error, size_t errorLength);

/* Writes a register value with every field decoded ("0x03000013 MODE=FAST(3) EN=1 VERSION=0x3"), as snprintf
 * does; returns its length (0 for a bad index). */
RMAP_REGMAP_API size_t RMAP_RegmapDescribe(const RMAP_Regmap *map, uint32_t index, uint64_t value, char *out,
                                           size_t outLength);

/* Writes one field of registerValue as RMAP_RegmapDescribe does ("MODE=FAST(3)"); returns its length (0 for a bad
 * index). */
RMAP_REGMAP_API size_t RMAP_RegmapDescribeField(const RMAP_Regmap *map, uint32_t index, uint32_t fieldIndex,
                                                uint64_t registerValue, char *out, size_t outLength);

/* Plans count assignments "NAME=VALUE" (registers and fields): one write a register element, in the order first
 * named, several fields of one register in one write. Refuses, with the reason in error and null returned, before
 * anything is sent: read-only targets, values that do not fit, names assigned twice, field writes that would need
 * a read with a side effect. flags: RMAP_REGMAP_PLAN_NO_RMW. The plan stays valid after the map is freed. */
RMAP_REGMAP_API RMAP_RegmapPlan *RMAP_RegmapPlanWrites(const RMAP_Regmap *map, const char *const *assignments,
                                                       uint32_t count, uint32_t flags, char *error,
                                                       size_t errorLength);

/* Returns the number of writes in a plan; 0 for null. */
RMAP_REGMAP_API uint32_t RMAP_RegmapPlanLength(const RMAP_RegmapPlan *plan);

/* Copies write index of a plan into *write; returns 1, or 0 when the index or an argument is wrong. */
RMAP_REGMAP_API int RMAP_RegmapPlanGet(const RMAP_RegmapPlan *plan, uint32_t index, RMAP_RegmapWrite *write);

/* Releases a plan; null is ignored. */
RMAP_REGMAP_API void RMAP_RegmapPlanFree(RMAP_RegmapPlan *plan);

/* Writes to out the width wire bytes a read-then-write puts back: current (as read) with the write's masked bits
 * replaced. Returns 1, or 0 for a null argument. */
RMAP_REGMAP_API int RMAP_RegmapMerge(const RMAP_RegmapWrite *write, const uint8_t *current, uint8_t *out);

/* Writes the map in the YAML form as snprintf does; returns its length. */
RMAP_REGMAP_API size_t RMAP_RegmapToYaml(const RMAP_Regmap *map, char *out, size_t outLength);

/* Writes the map as the Lua table the Wireshark dissector loads, as snprintf does; returns its length. */
RMAP_REGMAP_API size_t RMAP_RegmapToLua(const RMAP_Regmap *map, char *out, size_t outLength);

#ifdef __cplusplus
}
#endif

#endif
