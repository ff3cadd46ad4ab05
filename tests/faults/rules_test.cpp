// SPDX-License-Identifier: MIT
// The rule language: what it accepts (written back in canonical form, which
// reads back the same), and what it refuses, with the rule and the word named.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fault_traffic.hpp"

namespace rmap::test {
namespace {

// Carries the outcome of adding one text to a new plan: how many rules went in or -1 for a
// refusal, the error text, and the plan itself. The table tests get it from parse() and then query
// the plan by rule index or count, so it must outlive the rule text it hands out.
struct Parsed {
    int added;
    std::string error;
    PlanPtr plan;
};

// Each call starts with an empty plan, so the first rule has index 0 and errors count lines from
// 1. The error buffer becomes a string whatever the result, so the call must end it with a zero
// byte on success too.
Parsed parse(const std::string& text) {
    PlanPtr plan(RMAP_FaultPlanCreate());
    char error[512];
    const int added = RMAP_FaultPlanAddText(plan.get(), text.c_str(), text.size(), error, sizeof error);
    return {added, error, std::move(plan)};
}

struct Canonical {
    const char* text;
    const char* canonical;
};

// Each row pairs an input with the one spelling expected back. Spaces go, numbers take a fixed
// base (0x10 becomes 16, 4096 becomes 0x1000), and kind=write,kind=command merges into
// write-command. The last row shows that the matches come out in a fixed order, whatever order
// they were given in.
const Canonical kCanonical[] = {
    {"drop", "drop"},
    {"  delay = 250 @ kind = read ", "delay=250@kind=read"},
    {"duplicate", "duplicate=1"},
    {"duplicate=3@direction=to-initiator", "duplicate=3@direction=to-initiator"},
    {"reorder@kind=reply-read", "reorder@kind=read-reply"},
    {"truncate=0x10", "truncate=16"},
    {"eep@first=1", "eep@first=1"},
    {"corrupt=header-crc", "corrupt=header-crc"},
    {"corrupt=data-crc@kind=write,kind=command,address=4096-0x10ff",
     "corrupt=data-crc@kind=write-command,address=0x1000-0x10FF"},
    {"corrupt=byte:12:255", "corrupt=byte:12:0xFF"},
    {"fix=data-crc", "fix=data-crc"},
    {"set=tid:+1", "set=tid:+0x1"},
    {"set=status:3@status=0,tid=5-9", "set=status:3@status=0,tid=5-9"},
    {"set=instruction:|0x08:keep-crc", "set=instruction:|0x8:keep-crc"},
    {"set=length:-1", "set=length:-1"},
    {"set=address:&0xFFFF0000", "set=address:&0xFFFF0000"},
    {"set=path:+0.0", "set=path:+0.0"},
    {"set=path:none", "set=path:none"},
    {"drop@p=0.25,count=2,after=1,every=2,nth=4,first=9", "drop@first=9,after=1,nth=4,every=2,p=0.25,count=2"},
};

TEST(Rules, AreWrittenBackInACanonicalFormThatReadsTheSame) {
    for (const auto& [text, canonical] : kCanonical) {
        const Parsed once = parse(text);
        ASSERT_EQ(once.added, 1) << text << ": " << once.error;
        EXPECT_STREQ(RMAP_FaultPlanRuleText(once.plan.get(), 0), canonical) << text;
        // Parsing the canonical text again shows that it is accepted and means the same as the
        // text it came from.
        const Parsed twice = parse(canonical);
        ASSERT_EQ(twice.added, 1) << canonical << ": " << twice.error;
        RMAP_FaultRule a, b;
        RMAP_FaultPlanGetRule(once.plan.get(), 0, &a);
        RMAP_FaultPlanGetRule(twice.plan.get(), 0, &b);
        // memcmp looks at every byte, padding and fields the action does not use included, so
        // GetRule has to fill the whole structure the same way for equal rules.
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << canonical;
    }
}

TEST(Rules, LinesSemicolonsAndCommentsSeparateRules) {
    // Three rules are expected: drop, delay and set. The comment line, the blank lines and the
    // empty piece after the last semicolon add none.
    const Parsed p = parse("# a plan\ndrop@nth=3 ; delay=5 # late\n\n  \nset=tid:1;");
    ASSERT_EQ(p.added, 3) << p.error;
    EXPECT_STREQ(RMAP_FaultPlanRuleText(p.plan.get(), 2), "set=tid:0x1");
    // Index 3 is one past the last rule and gives an empty string, not null.
    EXPECT_STREQ(RMAP_FaultPlanRuleText(p.plan.get(), 3), "");
}

struct Refusal {
    const char* text;
    const char* message;  // part of the error
};

const Refusal kRefusals[] = {
    {"explode", "line 1, rule \"explode\": \"explode\": no such action; the actions are drop, delay"},
    {"drop\n\nbogus=1", "line 3, rule \"bogus=1\""},
    {"drop=1", "\"drop=1\": drop takes no argument"},
    {"delay", "\"delay\": delay needs milliseconds"},
    {"delay=abc", "\"abc\": delay wants milliseconds from 0 to 60000"},
    {"delay=60001", "\"60001\": delay wants milliseconds"},
    {"duplicate=0", "\"0\": duplicate wants copies from 1 to 16"},
    {"duplicate=17", "from 1 to 16"},
    {"truncate=-1", "\"-1\": truncate wants bytes"},
    {"corrupt=tail", "\"tail\": corrupt works on header-crc or data-crc"},
    {"corrupt=byte:3", "corrupt=byte wants byte:OFFSET:XOR"},
    {"corrupt=byte:3:0", "\"0\": the XOR mask wants a value from 1 to 255"},
    {"fix=byte:1:1", "fix works on header-crc or data-crc"},
    {"set=colour:1", "\"colour\": set has no such field"},
    {"set=tid", "set wants FIELD:VALUE"},
    {"set=tid:0x10000", "\"0x10000\": the value wants a number from 0 to 65535"},
    {"set=status:256", "from 0 to 255"},
    {"set=tid:1:keep", "\"keep\": the only option after a value is keep-crc"},
    {"set=path:1.32", "\"32\": a path byte wants a value from 0 to 31"},
    {"set=path:0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0", "a path holds at most 16 bytes"},
    {"drop@colour=red", "\"colour\": no such match"},
    {"drop@kind", "\"kind\": a match is NAME=VALUE"},
    {"drop@kind=read-write", "a packet is one of read, write and rmw, not two"},
    {"drop@kind=command,kind=reply", "a command or a reply, not both"},
    {"drop@kind=bulk", "\"bulk\": no such kind"},
    {"drop@tid=9-2", "\"9-2\": the range ends before it starts"},
    {"drop@tid=1,tid=2", "this match is given twice"},
    {"drop@address=0x10000000000", "from 0 to 1099511627775"},
    {"drop@direction=up", "the directions are to-target and to-initiator"},
    {"drop@p=1.5", "\"1.5\": p wants a probability from 0 to 1"},
    {"drop@p=nan", "p wants a probability"},
    {"drop@every=0", "\"0\": every wants a count from 1"},
    {"drop@nth=2,nth=3", "nth is given twice"},
};

TEST(Rules, RefusalsNameTheRuleAndTheWord) {
    for (const auto& [text, message] : kRefusals) {
        const Parsed p = parse(text);
        EXPECT_EQ(p.added, -1) << text;
        EXPECT_NE(p.error.find(message), std::string::npos) << text << " gave: " << p.error;
        // A text goes in whole or not at all: in "drop\n\nbogus=1" the first rule is valid, yet
        // the plan stays empty.
        EXPECT_EQ(RMAP_FaultPlanRuleCount(p.plan.get()), 0u) << "a refused text adds nothing";
    }
}

TEST(Rules, APlanHoldsAtMost256Rules) {
    std::string text;
    // The nth values run from 1 to 256, so no two rules are alike.
    for (unsigned i = 0; i < RMAP_FAULT_MAX_RULES; ++i) text += "drop@nth=" + std::to_string(i + 1) + "\n";
    Parsed p = parse(text);
    ASSERT_EQ(p.added, 256) << p.error;
    char error[256];
    EXPECT_EQ(RMAP_FaultPlanAddText(p.plan.get(), "drop", 4, error, sizeof error), -1);
    EXPECT_NE(std::string(error).find("at most 256 rules"), std::string::npos) << error;
    // The limit also holds inside a single text. The last newline makes the extra drop a rule of
    // its own, number 257.
    EXPECT_EQ(parse(text + "drop").added, -1);
}

// AddRule answers 1 or 0, where AddText answers a count or -1.
TEST(Rules, StructuresAreValidatedAsTextIs) {
    PlanPtr plan(RMAP_FaultPlanCreate());
    char error[256];
    RMAP_FaultRule rule{};
    rule.action = RMAP_FAULT_DELAY;
    rule.argument = 70000;
    EXPECT_EQ(RMAP_FaultPlanAddRule(plan.get(), &rule, error, sizeof error), 0);
    EXPECT_STREQ(error, "rule 1: delay: at most 60000 ms");
    // Starting again from zeros keeps the delay's argument out of the set rule.
    rule = RMAP_FaultRule{};
    rule.action = RMAP_FAULT_SET;
    rule.target = RMAP_FAULT_FIELD_PATH;
    rule.pathLength = 1;
    rule.path[0] = 40;
    EXPECT_EQ(RMAP_FaultPlanAddRule(plan.get(), &rule, error, sizeof error), 0);
    // Path bytes end at 31, so 40 was refused and 3 passes; the kinds and the tid range then show
    // up in the written text.
    rule.path[0] = 3;
    rule.kinds = RMAP_FAULT_KIND_REPLY;
    rule.matches = RMAP_FAULT_MATCH_TID;
    rule.tidLow = 2;
    rule.tidHigh = 4;
    ASSERT_EQ(RMAP_FaultPlanAddRule(plan.get(), &rule, error, sizeof error), 1) << error;
    EXPECT_STREQ(RMAP_FaultPlanRuleText(plan.get(), 0), "set=path:3@kind=reply,tid=2-4");
    rule.action = 99;
    EXPECT_EQ(RMAP_FaultPlanAddRule(plan.get(), &rule, error, sizeof error), 0);
    EXPECT_EQ(RMAP_FaultPlanAddRule(nullptr, &rule, error, sizeof error), 0);
    EXPECT_EQ(RMAP_FaultPlanAddText(plan.get(), nullptr, 0, error, sizeof error), -1);
    // Only the path rule was accepted; the refused calls before and after it left nothing in the
    // plan.
    EXPECT_EQ(RMAP_FaultPlanRuleCount(plan.get()), 1u);
}

}  // namespace
}  // namespace rmap::test
