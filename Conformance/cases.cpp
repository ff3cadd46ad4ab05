// SPDX-License-Identifier: MIT
// The cases. Each plan sends one fault at a time; the oracle says what must
// come back. The area most cases use is the first 32 bytes from `work` (the
// region's first 8-aligned address): a setup write gives it this case's
// pattern, the command under test changes (or must not change) the 16 bytes
// from work + 8, and a read-back shows what memory holds after.
#include "cases.hpp"

#include <cstdio>

namespace rmap::conformance {

namespace {

// Turns a table of named cases into lists of steps that another part can send and judge. A table
// row holds an identifier, the expected outcome in words, a clause and a function that fills a
// PlanBuilder. That function makes a CommandSpec from the builder's settings, encodes it as a
// Packet, may damage the packet, and hands it to send, which appends a Step to the plan. Role,
// memory rule and allowed choice are then set through the reference send returns, before the next
// step is appended. A case that cannot run calls skip with a reason. At the end, matchesPattern
// picks rows by identifier.
constexpr std::uint32_t kArea = 32;
// 8 bytes before the probe and 8 after it (32 - 8 - 16) keep the setup pattern, so a read-back of
// the area also shows a write that landed too early or ran too long.
constexpr std::uint32_t kProbeOffset = 8;
constexpr std::uint32_t kProbeLength = 16;
constexpr std::uint32_t kExtraBytes = 4;  // "too much data"

// Ten digits are a minimum width: 0xA0000000 prints as 0x00A0000000. A 40-bit address takes 12
// characters and the terminator, which fits in 16; a wider value would be cut by snprintf.
std::string hex40(std::uint64_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%010llX", static_cast<unsigned long long>(address));
    return text;
}

std::uint64_t probe(const PlanBuilder& b) { return b.s.work + kProbeOffset; }

// A verified write no longer than the declared verify buffer.
std::uint32_t verifiedLength(const PlanBuilder& b) {
    // A verifyBuffer of 0 means that no size was declared, so the full 16 bytes are used. A
    // declared 8 gives 8, a declared 64 still gives 16.
    return b.s.verifyBuffer != 0 && b.s.verifyBuffer < kProbeLength ? b.s.verifyBuffer : kProbeLength;
}

// The addition wraps in 8 bits, so key 0xFF gives 0x00; the result differs from the declared key
// for any value.
std::uint8_t otherKey(const PlanBuilder& b) { return static_cast<std::uint8_t>(b.s.key + 1); }
// 0xFE serves unless the target itself has it, in which case 0xFD does, so the result is never the
// target's declared address.
std::uint8_t otherLogicalAddress(const PlanBuilder& b) { return b.s.targetLogicalAddress == 0xFE ? 0xFD : 0xFE; }

// Setup, one command (as given, ending as given), read-back.
void commandThenReadBack(PlanBuilder& b, const Packet& command, const std::string& label,
                         std::uint32_t end = RMAP_END_EOP, MemoryRule memory = MemoryRule::Exact) {
    // The caller has already built the command, so its transaction identifier was drawn before the
    // one for this setup write. Identifiers follow the order in which specs are built, not the
    // order of the steps.
    b.setup(b.s.work, kArea);
    // The memory rule goes on the command's step, not on the read-back: it says what this command
    // may leave behind. Only the unverified faults pass something other than Exact.
    b.send(command, label, end).memory = memory;
    b.readBack(b.s.work, kArea);
}

// Salt 1 is used here; commands sent later to the same place in a case take another salt where
// their bytes must be told apart. A verified write may be shorter than the probe, so code that
// cuts it must take its length from verifiedLength.
Packet probeWrite(PlanBuilder& b, bool verify, bool acknowledge) {
    const std::uint32_t length = verify ? verifiedLength(b) : kProbeLength;
    return Packet(b.write(probe(b), b.pattern(length, 1), verify, acknowledge));
}

Packet probeRead(PlanBuilder& b) { return Packet(b.read(probe(b), kProbeLength)); }

// The four mask bytes cover different cases: all bits, the low nibble, the high nibble and the
// middle four bits. With the mask, the packet carries 8 data bytes.
Packet probeReadModifyWrite(PlanBuilder& b) {
    return Packet(b.readModifyWrite(probe(b), b.pattern(4, 1), {0xFF, 0x0F, 0xF0, 0x3C}));
}

const char* withReply(bool acknowledge) { return acknowledge ? "" : " without the reply bit"; }

// ---- Header stage ----------------------------------------------------------------

void incompleteHeader(PlanBuilder& b, std::uint32_t end) {
    b.setup(b.s.work, kArea);
    // The shortest write header has 16 bytes, so 15 stops just before the header CRC when there is
    // no reply address, and earlier in the header when there is one. Building the packet anew in
    // each round draws a new transaction identifier.
    for (const std::uint32_t length : {1u, 2u, 3u, 8u, 15u}) {
        Packet p = probeWrite(b, false, true);
        b.send(p.truncate(length), "the first " + decimal(length) + " bytes of a write command", end);
    }
    b.readBack(b.s.work, kArea);
}

void headerCRC(PlanBuilder& b) {
    b.setup(b.s.work, kArea);
    // Both damaged commands share one setup and one read-back, since neither may change memory.
    b.send(probeWrite(b, false, true).corruptHeaderCRC(), "a write with a wrong header CRC");
    b.send(probeRead(b).corruptHeaderCRC(), "a read with a wrong header CRC");
    b.readBack(b.s.work, kArea);
}

void eepAfterHeader(PlanBuilder& b) {
    // needsEEP also marks the case as skipped. It is asked before the first step is added, so a
    // skipped case leaves an empty plan.
    if (!b.needsEEP()) return;
    b.setup(b.s.work, kArea);
    Packet write = probeWrite(b, false, true);
    b.send(write.truncate(write.headerLength()), "a write ending with an EEP right after its header", RMAP_END_EEP);
    // A read command has no data field, so its header is the whole packet and nothing needs
    // cutting; only the end marker is wrong.
    b.send(probeRead(b), "a read ending with an EEP right after its header", RMAP_END_EEP);
    // Complete and properly ended, this write would be answered with status 12 for its logical
    // address. Ended by an EEP after the header it must get no reply, which shows that the end
    // marker is judged first.
    Packet refused = Packet(b.write(probe(b), b.pattern(kProbeLength, 1), false, true, true));
    b.send(Packet(refused).setTargetLogicalAddress(otherLogicalAddress(b)).truncate(refused.headerLength()),
           "a write to another logical address ending with an EEP right after its header", RMAP_END_EEP);
    b.readBack(b.s.work, kArea);
}

void protocolIdentifier(PlanBuilder& b) {
    b.setup(b.s.work, kArea);
    b.send(probeWrite(b, false, true).setProtocolIdentifier(2), "a write with protocol identifier 2");
    b.send(probeRead(b).setProtocolIdentifier(0), "a read with protocol identifier 0");
    b.readBack(b.s.work, kArea);
}

void replyPacket(PlanBuilder& b) {
    b.setup(b.s.work, kArea);
    for (const Kind kind : {Kind::Write, Kind::Read}) {
        const std::uint16_t tid = b.nextTransactionID();
        // The qualified name selects the packet builder declared in rmap::conformance;
        // unqualified, the name would find this function in the unnamed namespace first. The bytes
        // come from no CommandSpec, so the identifier is drawn by hand and given both to the
        // packet and to the step.
        b.sendBytes(rmap::conformance::replyPacket(kind, b.s.targetLogicalAddress, b.s.initiatorLogicalAddress, tid),
                    tid, kind == Kind::Write ? "a write reply" : "a read reply");
    }
    b.readBack(b.s.work, kArea);
}

void reservedType(PlanBuilder& b) {
    b.setup(b.s.work, kArea);
    for (const std::uint8_t type : {0x80, 0xC0}) {
        for (const bool acknowledge : {true, false}) {
            Packet p = probeWrite(b, false, acknowledge);
            // The low six bits, command code and reply address length, stay as they are and only
            // the packet type changes. An instruction of 0x6C becomes 0xAC for type 10 and 0xEC
            // for type 11.
            const auto instruction = static_cast<std::uint8_t>((p.instruction() & 0x3F) | type);
            const std::string name = type == 0x80 ? "10" : "11";
            // The choice is set with and without the reply bit, although the alternative answer,
            // status 2, can only come when a reply was asked for.
            b.send(p.setInstruction(instruction), "a write of packet type " + name + withReply(acknowledge)).choice =
                Choice::ReservedTypeReplied;
        }
    }
    b.readBack(b.s.work, kArea);
}

// Command codes (instruction bits 5-2) 0000, 0001, 0100, 0101 and 0110, on a read-shaped header.
void unusedCode(PlanBuilder& b, std::initializer_list<std::uint8_t> codes) {
    b.setup(b.s.work, kArea);
    for (const std::uint8_t code : codes) {
        Packet p = probeRead(b);
        // 0x40 is packet type 01, a command. The low two bits are kept from the read because they
        // give the length of the reply address that is really in the header; another value would
        // shift the fields after it. Code 0110 gives 0x58 plus those two bits.
        const auto instruction = static_cast<std::uint8_t>(0x40 | (code << 2) | (p.instruction() & 0x03));
        char name[8];
        // The bits are printed highest first, so 0x6 reads 0110 in the label. Four digits and the
        // terminator fit in the 8 bytes.
        std::snprintf(name, sizeof name, "%d%d%d%d", (code >> 3) & 1, (code >> 2) & 1, (code >> 1) & 1, code & 1);
        b.send(p.setInstruction(instruction), std::string("a command with unused code ") + name);
    }
    b.readBack(b.s.work, kArea);
}

// ---- Writes ----------------------------------------------------------------------

void plainWrite(PlanBuilder& b, bool verify, bool acknowledge) {
    commandThenReadBack(b, probeWrite(b, verify, acknowledge),
                        std::string(verify ? "a verified write" : "an incrementing write") + withReply(acknowledge));
}

void singleAddressWrite(PlanBuilder& b) {
    b.setup(b.s.work, kArea);
    // The last argument turns address incrementing off. The target may refuse such access, so the
    // choice lets the oracle accept that answer too, and what the read-back should show follows
    // from the answer given.
    b.send(Packet(b.write(probe(b), b.pattern(4, 1), false, true, false)), "a single-address write of one word")
        .choice = Choice::SingleAddressRefused;
    b.readBack(b.s.work, kArea);
}

// A command of this kind at the probe, refused for what refuse changes (the key or the logical address).
template <typename Change>
void refused(PlanBuilder& b, Kind kind, bool acknowledge, const char* what, Change refuse) {
    // acknowledge reaches only the write. Reads and read-modify-writes are built with the
    // builder's own setting, so pass true for them, as the table does; otherwise the label would
    // speak of a missing reply bit that is there. The full mask means that a read-modify-write
    // carried out by mistake would replace whole bytes.
    CommandSpec spec = kind == Kind::Write  ? b.write(probe(b), b.pattern(kProbeLength, 1), false, acknowledge)
                       : kind == Kind::Read ? b.read(probe(b), kProbeLength)
                                            : b.readModifyWrite(probe(b), b.pattern(4, 1), {0xFF, 0xFF, 0xFF, 0xFF});
    // The field is changed in the spec, before encoding, so the packet is well formed with the
    // wrong value in it and is refused for that value rather than for its header CRC.
    refuse(spec);
    commandThenReadBack(b, Packet(spec), std::string("a command ") + what + withReply(acknowledge));
}

void wrongKey(PlanBuilder& b, Kind kind, bool acknowledge) {
    refused(b, kind, acknowledge, "with another key", [&](CommandSpec& spec) { spec.key = otherKey(b); });
}

void wrongLogicalAddress(PlanBuilder& b, Kind kind, bool acknowledge) {
    refused(b, kind, acknowledge, "to another logical address",
            [&](CommandSpec& spec) { spec.targetLogicalAddress = otherLogicalAddress(b); });
}

void unmapped(PlanBuilder& b, Kind kind, bool acknowledge) {
    // Without a declared address the suite cannot know where an access must be refused, so the
    // case is skipped and no address is guessed.
    if (b.s.unmapped.empty()) return b.skip("no unmapped address declared (--unmapped)");
    for (const std::uint64_t address : b.s.unmapped) {
        CommandSpec spec = kind == Kind::Write  ? b.write(address, b.pattern(4, 1), false, acknowledge)
                           : kind == Kind::Read ? b.read(address, 4)
                                                : b.readModifyWrite(address, {1, 2}, {0xFF, 0xFF});
        // There is no setup or read-back here, as these addresses have no memory to compare. A
        // target whose key holds only inside the region may answer with the key status instead,
        // which the choice allows.
        b.send(spec, "a command at unmapped " + hex40(address) + withReply(acknowledge)).choice =
            Choice::KeyOfTheRegionOnly;
    }
}

// One fault in a verified write: each ends with nothing written.
void verifiedFault(PlanBuilder& b, const std::string& fault, bool acknowledge) {
    // One setup serves several faults, because none of them may write and the pattern must still
    // stand for the next one. The read-back after each fault ties a stray write to the command
    // that caused it.
    b.setup(b.s.work, kArea);
    const auto sendAndReadBack = [&](const Packet& p, const std::string& what, std::uint32_t end = RMAP_END_EOP) {
        b.send(p, "a verified write " + what + (acknowledge ? "" : ", without the reply bit"), end);
        b.readBack(b.s.work, kArea);
    };
    Packet p = probeWrite(b, true, acknowledge);
    // Both lengths must match what probeWrite built, as the cuts below are counted from the
    // packet's start. With no reply address and 16 data bytes the header is 16 bytes and the whole
    // packet 33.
    const std::uint32_t header = p.headerLength();
    const std::uint32_t data = verifiedLength(b);
    // The fault names are plain strings compared one by one; a name that matches none of them
    // leaves a plan with only the setup write.
    if (fault == "data-crc") sendAndReadBack(p.corruptDataCRC(), "with a wrong data CRC");
    if (fault == "early-eop") {
        // With a 16-byte header and 16 data bytes this keeps 24 bytes, half of the data. The cut
        // is made on a copy of p.
        sendAndReadBack(Packet(p).truncate(header + data / 2), "ending with an EOP inside the data");
        // Keeps 32 of 33 bytes: the data is complete and only its CRC is missing. The packet is
        // built anew so that it has its own transaction identifier.
        sendAndReadBack(Packet(probeWrite(b, true, acknowledge)).truncate(header + data),
                        "ending with an EOP before the data CRC");
    }
    // The four extra bytes follow a correct data CRC, so the surplus is the only fault.
    if (fault == "too-much-data") sendAndReadBack(p.append(b.pattern(kExtraBytes, 2)), "with bytes after the data CRC");
    if (fault == "eep") {
        sendAndReadBack(Packet(p).truncate(header + data / 2), "ending with an EEP inside the data", RMAP_END_EEP);
        sendAndReadBack(Packet(probeWrite(b, true, acknowledge)).truncate(header + data),
                        "ending with an EEP in place of the data CRC", RMAP_END_EEP);
        // The packet is complete and correct here; the end marker alone must make the target
        // discard it.
        sendAndReadBack(probeWrite(b, true, acknowledge), "ending with an EEP right after the data CRC", RMAP_END_EEP);
    }
}

void verifiedFaults(PlanBuilder& b, const char* fault) {
    // Asked before verifiedFault adds its setup write, so that a transport without EEP leaves no
    // steps in the skipped case.
    if (std::string(fault) == "eep" && !b.needsEEP()) return;
    verifiedFault(b, fault, true);
}

void verifiedFaultsWithoutReply(PlanBuilder& b) {
    for (const char* fault : {"data-crc", "early-eop", "too-much-data", "eep"}) {
        // This reads the setting directly instead of calling needsEEP, which would mark the whole
        // case as skipped. The other three faults can still be sent over a transport without EEP.
        if (std::string(fault) == "eep" && !b.s.carriesEEP) continue;
        verifiedFault(b, fault, false);
    }
}

// A write that is not verified goes to memory as it arrives: with a wrong data CRC or too much data, its D
// bytes may be written or not; cut short, what it leaves is the target's choice, so memory is not compared.
void streamedFault(PlanBuilder& b, const std::string& fault) {
    Packet p = probeWrite(b, false, true);
    // Half of the data: 16 header bytes and 8 data bytes make 24 when there is no reply address.
    const std::uint32_t cut = p.headerLength() + kProbeLength / 2;
    if (fault == "data-crc")
        commandThenReadBack(b, p.corruptDataCRC(), "a write with a wrong data CRC", RMAP_END_EOP,
                            MemoryRule::WrittenOrUntouched);
    if (fault == "too-much-data")
        commandThenReadBack(b, p.append(b.pattern(kExtraBytes, 2)), "a write with bytes after the data CRC",
                            RMAP_END_EOP, MemoryRule::WrittenOrUntouched);
    // The cut writes go out without setup or read-back, because no expected memory content could
    // be stated for them.
    if (fault == "early-eop") b.send(p.truncate(cut), "a write ending with an EOP inside the data");
    // The fault is tested first because needsEEP has a side effect: asked for another fault, it
    // would skip a case that needs no EEP.
    if (fault == "eep" && b.needsEEP()) b.send(p.truncate(cut), "a write ending with an EEP inside the data", RMAP_END_EEP);
}

void verifyBuffer(PlanBuilder& b, bool acknowledge) {
    const std::uint32_t n = b.s.verifyBuffer;
    if (n == 0) return b.skip("no verify buffer size declared (--verify-buffer)");
    // The case needs one byte more than the buffer. The sum is made in 64 bits so that the largest
    // 32-bit size does not wrap to 0 and pass the check.
    if (!b.s.holds(b.s.work, std::uint64_t{n} + 1)) return b.skip("the scratch region is shorter than the verify buffer");
    // The area here is n + 1 bytes instead of kArea, so the read-backs cover the one byte beyond
    // the buffer's length as well.
    b.setup(b.s.work, n + 1);
    // The variant without reply leaves out the accepted write, so its read-back must show the
    // setup pattern. With reply, it must show the n bytes written here and the last byte still
    // from the setup.
    if (acknowledge) {
        b.send(Packet(b.write(b.s.work, b.pattern(n, 1), true, true)), "a verified write of the verify buffer's length");
        b.readBack(b.s.work, n + 1);
    }
    // Salt 2 makes the bytes differ from those of the accepted write at the same addresses, so
    // even a partial write by this command shows in the read-back.
    b.send(Packet(b.write(b.s.work, b.pattern(n + 1, 2), true, acknowledge)),
           "a verified write one byte longer than the verify buffer" + std::string(withReply(acknowledge)));
    b.readBack(b.s.work, n + 1);
}

// ---- Reads -----------------------------------------------------------------------

void readLengths(PlanBuilder& b) {
    b.setup(b.s.work, kArea);
    // The reads are centred in the area: lengths 1 and 2 start at offset 15, 3 at 14, 5 at 13, 17
    // at 7 and 32 at 0. This mixes odd and even starts and never leaves the bytes the setup wrote.
    for (const std::uint32_t length : {1u, 2u, 3u, 5u, 17u, 32u})
        b.send(b.read(b.s.work + (kArea - length) / 2, length), "a read of " + decimal(length) + " bytes");
}

void readExtra(PlanBuilder& b, std::uint32_t end) {
    // Only the EEP variant depends on the transport; the EOP variant must not call needsEEP, or it
    // would be skipped along with it.
    if (end == RMAP_END_EEP && !b.needsEEP()) return;
    b.setup(b.s.work, kArea);
    // A read ends with its header CRC, so the four appended bytes are data where the command
    // allows none.
    b.send(probeRead(b).append(b.pattern(kExtraBytes, 2)),
           end == RMAP_END_EEP ? "a read followed by data bytes and an EEP" : "a read followed by data bytes", end);
}

// ---- Read-modify-writes ----------------------------------------------------------

void readModifyWriteOn(PlanBuilder& b, std::vector<std::uint8_t> before, std::vector<std::uint8_t> data,
                       std::vector<std::uint8_t> mask, const std::string& label) {
    b.setup(b.s.work, kArea);
    // The role marks this write as preparation, like the area's setup before it. With an empty
    // list the setup pattern itself supplies the old bytes.
    if (!before.empty()) b.send(b.write(probe(b), std::move(before)), "the write of the bytes to modify").role = Role::Setup;
    b.send(b.readModifyWrite(probe(b), std::move(data), std::move(mask)), label);
    b.readBack(b.s.work, kArea);
}

void readModifyWriteLengths(PlanBuilder& b) {
    b.setup(b.s.work, kArea);
    for (const std::uint32_t length : {1u, 3u, 5u, 7u, 9u}) {
        Packet p = probeReadModifyWrite(b);
        // The data length counts data and mask together, so it must be even and at most 8. 1, 3, 5
        // and 7 cannot be split into two equal halves, and 9 is also too long.
        b.send(p.setData(b.pattern(length, 3)), "a read-modify-write of data length " + decimal(length));
    }
    b.readBack(b.s.work, kArea);
}

void readModifyWriteFault(PlanBuilder& b, const std::string& fault) {
    if (fault == "eep" && !b.needsEEP()) return;
    b.setup(b.s.work, kArea);
    Packet p = probeReadModifyWrite(b);
    // Three of the 8 bytes after the header remain, so the packet ends inside the data half and
    // before any mask byte.
    const std::uint32_t cut = p.headerLength() + 3;
    if (fault == "data-crc") b.send(p.corruptDataCRC(), "a read-modify-write with a wrong data CRC");
    if (fault == "early-eop") b.send(p.truncate(cut), "a read-modify-write ending with an EOP inside the data");
    if (fault == "too-much-data")
        b.send(p.append(b.pattern(kExtraBytes, 2)), "a read-modify-write with bytes after the data CRC");
    if (fault == "eep") {
        // The cut is made on a copy because the next step sends p whole, with the end marker as
        // its only fault.
        b.send(Packet(p).truncate(cut), "a read-modify-write ending with an EEP inside the data", RMAP_END_EEP);
        b.send(p, "a read-modify-write ending with an EEP right after the data CRC", RMAP_END_EEP);
    }
    b.readBack(b.s.work, kArea);
}

// ---- The reply ---------------------------------------------------------------------

void transactionIdentifiers(PlanBuilder& b) {
    b.setup(b.s.work, kArea);
    for (const std::uint16_t tid : {0x0000, 0xFFFF, 0x8000, 0x00FF, 0x1234}) {
        // The identifier also salts the data. Only its low byte counts in the pattern, so the
        // rounds use 00, FF, 00, FF and 34: neighbouring rounds write different bytes, and a read
        // that returned the previous round's data would show. The read right after the write
        // replaces a read-back at the end.
        CommandSpec write = b.write(probe(b), b.pattern(4, tid), false, true);
        write.transactionID = tid;
        CommandSpec read = b.read(probe(b), 4);
        read.transactionID = tid;
        b.send(write, "a write with transaction identifier " + decimal(tid));
        b.send(read, "a read with transaction identifier " + decimal(tid));
    }
}

void instructions(PlanBuilder& b) {
    b.setup(b.s.work, kArea);
    b.send(probeWrite(b, false, true), "an incrementing write");
    b.send(probeWrite(b, true, true), "a verified incrementing write");
    b.send(probeRead(b), "an incrementing read");
    b.send(probeReadModifyWrite(b), "a read-modify-write");
    // Verified and not incrementing at once; one word is enough, as the case is about the
    // instruction in the reply. The step may be refused where single-address access is not
    // offered, like the single-address read after it.
    b.send(b.write(probe(b), b.pattern(4, 2), true, true, false), "a verified single-address write").choice =
        Choice::SingleAddressRefused;
    b.send(b.read(probe(b), 4, false), "a single-address read").choice = Choice::SingleAddressRefused;
    b.readBack(b.s.work, kArea);
}

bool needsOwnReplyAddress(PlanBuilder& b) {
    // These cases invent reply addresses. Where the network needs a declared path for replies to
    // come back, an invented one would lead them elsewhere, so the case is skipped.
    if (!b.s.replyPath.empty()) b.skip("a reply path is declared (--reply-path): replies must follow it");
    return !b.skipped();
}

void replyAddresses(PlanBuilder& b) {
    if (!needsOwnReplyAddress(b)) return;
    b.setup(b.s.work, kArea);
    for (const std::uint32_t pathLength : {1u, 2u, 3u, 4u, 5u, 8u, 12u}) {
        CommandSpec read = b.read(b.s.work, 4);
        // The builder's reply address is dropped and rebuilt as path bytes 1, 2, 3 and so on, with
        // the initiator's logical address last; other code here relies on that last position too.
        read.replyAddress.clear();
        for (std::uint32_t i = 0; i < pathLength; ++i) read.replyAddress.push_back(static_cast<std::uint8_t>(i + 1));
        read.replyAddress.push_back(b.s.initiatorLogicalAddress);
        b.send(read, "a read with " + decimal(pathLength) + " reply path bytes");
        // 12 is the longest path the command's reply address field can hold. Only this length is
        // also tried with a write, since reads and writes carry the field in the same way.
        if (pathLength == 12) {
            CommandSpec write = b.write(probe(b), b.pattern(4, 2));
            write.replyAddress = read.replyAddress;
            b.send(write, "a write with 12 reply path bytes");
        }
    }
    b.readBack(b.s.work, kArea);
}

void leadingZeros(PlanBuilder& b) {
    if (!needsOwnReplyAddress(b)) return;
    // The fields are 4, 8 or 12 bytes long, so they fill the command's field without padding. Only
    // zeros in front are dropped from the reply's path: 00 00 01 02 gives 01 02, but 00 01 00 02
    // gives 01 00 02 and the last field keeps its inner and final zeros. Four zeros give a single
    // 00.
    const std::vector<std::vector<std::uint8_t>> fields = {
        {0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x01, 0x02}, {0x00, 0x01, 0x00, 0x02},
        {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x11}, {0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x05, 0x00}};
    b.setup(b.s.work, kArea);
    for (const auto& field : fields) {
        CommandSpec read = b.read(b.s.work, 4);
        read.replyAddress = field;
        read.replyAddress.push_back(b.s.initiatorLogicalAddress);
        b.send(read, "a read with reply address field " + hexBytes(field.data(), static_cast<std::uint32_t>(field.size())));
    }
    CommandSpec write = b.write(probe(b), b.pattern(4, 2));
    write.replyAddress = {0x00, 0x00, 0x01, 0x02, b.s.initiatorLogicalAddress};
    b.send(write, "a write with reply address field 00 00 01 02");
    b.readBack(b.s.work, kArea);
}

void initiatorAddresses(PlanBuilder& b) {
    b.setup(b.s.work, kArea);
    for (const std::uint8_t initiator : {0x20, 0x67, 0xFF}) {
        CommandSpec read = b.read(b.s.work, 4);
        // Only the last element, the initiator's logical address, is replaced; a declared reply
        // path in front of it stays, so the case also runs behind one.
        read.replyAddress.back() = initiator;
        CommandSpec write = b.write(probe(b), b.pattern(4, initiator));
        write.replyAddress.back() = initiator;
        char name[8];
        std::snprintf(name, sizeof name, "0x%02X", initiator);
        b.send(read, std::string("a read from initiator ") + name);
        b.send(write, std::string("a write from initiator ") + name);
    }
    b.readBack(b.s.work, kArea);
}

// ---- Addresses ---------------------------------------------------------------------

// An unmapped address that differs from a byte the suite may write only by its extended address.
void extendedAddress(PlanBuilder& b) {
    for (const std::uint64_t address : b.s.unmapped) {
        // Takes bits 39 to 32 from work and the low 32 bits from the unmapped address: with work
        // at 0x00A0000000, 0x01A0000010 gives 0x00A0000010. A target that ignored the extended
        // address would write there.
        const std::uint64_t alias = (b.s.work & 0xFF00000000ull) | (address & 0xFFFFFFFFull);
        // Skips an address with the same extended part, and one whose four bytes would not lie
        // fully inside the 32-byte area, where the read-back could not show the write.
        if (alias == address || alias < b.s.work || alias + 4 > b.s.work + kArea) continue;
        b.setup(b.s.work, kArea);
        b.send(b.write(address, b.pattern(4, 1)), "a write at " + hex40(address) + ", " + hex40(alias) +
                                                   " with another extended address").choice = Choice::KeyOfTheRegionOnly;
        b.send(b.read(address, 4), "a read at " + hex40(address)).choice = Choice::KeyOfTheRegionOnly;
        b.readBack(b.s.work, kArea);
    }
    // An empty plan means that no declared address passed the test above, so the case reports why
    // it did nothing.
    if (b.plan.steps.empty())
        b.skip("no declared unmapped address differs from the scratch area only in its extended address");
}

void lastByte(PlanBuilder& b) {
    const std::uint64_t end = b.s.end;
    // end is the first address after the region, so this is its last 16 bytes. They need their own
    // setup because the usual area lies at the region's start.
    b.setup(end - 16, 16);
    b.send(b.write(end - 1, {0xA5}), "a write of the region's last byte");
    b.readBack(end - 16, 16);
    b.send(b.read(end - 1, 1), "a read of the region's last byte");
    b.send(b.write(end - 4, b.pattern(4, 1), true), "a verified write of the region's last 4 bytes");
    b.send(b.read(end - 4, 4), "a read of the region's last 4 bytes");
    // The first byte takes its high nibble from 0x5A and the second its low nibble from 0xA5; the
    // other nibbles keep what the verified write put there. The read-back after it checks both
    // commands.
    b.send(b.readModifyWrite(end - 2, {0x5A, 0xA5}, {0xF0, 0x0F}), "a read-modify-write of the region's last 2 bytes");
    b.readBack(end - 16, 16);
}

void pastEnd(PlanBuilder& b) {
    const std::uint64_t end = b.s.end;
    // The refusal can only be expected if the byte at end is declared unmapped; otherwise other
    // memory might follow the region and accept the access.
    if (!b.s.isUnmapped(end))
        return b.skip("the first byte after the region (" + hex40(end) + ") is not declared unmapped (--unmapped)");
    b.setup(end - 16, 16);
    // Four bytes from end - 2 put two inside the region and two outside. The access must be
    // refused as a whole, so the read-back expects the two inside bytes unchanged as well.
    b.send(b.write(end - 2, b.pattern(4, 1)), "a write running 2 bytes past the region's end");
    b.readBack(end - 16, 16);
    b.send(b.write(end - 2, b.pattern(4, 2), true), "a verified write running 2 bytes past the region's end");
    b.readBack(end - 16, 16);
    b.send(b.read(end - 2, 4), "a read running 2 bytes past the region's end");
    b.send(b.readModifyWrite(end - 2, {1, 2, 3, 4}, {0xFF, 0xFF, 0xFF, 0xFF}),
           "a read-modify-write running 2 bytes past the region's end");
    b.readBack(end - 16, 16);
}

// ---- The standard's published packets (Annex A.4) ------------------------------------

constexpr std::uint64_t kAnnexAddress = 0xA0000000;

// As published where the scratch area holds their addresses; else the same commands moved into it.
std::uint64_t annexAddress(const PlanBuilder& b) {
    // The two pairs use 16 bytes at offset 0 and 16 at 0x10, which together fill the 32 bytes
    // asked for here. In any other region the commands keep these offsets from work.
    return b.s.work == kAnnexAddress && b.s.holds(kAnnexAddress, kArea) ? kAnnexAddress : b.s.work;
}

void annexPair(PlanBuilder& b, std::uint16_t tid, std::uint64_t address, std::vector<std::uint8_t> data,
               std::vector<std::uint8_t> writeReply, std::vector<std::uint8_t> readReply) {
    CommandSpec write = b.write(address, std::move(data));
    write.transactionID = tid;
    // The path goes in before the last element, which must stay the initiator's logical address,
    // so the list may not be empty here. An empty path inserts nothing and keeps a declared one.
    write.replyAddress.insert(write.replyAddress.end() - 1, writeReply.begin(), writeReply.end());
    write.replyAddress.back() = 0x67;
    CommandSpec read = b.read(address, 16);
    // Write and read take consecutive identifiers, 0 and 1 or 2 and 3, in place of those the
    // builder drew. The read returns what the write just stored, so the pair needs no setup or
    // read-back.
    read.transactionID = static_cast<std::uint16_t>(tid + 1);
    read.replyAddress.insert(read.replyAddress.end() - 1, readReply.begin(), readReply.end());
    read.replyAddress.back() = 0x67;
    b.send(write, "the published write (transaction " + decimal(tid) + ")");
    b.send(read, "the published read (transaction " + decimal(tid + 1) + ")");
}

void annexPlain(PlanBuilder& b) {
    annexPair(b, 0, annexAddress(b),
              {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17}, {}, {});
}

void annexWithPaths(PlanBuilder& b) {
    if (!needsOwnReplyAddress(b)) return;
    std::vector<std::uint8_t> data;
    for (std::uint8_t i = 0; i < 16; ++i) data.push_back(static_cast<std::uint8_t>(0xA0 + i));
    // The write's path is 8 bytes and the read's is 4. The write's first 00 is a leading zero and
    // is not sent in front of the reply, while its final 00 is.
    annexPair(b, 2, annexAddress(b) + 0x10, data, {0x00, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x00},
              {0x99, 0xAA, 0xBB, 0xCC});
}

// ---- The table -----------------------------------------------------------------------

const std::vector<CaseEntry> kCatalogue = {
    // Header stage
    {"header.incomplete", "a packet ending inside the header (1 to 15 bytes, EOP) gets no reply, writes nothing",
     "5.3.3.4", [](PlanBuilder& b) { incompleteHeader(b, RMAP_END_EOP); }},
    {"header.incomplete.eep", "a packet ending inside the header with an EEP gets no reply, writes nothing",
     "5.3.3.4", [](PlanBuilder& b) { if (b.needsEEP()) incompleteHeader(b, RMAP_END_EEP); }},
    {"header.crc", "a write or read with a wrong header CRC gets no reply and writes nothing", "5.3.3.4",
     headerCRC},
    {"header.eep-after-header", "a command ending with an EEP right after its header CRC gets no reply (even one "
     "that would be refused)", "5.3.3.4", eepAfterHeader},
    {"header.protocol-identifier", "a packet with a protocol identifier other than 1 is not RMAP: no reply, "
     "nothing written", "5.1.3", protocolIdentifier},
    {"header.reply-packet", "a write or read reply sent to the target gets no reply", "5.3.3.4", replyPacket},
    {"header.reserved-type", "packet types 10 and 11 get no reply (or, with the reply bit, status 2: both "
     "allowed); nothing written", "5.3.3.4.6", reservedType},
    {"header.unused-code", "command codes 0000, 0001, 0100 and 0101 (no reply bit) get no reply, do nothing",
     "5.1.2", [](PlanBuilder& b) { unusedCode(b, {0x0, 0x1, 0x4, 0x5}); }},
    {"header.unused-code.reply", "command code 0110 (reply bit set) gets status 2, does nothing", "5.1.2",
     [](PlanBuilder& b) { unusedCode(b, {0x6}); }},
    // Writes
    {"write.incrementing", "an incrementing write with reply: status 0, the data in memory", "5.3",
     [](PlanBuilder& b) { plainWrite(b, false, true); }},
    {"write.incrementing.no-reply", "an incrementing write without reply: no reply, the data in memory", "5.3",
     [](PlanBuilder& b) { plainWrite(b, false, false); }},
    {"write.verified", "a verified write with reply: status 0, the data in memory", "5.3.3.6",
     [](PlanBuilder& b) { plainWrite(b, true, true); }},
    {"write.verified.no-reply", "a verified write without reply: no reply, the data in memory", "5.3.3.6",
     [](PlanBuilder& b) { plainWrite(b, true, false); }},
    {"write.single-address", "a single-address write of one 4-byte word: status 0 and the word in memory (or "
     "status 10 where single-address access is not offered)", "5.3.3.6", singleAddressWrite},
    {"write.zero-length", "a write of no data: status 0, memory untouched", "5.3.1",
     [](PlanBuilder& b) { commandThenReadBack(b, Packet(b.write(probe(b), {})), "a write of no data"); }},
    {"write.key", "a write with another key: status 3, nothing written", "5.3.3.5",
     [](PlanBuilder& b) { wrongKey(b, Kind::Write, true); }},
    {"write.key.no-reply", "a write with another key, without reply: no reply, nothing written", "5.3.3.5",
     [](PlanBuilder& b) { wrongKey(b, Kind::Write, false); }},
    {"write.logical-address", "a write to another target logical address: status 12, nothing written",
     "5.3.3.5", [](PlanBuilder& b) { wrongLogicalAddress(b, Kind::Write, true); }},
    {"write.logical-address.no-reply", "a write to another target logical address, without reply: no reply, "
     "nothing written", "5.3.3.5", [](PlanBuilder& b) { wrongLogicalAddress(b, Kind::Write, false); }},
    {"write.unmapped", "a write at each declared unmapped address: status 10 (or 3 where the key holds in the region only)", "5.3.3.5",
     [](PlanBuilder& b) { unmapped(b, Kind::Write, true); }},
    {"write.unmapped.no-reply", "a write at each declared unmapped address, without reply: no reply", "5.3.3.5",
     [](PlanBuilder& b) { unmapped(b, Kind::Write, false); }},
    {"write.verified.data-crc", "a verified write with a wrong data CRC: status 4, nothing written", "5.3.3.6",
     [](PlanBuilder& b) { verifiedFaults(b, "data-crc"); }},
    {"write.verified.early-eop", "a verified write cut short by an EOP (in the data, before its CRC): status 5, "
     "nothing written", "5.3.3.6", [](PlanBuilder& b) { verifiedFaults(b, "early-eop"); }},
    {"write.verified.too-much-data", "a verified write with bytes after the data CRC: status 6, nothing written",
     "5.3.3.6", [](PlanBuilder& b) { verifiedFaults(b, "too-much-data"); }},
    {"write.verified.eep", "a verified write ending with an EEP (in the data, in place of or right after its "
     "CRC): status 7, nothing written", "5.3.3.6", [](PlanBuilder& b) { verifiedFaults(b, "eep"); }},
    {"write.verified.faults.no-reply", "verified writes with each of those faults, without reply: no reply, "
     "nothing written", "5.3.3.6", verifiedFaultsWithoutReply},
    {"write.data-crc", "a write (not verified) with a wrong data CRC: status 4; its data written or not (the "
     "target writes as data arrives)", "5.3.3.6", [](PlanBuilder& b) { streamedFault(b, "data-crc"); }},
    {"write.too-much-data", "a write (not verified) with bytes after the data CRC: status 6; its data written or "
     "not", "5.3.3.6", [](PlanBuilder& b) { streamedFault(b, "too-much-data"); }},
    {"write.early-eop", "a write (not verified) cut short by an EOP: status 5 (what reached memory is the "
     "target's choice, not compared)", "5.3.3.6", [](PlanBuilder& b) { streamedFault(b, "early-eop"); }},
    {"write.eep", "a write (not verified) ending with an EEP in the data: status 7 (memory not compared)",
     "5.3.3.6", [](PlanBuilder& b) { streamedFault(b, "eep"); }},
    {"write.verify-buffer", "verified writes of the declared verify buffer's length (status 0) and one byte "
     "longer (status 9, nothing written)", "5.3.3.6", [](PlanBuilder& b) { verifyBuffer(b, true); }},
    {"write.verify-buffer.no-reply", "a verified write one byte longer than the verify buffer, without reply: no "
     "reply, nothing written", "5.3.3.6", [](PlanBuilder& b) { verifyBuffer(b, false); }},
    // Reads
    {"read.incrementing", "an incrementing read: status 0 and the bytes in memory", "5.4",
     [](PlanBuilder& b) { b.setup(b.s.work, kArea); b.send(probeRead(b), "an incrementing read"); }},
    {"read.single-address", "a single-address read of one 4-byte word (or status 10 where single-address access "
     "is not offered)", "5.4.3.6", [](PlanBuilder& b) {
         b.setup(b.s.work, kArea);
         b.send(b.read(probe(b), 4, false), "a single-address read").choice = Choice::SingleAddressRefused;
     }},
    {"read.zero-length", "a read of no data: status 0, data length 0", "5.4.1",
     [](PlanBuilder& b) { b.send(b.read(b.s.work, 0), "a read of no data"); }},
    {"read.lengths", "reads of 1, 2, 3, 5, 17 and 32 bytes: the data length field and the data as asked", "5.4.2",
     readLengths},
    {"read.key", "a read with another key: status 3, no data", "5.4.3.5",
     [](PlanBuilder& b) { wrongKey(b, Kind::Read, true); }},
    {"read.logical-address", "a read to another target logical address: status 12, no data", "5.4.3.5",
     [](PlanBuilder& b) { wrongLogicalAddress(b, Kind::Read, true); }},
    {"read.unmapped", "a read at each declared unmapped address: status 10 or 3, no data", "5.4.3.5",
     [](PlanBuilder& b) { unmapped(b, Kind::Read, true); }},
    {"read.too-much-data", "a read followed by data bytes: status 6, no data", "5.4.3.4",
     [](PlanBuilder& b) { readExtra(b, RMAP_END_EOP); }},
    {"read.eep", "a read followed by data bytes and an EEP: status 7, no data", "5.4.3.4",
     [](PlanBuilder& b) { readExtra(b, RMAP_END_EEP); }},
    // Read-modify-writes
    {"rmw.bit-example", "the standard's read-modify-write example: memory 0xE3, data 0x88, mask 0x8E: reply 0xE3, "
     "memory 0xE9", "5.5 (Figure 5-16)", [](PlanBuilder& b) {
         // 0x88 AND 0x8E is 0x88, and the old 0xE3 AND NOT 0x8E is 0x61; together they give 0xE9.
         readModifyWriteOn(b, {0xE3}, {0x88}, {0x8E}, "a read-modify-write of one byte");
     }},
    {"rmw.three-byte-mask", "a three-byte read-modify-write (data C0 18 02, mask F0 3C 03 over A0 A1 A2): the old "
     "bytes replied, (mask AND data) OR (NOT mask AND old) written", "5.5", [](PlanBuilder& b) {
         // The bytes become C0 99 A2. The middle one is 18 from the data plus 81 kept from A1; the
         // last ends with its old value because its masked bits already were 10.
         readModifyWriteOn(b, {0xA0, 0xA1, 0xA2}, {0xC0, 0x18, 0x02}, {0xF0, 0x3C, 0x03},
                           "a read-modify-write of three bytes");
     }},
    {"rmw.four-byte", "a four-byte read-modify-write: the old bytes replied, the masked bytes written", "5.5",
     [](PlanBuilder& b) {
         // No bytes are written first, so the setup pattern is modified: the first byte becomes
         // 0x12, the second stays, the third gets low nibble 6 and the fourth high nibble 7.
         readModifyWriteOn(b, {}, {0x12, 0x34, 0x56, 0x78}, {0xFF, 0x00, 0x0F, 0xF0}, "a read-modify-write of four bytes");
     }},
    {"rmw.zero-length", "a read-modify-write of no data: status 0, no data, memory untouched", "5.5",
     [](PlanBuilder& b) { readModifyWriteOn(b, {}, {}, {}, "a read-modify-write of no data"); }},
    {"rmw.data-length", "read-modify-writes of data length 1, 3, 5, 7 and 9: status 11, nothing written",
     "5.5.3.4", readModifyWriteLengths},
    {"rmw.key", "a read-modify-write with another key: status 3, nothing written", "5.5.3.5",
     [](PlanBuilder& b) { wrongKey(b, Kind::ReadModifyWrite, true); }},
    {"rmw.logical-address", "a read-modify-write to another target logical address: status 12, nothing written",
     "5.5.3.5", [](PlanBuilder& b) { wrongLogicalAddress(b, Kind::ReadModifyWrite, true); }},
    {"rmw.unmapped", "a read-modify-write at each declared unmapped address: status 10 or 3", "5.5.3.5",
     [](PlanBuilder& b) { unmapped(b, Kind::ReadModifyWrite, true); }},
    {"rmw.data-crc", "a read-modify-write with a wrong data CRC: status 4, nothing written", "5.5.3.4",
     [](PlanBuilder& b) { readModifyWriteFault(b, "data-crc"); }},
    {"rmw.early-eop", "a read-modify-write cut short by an EOP: status 5, nothing written", "5.5.3.4",
     [](PlanBuilder& b) { readModifyWriteFault(b, "early-eop"); }},
    {"rmw.too-much-data", "a read-modify-write with bytes after the data CRC: status 6, nothing written",
     "5.5.3.4", [](PlanBuilder& b) { readModifyWriteFault(b, "too-much-data"); }},
    {"rmw.eep", "a read-modify-write ending with an EEP: status 7, nothing written", "5.5.3.4",
     [](PlanBuilder& b) { readModifyWriteFault(b, "eep"); }},
    // The reply
    {"reply.transaction-id", "the transaction identifier echoed: 0, 0xFFFF, 0x8000, 0x00FF, 0x1234", "5.1.8",
     transactionIdentifiers},
    {"reply.instruction", "the instruction mirrored (packet type cleared) for every kind of command", "5.3.2",
     instructions},
    {"reply.address", "replies sent along reply addresses of 1 to 12 path bytes, path in front", "5.1.6",
     replyAddresses},
    {"reply.address.leading-zeros", "the reply address's leading zeros not sent (all zeros: one 0x00), the "
     "command's reply address length code kept", "5.1.6", leadingZeros},
    {"reply.initiator", "the initiator logical address echoed (0x20, 0x67, 0xFF)", "5.3.2", initiatorAddresses},
    // Addresses
    {"address.extended", "a declared unmapped address that differs from the scratch area only in its extended "
     "address: refused, nothing written in the area", "5.1.10", extendedAddress},
    {"address.last-byte", "writes, reads and a read-modify-write of the region's last bytes", "5.3.3.5", lastByte},
    {"address.past-end", "accesses running past the region's end into the declared unmapped byte after it: "
     "status 10, nothing written", "5.3.3.5", pastEnd},
    // The standard's packets
    {"annex.pairs-1-2", "the standard's published write and read (Annex A.4 pairs 1 and 2; moved into the "
     "scratch region when it does not hold 0xA0000000)", "A.4", annexPlain},
    {"annex.pairs-3-4", "the standard's published write and read with reply addresses (Annex A.4 pairs 3 and 4)",
     "A.4", annexWithPaths},
};

// Glob with * and ? over the whole text.
bool glob(const char* pattern, const char* text) {
    if (*pattern == '\0') return *text == '\0';
    // A star first tries to match nothing, then takes one character and tries again with the same
    // star. It does not stop at dots, so write*crc matches write.verified.data-crc.
    if (*pattern == '*') return glob(pattern + 1, text) || (*text != '\0' && glob(pattern, text + 1));
    // The text has run out while the pattern still wants a character, so ? fails here as well.
    if (*text == '\0') return false;
    return (*pattern == '?' || *pattern == *text) && glob(pattern + 1, text + 1);
}

}  // namespace

// The table is filled during static initialisation, so another file's static initialiser must not
// rely on its contents.
const std::vector<CaseEntry>& catalogue() { return kCatalogue; }

bool matchesPattern(const std::string& pattern, const std::string& identifier) {
    // An empty pattern selects all cases, whereas a lone comma selects none, because its empty
    // parts are passed over below.
    if (pattern.empty()) return true;
    std::size_t start = 0;
    // The comparison includes the end so that the part after the last comma is handled too; substr
    // accepts that position and gives an empty string. The start then moves to size + 1 and ends
    // the loop. Spaces around commas are not removed and count as part of a pattern.
    while (start <= pattern.size()) {
        std::size_t comma = pattern.find(',', start);
        if (comma == std::string::npos) comma = pattern.size();
        const std::string one = pattern.substr(start, comma - start);
        if (!one.empty()) {
            if (glob(one.c_str(), identifier.c_str())) return true;
            // A dotted prefix: "write" selects "write.verified.data-crc".
            for (std::size_t dot = identifier.find('.'); dot != std::string::npos; dot = identifier.find('.', dot + 1))
                if (glob(one.c_str(), identifier.substr(0, dot).c_str())) return true;
        }
        start = comma + 1;
    }
    return false;
}

// ---- The builder -------------------------------------------------------------------------

CommandSpec PlanBuilder::write(std::uint64_t address, std::vector<std::uint8_t> data, bool verify, bool acknowledge,
                               bool increment) {
    CommandSpec spec;
    spec.kind = Kind::Write;
    spec.verify = verify;
    spec.acknowledge = acknowledge;
    spec.increment = increment;
    spec.key = s.key;
    spec.targetLogicalAddress = s.targetLogicalAddress;
    spec.replyAddress = s.replyAddress();
    // The identifier is drawn when the spec is built, so a spec that is changed later, or never
    // sent, has used one up.
    spec.transactionID = nextTransactionID();
    spec.address = address;
    spec.data = std::move(data);
    return spec;
}

CommandSpec PlanBuilder::read(std::uint64_t address, std::uint32_t length, bool increment) {
    // Going through write gives the read the same key, addresses and identifier handling. The
    // reply bit is set because a read is of use only with a reply, and the length is kept apart
    // since the command carries no data.
    CommandSpec spec = write(address, {}, false, true, increment);
    spec.kind = Kind::Read;
    spec.readLength = length;
    return spec;
}

CommandSpec PlanBuilder::readModifyWrite(std::uint64_t address, std::vector<std::uint8_t> data,
                                         std::vector<std::uint8_t> mask) {
    CommandSpec spec = write(address, std::move(data));
    spec.kind = Kind::ReadModifyWrite;
    // Data and mask travel in one data field, data first, so {1, 2} with {0xFF, 0xFF} has data
    // length 4. The sizes are not compared, so the caller must pass equal ones.
    spec.data.insert(spec.data.end(), mask.begin(), mask.end());
    return spec;
}

Step& PlanBuilder::send(const Packet& packet, std::string label, std::uint32_t endMarker) {
    // The identifier is passed beside the bytes so that the step keeps it for matching a reply
    // even where the packet was cut before that field.
    Step& step = sendBytes(packet.bytes(), packet.transactionID(), std::move(label));
    step.endMarker = endMarker;
    return step;
}

Step& PlanBuilder::sendBytes(std::vector<std::uint8_t> bytes, std::uint16_t transactionID, std::string label) {
    Step step;
    step.packet = std::move(bytes);
    step.transactionID = transactionID;
    step.label = std::move(label);
    // Copied from the step, as label has already been moved from, and before the step itself is
    // moved into the plan.
    lastCommand_ = step.label;
    plan.steps.push_back(std::move(step));
    // The reference is meant for immediate use; appending another step may move the stored ones.
    return plan.steps.back();
}

void PlanBuilder::setup(std::uint64_t address, std::uint32_t length) {
    send(Packet(write(address, pattern(length))), "the setup write of " + decimal(length) + " bytes at " +
                                                      hex40(address)).role = Role::Setup;
}

void PlanBuilder::readBack(std::uint64_t address, std::uint32_t length) {
    constexpr std::uint32_t kChunk = 1024;
    // send overwrites lastCommand_ with the read's own label, so the command's label is copied
    // first for the chunks and put back at the end. A second read-back in a row then still names
    // the command.
    const std::string after = lastCommand_;
    for (std::uint32_t done = 0; done < length; done += kChunk) {
        // The last chunk takes what is left: 2500 bytes are read as 1024, 1024 and 452. A length
        // of 0 adds no step.
        const std::uint32_t n = length - done < kChunk ? length - done : kChunk;
        Step& step = send(Packet(read(address + done, n)), "memory after " + after);
        step.role = Role::ReadBack;
        // Each chunk records its own start address, so its data can be compared with the right
        // part of memory.
        step.address = address + done;
    }
    lastCommand_ = after;
}

bool PlanBuilder::needsEEP() {
    if (!s.carriesEEP) skip("the transport cannot carry an EEP (a GRESB host frame has no end marker)");
    // This is also false if the case was skipped earlier for another reason, so callers can simply
    // return.
    return !skipped();
}

std::vector<std::uint8_t> PlanBuilder::pattern(std::uint32_t length, std::uint32_t salt) const {
    std::vector<std::uint8_t> bytes(length);
    // The byte is a sum modulo 256. The factor 29 is odd, so 256 bytes in a row are all different
    // and a shifted copy shows; 101 is odd too, so salts that differ in their low byte give
    // different bytes at the same index. For case number 0 and salt 1 the pattern starts A1, BE.
    for (std::uint32_t i = 0; i < length; ++i)
        bytes[i] = static_cast<std::uint8_t>(caseNumber_ * 53 + salt * 101 + i * 29 + 0x3C);
    return bytes;
}

}  // namespace rmap::conformance
