// SPDX-License-Identifier: MIT
// rmap target: a memory-backed RMAP target served over TCP until SIGINT or
// SIGTERM, one log line per handled packet on standard error.
#include <fmt/format.h>

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <nlohmann/json.hpp>
#include <rmap/rmap.hpp>

#include <rmap/link.hpp>

#include "common.hpp"
#include "link_arguments.hpp"
#include "command.hpp"
#include "faults.hpp"
#include "pcap_recording.hpp"
#include "rmap_node.h"
#include "target_images.hpp"

namespace rmap_tool {

namespace {

using json = nlohmann::ordered_json;

// Turns the command line of the target subcommand into a running server and blocks until a stop
// signal arrives. addTargetCommand binds the options to a TargetOptions and returns a callback;
// runTarget then validates them, builds the target and its regions, loads any images, starts the
// optional dumper and the server, and waits. Handled packets come back through the Logger on the
// serving threads, with the refusal reason passed beside them in a thread-local variable. The
// order of declarations in runTarget matters: the server holds callbacks into the logger and the
// target, so they must outlive it.
struct TargetOptions {
    std::string listen = fmt::format("127.0.0.1:{}", RMAP_FRAMING_SSDTP2_PORT);
    std::string protocol = "ssdtp2";
    std::string logicalAddress = "0xFE";
    std::string key = "0";
    std::vector<std::string> regions;  // BASE:SIZE[:ACCESS]; none: 64 KiB at 0
    std::string verifyBuffer = "256";
    bool quiet = false;
    bool json = false;
    std::string pcapFile;  // record every packet here
    double idleTimeout = 300;
    double stallTimeout = 10;
    std::string minimumRate = "65536";
    std::string threads = "0";
    std::string maxConnections = "64";
    std::string maxFrame = "4096";
    std::vector<std::string> loads;  // FILE[@ADDRESS], into the regions at start
    std::string dumpFile;            // the regions, on exit and on SIGUSR1
    FaultOptions faults;             // with any rule, a fault proxy listens in front of the target
    const CLI::Option* spin = nullptr;  // faults' --spin: when given, the target's threads spin that long too
};

// How long the target's threads busy-poll after each packet unless --spin says: a device answers at once, and a
// thread that sleeps between the packets of a burst costs a scheduler wake-up each time (a dump of 64 MiB about a
// tenth slower). On one core a busy thread would only keep the client from running, so there it sleeps at once.
std::chrono::microseconds defaultTargetSpin() {
    // hardware_concurrency may return 0 when the count is unknown; that is treated like one core,
    // so the threads do not spin.
    return std::chrono::microseconds(std::thread::hardware_concurrency() > 1 ? 200 : 0);
}


// What one --region option asks for.
struct RegionOption {
    std::uint64_t base = 0;  // 40 bits: extended address in the top byte
    std::uint32_t size = 0;
    std::uint32_t access = 0;
    std::string text;  // as given, for messages
};

// Two regions that share a byte are refused, each named as it was given.
void refuseOverlaps(const std::vector<RegionOption>& regions) {
    for (std::size_t i = 0; i < regions.size(); ++i) {
        for (std::size_t j = i + 1; j < regions.size(); ++j) {
            const RegionOption& a = regions[i];
            const RegionOption& b = regions[j];
            const std::uint64_t from = std::max(a.base, b.base);
            const std::uint64_t to = std::min(a.base + a.size, b.base + b.size);
            // The ranges are half open, so regions that only touch pass: 0:64K and 0x10000:4K give
            // from = to = 0x10000. With 0:64K and 0x8000:64K, from is 0x8000 and to is 0x10000,
            // reported as 0x8000 to 0xFFFF.
            if (from < to) {
                throw InputError(fmt::format("--region {} and --region {} overlap (0x{:X} to 0x{:X})", a.text, b.text,
                                             from, to - 1));
            }
        }
    }
}

// "0x0000000000:64K rwm": a region as the configuration line shows it.
std::string regionText(const RegionOption& r) {
    // The largest unit that divides the size exactly is used, so nothing is rounded: 1048576 gives
    // 1M, 1572864 gives 1536K and 100 gives 100.
    const std::string size = r.size % (1024 * 1024) == 0 ? fmt::format("{}M", r.size / (1024 * 1024))
                             : r.size % 1024 == 0        ? fmt::format("{}K", r.size / 1024)
                                                         : fmt::format("{}", r.size);
    // Only the three letters a user can give are shown; the increment and single-address bits that
    // parseRegion adds have no letter.
    std::string access;
    if (r.access & RMAP_ACCESS_READ) access += 'r';
    if (r.access & RMAP_ACCESS_WRITE) access += 'w';
    if (r.access & RMAP_ACCESS_READ_MODIFY_WRITE) access += 'm';
    return fmt::format("0x{:010X}:{} {}", r.base, size, access);
}

// Splits the text at its colons, then checks each part, throwing InputError with the whole option
// quoted. The returned base and end lie within 40 bits, which the overlap check and the split into
// address fields in runTarget rely on.
RegionOption parseRegion(const std::string& text) {
    const std::string where = fmt::format("--region {}", text);
    std::vector<std::string_view> parts;
    std::string_view rest = text;
    while (true) {
        const std::size_t colon = rest.find(':');
        // Without a further colon, substr takes all that remains, so the last part is stored
        // before the loop ends. A trailing colon, as in 0:64K:, leaves an empty third part, which
        // the ACCESS check below refuses.
        parts.push_back(rest.substr(0, colon));
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    if (parts.size() < 2 || parts.size() > 3) throw InputError(where + ": expected BASE:SIZE[:ACCESS]");
    RegionOption region;
    region.text = text;
    region.base = parseWideNumber(where + ": BASE", parts[0], 0, (std::uint64_t{1} << 40) - 1);
    region.size = parseSize(parts[1], where);
    // A region may end exactly at the top: 0xFFFFFFF000:4K adds up to 2^40 and passes, while one
    // byte more is refused.
    if (region.base + region.size > (std::uint64_t{1} << 40)) throw InputError(where + ": ends beyond the 40-bit space");
    const std::string_view access = parts.size() == 3 ? parts[2] : "rwm";
    if (access.empty()) throw InputError(where + ": ACCESS needs letters r, w or m");
    // The bits are combined with OR, so the letters may come in any order and a repeated one
    // changes nothing.
    for (char c : access) {
        switch (c) {
            case 'r': region.access |= RMAP_ACCESS_READ; break;
            case 'w': region.access |= RMAP_ACCESS_WRITE; break;
            case 'm': region.access |= RMAP_ACCESS_READ_MODIFY_WRITE; break;
            default: throw InputError(fmt::format("{}: access letter '{}' is not r, w or m", where, c));
        }
    }
    // These two are granted whatever the letters say, so ACCESS limits the kind of command but not
    // how it steps through addresses.
    region.access |= RMAP_ACCESS_INCREMENT | RMAP_ACCESS_SINGLE_ADDRESS;
    return region;
}

// Names the discard outcomes here and leaves every other value to statusName, so one call serves
// both the log lines and the final counts.
std::string outcomeName(int outcome) {
    switch (outcome) {
        case RMAP_TARGET_DISCARD_INCOMPLETE_HEADER: return "discarded: incomplete header";
        case RMAP_TARGET_DISCARD_NOT_RMAP: return "discarded: not an RMAP packet";
        case RMAP_TARGET_DISCARD_HEADER_CRC: return "discarded: header CRC";
        case RMAP_TARGET_DISCARD_EEP_AFTER_HEADER: return "discarded: EEP after the header";
        case RMAP_TARGET_DISCARD_REPLY_PACKET: return "discarded: a reply";
        case RMAP_TARGET_DISCARD_RESERVED_PACKET_TYPE: return "discarded: reserved packet type";
        case RMAP_TARGET_DISCARD_PATH_LOGICAL_ADDRESS: return "discarded: logical address below 32";
        default: return std::string(statusName(outcome));
    }
}

// Why the packet this thread handled last was refused with status 10: the
// target's report (called under its lock, on the handling thread, just before
// the link's handler returns) leaves it here for the log line.
thread_local std::uint32_t lastRefusal = RMAP_TARGET_REFUSAL_NONE;

// Stores the value even when it is RMAP_TARGET_REFUSAL_NONE, so a reported packet that was not
// refused clears the reason left by an earlier one on the same thread.
void noteRefusal(void*, const RMAP_TargetReport* report) { lastRefusal = report->refusal; }

// "10 command not implemented or not authorised (outside every region)".
std::string outcomeText(int outcome, std::uint32_t refusal) {
    const std::string name = outcomeName(outcome);
    if (refusal == RMAP_TARGET_REFUSAL_NONE) return name;
    return fmt::format("{} ({})", name, RMAP_TargetRefusalName(refusal));
}

// The logger writes one line per event; a full standard error never stops the server.
class Logger {
public:
    Logger(bool quiet, bool asJson) : quiet_(quiet), json_(asJson) {}

    // Builds the JSON object and the text description side by side, then emits one of them. It
    // must run on the thread that handled the packet, because lastRefusal belongs to that thread.
    void handled(const RMAP_LinkHandled& h) const {
        if (quiet_) return;
        const std::span<const std::uint8_t> bytes(h.packet, h.packetLength);
        json line = json::object();
        line["connection"] = h.connection;
        line["peer"] = h.peer;
        // This byte count stays as the description when the check below fails, so a malformed
        // packet still gets a line, without kind, address or length.
        std::string what = bytesText(bytes.size());
        const auto view = rmap::check(bytes);
        if (view) {
            line["kind"] = kindName(view->type());
            // The address fields are dereferenced for commands alone, since an RMAP reply carries
            // no address.
            if (view->isCommand()) {
                line["extendedAddress"] = *view->extendedAddress();
                line["address"] = *view->address();
                line["transaction"] = view->transactionID();
            }
            // The data actually present takes precedence over the requested length, and a packet
            // with neither shows 0.
            std::uint32_t length = 0;
            if (const auto requested = view->requestedLength()) length = *requested;
            if (const auto data = view->data()) length = static_cast<std::uint32_t>(data->size());
            line["length"] = length;
            what = view->isCommand() ? fmt::format("{} 0x{:02X}:{:08X} {}, transaction {}", kindName(view->type()),
                                                   *view->extendedAddress(), *view->address(), bytesText(length),
                                                   view->transactionID())
                                     : std::string(kindName(view->type()));
        }
        line["end"] = h.endMarker == RMAP_END_EEP ? "EEP" : "EOP";
        line["outcome"] = h.outcome;
        line["outcomeName"] = outcomeName(h.outcome);
        if (lastRefusal != RMAP_TARGET_REFUSAL_NONE) line["refusal"] = RMAP_TargetRefusalName(lastRefusal);
        line["reply"] = h.replyLength;
        if (json_) {
            emit(line.dump());
        } else {
            emit(fmt::format("#{} {} {}{}: {} {}{}", h.connection, h.peer, what,
                             h.endMarker == RMAP_END_EEP ? " EEP" : "", h.outcome,
                             outcomeText(h.outcome, lastRefusal),
                             h.replyLength == 0 ? ", no reply" : fmt::format(", reply {}", bytesText(h.replyLength))));
        }
    }

    // On exit: how many packets had each outcome.
    void counts(const RMAP_Target* target) const {
        if (quiet_) return;
        json counts = json::object();
        std::string text;
        std::uint64_t total = 0;
        auto add = [&](std::int32_t outcome) {
            const std::uint64_t n = RMAP_TargetCount(target, outcome);
            // Outcomes that never occurred are left out of both the text and the JSON, which keeps
            // the summary short.
            if (n == 0) return;
            total += n;
            counts[outcomeName(outcome)] = n;
            text += fmt::format("{}{} {}", text.empty() ? "" : ", ", n, outcomeName(outcome));
        };
        // Walks the status codes from 0, then the discard codes between their first and last
        // constants. The total is the sum over these two ranges, so an outcome added outside them
        // would be missing from it.
        for (std::int32_t status = 0; status <= RMAP_STATUS_INVALID_TARGET_LOGICAL_ADDRESS; ++status) add(status);
        for (std::int32_t discard = RMAP_TARGET_DISCARD_INCOMPLETE_HEADER;
             discard <= RMAP_TARGET_DISCARD_PATH_LOGICAL_ADDRESS; ++discard)
            add(discard);
        if (json_) {
            emit(json{{"event", "stopped"}, {"handled", total}, {"counts", counts}}.dump());
        } else {
            emit(fmt::format("stopped: handled {} packet{}{}{}", total, total == 1 ? "" : "s", text.empty() ? "" : ": ",
                             text));
        }
    }

    void notice(const RMAP_LinkNotice& n) const {
        if (quiet_) return;
        if (json_) {
            emit(json{{"connection", n.connection}, {"peer", n.peer}, {"event", n.message}}.dump());
        } else {
            emit(fmt::format("#{} {} {}", n.connection, n.peer, n.message));
        }
    }

private:
    static void emit(const std::string& line) {
        std::fputs(line.c_str(), stderr);
        std::fputc('\n', stderr);
    }
    bool quiet_;
    bool json_;
};

// Seconds as nanoseconds; 0 turns the timer off.
std::chrono::nanoseconds timerArgument(double seconds, const char* option) {
    // Written as a negated comparison so that NaN is refused along with negative values. The upper
    // bound keeps the product below in range: a year is about 3.15e16 ns, far under the signed
    // 64-bit maximum of about 9.2e18.
    if (!(seconds >= 0) || seconds > 86400 * 365) throw InputError(fmt::format("{}: seconds, 0 (never) to a year", option));
    // Halving before the cast lets even the largest unsigned 64-bit value fit the signed
    // nanosecond count instead of turning negative.
    if (seconds == 0) return std::chrono::nanoseconds(static_cast<std::int64_t>(RMAP_LINK_NEVER >> 1));
    return std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9));
}

// Checks the options, builds the target, serves, and returns an exit code. Bad option values leave
// as InputError for the caller, while a LinkError is printed here and becomes kExitUsage.
int runTarget(const TargetOptions& o) {
    // SIGINT and SIGTERM wait for this thread alone: blocked before any other thread starts (the server's,
    // the dumper's), which inherit the mask.
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGINT);
    sigaddset(&stopping, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
    rmap::link::ServerOptions server;
    const auto listen = endpointArgument(o.listen, "--listen");
    server.host = listen.host;
    server.port = listen.port;
    // With faults, the target listens on a port of its own on loopback and the proxy on --listen.
    if (o.faults.any()) {
        server.host = "127.0.0.1";
        // Port 0 lets the system pick a free port; the proxy learns the number from link.port()
        // once the server exists.
        server.port = 0;
    }
    server.framing = framingArgument(o.protocol);
    server.idleTimeout = timerArgument(o.idleTimeout, "--idle-timeout");
    server.stallTimeout = timerArgument(o.stallTimeout, "--stall-timeout");
    server.minimumRate = parseNumber("--min-rate", o.minimumRate, 1, 0xFFFFFFFFu);
    server.threads = parseNumber("--threads", o.threads, 0, 256);
    server.maxConnections = parseNumber("--max-connections", o.maxConnections, 1, 1u << 20);
    server.maxFrame = parseNumber("--max-frame", o.maxFrame, 16, 1u << 30);
    // count() tells a given --spin from the default text in the fault options, which is meant for
    // the proxy and must not replace the target's own default. The limit is 1,000,000
    // microseconds, one second.
    server.spinTime = o.spin != nullptr && o.spin->count() > 0
                          ? std::chrono::microseconds(parseNumber("--spin", o.faults.spin, 0, 1'000'000))
                          : defaultTargetSpin();
    // Declared before the server, so that it still exists while serving threads call its observer.
    PcapRecording recording(o.pcapFile);
    server.observer = recording.observer();

    const auto logicalAddress = static_cast<std::uint8_t>(parseNumber("--logical-address", o.logicalAddress, 32, 255));
    const auto key = static_cast<std::uint8_t>(parseNumber("--key", o.key, 0, 255));
    const std::uint32_t verifyBuffer = parseNumber("--verify-buffer", o.verifyBuffer, 1, 0xFFFFFF);

    std::vector<RegionOption> specs;
    for (const auto& text : o.regions) specs.push_back(parseRegion(text));
    // Added only when no --region was given, so the first --region replaces this default instead
    // of joining it.
    if (specs.empty()) specs.push_back({0, 64 * 1024, RMAP_ACCESS_ALL, "0:64K"});
    refuseOverlaps(specs);
    std::vector<RMAP_TargetRegion> regions;
    std::uint32_t largest = 0;
    for (const auto& spec : specs) {
        RMAP_TargetRegion r{};
        // The 40-bit base splits into its top byte and its low 32 bits: 0x0100001000 becomes
        // extended address 0x01 and address 0x00001000. parseRegion's limit ensures that the
        // shifted value fits in a byte.
        r.extendedAddress = static_cast<std::uint8_t>(spec.base >> 32);
        r.address = static_cast<std::uint32_t>(spec.base);
        r.size = spec.size;
        // Every region takes the one key from --key, which is also the default key of the
        // configuration below.
        r.hasKey = 1;
        r.key = key;
        r.access = spec.access;
        r.backing = RMAP_BACKING_OWNED;
        regions.push_back(r);
        largest = std::max(largest, spec.size);
    }
    RMAP_TargetConfig config{};
    config.logicalAddresses = &logicalAddress;
    config.logicalAddressCount = 1;
    config.defaultKey = key;
    config.verifyBufferSize = verifyBuffer;
    config.regions = regions.data();
    config.regionCount = static_cast<std::uint32_t>(regions.size());
    std::unique_ptr<RMAP_Target, decltype(&RMAP_TargetDestroy)> target(RMAP_TargetCreate(&config), &RMAP_TargetDestroy);
    if (!target) throw InputError("no memory for the regions");
    // Installed before the server starts, so the first packet already leaves its refusal reason
    // for the log.
    RMAP_TargetSetReport(target.get(), noteRefusal, nullptr);

    // The largest command this target accepts writes its largest region whole: a longer packet is refused at
    // once, so a client cannot make the server hold more than that (path bytes and header given room).
    const std::uint32_t largestData = std::min<std::uint32_t>(largest, 0xFFFFFF);
    server.packetLimit = largestData + 1024;
    server.replyCapacity = largestData + RMAP_REPLY_OVERHEAD;
    std::vector<TargetMemory> memory;
    // The index serves both lists because regions were pushed in the order of specs. The pointers
    // refer to memory owned by the target and are valid only while it lives.
    for (std::uint32_t i = 0; i < specs.size(); ++i)
        memory.push_back({specs[i].base, specs[i].size, RMAP_TargetRegionMemory(target.get(), i)});
    // Images are copied before any server thread exists, so no client can see half-loaded memory
    // and no lock is needed.
    for (const auto& load : o.loads) loadImageArgument(load, memory);
    // Placed between target and server on purpose: locals are destroyed in reverse, so the last
    // dump runs after the server is gone and while the region memory still exists. It also runs
    // when the server fails to start.
    std::optional<RegionDumper> dumper;
    if (!o.dumpFile.empty()) dumper.emplace(o.dumpFile, memory, target.get());

    const Logger logger(o.quiet, o.json);
    server.notices = [&logger](const RMAP_LinkNotice& n) { logger.notice(n); };
    server.handled = [&logger](const RMAP_LinkHandled& h) { logger.handled(h); };
    try {
        rmap::link::Server link(target.get(), server);
        // Declared after link, so the proxy is destroyed before the server it forwards to.
        std::unique_ptr<FaultProxy> faults;
        if (o.faults.any()) {
            const std::int32_t framing = static_cast<std::int32_t>(server.framing);
            faults = std::make_unique<FaultProxy>(o.faults, o.listen, framing, fmt::format("127.0.0.1:{}", link.port()),
                                                  framing, o.quiet, o.json, nullptr);
            std::printf("listening on %s\n", faults->listening().c_str());
        } else {
            // An IPv6 host contains colons and needs brackets to keep the port apart: ::1 is
            // printed as [::1]:10030.
            const std::string host = listen.host.find(':') == std::string::npos ? listen.host : "[" + listen.host + "]";
            std::printf("listening on %s:%u\n", host.c_str(), unsigned{link.port()});
        }
        std::string regionsText;
        for (const auto& spec : specs) regionsText += (regionsText.empty() ? "" : ", ") + regionText(spec);
        std::printf("regions %s; key 0x%02X; logical address 0x%02X; framing %s\n", regionsText.c_str(), unsigned{key},
                    unsigned{logicalAddress}, rmap::link::framingName(server.framing));
        // Standard output is usually buffered when it goes to a pipe, and this thread is about to
        // block, so without the flush a script waiting for the port would see nothing.
        std::fflush(stdout);
        int signal = 0;
        // A stop signal that arrived during startup has stayed pending since the mask was set, and
        // makes this return at once.
        sigwait(&stopping, &signal);
        // Stopped before the counts are read, so that the summary describes a finished run.
        link.stop();
        logger.counts(target.get());
    } catch (const rmap::link::LinkError& error) {
        printError(error.what());
        return kExitUsage;
    }
    return kExitOk;
}

}  // namespace

