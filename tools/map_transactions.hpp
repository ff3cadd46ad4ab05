// SPDX-License-Identifier: MIT
// Registers by name over a link: rmap read/write --map, and the register lines of rmap batch.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "map_session.hpp"
#include "register_map.hpp"

namespace rmap_tool {

// One register read or a write's outcome: a text line and a JSON object, or a failure.
struct MapOutcome {
    bool ok = true;
    std::string text;             // one line a register
    nlohmann::ordered_json json;  // one object a register (an array for several)
    std::string failure;          // why, naming the register, when not ok
    bool usage = false;           // the failure is the link's or the input's, not the target's (exit 2)
};

// Reads the register holding name (a register, array element or field) and decodes it.
MapOutcome readByName(Session& session, const RegisterMap& map, const std::string& name);

// Carries out NAME=VALUE assignments as the map plans them; notes (a write that is not atomic)
// go to standard error. Stops at the first write that fails.
MapOutcome writeByName(Session& session, const RegisterMap& map, const std::vector<std::string>& assignments,
                       bool noRmw);

// rmap read HOST:PORT --map FILE NAME... and rmap write HOST:PORT --map FILE NAME=VALUE...
int runMapRead(const SessionSettings& settings, const std::string& mapFile, const std::vector<std::string>& names,
               bool json);
int runMapWrite(const SessionSettings& settings, const std::string& mapFile,
                const std::vector<std::string>& assignments, bool noRmw, bool json);

}  // namespace rmap_tool
