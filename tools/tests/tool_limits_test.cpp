// SPDX-License-Identifier: MIT
// The tool facing hostile input and a hostile world: every input bounded and refused as too
// long past the longest packet, every failed write to standard output an exit 2, argument errors
// that start with "rmap:" and name what was given in order, help that ends with examples, and a
// rejected packet explained (text and JSON) with warnings that never change the verdict.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tool_runner.hpp"

namespace {

using namespace tool_test;

const Args kWriteReply = {"encode", "write-reply", "--target", "FE", "--reply", "80"};

TEST(Limits, EveryInputIsBoundedAndTooLongPastTheLongestPacket) {
    // /dev/zero never ends: each input must stop one byte past its limit and say so.
    struct Case {
        Args args;
        std::string in;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"decode", "--raw", "/dev/zero"}, "/dev/null", "/dev/zero (a packet for --raw) is too long"},
        {{"decode", "--raw", "-"}, "/dev/zero", "standard input (a packet for --raw) is too long"},
        {{"encode", "write-command", "--target", "FE", "--reply", "80", "--address", "0", "--data-file", "/dev/zero"},
         "/dev/null", "/dev/zero (data for --data-file) is too long"},
        // A line of hex digits that never ends.
        {{"decode"}, "/dev/zero", "line 1 is too long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const Ran run = tool(c.args, c.in);
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(contains(run.err, "rmap: " + c.message)) << run.err;
    }
}

TEST(Limits, AFailedWriteToStandardOutputExitsTwo) {
    const std::vector<Args> commands = {
        {"decode", "FE", "01", "4C", "00", "80", "00", "2A", "00", "00", "00", "00", "10", "00", "00", "04", "AB"},
        {"decode", "--json", "80", "01"},  // a rejected packet: still output to lose
        kWriteReply,
        {"crc", "01"},
        {"decode", "--help"},
        {"--version"},
    };
    for (const Args& args : commands) {
        SCOPED_TRACE(args.front() + " " + args.back());
        const Ran run = tool(args, "/dev/null", "/dev/full");
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(contains(run.err, "rmap: cannot write to standard output")) << run.err;
    }
}

TEST(Usage, ErrorsNameWhatWasGivenInOrder) {
    struct Case {
        Args args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"frob"}, "rmap: not expected: frob"},
        {{"encode", "frame"}, "rmap: not expected: frame"},
        {{"encode", "write-reply", "--target", "FE", "--reply", "80", "--zeta", "1", "--alpha"},
         "rmap: not expected: --zeta 1 --alpha"},
        {{"crc"}, "rmap: hex is required"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const Ran run = tool(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
    }
}

TEST(Usage, EveryHelpEndsWithExamplesThatWork) {
    std::vector<Args> helps = {{},
                                     {"decode"},
                                     {"encode"},
                                     {"crc"},
                                     {"encode", "write-command"},
                                     {"encode", "write-reply"},
                                     {"encode", "read-command"},
                                     {"encode", "read-reply"},
                                     {"encode", "rmw-command"},
                                     {"encode", "rmw-reply"}};
    // The link commands, where the links are built.
    for (const char* link : {"target", "read", "write", "rmw"}) {
        if (tool({link, "--help"}).status == 0) helps.push_back({link});
    }
    for (Args args : helps) {
        args.push_back("--help");
        SCOPED_TRACE(args.size() > 1 ? args[args.size() - 2] : "rmap");
        const Ran run = tool(args);
        ASSERT_EQ(run.status, 0);
        const std::size_t at = run.out.rfind("Examples:\n");
        ASSERT_NE(at, std::string::npos) << run.out;
        std::vector<std::string> examples;
        std::size_t start = at + 10;
        for (std::size_t end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1) {
            if (end > start) examples.push_back(run.out.substr(start, end - start));
        }
        EXPECT_GE(examples.size(), 2u);
        EXPECT_LE(examples.size(), 3u);
        // Nothing but examples after the heading; the encode and crc ones run as shown.
        for (const std::string& example : examples) {
            ASSERT_EQ(example.rfind("  rmap ", 0), 0u) << example;
            if (contains(example, "|") || contains(example, "<") || contains(example, ">") ||
                contains(example, "--raw") || contains(example, "--help") || contains(example, "--data-file") ||
                contains(example, "127.0.0.1"))  // the link commands need a target, or are one
                continue;
            const std::string command = quote(RMAP_TOOL_PATH) + example.substr(6) + " >/dev/null 2>&1";
            const int raw = std::system(command.c_str());
            EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << example;
        }
    }
}

TEST(Decode, ARejectedPacketIsExplainedAndWarningsKeepTheVerdict) {
    // A read reply whose header CRC (offset 11) is 0x00 where the header gives 0x94.
    const Args bad = {"80", "01", "0C", "00", "FE", "00", "07", "00", "00", "00", "02", "00", "AA", "BB", "00"};
    Args text = {"decode"}, json = {"decode", "--json"};
    text.insert(text.end(), bad.begin(), bad.end());
    json.insert(json.end(), bad.begin(), bad.end());
    const Ran explained = tool(text);
    EXPECT_EQ(explained.status, 1);
    EXPECT_TRUE(contains(explained.out, "reason          header CRC at offset 11 is 0x00, the header gives 0x94"))
        << explained.out;
    EXPECT_TRUE(contains(explained.out, "transaction     7 (0x0007)")) << explained.out;
    const auto object = nlohmann::json::parse(tool(json).out);
    EXPECT_EQ(object["reason"], "header CRC at offset 11 is 0x00, the header gives 0x94");
    EXPECT_EQ(object["test"]["name"], "header CRC");
    EXPECT_EQ(object["test"]["offset"], 11);
    EXPECT_EQ(object["test"]["expected"], 0x94);

    // Instruction 0x40: a read command with code 0000, accepted and flagged.
    const Args invalidCode = {"decode", "FE", "01", "40", "00", "80", "00", "01", "00",
                              "00", "00", "00", "00", "00", "00", "04", "35"};
    const Ran flagged = tool(invalidCode);
    EXPECT_EQ(flagged.status, 0) << flagged.out;
    EXPECT_TRUE(contains(flagged.out, "warning         invalid command code")) << flagged.out;
    Args invalidJson = invalidCode;
    invalidJson.insert(invalidJson.begin() + 1, "--json");
    const auto warned = nlohmann::json::parse(tool(invalidJson).out);
    EXPECT_EQ(warned["verdict"]["code"], 0);
    EXPECT_EQ(warned["warnings"], nlohmann::json::array({"invalid command code"}));

    // One byte: "1 byte", not "1 bytes".
    EXPECT_TRUE(contains(tool({"decode", "80"}).out, "length          1 byte\n"));
}

}  // namespace
