/* SPDX-License-Identifier: MIT */
/* The size of every C structure that the Python package mirrors with ctypes,
   and the offset and size of each of its fields, as the compiler lays them
   out from the headers themselves; test_abi.py compares them with the mirrors.
   Lines: "STRUCT size N", then "STRUCT.FIELD OFFSET SIZE"; "PREFIX absent" where
   a library the build left out would have declared the structures named so. */
#include <stddef.h>
#include <stdio.h>

#include "rmap.h"
#include "rmap_node.h"
#include "rmap_link.h"
#include "rmap_conformance.h"
#include "rmap_bulk.h"
#include "rmap_fault.h"
#include "rmap_link_bulk.h"
#include "rmap_link_proxy.h"
#if RMAP_LAYOUTS_WITH_REGMAP
#include "rmap_regmap.h"
#endif

/* The # operator prints the type's name as it is spelled in the call, so the argument has to be
   the header's own name and not an alias. A size is a size_t, hence %zu. */
#define STRUCT(type) printf("%s size %zu\n", #type, sizeof(type))
/* The null pointer is not followed: sizeof does not evaluate its operand and only takes the
   member's type. offsetof and sizeof do not accept bit-fields, so a bit-field cannot be listed
   this way, and a name that the header no longer has stops the build. */
#define FIELD(type, field) \
    printf("%s.%s %zu %zu\n", #type, #field, offsetof(type, field), sizeof(((type *)0)->field))

/* Prints each structure as a size line followed by its fields. A field added to a header has to be
   added here by hand: without its FIELD line nothing is printed for it, and the size may not
   change either when the field fits into former padding. */
int main(void) {
    /* Offsets show padding that the field sizes alone do not. On a 64-bit platform a pointer after
       a single four-byte member sits at offset 8, so four bytes belong to no field. */
    STRUCT(RMAP_Packet);
    FIELD(RMAP_Packet, packetType);
    FIELD(RMAP_Packet, targetAddress);
    FIELD(RMAP_Packet, targetAddressLength);
    FIELD(RMAP_Packet, replyAddress);
    FIELD(RMAP_Packet, replyAddressLength);
    FIELD(RMAP_Packet, protocolIdentifier);
    FIELD(RMAP_Packet, instruction);
    FIELD(RMAP_Packet, verifyBeforeWrite);
    FIELD(RMAP_Packet, performAcknowledgement);
    FIELD(RMAP_Packet, incrementAddress);
    FIELD(RMAP_Packet, key);
    FIELD(RMAP_Packet, transactionID);
    FIELD(RMAP_Packet, address);
    FIELD(RMAP_Packet, extendedAddress);
    FIELD(RMAP_Packet, status);
    FIELD(RMAP_Packet, header);
    FIELD(RMAP_Packet, headerLength);
    FIELD(RMAP_Packet, headerCRC);
    /* RMAP_Packet.data is also the beginning of RMAP_Packet.dataLength and of others, so whoever
       reads the lines has to compare the name up to the space and not a prefix. */
    FIELD(RMAP_Packet, data);
    FIELD(RMAP_Packet, dataLengthField);
    FIELD(RMAP_Packet, dataLength);
    FIELD(RMAP_Packet, dataCRC);
    FIELD(RMAP_Packet, mask);
    FIELD(RMAP_Packet, maskLength);
    FIELD(RMAP_Packet, packet);
    FIELD(RMAP_Packet, packetLength);

    /* ctypes works out a layout from the types the mirror declares and does not see the header, so
       one wrong type can move the fields after it. The first line that differs is the place to
       start looking. */
    STRUCT(RMAP_Diagnosis);
    FIELD(RMAP_Diagnosis, status);
    FIELD(RMAP_Diagnosis, test);
    FIELD(RMAP_Diagnosis, offset);
    FIELD(RMAP_Diagnosis, found);
    FIELD(RMAP_Diagnosis, expected);
    FIELD(RMAP_Diagnosis, fields);
    FIELD(RMAP_Diagnosis, warnings);
    FIELD(RMAP_Diagnosis, packetType);
    FIELD(RMAP_Diagnosis, instruction);
    FIELD(RMAP_Diagnosis, protocolIdentifier);
    FIELD(RMAP_Diagnosis, keyOrStatus);
    FIELD(RMAP_Diagnosis, targetLogicalAddress);
    FIELD(RMAP_Diagnosis, initiatorLogicalAddress);
    FIELD(RMAP_Diagnosis, extendedAddress);
    FIELD(RMAP_Diagnosis, reserved);
    FIELD(RMAP_Diagnosis, headerCRC);
    FIELD(RMAP_Diagnosis, computedHeaderCRC);
    FIELD(RMAP_Diagnosis, dataCRC);
    FIELD(RMAP_Diagnosis, computedDataCRC);
    FIELD(RMAP_Diagnosis, transactionID);
    FIELD(RMAP_Diagnosis, address);
    FIELD(RMAP_Diagnosis, dataLength);
    FIELD(RMAP_Diagnosis, headerLength);
    FIELD(RMAP_Diagnosis, bufferLength);
    FIELD(RMAP_Diagnosis, message);

    /* A structure may end in padding, because its size is a multiple of its strictest alignment. A
       member of eight bytes followed by one of two gives a size of 16 and not 10 where eight-byte
       alignment applies. */
    STRUCT(RMAP_InitiatorConfig);
    FIELD(RMAP_InitiatorConfig, maxOutstanding);
    FIELD(RMAP_InitiatorConfig, retainedCommandLength);
    FIELD(RMAP_InitiatorConfig, firstTransactionID);

    /* Values that Python writes into a request reach the C side by position alone. A wrong offset
       raises no error there; the field simply takes whatever bytes lie at its place. */
    STRUCT(RMAP_InitiatorRequest);
    FIELD(RMAP_InitiatorRequest, targetAddress);
    FIELD(RMAP_InitiatorRequest, targetAddressLength);
    FIELD(RMAP_InitiatorRequest, replyAddress);
    FIELD(RMAP_InitiatorRequest, replyAddressLength);
    FIELD(RMAP_InitiatorRequest, key);
    FIELD(RMAP_InitiatorRequest, extendedAddress);
    FIELD(RMAP_InitiatorRequest, address);
    FIELD(RMAP_InitiatorRequest, incrementAddress);
    FIELD(RMAP_InitiatorRequest, verifyBeforeWrite);
    FIELD(RMAP_InitiatorRequest, acknowledge);
    /* A 64-bit member is aligned to eight bytes on some platforms and to four on others, such as
       32-bit x86 Linux, so the numbers hold only for the platform this program was built for. */
    FIELD(RMAP_InitiatorRequest, timeout);
    FIELD(RMAP_InitiatorRequest, retries);
    FIELD(RMAP_InitiatorRequest, retryAnyKind);
    FIELD(RMAP_InitiatorRequest, context);
    FIELD(RMAP_InitiatorRequest, lenient);

    /* C leaves the width of an enumeration to the implementation, so a member of such a type has
       to be measured and not assumed to be an int. */
    STRUCT(RMAP_InitiatorEvent);
    FIELD(RMAP_InitiatorEvent, type);
    FIELD(RMAP_InitiatorEvent, packetType);
    FIELD(RMAP_InitiatorEvent, transactionID);
    FIELD(RMAP_InitiatorEvent, status);
    FIELD(RMAP_InitiatorEvent, data);
    FIELD(RMAP_InitiatorEvent, dataLength);
    FIELD(RMAP_InitiatorEvent, attempts);
    FIELD(RMAP_InitiatorEvent, context);

    /* Two fields of equal size that are swapped in a mirror leave the total size and the set of
       offsets as they were; only the lines that tie a name to its offset show it. */
    STRUCT(RMAP_InitiatorCounters);
    FIELD(RMAP_InitiatorCounters, started);
    FIELD(RMAP_InitiatorCounters, replies);
    FIELD(RMAP_InitiatorCounters, invalidReplies);
    FIELD(RMAP_InitiatorCounters, timeouts);
    FIELD(RMAP_InitiatorCounters, resends);
    FIELD(RMAP_InitiatorCounters, cancelled);
    FIELD(RMAP_InitiatorCounters, corrupt);
    FIELD(RMAP_InitiatorCounters, notReplies);
    FIELD(RMAP_InitiatorCounters, unmatched);
    FIELD(RMAP_InitiatorCounters, mismatched);
    FIELD(RMAP_InitiatorCounters, outstanding);

    /* In an array of structures element n starts at n times the size printed here, so a size that
       is wrong by a few bytes spares the first element and misplaces the rest. */
    STRUCT(RMAP_TargetRegion);
    FIELD(RMAP_TargetRegion, extendedAddress);
    FIELD(RMAP_TargetRegion, address);
    FIELD(RMAP_TargetRegion, size);
    FIELD(RMAP_TargetRegion, hasKey);
    FIELD(RMAP_TargetRegion, key);
    FIELD(RMAP_TargetRegion, access);
    FIELD(RMAP_TargetRegion, alignment);
    FIELD(RMAP_TargetRegion, wordWidth);
    FIELD(RMAP_TargetRegion, backing);
    FIELD(RMAP_TargetRegion, memory);
    FIELD(RMAP_TargetRegion, read);
    FIELD(RMAP_TargetRegion, write);
    FIELD(RMAP_TargetRegion, context);

    STRUCT(RMAP_TargetConfig);
    FIELD(RMAP_TargetConfig, logicalAddresses);
    FIELD(RMAP_TargetConfig, logicalAddressCount);
    FIELD(RMAP_TargetConfig, defaultKey);
    FIELD(RMAP_TargetConfig, verifyBufferSize);
    FIELD(RMAP_TargetConfig, readBufferSize);
    FIELD(RMAP_TargetConfig, replyToReservedPacketType);
    FIELD(RMAP_TargetConfig, regions);
    FIELD(RMAP_TargetConfig, regionCount);

    STRUCT(RMAP_LinkPacketEvent);
    FIELD(RMAP_LinkPacketEvent, time);
    FIELD(RMAP_LinkPacketEvent, connection);
    FIELD(RMAP_LinkPacketEvent, direction);
    FIELD(RMAP_LinkPacketEvent, endMarker);
    FIELD(RMAP_LinkPacketEvent, bytes);
    FIELD(RMAP_LinkPacketEvent, length);

    STRUCT(RMAP_LinkNotice);
    FIELD(RMAP_LinkNotice, connection);
    FIELD(RMAP_LinkNotice, kind);
    FIELD(RMAP_LinkNotice, value);
    FIELD(RMAP_LinkNotice, peer);
    FIELD(RMAP_LinkNotice, message);

    /* offsetof takes the place from the header, so the order of these lines has no influence on
       the values, and a line may be moved without changing what it reports. */
    STRUCT(RMAP_LinkClientOptions);
    FIELD(RMAP_LinkClientOptions, framing);
    FIELD(RMAP_LinkClientOptions, mode);
    FIELD(RMAP_LinkClientOptions, connectTimeout);
    FIELD(RMAP_LinkClientOptions, timeout);
    FIELD(RMAP_LinkClientOptions, retries);
    FIELD(RMAP_LinkClientOptions, retryWrites);
    FIELD(RMAP_LinkClientOptions, lenient);
    FIELD(RMAP_LinkClientOptions, maxFrame);
    FIELD(RMAP_LinkClientOptions, packetLimit);
    FIELD(RMAP_LinkClientOptions, maxOutstanding);
    FIELD(RMAP_LinkClientOptions, receiveQueue);
    FIELD(RMAP_LinkClientOptions, observer);
    FIELD(RMAP_LinkClientOptions, observerContext);
    FIELD(RMAP_LinkClientOptions, notices);
    FIELD(RMAP_LinkClientOptions, noticeContext);
    FIELD(RMAP_LinkClientOptions, spinTime);

    /* Much like RMAP_InitiatorRequest, but a type of its own: it lists retryWrites where the other
       has retryAnyKind, and it lists no context, so offsets cannot be carried over from one to the
       other. */
    STRUCT(RMAP_LinkRequest);
    FIELD(RMAP_LinkRequest, targetAddress);
    FIELD(RMAP_LinkRequest, targetAddressLength);
    FIELD(RMAP_LinkRequest, replyAddress);
    FIELD(RMAP_LinkRequest, replyAddressLength);
    FIELD(RMAP_LinkRequest, key);
    FIELD(RMAP_LinkRequest, extendedAddress);
    FIELD(RMAP_LinkRequest, address);
    FIELD(RMAP_LinkRequest, incrementAddress);
    FIELD(RMAP_LinkRequest, verifyBeforeWrite);
    FIELD(RMAP_LinkRequest, acknowledge);
    FIELD(RMAP_LinkRequest, timeout);
    FIELD(RMAP_LinkRequest, retries);
    FIELD(RMAP_LinkRequest, retryWrites);
    FIELD(RMAP_LinkRequest, lenient);

    /* Where C code writes into a structure that Python allocated, the mirror's size has to reach
       this one; with a smaller mirror the write would run past the end of the allocation. */
    STRUCT(RMAP_LinkResult);
    FIELD(RMAP_LinkResult, error);
    FIELD(RMAP_LinkResult, status);
    FIELD(RMAP_LinkResult, dataLength);
    FIELD(RMAP_LinkResult, attempts);
    FIELD(RMAP_LinkResult, transactionID);
    FIELD(RMAP_LinkResult, warnings);
    FIELD(RMAP_LinkResult, context);
    FIELD(RMAP_LinkResult, reason);

    STRUCT(RMAP_LinkServerOptions);
    FIELD(RMAP_LinkServerOptions, framing);
    FIELD(RMAP_LinkServerOptions, host);
    FIELD(RMAP_LinkServerOptions, port);
    FIELD(RMAP_LinkServerOptions, threads);
    FIELD(RMAP_LinkServerOptions, packetLimit);
    FIELD(RMAP_LinkServerOptions, replyCapacity);
    FIELD(RMAP_LinkServerOptions, maxConnections);
    FIELD(RMAP_LinkServerOptions, maxWaitingReplyConnections);
    FIELD(RMAP_LinkServerOptions, writeQueueLimit);
    FIELD(RMAP_LinkServerOptions, maxFrame);
    FIELD(RMAP_LinkServerOptions, idleTimeout);
    FIELD(RMAP_LinkServerOptions, stallTimeout);
    FIELD(RMAP_LinkServerOptions, minimumRate);
    FIELD(RMAP_LinkServerOptions, pairingTimeout);
    FIELD(RMAP_LinkServerOptions, observer);
    FIELD(RMAP_LinkServerOptions, observerContext);
    FIELD(RMAP_LinkServerOptions, notices);
    FIELD(RMAP_LinkServerOptions, noticeContext);
    FIELD(RMAP_LinkServerOptions, handled);
    FIELD(RMAP_LinkServerOptions, handledContext);
    FIELD(RMAP_LinkServerOptions, hook);
    FIELD(RMAP_LinkServerOptions, hookContext);
    FIELD(RMAP_LinkServerOptions, spinTime);

    STRUCT(RMAP_ConformanceCase);
    FIELD(RMAP_ConformanceCase, identifier);
    FIELD(RMAP_ConformanceCase, description);
    FIELD(RMAP_ConformanceCase, clause);

    STRUCT(RMAP_ConformanceConfig);
    FIELD(RMAP_ConformanceConfig, targetLogicalAddress);
    FIELD(RMAP_ConformanceConfig, key);
    FIELD(RMAP_ConformanceConfig, initiatorLogicalAddress);
    FIELD(RMAP_ConformanceConfig, carriesEEP);
    FIELD(RMAP_ConformanceConfig, regionBase);
    FIELD(RMAP_ConformanceConfig, regionSize);
    /* A list that is held through a pointer counts with the pointer alone, so its length has no
       effect on the layout. */
    FIELD(RMAP_ConformanceConfig, unmapped);
    FIELD(RMAP_ConformanceConfig, unmappedCount);
    FIELD(RMAP_ConformanceConfig, verifyBufferSize);
    FIELD(RMAP_ConformanceConfig, replyPath);
    FIELD(RMAP_ConformanceConfig, replyPathLength);
    FIELD(RMAP_ConformanceConfig, timeout);
    FIELD(RMAP_ConformanceConfig, only);

    STRUCT(RMAP_ConformanceAction);
    FIELD(RMAP_ConformanceAction, kind);
    FIELD(RMAP_ConformanceAction, endMarker);
    FIELD(RMAP_ConformanceAction, packet);
    FIELD(RMAP_ConformanceAction, length);
    FIELD(RMAP_ConformanceAction, deadline);

    STRUCT(RMAP_ConformanceResult);
    FIELD(RMAP_ConformanceResult, identifier);
    FIELD(RMAP_ConformanceResult, description);
    FIELD(RMAP_ConformanceResult, clause);
    FIELD(RMAP_ConformanceResult, verdict);
    FIELD(RMAP_ConformanceResult, reason);
    FIELD(RMAP_ConformanceResult, started);
    FIELD(RMAP_ConformanceResult, finished);

    STRUCT(RMAP_ConformanceSummary);
    FIELD(RMAP_ConformanceSummary, state);
    FIELD(RMAP_ConformanceSummary, passed);
    FIELD(RMAP_ConformanceSummary, failed);
    FIELD(RMAP_ConformanceSummary, skipped);
    FIELD(RMAP_ConformanceSummary, notRun);
    FIELD(RMAP_ConformanceSummary, restored);
    FIELD(RMAP_ConformanceSummary, reason);
    FIELD(RMAP_ConformanceSummary, packetsSent);
    FIELD(RMAP_ConformanceSummary, packetsReceived);
    FIELD(RMAP_ConformanceSummary, unexpectedPackets);

#if RMAP_LAYOUTS_WITH_REGMAP
    /* This block and the include of rmap_regmap.h depend on the same macro and have to be changed
       together, since the types here need that header. An undefined macro counts as 0 in #if, so
       the block is built only when it is asked for. */
    STRUCT(RMAP_RegmapRegisterInfo);
    FIELD(RMAP_RegmapRegisterInfo, name);
    FIELD(RMAP_RegmapRegisterInfo, block);
    FIELD(RMAP_RegmapRegisterInfo, description);
    FIELD(RMAP_RegmapRegisterInfo, address);
    FIELD(RMAP_RegmapRegisterInfo, reset);
    FIELD(RMAP_RegmapRegisterInfo, stride);
    FIELD(RMAP_RegmapRegisterInfo, width);
    FIELD(RMAP_RegmapRegisterInfo, count);
    FIELD(RMAP_RegmapRegisterInfo, access);
    FIELD(RMAP_RegmapRegisterInfo, littleEndian);
    FIELD(RMAP_RegmapRegisterInfo, hasReset);
    FIELD(RMAP_RegmapRegisterInfo, readHasSideEffect);
    FIELD(RMAP_RegmapRegisterInfo, fieldCount);
    FIELD(RMAP_RegmapRegisterInfo, line);

    STRUCT(RMAP_RegmapFieldInfo);
    FIELD(RMAP_RegmapFieldInfo, name);
    FIELD(RMAP_RegmapFieldInfo, description);
    FIELD(RMAP_RegmapFieldInfo, lsb);
    FIELD(RMAP_RegmapFieldInfo, msb);
    FIELD(RMAP_RegmapFieldInfo, access);
    FIELD(RMAP_RegmapFieldInfo, valueCount);

    STRUCT(RMAP_RegmapLocation);
    FIELD(RMAP_RegmapLocation, registerIndex);
    FIELD(RMAP_RegmapLocation, element);
    FIELD(RMAP_RegmapLocation, field);
    FIELD(RMAP_RegmapLocation, address);
    FIELD(RMAP_RegmapLocation, width);

    STRUCT(RMAP_RegmapWrite);
    /* A structure held by value appears as one field with its whole size; its inner offsets are
       those printed under its own name. */
    FIELD(RMAP_RegmapWrite, location);
    FIELD(RMAP_RegmapWrite, kind);
    FIELD(RMAP_RegmapWrite, fromReset);
    FIELD(RMAP_RegmapWrite, value);
    FIELD(RMAP_RegmapWrite, mask);
    FIELD(RMAP_RegmapWrite, data);
    FIELD(RMAP_RegmapWrite, maskBytes);

#else
    /* One line stands for the four structures of the other branch, whose names all start with
       RMAP_Regmap. It lets a reader of the lines tell a build without them from a structure that
       was forgotten. */
    printf("RMAP_Regmap absent\n"); /* a build without the register maps */
#endif
    STRUCT(RMAP_BulkResult);
    FIELD(RMAP_BulkResult, error);
    FIELD(RMAP_BulkResult, status);
    FIELD(RMAP_BulkResult, failedAddress);
    FIELD(RMAP_BulkResult, failedOffset);
    FIELD(RMAP_BulkResult, failedLength);
    FIELD(RMAP_BulkResult, replyLength);
    FIELD(RMAP_BulkResult, expected);
    FIELD(RMAP_BulkResult, found);
    FIELD(RMAP_BulkResult, reserved);
    FIELD(RMAP_BulkResult, done);
    FIELD(RMAP_BulkResult, length);
    FIELD(RMAP_BulkResult, chunks);
    FIELD(RMAP_BulkResult, resends);
    FIELD(RMAP_BulkResult, outstanding);

    STRUCT(RMAP_LinkBulkOptions);
    FIELD(RMAP_LinkBulkOptions, chunk);
    FIELD(RMAP_LinkBulkOptions, window);
    FIELD(RMAP_LinkBulkOptions, noIncrement);
    FIELD(RMAP_LinkBulkOptions, into);
    /* from is a keyword in Python, so a ctypes field of this name is reached through getattr and
       not with a dot; a mirror that uses another spelling has to be matched to this one by hand. */
    FIELD(RMAP_LinkBulkOptions, from);
    FIELD(RMAP_LinkBulkOptions, sink);
    FIELD(RMAP_LinkBulkOptions, sinkContext);
    FIELD(RMAP_LinkBulkOptions, source);
    FIELD(RMAP_LinkBulkOptions, sourceContext);
    FIELD(RMAP_LinkBulkOptions, progress);
    FIELD(RMAP_LinkBulkOptions, progressContext);
    FIELD(RMAP_LinkBulkOptions, progressInterval);
    FIELD(RMAP_LinkBulkOptions, spinTime);

    STRUCT(RMAP_LinkBulkResult);
    FIELD(RMAP_LinkBulkResult, error);
    FIELD(RMAP_LinkBulkResult, bulk);
    FIELD(RMAP_LinkBulkResult, reason);

    STRUCT(RMAP_FaultOptions);
    FIELD(RMAP_FaultOptions, seed);
    FIELD(RMAP_FaultOptions, maxHeldPackets);
    FIELD(RMAP_FaultOptions, maxHeldBytes);

    STRUCT(RMAP_FaultRecord);
    FIELD(RMAP_FaultRecord, rule);
    FIELD(RMAP_FaultRecord, action);
    FIELD(RMAP_FaultRecord, event);
    FIELD(RMAP_FaultRecord, packetType);
    FIELD(RMAP_FaultRecord, transactionID);
    FIELD(RMAP_FaultRecord, direction);
    FIELD(RMAP_FaultRecord, connection);
    FIELD(RMAP_FaultRecord, time);

    /* host, port and framing each have a partner whose name starts with target. A mirror that
       mixes the two sets up can keep the same size, and then only the offsets by name give it
       away. */
    STRUCT(RMAP_LinkProxyOptions);
    FIELD(RMAP_LinkProxyOptions, host);
    FIELD(RMAP_LinkProxyOptions, port);
    FIELD(RMAP_LinkProxyOptions, framing);
    FIELD(RMAP_LinkProxyOptions, targetHost);
    FIELD(RMAP_LinkProxyOptions, targetPort);
    FIELD(RMAP_LinkProxyOptions, targetFraming);
    FIELD(RMAP_LinkProxyOptions, plan);
    FIELD(RMAP_LinkProxyOptions, faults);
    FIELD(RMAP_LinkProxyOptions, maxConnections);
    FIELD(RMAP_LinkProxyOptions, connectTimeout);
    FIELD(RMAP_LinkProxyOptions, observer);
    FIELD(RMAP_LinkProxyOptions, observerContext);
    FIELD(RMAP_LinkProxyOptions, notices);
    FIELD(RMAP_LinkProxyOptions, noticeContext);
    FIELD(RMAP_LinkProxyOptions, records);
    FIELD(RMAP_LinkProxyOptions, recordContext);
    FIELD(RMAP_LinkProxyOptions, spinTime);
    /* Success says only that the program ran to its end. Whether a layout fits is decided by the
       comparison, so a difference does not show in the exit status. */
    return 0;
}
