// SPDX-License-Identifier: MIT
// rmap timecode: one SpaceWire time-code sent to a target or a bridge over TCP.
#include <fmt/format.h>

#include <memory>
#include <rmap/link.hpp>

#include "command.hpp"
#include "common.hpp"
#include "link_arguments.hpp"

namespace rmap_tool {

namespace {

// Sends a single SpaceWire time-code over a TCP link. Registering the subcommand binds its
// arguments to a shared options object; once the command line is parsed, the returned callback
// turns that text into an endpoint, a framing and two numbers, sends one byte and returns the exit
// status.
struct TimecodeOptions {
    std::string server;
    std::string value;
    std::string flags = "0";
    std::string protocol = "ssdtp2";
};

// Every argument is read before the link is made, so a bad one is reported without contacting the
// target.
int runTimecode(const TimecodeOptions& o) {
    const auto server = endpointArgument(o.server, "HOST:PORT");
    rmap::link::ClientOptions options;
    options.framing = framingArgument(o.protocol);
    const auto value = parseNumber("VALUE", o.value, 0, 63);
    const auto flags = parseNumber("--flags", o.flags, 0, 3);
    try {
        rmap::link::Client link(server.host, server.port, options);
        // The flags take the top two bits and the value the six below: flags 2 and value 5 give
        // 128 + 5 = 133. The largest pair, 3 and 63, gives 255, which still fits the byte.
        const std::int32_t sent = link.sendTimeCode(static_cast<std::uint8_t>(flags << 6 | value));
        if (sent == RMAP_LINK_ERROR_UNSUPPORTED) {
            throw InputError("GRESB carries no time-code this tool can send (its format is unpublished)");
        }
        if (sent != RMAP_LINK_OK) {
            printError(fmt::format("the time-code was not sent: {}", RMAP_LinkErrorName(sent)));
            return kExitUsage;
        }
    } catch (const rmap::link::LinkError& error) {
        printError(error.what());
        return kExitUsage;
    }
    return kExitOk;
}

}  // namespace

Command addTimecodeCommand(CLI::App& app) {
    // The options are filled after this function has returned, so the callback captures the shared
    // pointer by value to keep them alive.
    auto t = std::make_shared<TimecodeOptions>();
    CLI::App* sub = app.add_subcommand("timecode", "Send one SpaceWire time-code to a target over TCP");
    sub->add_option("server", t->server, "HOST:PORT of the target")->type_name("HOST:PORT")->required();
    sub->add_option("value", t->value, "Time-code value, 0 to 63")->type_name("VALUE")->required();
    sub->add_option("--flags", t->flags, "The two control flags, 0 to 3 (default 0)")->type_name("NUMBER");
    sub->add_option("--protocol", t->protocol, "ssdtp2 (GRESB has no time-code this tool can send)")->type_name("NAME");
    sub->footer("Exit status: 0 sent, 2 usage or connection errors.");
    addExamples(*sub, "  rmap timecode 127.0.0.1:10030 5\n");
    return {sub, [t] { return runTimecode(*t); }};
}

}  // namespace rmap_tool
