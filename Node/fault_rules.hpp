// SPDX-License-Identifier: MIT
// Fault rules: parsed from text and validated once, here, whether they come as
// text or as structures, and written back as canonical text for log lines.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "rmap_fault.h"

namespace rmap::fault {

// A rule that cannot run, with a message naming the rule and the word at fault.
class RuleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Rule {
    RMAP_FaultRule rule;
    std::string text;  // canonical
};

// Every rule of text, in order; throws RuleError naming the line, the rule and the word.
std::vector<Rule> parseRules(std::string_view text);

// Throws RuleError when a structure's values are out of range or contradict each other.
void validate(const RMAP_FaultRule& rule);

// The canonical text of a valid rule, which parses back to the same rule.
std::string format(const RMAP_FaultRule& rule);

}  // namespace rmap::fault
