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
#include <stddef.h>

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
 * SpaceWire packets tunnelled over a TCP byte stream. A codec is chosen by its
 * framing and by the side it plays: the host (the computer that connects to a
 * bridge) or the bridge (the SpaceWire-to-TCP device, or anything standing in
 * for one, such as a target server). The side matters where the two
 * directions differ: GRESB frames to the bridge carry a protocol byte, frames
 * from it carry end-of-packet flags; SSDTP2 names its time-code frame by
 * direction.
 *
 * SSDTP2 frame: flag (1), reserved 0 (1), payload length (10, big-endian),
 * payload. Flags 0x00 end with EOP, 0x01 with EEP, 0x02 continue the packet
 * in the next data frame, 0x30/0x31 carry a time-code, 0x38 a transmit
 * speed. Any other flag means the stream is out of step and fails it.
 * GRESB frame: one byte (to the bridge: protocol 0 data, 1 set and 2 get
 * configuration, 3 time-code; from it: 0x80 EEP, 0x40 truncated, other bits
 * reserved 0), payload length (3, big-endian), payload.
 *
 * The decoder takes bytes in any split and gives one event at a time: a
 * packet with its end marker, a time-code, another control frame, or a
 * failure of the stream (sticky: nothing more is decoded). Its memory grows
 * only with bytes received, up to the packet limit, never with a length a
 * header merely declares.
 */
#define RMAP_FRAMING_SSDTP2 1
#define RMAP_FRAMING_GRESB 2

#define RMAP_FRAMING_SIDE_HOST 0   /* sends to a bridge, receives from it */
#define RMAP_FRAMING_SIDE_BRIDGE 1 /* receives from a host, sends to it */

/* End markers of a packet, and "continues" for an SSDTP2 fragment. */
#define RMAP_FRAMING_EOP 0
#define RMAP_FRAMING_EEP 1
#define RMAP_FRAMING_CONTINUES 2

/* Longest frame header (SSDTP2); a GRESB header has 4 bytes. */
#define RMAP_FRAMING_MAX_HEADER_LENGTH 12
/* Default packet limit: a 24-bit data length plus header room, 16 MiB + 64. */
#define RMAP_FRAMING_DEFAULT_PACKET_LIMIT 16777280u
/* Longest payload of a control frame (configuration, speed); longer fails. */
#define RMAP_FRAMING_MAX_CONTROL_LENGTH 256u

/* Kinds of decoder events. */
#define RMAP_FRAMING_EVENT_NONE 0      /* all bytes taken, no event yet */
#define RMAP_FRAMING_EVENT_PACKET 1    /* data, length, endMarker, truncated */
#define RMAP_FRAMING_EVENT_TIME_CODE 2 /* timeCode (flags in its top two bits) */
#define RMAP_FRAMING_EVENT_CONTROL 3   /* flag (frame type byte), data, length */
#define RMAP_FRAMING_EVENT_ERROR 4     /* error, flag; the stream has failed */

/* Why a stream failed. */
#define RMAP_FRAMING_ERROR_NONE 0
#define RMAP_FRAMING_ERROR_UNKNOWN_FLAG 1      /* a frame type this framing does not define */
#define RMAP_FRAMING_ERROR_UNSUPPORTED_FLAG 2  /* SSDTP2 register access, whose format is unpublished */
#define RMAP_FRAMING_ERROR_RESERVED_BITS 3     /* GRESB: reserved flag bits set */
#define RMAP_FRAMING_ERROR_PACKET_TOO_LONG 4   /* the packet would exceed the limit */
#define RMAP_FRAMING_ERROR_BAD_CONTROL_FRAME 5 /* a time-code or control frame of the wrong length */
#define RMAP_FRAMING_ERROR_TRUNCATED 6         /* the stream ended inside a frame or a packet */
#define RMAP_FRAMING_ERROR_INVALID_ARGUMENT 7  /* null decoder or bytes */
#define RMAP_FRAMING_ERROR_OUT_OF_MEMORY 8     /* no memory for the bytes that arrived */

