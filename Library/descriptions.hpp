// SPDX-License-Identifier: MIT
// Each packet kind's description from the arguments of its fill and build
// functions: which flags the caller sets and which the kind fixes, and how its
// data runs make up the data length field. Shared by the exported functions
// and by the node library, which fills packets through the engine directly.
#pragma once

#include <cstdint>

#include "builder.hpp"

namespace rmap::build {

// The one kind here whose three flags all come from the caller. composeInstruction() agrees: it
// takes the acknowledge flag from the caller for a write command only.
inline Description writeCommand(const std::uint8_t* targetAddress, std::uint32_t targetAddressLength,
                                const std::uint8_t* replyAddress, std::uint32_t replyAddressLength,
                                std::uint32_t verify, std::uint32_t acknowledge, std::uint32_t increment,
                                std::uint32_t key, std::uint32_t transactionID, std::uint32_t address,
                                std::uint32_t extendedAddress, const std::uint8_t* data, std::uint32_t dataLength) {
    Description p = commandDescription({targetAddress, targetAddressLength}, {replyAddress, replyAddressLength}, key,
                                       transactionID, address, extendedAddress);
    p.setFlags(callerFlag(verify), callerFlag(acknowledge), callerFlag(increment));
    p.setData({data, dataLength});
    return p;
}

// Takes a length but no data pointer, since dataLength tells how much the target should send back.
// The packet itself ends at its header CRC, whatever the length.
inline Description readCommand(const std::uint8_t* targetAddress, std::uint32_t targetAddressLength,
                               const std::uint8_t* replyAddress, std::uint32_t replyAddressLength,
                               std::uint32_t increment, std::uint32_t key, std::uint32_t transactionID,
                               std::uint32_t address, std::uint32_t extendedAddress, std::uint32_t dataLength) {
    Description p = commandDescription({targetAddress, targetAddressLength}, {replyAddress, replyAddressLength}, key,
                                       transactionID, address, extendedAddress);
    // The same choice as in composeInstruction(), which ignores the caller's verify and
    // acknowledge for this kind: with reply address code 0, the instruction is 0x4C with increment
    // and 0x48 without.
    p.setFlags(fixedFlag(false), fixedFlag(true), callerFlag(increment));
    p.dataLengthField = dataLength;  // the number of bytes requested; nothing follows the header
    p.recordDataLength = dataLength;
    return p;
}

// dataLength counts data and mask together, while data and mask each point to a run of half that
// length: 8 means 4 bytes from each.
inline Description readModifyWriteCommand(const std::uint8_t* targetAddress, std::uint32_t targetAddressLength,
                                          const std::uint8_t* replyAddress, std::uint32_t replyAddressLength,
                                          std::uint32_t key, std::uint32_t transactionID, std::uint32_t address,
                                          std::uint32_t extendedAddress, std::uint8_t dataLength,
                                          const std::uint8_t* data, const std::uint8_t* mask) {
    // The division rounds down, so the halves add up to dataLength only when it is even. For 7
    // each half is 3 while the length field below keeps 7, a value isValidDataLengthField()
    // refuses for this kind.
    const std::uint32_t half = dataLength / 2u;
    Description p = commandDescription({targetAddress, targetAddressLength}, {replyAddress, replyAddressLength}, key,
                                       transactionID, address, extendedAddress);
    p.setFlags(fixedFlag(true), fixedFlag(true), fixedFlag(true));
    // Two separate runs, as the caller's halves need not lie next to each other. On the wire the
    // mask half follows the data half, and one data CRC byte follows both.
    p.data = {data, half};
    p.mask = {mask, half};
    p.dataLengthField = dataLength;  // data and mask together
    // The record counts one half, unlike the length field: a field of 8 is recorded as 4.
    p.recordDataLength = half;
    return p;
}

// Sets no data and no length: a write reply's layout has no data length field and no data CRC, and
// 0 is the only length isValidDataLengthField() takes for it.
inline Description writeReply(const std::uint8_t* replyAddress, std::uint32_t replyAddressLength,
                              std::uint32_t targetLogicalAddress, std::uint32_t verify, std::uint32_t increment,
                              std::uint32_t status, std::uint32_t transactionID) {
    Description p = replyDescription({replyAddress, replyAddressLength}, targetLogicalAddress, status, transactionID);
    // Verify stays the caller's choice because bit 4 is a real flag once the write bit is set:
    // with increment, the instruction is 0x3C when verified and 0x2C when not.
    p.setFlags(callerFlag(verify), fixedFlag(true), callerFlag(increment));
    return p;
}

// A dataLength of 0 still makes a packet with a data CRC byte: 12 header bytes and that one, 13
// after any path bytes.
inline Description readReply(const std::uint8_t* replyAddress, std::uint32_t replyAddressLength,
                             std::uint32_t targetLogicalAddress, std::uint32_t increment, std::uint32_t status,
                             std::uint32_t transactionID, const std::uint8_t* data, std::uint32_t dataLength) {
    Description p = replyDescription({replyAddress, replyAddressLength}, targetLogicalAddress, status, transactionID);
    p.setFlags(fixedFlag(false), fixedFlag(true), callerFlag(increment));
    p.setData({data, dataLength});
    return p;
}

// Here dataLength counts the returned data alone, with no mask half, so its limit is 4 where the
// command's is 8.
inline Description readModifyWriteReply(const std::uint8_t* replyAddress, std::uint32_t replyAddressLength,
                                        std::uint32_t targetLogicalAddress, std::uint32_t status,
                                        std::uint32_t transactionID, std::uint32_t dataLength,
                                        const std::uint8_t* data) {
    Description p = replyDescription({replyAddress, replyAddressLength}, targetLogicalAddress, status, transactionID);
    p.setFlags(fixedFlag(true), fixedFlag(true), fixedFlag(true));
    p.setData({data, dataLength});
    return p;
}

}  // namespace rmap::build
