// SPDX-License-Identifier: MIT
// rmap proxy: between an initiator and a target, every packet both ways
// through the fault rules, converting between SSDTP2 and GRESB where the two
// sides differ, until SIGINT or SIGTERM.
#include <fmt/format.h>

#include <csignal>
#include <cstdio>
#include <memory>

#include "command.hpp"
#include "common.hpp"
#include "faults.hpp"
#include "link_arguments.hpp"
#include "pcap_recording.hpp"

namespace rmap_tool {

namespace {

// Parses the proxy subcommand's options and runs a FaultProxy with them until a stop signal
// arrives. addProxyCommand() binds the options to one shared ProxyOptions, and the action it
// returns hands them to runProxy(). That function turns the framing names into codes, opens the
// recording, blocks the stop signals and only then builds the proxy; after that its own thread
// just waits.
struct ProxyOptions {
    std::string listen = "127.0.0.1:0";
    std::string to;
    std::string protocol = "ssdtp2";
    std::string toProtocol;  // empty: as --protocol
    FaultOptions faults;
    std::string pcapFile;
    bool quiet = false;
    bool json = false;
};

std::int32_t framingCode(const std::string& name) {
    return framingArgument(name) == rmap::link::Framing::Gresb ? RMAP_FRAMING_GRESB : RMAP_FRAMING_SSDTP2;
}

// Blocks SIGINT and SIGTERM before any thread starts (they inherit the mask), so that one wait takes them.
sigset_t blockStopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

int runProxy(const ProxyOptions& o) {
    const std::int32_t framing = framingCode(o.protocol);
    const std::int32_t toFraming = o.toProtocol.empty() ? framing : framingCode(o.toProtocol);
    // Declared before the proxy and so destroyed after it, because the proxy is given a pointer to
    // it.
    PcapRecording recording(o.pcapFile);
    const sigset_t signals = blockStopSignals();
    try {
        FaultProxy proxy(o.faults, o.listen, framing, o.to, toFraming, o.quiet, o.json, &recording);
        std::printf("listening on %s\n", proxy.listening().c_str());
        // Standard output is fully buffered when it is a pipe, so without the flush a script
        // waiting for the address would not see it while the proxy runs.
        std::fflush(stdout);
        int received = 0;
        // Takes the pending signal instead of letting its default action end the process, so the
        // block is left normally and the proxy's destructor runs.
        sigwait(&signals, &received);
    } catch (const rmap::link::LinkError& error) {
        printError(error.what());
        return kExitUsage;
    }
    return kExitOk;
}

}  // namespace

Command addProxyCommand(CLI::App& app) {
    // Shared because the parser writes into its members after this function has returned, and the
    // copy held by the returned action keeps it alive until the command runs.
    auto o = std::make_shared<ProxyOptions>();
    CLI::App* proxy = app.add_subcommand(
        "proxy", "Sit between an initiator and a target, injecting faults, until SIGINT or SIGTERM");
    proxy->add_option("--listen", o->listen, "HOST:PORT to listen on; port 0 picks a free one (default 127.0.0.1:0)")
        ->type_name("HOST:PORT");
    proxy->add_option("--to", o->to, "HOST:PORT of the target (or bridge)")->type_name("HOST:PORT")->required();
    proxy->add_option("--protocol", o->protocol, "Framing of the listening side: ssdtp2 or gresb (default ssdtp2)")
        ->type_name("NAME");
    proxy->add_option("--to-protocol", o->toProtocol, "Framing of the target's side (default: as --protocol)")
        ->type_name("NAME");
    o->faults.addTo(*proxy);
    proxy->add_option("--pcap", o->pcapFile, "Record every packet as delivered (sent: to the target)")
        ->type_name("FILE");
    proxy->add_flag("--quiet", o->quiet, "No log lines");
    proxy->add_flag("--json", o->json, "Log lines as JSON objects");
    proxy->footer(
        "Prints \"listening on HOST:PORT\" first; a log line per connection and per fault applied on standard "
        "error, and the count of each rule at the end.");
    addExamples(*proxy,
                "  rmap proxy --listen 127.0.0.1:10031 --to 127.0.0.1:10030 --fault 'drop@kind=read-reply,nth=3'\n"
                "  rmap proxy --to 192.168.0.5:3000 --to-protocol gresb --faults faults.txt --seed 7 --pcap out.pcap\n");
    return {proxy, [o] { return runProxy(*o); }};
}

}  // namespace rmap_tool
