// SPDX-License-Identifier: MIT
// How a command joins the tool: its file defines one add function, which adds the subcommand, its
// options and its examples to the application, and returns what runs it once it is parsed. main.cpp
// lists the add functions in the order the help shows them.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>

namespace rmap_tool {

struct Command {
    CLI::App* subcommand = nullptr;
    std::function<int()> run;  // the command's exit status
    const char* failure = nullptr;  // what exit status 1 means for it; none when it never exits 1
};

Command addDecodeCommand(CLI::App& app);
Command addEncodeCommand(CLI::App& app);
Command addCrcCommand(CLI::App& app);
Command addTargetCommand(CLI::App& app);
Command addReadCommand(CLI::App& app);
Command addWriteCommand(CLI::App& app);
Command addReadModifyWriteCommand(CLI::App& app);
Command addTimecodeCommand(CLI::App& app);
Command addDumpCommand(CLI::App& app);
Command addLoadCommand(CLI::App& app);
Command addVerifyCommand(CLI::App& app);
Command addConformanceCommand(CLI::App& app);
Command addProxyCommand(CLI::App& app);
Command addRegmapCommand(CLI::App& app);
Command addBatchCommand(CLI::App& app);

// Ends a command's help with its examples, after whatever footer it already has.
void addExamples(CLI::App& command, const char* examples);

}  // namespace rmap_tool