/* One decoder event. Pointers lead into the decoder or the bytes just fed and
 * stay valid until the next call on the decoder. */
typedef struct RMAP_FramingEvent {
    int32_t kind;        /* RMAP_FRAMING_EVENT_* */
    int32_t error;       /* RMAP_FRAMING_ERROR_*, for an error event */
    int32_t endMarker;   /* packet: RMAP_FRAMING_EOP or RMAP_FRAMING_EEP */
    int32_t truncated;   /* packet: 1 when the bridge cut it short (GRESB) */
    uint8_t flag;        /* control or error: the frame's type byte */
    uint8_t timeCode;    /* time-code: the time-code byte */
    uint8_t reserved[2];
    const uint8_t *data; /* packet or control payload */
    uint32_t length;     /* bytes at data */
} RMAP_FramingEvent;

typedef struct RMAP_FramingDecoder RMAP_FramingDecoder;

/* A new decoder for framing and side, failing packets longer than packetLimit (0: the default); NULL if out of memory or arguments invalid. */
RMAP_NODE_API RMAP_FramingDecoder *RMAP_FramingDecoderCreate(int32_t framing, int32_t side, uint32_t packetLimit);

/* Releases a decoder (NULL is ignored). */
RMAP_NODE_API void RMAP_FramingDecoderDestroy(RMAP_FramingDecoder *decoder);

/* Takes bytes up to and including the next event, fills *event and returns the number taken (all of them when no event is complete). */
RMAP_NODE_API size_t RMAP_FramingDecode(RMAP_FramingDecoder *decoder, const uint8_t *bytes, size_t length,
                                        RMAP_FramingEvent *event);

/* At the end of the stream: an error event (TRUNCATED) if it stopped inside a frame or packet, else a NONE event. */
RMAP_NODE_API void RMAP_FramingDecoderFinish(RMAP_FramingDecoder *decoder, RMAP_FramingEvent *event);

/* Bytes the decoder holds of an unfinished frame or packet. */
RMAP_NODE_API size_t RMAP_FramingDecoderPending(const RMAP_FramingDecoder *decoder);

/* A short English description of an RMAP_FRAMING_ERROR_* code (never NULL). */
RMAP_NODE_API const char *RMAP_FramingErrorText(int32_t error);

/* Writes the header of one frame carrying `length` payload bytes ending with `end` into header; its length, or 0 if this framing and side cannot carry it. */
RMAP_NODE_API uint32_t RMAP_FramingEncodeHeader(int32_t framing, int32_t side, uint32_t length, int32_t end,
                                                uint8_t header[RMAP_FRAMING_MAX_HEADER_LENGTH]);

/* Bytes of all frames carrying a packet of `length` bytes in pieces of at most maxPiece (0: one frame); 0 if impossible. */
RMAP_NODE_API size_t RMAP_FramingEncodedLength(int32_t framing, int32_t side, uint32_t length, uint32_t maxPiece);

/* Frames a packet ending with end (EOP or EEP) into out, in pieces of at most maxPiece (0: one frame); bytes written, or 0 if out is short or the framing cannot carry it. */
RMAP_NODE_API size_t RMAP_FramingEncodePacket(int32_t framing, int32_t side, const uint8_t *packet, uint32_t length,
                                              int32_t end, uint32_t maxPiece, uint8_t *out, size_t capacity);

/* Writes a time-code frame into out; its length, or 0 where the framing defines none (GRESB: its payload is unpublished). */
RMAP_NODE_API uint32_t RMAP_FramingEncodeTimeCode(int32_t framing, int32_t side, uint8_t timeCode,
                                                  uint8_t out[RMAP_FRAMING_MAX_HEADER_LENGTH + 2]);

/* ==== Diagnosis of a rejected packet ====================================
 * (section owned by the diagnosis work)
 */

#ifdef __cplusplus
}
#endif

#endif /* RMAP_NODE_H */
