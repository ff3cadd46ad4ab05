// SPDX-License-Identifier: MIT
// The commands the suite sends: built by the packet library's fill functions,
// then, for a case that needs one fault, changed in exactly one place through
// the field positions the library's record gives (never a layout of our own).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rmap.h"

namespace rmap::conformance {

enum class Kind { Write, Read, ReadModifyWrite };

// What one command says.
struct CommandSpec {
    Kind kind = Kind::Read;
    bool verify = false;     // write
    bool acknowledge = true; // write
    bool increment = true;   // write and read
    std::uint8_t key = 0;
    std::uint8_t targetLogicalAddress = 0xFE;
    std::vector<std::uint8_t> replyAddress;  // path bytes, then the initiator logical address
    std::uint16_t transactionID = 0;
    std::uint64_t address = 0;  // 40 bits
    std::vector<std::uint8_t> data;  // write data; read-modify-write data then mask
    std::uint32_t readLength = 0;    // read
};

// A built command and where its fields lie (offsets from its first byte, which
// is the target logical address: the suite sends no leading path).
class Packet {
public:
    explicit Packet(const CommandSpec& spec);

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::uint16_t transactionID() const { return transactionID_; }
    std::uint32_t headerLength() const { return headerLength_; }
    bool carriesData() const { return dataCRC_ != 0; }

    // One change each; the header CRC is recomputed unless the change is to it.
    Packet& corruptHeaderCRC();
    Packet& corruptDataCRC();
    Packet& setProtocolIdentifier(std::uint8_t value);
    Packet& setInstruction(std::uint8_t value);
    std::uint8_t instruction() const { return bytes_[instruction_]; }
    Packet& setDataLengthField(std::uint32_t value);
    Packet& setTargetLogicalAddress(std::uint8_t value);
    Packet& truncate(std::uint32_t length);  // keep the first length bytes
    Packet& append(const std::vector<std::uint8_t>& extra);
    // Replaces the data (any length, even one its kind forbids) with its data length field and both CRCs.
    Packet& setData(const std::vector<std::uint8_t>& data);

private:
    void refreshHeaderCRC();

    std::vector<std::uint8_t> bytes_;
    std::uint16_t transactionID_ = 0;
    std::uint32_t headerLength_ = 0;
    std::uint32_t protocolIdentifier_ = 0;
    std::uint32_t instruction_ = 0;
    std::uint32_t dataLengthField_ = 0;
    std::uint32_t dataCRC_ = 0;  // 0: none (a read command)
};

// A reply packet of the given kind (write or read), as an initiator receives it, sent instead to a target:
// first the target's logical address, then ours.
std::vector<std::uint8_t> replyPacket(Kind kind, std::uint8_t firstByte, std::uint8_t replyingTarget,
                                      std::uint16_t transactionID);

// Decimal digits of value (std::to_string would leave a library symbol of the standard library's).
std::string decimal(std::uint64_t value);

// The hex of up to 16 bytes, "01 02 ..." past that; "none" for no bytes.
std::string hexBytes(const std::uint8_t* bytes, std::uint32_t length);

}  // namespace rmap::conformance
