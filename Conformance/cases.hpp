// SPDX-License-Identifier: MIT
// The catalogue: each case is a short plan of packets to send, made from the
// configuration. A plan names what to send and in what role; what must come
// back is the oracle's business, never the plan's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "oracle.hpp"
#include "packets.hpp"

namespace rmap::conformance {

enum class Role {
    Save,      // a read of bytes the suite will touch, before the first case
    Setup,     // a write that gives the case's area known contents
    Command,   // what the case is about
    ReadBack,  // a read of the area after the command: its memory effect
    Fence,     // a read that shows no reply came to the packets before it
    Restore,   // a write of the saved bytes, after the last case
};

// What a command may leave in memory when the standard leaves it open.
enum class MemoryRule {
    Exact,               // as the oracle's memory
    WrittenOrUntouched,  // as the oracle's, or as before the command
};

struct Step {
    std::vector<std::uint8_t> packet;
    std::uint32_t endMarker = RMAP_END_EOP;
    std::uint16_t transactionID = 0;
    Role role = Role::Command;
    std::string label;  // "a verified write with a wrong data CRC"
    Choice choice = Choice::Main;  // besides the oracle's answer, the one this configuration gives
    MemoryRule memory = MemoryRule::Exact;
    std::uint64_t address = 0;  // ReadBack and Save: the first byte read
    std::uint32_t length = 0;   // Save: bytes read
};

struct Plan {
    std::vector<Step> steps;
    std::string skip;  // nonempty: not applicable, and why
};

// What a case builder uses to make its plan.
class PlanBuilder {
public:
    PlanBuilder(const Settings& settings, std::uint32_t caseNumber, std::uint16_t& transactionCounter)
        : s(settings), caseNumber_(caseNumber), counter_(transactionCounter) {}

    const Settings& s;

    // Commands to the device with its logical address, key and our reply address; a fresh transaction identifier.
    CommandSpec write(std::uint64_t address, std::vector<std::uint8_t> data, bool verify = false,
                      bool acknowledge = true, bool increment = true);
    CommandSpec read(std::uint64_t address, std::uint32_t length, bool increment = true);
    CommandSpec readModifyWrite(std::uint64_t address, std::vector<std::uint8_t> data, std::vector<std::uint8_t> mask);

    Step& send(const Packet& packet, std::string label, std::uint32_t endMarker = RMAP_END_EOP);
    Step& send(const CommandSpec& spec, std::string label) { return send(Packet(spec), std::move(label)); }
    // Bytes that are no command (a reply sent to the target), with the transaction identifier they carry.
    Step& sendBytes(std::vector<std::uint8_t> bytes, std::uint16_t transactionID, std::string label);
    // Writes length bytes of this case's pattern at address (with a reply).
    void setup(std::uint64_t address, std::uint32_t length);
    // Reads length bytes at address back, to compare with the oracle's memory.
    void readBack(std::uint64_t address, std::uint32_t length);
    void skip(std::string reason) { plan.skip = std::move(reason); }
    bool skipped() const { return !plan.skip.empty(); }
    // Skips the case, with reason, unless the transport carries EEP.
    bool needsEEP();

    // Bytes that differ from case to case (salt tells apart several in one case).
    std::vector<std::uint8_t> pattern(std::uint32_t length, std::uint32_t salt = 0) const;
    std::uint16_t nextTransactionID() { return counter_++; }

    Plan plan;

private:
    std::uint32_t caseNumber_;
    std::uint16_t& counter_;
    std::string lastCommand_ = "the setup";
};

using CaseBuilder = void (*)(PlanBuilder&);

struct CaseEntry {
    const char* identifier;
    const char* description;
    const char* clause;
    CaseBuilder build;
};

// The catalogue, in the order the cases run.
const std::vector<CaseEntry>& catalogue();

// Glob (* and ?) over a whole identifier or a dotted prefix of it; a comma-separated list of them.
bool matchesPattern(const std::string& pattern, const std::string& identifier);

}  // namespace rmap::conformance