Command addTargetCommand(CLI::App& app) {
    // The parser writes into these fields after this function has returned, so they live on the
    // heap; the callback returned at the end shares ownership and keeps them alive until runTarget
    // has used them.
    auto t = std::make_shared<TargetOptions>();
    CLI::App* target = app.add_subcommand("target", "Serve a memory-backed RMAP target over TCP until SIGINT or SIGTERM");
    target->add_option("--listen", t->listen,
                       fmt::format("HOST:PORT to listen on; port 0 picks a free one (default {})", t->listen))
        ->type_name("HOST:PORT");
    target->add_option("--protocol", t->protocol, "ssdtp2 or gresb (two ports: PORT in, PORT+1 out) (default ssdtp2)")
        ->type_name("NAME");
    target->add_option("--logical-address", t->logicalAddress, "Target logical address (default 0xFE)")
        ->type_name("NUMBER");
    target->add_option("--pcap", t->pcapFile, "Record every packet received and sent in a pcap file")->type_name("FILE");
    target->add_option("--key", t->key, "Key every command must carry (default 0)")->type_name("NUMBER");
    target->add_option("--region", t->regions,
                        "Memory: BASE (40-bit address, decimal or 0x hex, extended address in the top byte):SIZE "
                        "(bytes, K or M):ACCESS (r, w, m; default rwm); repeatable, never overlapping (default 0:64K)")
        ->type_name("BASE:SIZE[:ACCESS]");
    target->add_option("--verify-buffer", t->verifyBuffer, "Longest verified write in bytes (default 256)")
        ->type_name("NUMBER");
    target->add_option("--idle-timeout", t->idleTimeout,
                       "Close a connection that sends nothing between frames this long; 0 never (default 300)")
        ->type_name("SECONDS");
    target->add_option("--stall-timeout", t->stallTimeout,
                       "A frame begun must end within this, plus its bytes at --min-rate; 0 never (default 10)")
        ->type_name("SECONDS");
    target->add_option("--min-rate", t->minimumRate, "Bytes per second a frame must keep up (default 65536)")
        ->type_name("BYTES");
    target->add_option("--threads", t->threads, "Threads serving connections; 0 as many as cores, at most 8 (default 0)")
        ->type_name("N");
    target->add_option("--max-connections", t->maxConnections, "Clients at once; more are closed at once (default 64)")
        ->type_name("N");
    target->add_option("--max-frame", t->maxFrame, "Longest frame sent; longer replies split (SSDTP2) (default 4096)")
        ->type_name("BYTES");
    target->add_option("--load", t->loads,
                       "Fill the regions from an image at start: raw bytes from ADDRESS (40-bit hex; default 0), or Intel HEX "
                       "(.hex) or S-record (.srec, .s19...) records offset by ADDRESS; repeatable")
        ->type_name("FILE[@ADDRESS]");
    target->add_option("--dump", t->dumpFile,
                       "Write the regions to FILE on exit and on SIGUSR1, atomically: raw (one region after the "
                       "other), Intel HEX or S-record by its name")
        ->type_name("FILE");
    t->faults.addTo(*target);
    // The fault options register --spin, so addTo must come first: get_option throws when the name
    // is unknown. The pointer is kept so that runTarget can ask whether the option was given.
    CLI::Option* spin = target->get_option("--spin");
    t->spin = spin;
    spin->description("Microseconds the target's threads busy-poll after each packet before they sleep (default "
                         "200; on one core 0), so that it answers within microseconds rather than after a scheduler "
                         "wake-up, a core staying busy while packets flow; a fault proxy in front of it does the same "
                         "(default 1000). Given, both use it (0: never)");
    target->add_flag("--quiet", t->quiet, "No log lines");
    // excludes looks up --quiet by name, so that flag has to be registered before this one.
    target->add_flag("--json", t->json, "Log lines as JSON objects")->excludes("--quiet");
    target->footer("Prints \"listening on HOST:PORT\" first, then one line of its configuration; one log line per "
                   "handled packet on standard error (a status 10 says why), and the counts by outcome on exit. With "
                   "--fault or --faults, a fault proxy listens on HOST:PORT in front of the target (see rmap proxy).");

    addExamples(*target,
                "  rmap target --listen 127.0.0.1:10030\n"
                "  rmap target --listen 127.0.0.1:0 --region 0:64K --region 0x1000000:4K:r --json\n"
                "  rmap target --listen 127.0.0.1:0 --region 0:1M --load firmware.hex --load table.bin@0x80000 --dump memory.bin\n");
    return {target, [t] { return runTarget(*t); }};
}

}  // namespace rmap_tool
