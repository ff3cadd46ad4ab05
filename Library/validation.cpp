// Placeholder until the validator and accessors land.
#include "rmap.h"

extern "C" {
int32_t RMAP_CheckPacketValid(const uint8_t*, uint32_t, RMAP_Packet*, uint32_t) { return RMAP_STATUS_GENERAL_ERROR; }
int32_t RMAP_GetPacketType(const RMAP_Packet*) { return RMAP_PACKET_TYPE_INVALID; }
uint8_t* RMAP_GetTargetAddress(const RMAP_Packet*, uint32_t*) { return nullptr; }
uint8_t* RMAP_GetReplyAddress(const RMAP_Packet*, uint32_t*) { return nullptr; }
uint8_t RMAP_GetVerifyBeforeWrite(const RMAP_Packet*) { return 0; }
uint8_t RMAP_GetPerformAcknowledgement(const RMAP_Packet*) { return 0; }
uint8_t RMAP_GetIncrementAddress(const RMAP_Packet*) { return 0; }
uint8_t RMAP_GetKey(const RMAP_Packet*) { return 0; }
uint32_t RMAP_GetTransactionID(const RMAP_Packet*) { return 0; }
uint32_t RMAP_GetAddress(const RMAP_Packet*, uint8_t*) { return 0; }
uint8_t* RMAP_GetData(const RMAP_Packet*, uint32_t*) { return nullptr; }
int32_t RMAP_GetStatus(const RMAP_Packet*) { return 255; }
uint8_t RMAP_GetHeaderCRC(const RMAP_Packet*) { return 0; }
uint8_t RMAP_GetDataCRC(const RMAP_Packet*) { return 0; }
uint8_t* RMAP_GetMask(const RMAP_Packet*, uint8_t*) { return nullptr; }
}
