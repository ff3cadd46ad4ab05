// SPDX-License-Identifier: MIT
#include "map_transactions.hpp"

#include <fmt/format.h>

#include "common.hpp"

namespace rmap_tool {

namespace {

using json = nlohmann::ordered_json;

// Turns a failed transaction into an outcome whose text starts with the register concerned; text
// and json stay empty.
MapOutcome failed(std::string why, const SessionResult& result) {
    MapOutcome out;
    out.ok = false;
    out.failure = std::move(why) + ": " + result.failure();
    // These three errors concern the target's answer, or its absence, and leave usage false, so
    // runOnSession returns kExitPacketFails. Any other error, such as an unsupported operation,
    // sets usage and ends in kExitUsage.
    out.usage = result.error != RMAP_LINK_ERROR_STATUS && result.error != RMAP_LINK_ERROR_TIMEOUT &&
                result.error != RMAP_LINK_ERROR_INVALID_REPLY;
    return out;
}

const char* kindName(std::uint32_t kind) {
    switch (kind) {
        case RMAP_REGMAP_WRITE_RMW: return "read-modify-write";
        case RMAP_REGMAP_WRITE_READ_THEN_WRITE: return "read then write";
        default: return "write";
    }
}

// One planned write: its transactions, and the line that says what was written.
MapOutcome carryOut(Session& session, const RegisterMap& map, const RMAP_RegmapWrite& write) {
    const RMAP_RegmapLocation& at = write.location;
    const std::string name = map.nameOf(at);
    // A view of the planned bytes, not a copy, so write must stay alive until the transaction is
    // over.
    const std::span<const std::uint8_t> data(write.data, at.width);
    const std::string where = fmt::format("{} at {}", name, addressText(at.address));
    SessionResult result;
    // Filled only by the read-then-write case, but declared out here because the value reported
    // after the switch is decoded from it.
    Bytes merged(at.width);
    switch (write.kind) {
        case RMAP_REGMAP_WRITE_RMW:
            result = session.readModifyWrite(at.address, data, std::span<const std::uint8_t>(write.maskBytes, at.width));
            break;
        case RMAP_REGMAP_WRITE_READ_THEN_WRITE: {
            // Printed before the read, so the user sees it even when one of the two transactions
            // then fails.
            printError(fmt::format("note: {} is written by a read then a write, which is not atomic", name));
            const SessionResult current = session.read(at.address, at.width);
            if (!current.ok()) return failed(where, current);
            // The link can report success with fewer bytes than asked for. Merging and decoding
            // need the full width, so a short read is turned into an invalid reply and nothing is
            // written.
            if (current.data.size() != at.width) {
                SessionResult short_ = current;
                short_.error = RMAP_LINK_ERROR_INVALID_REPLY;
                short_.reason = fmt::format("read {} of {}", bytesText(current.data.size()), bytesText(at.width));
                return failed(where, short_);
            }
            // The merged bytes, not write.data, are what is sent, because the write covers the
            // whole register.
            RMAP_RegmapMerge(&write, current.data.data(), merged.data());
            result = session.write(at.address, merged);
            break;
        }
        default:
            result = session.write(at.address, data);
    }
    if (!result.ok()) return failed(where, result);
    const bool whole = write.kind == RMAP_REGMAP_WRITE_WHOLE;
    // After a read then a write the full register content is known, so that is reported. The other
    // kinds report the planned value; for a read-modify-write the printed mask shows which bits it
    // applies to.
    const std::uint64_t value = write.kind == RMAP_REGMAP_WRITE_READ_THEN_WRITE ? map.decode(at.registerIndex, merged)
                                                                                 : write.value;
    MapOutcome out;
    // The mask is padded to two hex digits a byte: for a 4-byte register a mask of 0xF0 prints as
    // 0x000000f0. A whole write leaves it out.
    out.text = fmt::format("{} <- {}{} ({}{})", name, map.describe(at.registerIndex, value),
                           whole ? "" : fmt::format(" mask 0x{:0{}x}", write.mask, 2 * at.width), kindName(write.kind),
                           write.fromReset ? ", write-only: the bits not named are the reset value" : "");
    out.json = json{{"register", name}, {"address", at.address}, {"kind", kindName(write.kind)},
                    {"value", value},   {"mask", write.mask},    {"fields", map.fieldsJson(at.registerIndex, value)}};
    return out;
}

}  // namespace

// The whole register is read even when name is a field; the field is then taken out of the decoded
// value, and the JSON carries both.
MapOutcome readByName(Session& session, const RegisterMap& map, const std::string& name) {
    const RMAP_RegmapLocation at = map.resolve(name);
    const RMAP_RegmapRegisterInfo reg = map.info(at.registerIndex);
    // A named field is judged by its own access, not its register's. The field index is negative
    // when name is not a field.
    const std::uint32_t access = at.field >= 0 ? map.field(at.registerIndex, static_cast<std::uint32_t>(at.field)).access
                                               : reg.access;
    if (access == RMAP_REGMAP_ACCESS_WO) throw InputError(fmt::format("{} is write-only: nothing was sent", name));
    // With the field cleared, nameOf gives the register's own name, which the messages and the
    // JSON use as their base.
    RMAP_RegmapLocation whole = at;
    whole.field = -1;
    const std::string registerName = map.nameOf(whole);
    const SessionResult result = session.read(at.address, at.width);
    if (!result.ok()) return failed(fmt::format("{} at {}", registerName, addressText(at.address)), result);
    // As in carryOut, a short read counts as an invalid reply, since decode is given the
    // register's full width.
    if (result.data.size() != at.width) {
        SessionResult short_ = result;
        short_.error = RMAP_LINK_ERROR_INVALID_REPLY;
        short_.reason = fmt::format("read {} of {}", bytesText(result.data.size()), bytesText(at.width));
        return failed(registerName, short_);
    }
    const std::uint64_t value = map.decode(at.registerIndex, result.data);
    MapOutcome out;
    out.json = json{{"register", registerName}, {"address", at.address}, {"value", value}};
    if (at.field >= 0) {
        const auto field = static_cast<std::uint32_t>(at.field);
        out.text = fmt::format("{}.{}", registerName, map.fieldText(at.registerIndex, field, value));
        out.json["field"] = map.field(at.registerIndex, field).name;
        out.json["fieldValue"] = RMAP_RegmapFieldValue(map.get(), at.registerIndex, field, value);
    } else {
        out.text = fmt::format("{} = {}", registerName, map.describe(at.registerIndex, value));
    }
    // Added last on purpose: ordered_json keeps insertion order, so field and fieldValue come
    // before the full list of fields.
    out.json["fields"] = map.fieldsJson(at.registerIndex, value);
    return out;
}

MapOutcome writeByName(Session& session, const RegisterMap& map, const std::vector<std::string>& assignments,
                       bool noRmw) {
    MapOutcome all;
    all.json = json::array();
    for (const RMAP_RegmapWrite& write : map.plan(assignments, noRmw)) {
        MapOutcome one = carryOut(session, map, write);
        // Returns the failure alone, without the lines of the writes before it. Those writes have
        // already reached the target and are not undone.
        if (!one.ok) return one;
        // Newlines go between lines and not after the last, because runOnSession prints the final
        // one.
        all.text += (all.text.empty() ? "" : "\n") + one.text;
        all.json.push_back(one.json);
    }
    return all;
}

namespace {

// Runs body on a new session; prints its outcome and gives the exit status.
template <typename Body>
int runOnSession(const SessionSettings& settings, bool asJson, Body body) {
    // Only LinkFailure is handled here. An InputError, from the settings or from a name, passes
    // through to the caller.
    try {
        Session session(settings);
        const MapOutcome out = body(session);
        if (!out.ok) {
            // With JSON the failure is printed twice: as an object for the program reading the
            // output, and through printError for the user.
            if (asJson) fmt::print("{}\n", json{{"outcome", "failed"}, {"error", out.failure}}.dump());
            printError(out.failure);
            return out.usage ? kExitUsage : kExitPacketFails;
        }
        if (asJson) {
            fmt::print("{}\n", out.json.dump());
        } else if (!out.text.empty()) {
            fmt::print("{}\n", out.text);
        }
        return kExitOk;
    } catch (const LinkFailure& error) {
        if (asJson) fmt::print("{}\n", json{{"outcome", "connection error"}, {"error", error.what()}}.dump());
        printError(error.what());
        return kExitUsage;
    }
}

}  // namespace

int runMapRead(const SessionSettings& settings, const std::string& mapFile, const std::vector<std::string>& names,
               bool asJson) {
    // The map is loaded and the names are checked before runOnSession connects, so a mistake in
    // either costs no connection.
    const RegisterMap map(mapFile);
    if (names.empty()) throw InputError("name the registers to read (CTRL, CTRL.MODE, BUF[3])");
    for (const std::string& name : names) map.resolve(name);  // every name checked before anything is sent
    // Capturing by reference is fine because runOnSession calls the body before it returns.
    return runOnSession(settings, asJson, [&](Session& session) {
        MapOutcome all;
        all.json = json::array();
        for (const std::string& name : names) {
            MapOutcome one = readByName(session, map, name);
            // The first failed read ends the command, and the values read before it are not
            // printed.
            if (!one.ok) return one;
            all.text += (all.text.empty() ? "" : "\n") + one.text;
            all.json.push_back(one.json);
        }
        return all;
    });
}

int runMapWrite(const SessionSettings& settings, const std::string& mapFile,
                const std::vector<std::string>& assignments, bool noRmw, bool asJson) {
    const RegisterMap map(mapFile);
    if (assignments.empty()) throw InputError("give the writes as NAME=VALUE (CTRL.MODE=FAST, STATUS=0x10)");
    // The plan itself is thrown away; writeByName makes it again from the same arguments once the
    // session is open.
    map.plan(assignments, noRmw);  // refusals before anything is sent
    return runOnSession(settings, asJson, [&](Session& session) { return writeByName(session, map, assignments, noRmw); });
}

}  // namespace rmap_tool
