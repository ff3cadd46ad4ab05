// SPDX-License-Identifier: MIT
// rmap: build, check, send and serve SpaceWire RMAP packets from the command line. Each command
// lives in its own file and joins through its add function in kCommands below.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

#include "command.hpp"
#include "common.hpp"

namespace rmap_tool {

void addExamples(CLI::App& command, const char* examples) {
    const std::string footer = command.get_footer();
    command.footer(footer + (footer.empty() ? "" : "\n\n") + "Examples:\n" + examples);
}

}  // namespace rmap_tool

namespace {

using AddCommand = rmap_tool::Command (*)(CLI::App&);

// In the order the help lists them.
constexpr AddCommand kCommands[] = {
    rmap_tool::addDecodeCommand, rmap_tool::addEncodeCommand, rmap_tool::addCrcCommand,
    rmap_tool::addTargetCommand, rmap_tool::addReadCommand,   rmap_tool::addWriteCommand,
    rmap_tool::addReadModifyWriteCommand, rmap_tool::addTimecodeCommand, rmap_tool::addProxyCommand,
    rmap_tool::addDumpCommand, rmap_tool::addLoadCommand, rmap_tool::addVerifyCommand,
#if RMAP_TOOL_CONFORMANCE
    rmap_tool::addConformanceCommand,
#endif
#if RMAP_TOOL_REGMAP
    rmap_tool::addRegmapCommand, rmap_tool::addBatchCommand,
#endif
};

std::string versionText() {
    const std::uint32_t v = rmap::libraryVersion();
    return fmt::format("rmap {} (library {}.{}.{})", RMAP_TOOL_VERSION, v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF);
}

// An argument error as the user typed it: "rmap: not expected: --bogus 1 --other", the unknown
// words in the order they were given, whatever order the parser found them in.
std::string usageMessage(const CLI::ParseError& error, int argc, char** argv) {
    std::string message = error.what();
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        const std::size_t colon = message.find(": ");
        std::vector<std::string> unknown;
        std::istringstream words(colon == std::string::npos ? std::string() : message.substr(colon + 2));
        for (std::string word; words >> word;) unknown.push_back(word);
        std::string given;
        for (int i = 1; i < argc; ++i) {
            const auto at = std::find(unknown.begin(), unknown.end(), argv[i]);
            if (at == unknown.end()) continue;
            unknown.erase(at);
            given += given.empty() ? "" : " ";
            given += argv[i];
        }
        message = "not expected: " + given;
    }
    return message + " (see --help)";
}

// "decode, encode, crc, target, read, write or rmw"
std::string commandNames(const std::vector<rmap_tool::Command>& commands) {
    std::string names;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (i != 0) names += i + 1 == commands.size() ? " or " : ", ";
        names += commands[i].subcommand->get_name();
    }
    return names;
}

// "Exit status: 0 done; 1 decode: a packet failed its check; 1 read, write, rmw: ...; 2 ...", the
// commands that mean the same by 1 named together.
std::string exitStatusText(const std::vector<rmap_tool::Command>& commands) {
    std::vector<std::pair<std::string, std::string>> meanings;  // failure, the commands' names
    for (const rmap_tool::Command& command : commands) {
        if (command.failure == nullptr) continue;
        const auto same = std::find_if(meanings.begin(), meanings.end(),
                                       [&](const auto& meaning) { return meaning.first == command.failure; });
        if (same == meanings.end()) {
            meanings.emplace_back(command.failure, command.subcommand->get_name());
        } else {
            same->second += ", " + command.subcommand->get_name();
        }
    }
    std::string text = "Exit status:\n  0 done\n";
    for (const auto& [failure, names] : meanings) text += fmt::format("  1 {}: {}\n", names, failure);
    return text + "  2 bad usage, input that cannot be read or is damaged, or no connection";
}

int run(int argc, char** argv) {
    CLI::App app{"Read and write SpaceWire RMAP packets.", "rmap"};
    app.set_version_flag("--version", versionText());
    std::vector<rmap_tool::Command> commands;
    for (const AddCommand add : kCommands) commands.push_back(add(app));
    // After the commands: a subcommand starts with its parent's footer.
    app.footer(exitStatusText(commands));
    rmap_tool::addExamples(app,
                           "  rmap encode write-command --target 03:FE --reply 05:80 --address 0x1000 --data DEADBEEF\n"
                           "  rmap encode read-command --target FE --reply 80 --address 0x10 --length 4 | rmap decode\n"
                           "  rmap crc 31 32 33 34 35 36 37 38 39\n");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
            app.exit(error);  // help or version
            return rmap_tool::kExitOk;
        }
        rmap_tool::printError(usageMessage(error, argc, argv));
        return rmap_tool::kExitUsage;
    }

    // Commands are checked here rather than required from CLI11, so that a
    // mistyped one is named in the message ("not expected: frame").
    try {
        for (const rmap_tool::Command& command : commands) {
            if (command.subcommand->parsed()) return command.run();
        }
        throw rmap_tool::InputError(fmt::format("give a command: {} (see rmap --help)", commandNames(commands)));
    } catch (const rmap_tool::InputError& error) {
        rmap_tool::printError(error.what());
    } catch (const std::exception& error) {
        rmap_tool::printError(fmt::format("failed: {}", error.what()));
    }
    return rmap_tool::kExitUsage;
}

}  // namespace

// Every command's output, help included, must reach standard output: a failed write (a full disk,
// a closed pipe) is an error with exit status 2, whatever the command found.
int main(int argc, char** argv) {
    const int status = run(argc, argv);
    return rmap_tool::flushStandardOutput() ? status : rmap_tool::kExitUsage;
}
