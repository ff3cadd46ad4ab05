/* SPDX-License-Identifier: MIT */
/*
 * rmap node: an RMAP target and initiator on top of the packet library
 * (ECSS-E-ST-50-52C), the reply to a command, the framings that carry
 * SpaceWire packets over TCP, and the diagnosis of a rejected packet.
 *
 * Sans-I/O: every function takes bytes and gives bytes. Nothing here opens a
 * socket or a file, sleeps or reads a clock; time, where it matters, is an
 * argument. C99 and C++.
 */
#ifndef RMAP_NODE_H
#define RMAP_NODE_H

#include <rmap.h>

#if defined(RMAP_NODE_STATIC)
#define RMAP_NODE_API
#elif defined(_WIN32)
#if defined(RMAP_NODE_BUILDING_LIBRARY)
#define RMAP_NODE_API __declspec(dllexport)
#else
#define RMAP_NODE_API __declspec(dllimport)
#endif
#else
#define RMAP_NODE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Version of the node library: 0xMMmmpppp (major, minor, patch). */
RMAP_NODE_API uint32_t RMAP_NodeGetVersion(void);

/* ==== The reply to a command ============================================
 * (section owned by the target's work)
 */

/* ==== The target =========================================================
 * (section owned by the target's work)
 */

/* ==== The initiator ======================================================
 * (section owned by the initiator's work)
 */

/* ==== Framing: SSDTP2 and GRESB over TCP ================================
 * (section owned by the links' work)
 */

/* ==== Diagnosis of a rejected packet ====================================
 * (section owned by the diagnosis work)
 */

#ifdef __cplusplus
}
#endif

#endif /* RMAP_NODE_H */
