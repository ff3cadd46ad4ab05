// SPDX-License-Identifier: MIT
// Shared by the tool's tests: runs the built program as a user would, through the shell, with
// files of each test's own for its input and output.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tool_test {

using Args = std::vector<std::string>;

struct Ran {
    int status;  // exit status; -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// Tests run in parallel processes: each gets files of its own.
inline std::filesystem::path scratch(const std::string& name) {
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    return std::filesystem::path(testing::TempDir()) / ("rmap_tool_" + std::string(test->test_suite_name()) + "_" +
                                                        test->name() + "_" + std::to_string(getpid()) + "_" + name);
}

inline std::string slurp(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>{});
}

inline void spill(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs the tool with standard input from the file `in` and standard output to `out` (a file or a
// device); with no `out`, standard output is captured.
inline Ran tool(const Args& args, const std::string& in = "/dev/null", std::string out = "") {
    const auto outFile = scratch("out"), errFile = scratch("err");
    const bool capture = out.empty();
    if (capture) out = outFile.string();
    std::string command = quote(RMAP_TOOL_PATH);
    for (const auto& arg : args) command.append(" ").append(quote(arg));
    command.append(" <").append(quote(in)).append(" >").append(quote(out)).append(" 2>").append(quote(errFile));
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, capture ? slurp(outFile) : "", slurp(errFile)};
}

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace tool_test
