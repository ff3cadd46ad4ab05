// SPDX-License-Identifier: MIT
// rmap conformance: the conformance suite against a target over TCP, moved by
// the link's raw packet mode: a table of cases (or JSON), a summary, JUnit XML.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "command.hpp"
#include "common.hpp"
#include <rmap/link.hpp>
#include "link_arguments.hpp"
#include "rmap_conformance.h"
#include "rmap_link.h"

namespace rmap_tool {

namespace {

using json = nlohmann::ordered_json;

// Runs the library's conformance engine against a target reached over TCP and reports the outcome.
// addConformanceCommand binds the command line to ConformanceOptions, and runConformance checks
// those options, creates the engine and only then opens the link. drive carries packets and clock
// readings between engine and link until the engine asks for neither a send nor a wait; the
// verdicts stay in the engine. Afterwards its results and summary are read once and handed to the
// table, the JSON or the JUnit writer, and the exit status follows from the summary.
struct ConformanceOptions {
    std::string server;
    std::string protocol = "ssdtp2";
    // Numbers stay text until configOf parses them, so a bad value is reported under its option's
    // name.
    std::string target = "0xFE";
    std::string initiator = "0xFE";
    std::string key = "0";
    std::string region = "0:64K";
    std::vector<std::string> unmapped;
    std::string verifyBuffer;
    std::string replyPath;
    std::string only;
    double timeout = 1.0;
    bool list = false;
    bool json = false;
    std::string junit;
};

// printTable shows these words, and jsonOf reuses them except for a failure, which it writes in
// lower case.
const char* verdictName(std::int32_t verdict) {
    switch (verdict) {
        case RMAP_CONFORMANCE_PASS: return "pass";
        case RMAP_CONFORMANCE_FAIL: return "FAIL";
        case RMAP_CONFORMANCE_SKIP: return "skip";
        default: return "not run";
    }
}

// Turns the option text into the engine's configuration, throwing InputError on a bad value. The
// result points into replyPath, so the caller's vector must outlive its use.
RMAP_ConformanceConfig configOf(const ConformanceOptions& o, const Bytes& replyPath, bool carriesEEP) {
    RMAP_ConformanceConfig c;
    // Defaults come first: fields not assigned below, such as only, keep them.
    RMAP_ConformanceDefaultConfig(&c);
    // Logical addresses start at 32 because SpaceWire uses 0 to 31 for path addressing.
    c.targetLogicalAddress = static_cast<std::uint8_t>(parseNumber("--target", o.target, 32, 255));
    c.initiatorLogicalAddress = static_cast<std::uint8_t>(parseNumber("--initiator", o.initiator, 32, 255));
    c.key = static_cast<std::uint8_t>(parseNumber("--key", o.key, 0, 255));
    const std::size_t colon = o.region.find(':');
    if (colon == std::string::npos) throw InputError(fmt::format("--region {}: expected BASE:SIZE", o.region));
    const std::string where = "--region " + o.region;
    // The two halves read digits differently: the base is hex with or without 0x, the size is
    // decimal unless it has the prefix. "1000:4K" gives base 0x1000 and 4096 bytes.
    c.regionBase = parseBase(std::string_view(o.region).substr(0, colon), where);
    c.regionSize = parseSize(std::string_view(o.region).substr(colon + 1), where);
    // Checked before the loop, which stores into a fixed number of slots without testing the
    // index.
    if (o.unmapped.size() > RMAP_CONFORMANCE_MAX_UNMAPPED)
        throw InputError(fmt::format("--unmapped: at most {} addresses", RMAP_CONFORMANCE_MAX_UNMAPPED));
    for (const std::string& address : o.unmapped) c.unmapped[c.unmappedCount++] = parseBase(address, "--unmapped");
    // 0xFFFFFF is the largest value of RMAP's 24-bit data length field.
    if (!o.verifyBuffer.empty()) c.verifyBufferSize = parseNumber("--verify-buffer", o.verifyBuffer, 1, 0xFFFFFF);
    c.replyPath = replyPath.data();
    c.replyPathLength = static_cast<std::uint32_t>(replyPath.size());
    // Written as a negation so that NaN, for which timeout > 0 is false, is refused as well.
    if (!(o.timeout > 0) || o.timeout > 3600) throw InputError("--timeout: seconds above 0, at most 3600");
    // Seconds become nanoseconds, the unit of steadyNow: 1.0 gives 1000000000, and the 3600 limit
    // keeps the product far below 64 bits.
    c.timeout = static_cast<std::uint64_t>(o.timeout * 1e9);
    c.carriesEEP = carriesEEP ? 1 : 0;
    return c;
}

// Nanoseconds on a clock that never runs backwards, so deadlines and durations hold when the
// system time is changed.
std::uint64_t steadyNow() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

struct LinkCloser {
    void operator()(RMAP_Link* link) const { RMAP_LinkClose(link); }
};

// Moves the engine's packets over the link until it is done.
void drive(RMAP_Conformance* engine, RMAP_Link* link) {
    std::vector<std::uint8_t> buffer(64 * 1024);
    RMAP_ConformanceAction action{};
    while (true) {
        const std::uint64_t now = steadyNow();
        const std::int32_t kind = RMAP_ConformanceNext(engine, now, &action);
        // Any other action ends the run; the caller learns why from the summary.
        if (kind != RMAP_CONFORMANCE_SEND && kind != RMAP_CONFORMANCE_WAIT) return;
        if (kind == RMAP_CONFORMANCE_SEND) {
            const std::int32_t sent =
                RMAP_LinkSendPacket(link, action.packet, action.length, static_cast<std::int32_t>(action.endMarker));
            // A failed send does not leave the loop: the engine is told the link closed, and its
            // next action decides what follows.
            if (sent != RMAP_LINK_OK) RMAP_ConformanceClosed(engine, RMAP_LinkErrorName(sent), steadyNow());
            continue;
        }
        std::uint32_t length = 0;
        std::int32_t end = RMAP_END_EOP;
        // A deadline already passed gives a zero wait; the unsigned subtraction would otherwise
        // wrap to a huge one.
        const std::uint64_t wait = action.deadline > now ? action.deadline - now : 0;
        std::int32_t got = RMAP_LinkReceivePacket(link, wait, buffer.data(), static_cast<std::uint32_t>(buffer.size()),
                                                  &length, &end);
        if (got == RMAP_LINK_ERROR_BUFFER) {
            // Bounded by the link's packet limit.
            buffer.resize(length);
            // The first attempt has set length to the size needed. The second waits zero time
            // because the packet has already arrived.
            got = RMAP_LinkReceivePacket(link, 0, buffer.data(), length, &length, &end);
        }
        // Each outcome of the receive becomes exactly one engine event, stamped with a fresh time
        // because the wait may have used up much of the timeout.
        if (got == RMAP_LINK_OK)
            RMAP_ConformanceReceive(engine, buffer.data(), length, static_cast<std::uint32_t>(end), steadyNow());
        else if (got == RMAP_LINK_ERROR_TIMEOUT)
            RMAP_ConformanceTimeout(engine, steadyNow());
        else
            RMAP_ConformanceClosed(engine, RMAP_LinkErrorName(got), steadyNow());
        if (buffer.size() > 64 * 1024) buffer.resize(64 * 1024);
    }
}

std::vector<RMAP_ConformanceResult> resultsOf(const RMAP_Conformance* engine) {
    std::vector<RMAP_ConformanceResult> results(RMAP_ConformanceResultCount(engine));
    for (std::uint32_t i = 0; i < results.size(); ++i) RMAP_ConformanceGetResult(engine, i, &results[i]);
    return results;
}

// Zero when the end is not after the start, which avoids a wrapped unsigned difference; 1000000000
// to 2500000000 gives 1.5.
double seconds(std::uint64_t from, std::uint64_t to) { return to > from ? static_cast<double>(to - from) / 1e9 : 0.0; }

std::string summaryLine(const RMAP_ConformanceSummary& s, double elapsed) {
    const std::uint32_t total = s.passed + s.failed + s.skipped + s.notRun;
    std::string line = fmt::format("{} cases: {} passed, {} failed, {} skipped", total, s.passed, s.failed, s.skipped);
    if (s.notRun != 0) line += fmt::format(", {} not run", s.notRun);
    return line + fmt::format(" ({:.1f} s)", elapsed);
}

void printTable(const std::vector<RMAP_ConformanceResult>& results) {
    std::size_t width = 10;
    for (const auto& r : results) width = std::max(width, std::string_view(r.identifier).size());
    fmt::print("{:<{}}  {:<7}  {}\n", "CASE", width, "RESULT", "REASON");
    for (const auto& r : results) {
        const std::string line = fmt::format("{:<{}}  {:<7}  {}", r.identifier, width, verdictName(r.verdict), r.reason);
        // An empty reason leaves the verdict's padding at the end of the line; this cuts it off.
        fmt::print("{}\n", line.substr(0, line.find_last_not_of(' ') + 1));
    }
}

json jsonOf(const std::vector<RMAP_ConformanceResult>& results, const RMAP_ConformanceSummary& s, double elapsed,
            const std::string& server) {
    // ordered_json writes members in the order they are added, so the sequence of assignments is
    // the layout of the output.
    json out = json::object();
    out["target"] = server;
    json cases = json::array();
    for (const auto& r : results) {
        json c = json::object();
        c["id"] = r.identifier;
        c["result"] = r.verdict == RMAP_CONFORMANCE_FAIL ? "fail" : verdictName(r.verdict);
        c["reason"] = r.reason;
        c["description"] = r.description;
        c["clause"] = r.clause;
        c["seconds"] = seconds(r.started, r.finished);
        cases.push_back(c);
    }
    out["cases"] = cases;
    json summary = json::object();
    summary["passed"] = s.passed;
    summary["failed"] = s.failed;
    summary["skipped"] = s.skipped;
    summary["notRun"] = s.notRun;
    summary["canRun"] = s.state != RMAP_CONFORMANCE_CANNOT_RUN;
    summary["restored"] = s.restored != 0;
    summary["reason"] = s.reason;
    summary["seconds"] = elapsed;
    summary["packetsSent"] = s.packetsSent;
    summary["packetsReceived"] = s.packetsReceived;
    summary["unexpectedPackets"] = s.unexpectedPackets;
    out["summary"] = summary;
    return out;
}

// JUnit XML: one test suite, a test case per case, its failure or skip with the reason.
void writeJUnit(const std::string& path, const std::vector<RMAP_ConformanceResult>& results,
                const RMAP_ConformanceSummary& s, double elapsed, const std::string& server) {
    pugi::xml_document document;
    auto suites = document.append_child("testsuites");
    auto suite = suites.append_child("testsuite");
    suite.append_attribute("name") = "rmap conformance";
    suite.append_attribute("hostname") = server.c_str();
    suite.append_attribute("tests") = static_cast<unsigned>(results.size());
    suite.append_attribute("failures") = s.failed;
    // Cases not run are counted as errors to match the error element they get below.
    suite.append_attribute("errors") = s.notRun;
    suite.append_attribute("skipped") = s.skipped;
    suite.append_attribute("time") = elapsed;
    for (const auto& r : results) {
        auto testcase = suite.append_child("testcase");
        const std::string id = r.identifier;
        // Groups cases by the part before the first dot: "write.verified" falls under
        // rmap.conformance.write. Without a dot, find returns npos and substr keeps the whole
        // identifier.
        testcase.append_attribute("classname") = ("rmap.conformance." + id.substr(0, id.find('.'))).c_str();
        testcase.append_attribute("name") = r.identifier;
        testcase.append_attribute("time") = seconds(r.started, r.finished);
        const char* child = r.verdict == RMAP_CONFORMANCE_FAIL      ? "failure"
                            : r.verdict == RMAP_CONFORMANCE_SKIP    ? "skipped"
                            : r.verdict == RMAP_CONFORMANCE_NOT_RUN ? "error"
                                                                    : nullptr;
        // A passed case gets no such child, which JUnit readers take as success.
        if (child != nullptr) testcase.append_child(child).append_attribute("message") = r.reason;
        testcase.append_child("system-out").text() = r.description;
    }
    if (!document.save_file(path.c_str(), "  ")) throw InputError(fmt::format("--junit {}: cannot write it", path));
}

// The catalogue, or the cases --only selects.
int listCases(const std::string& only) {
    RMAP_ConformanceCase c{};
    // Walks the catalogue by index until the library reports no case at that index; no target is
    // contacted.
    for (std::uint32_t i = 0; RMAP_ConformanceGetCase(i, &c) != 0; ++i)
        if (RMAP_ConformanceMatches(only.c_str(), c.identifier) != 0)
            fmt::print("{:<32} {}{}\n", c.identifier, c.description, *c.clause ? fmt::format(" [{}]", c.clause) : "");
    return flushStandardOutput() ? kExitOk : kExitUsage;
}

int runConformance(const ConformanceOptions& o) {
    if (o.list) return listCases(o.only);
    if (o.server.empty()) throw InputError("HOST:PORT is required (or --list)");
    const rmap::link::Endpoint endpoint = endpointArgument(o.server, "HOST:PORT");
    const rmap::link::Framing framing = framingArgument(o.protocol);
    // An empty option means no path, while text without bytes in it, such as a lone space, is
    // refused by parseHex.
    const Bytes replyPath = o.replyPath.empty() ? Bytes{} : parseHex(o.replyPath, "--reply-path");
    // A GRESB host frame carries no end marker: the cases that need an EEP are skipped.
    const RMAP_ConformanceConfig config = configOf(o, replyPath, framing == rmap::link::Framing::Ssdtp2);
    std::string only = o.only;
    RMAP_ConformanceConfig selected = config;
    selected.only = only.c_str();
    const char* error = nullptr;
    // Declared after replyPath, config and only, so it is destroyed before the storage its
    // configuration points into.
    std::unique_ptr<RMAP_Conformance, decltype(&RMAP_ConformanceDestroy)> engine(
        RMAP_ConformanceCreate(&selected, &error), RMAP_ConformanceDestroy);
    if (!engine) throw InputError(error);
    // Without this a mistyped pattern could run nothing and still exit with success.
    if (RMAP_ConformanceResultCount(engine.get()) == 0) throw InputError(fmt::format("--only {}: no case matches", only));

    RMAP_LinkClientOptions options;
    RMAP_LinkClientDefaultOptions(&options);
    options.framing = framing == rmap::link::Framing::Gresb ? RMAP_FRAMING_GRESB : RMAP_FRAMING_SSDTP2;
    options.mode = RMAP_LINK_MODE_RAW;
    RMAP_Link* opened = nullptr;
    char reason[RMAP_LINK_REASON_SIZE] = "";
    const std::int32_t status = RMAP_LinkOpen(endpoint.host.c_str(), endpoint.port, &options, &opened, reason);
    // Takes ownership before the status test, so whatever was opened is closed on each return
    // below.
    std::unique_ptr<RMAP_Link, LinkCloser> link(opened);
    if (status != RMAP_LINK_OK) {
        printError(fmt::format("cannot connect to {}: {}", o.server, *reason ? reason : RMAP_LinkErrorName(status)));
        return kExitUsage;
    }
    const std::uint64_t started = steadyNow();
    drive(engine.get(), link.get());
    const double elapsed = seconds(started, steadyNow());
    RMAP_ConformanceSummary summary{};
    RMAP_ConformanceGetSummary(engine.get(), &summary);
    const auto results = resultsOf(engine.get());
    // Written before anything is printed, and also when the suite could not run, so a CI job finds
    // the file in that case too.
    if (!o.junit.empty()) writeJUnit(o.junit, results, summary, elapsed, o.server);
    if (o.json) {
        // The document is printed even when the suite cannot run, with canRun false; the reason is
        // then repeated on standard error.
        fmt::print("{}\n", jsonOf(results, summary, elapsed, o.server).dump());
    } else {
        // With no verdict at all the table would say nothing, so the reason alone is printed. If
        // some cases finished first, the table still appears and the exit status is set below.
        if (summary.state == RMAP_CONFORMANCE_CANNOT_RUN && summary.passed + summary.failed + summary.skipped == 0) {
            printError(fmt::format("cannot run: {}", summary.reason));
            return kExitUsage;
        }
        printTable(results);
        fmt::print("{}\n", summaryLine(summary, elapsed));
        if (*summary.reason) fmt::print("{}\n", summary.reason);
    }
    // Lost output outranks the verdicts: a script must not take a truncated report for a result.
    if (!flushStandardOutput()) return kExitUsage;
    if (summary.state == RMAP_CONFORMANCE_CANNOT_RUN) {
        if (o.json) printError(fmt::format("cannot run: {}", summary.reason));
        return kExitUsage;
    }
    return summary.failed != 0 ? kExitPacketFails : kExitOk;
}

}  // namespace

Command addConformanceCommand(CLI::App& app) {
    // The options are bound by reference to these fields, and the command's callback holds the
    // shared pointer, so the storage outlives this function.
    auto o = std::make_shared<ConformanceOptions>();
    CLI::App* c = app.add_subcommand("conformance", "Run the conformance suite against a target over TCP");
    c->add_option("server", o->server, "HOST:PORT of the target")->type_name("HOST:PORT");
    c->add_option("--protocol", o->protocol, "ssdtp2 or gresb (default ssdtp2; gresb skips the EEP cases)")
        ->type_name("NAME");
    c->add_option("--target", o->target, "The target's logical address (default 0xFE)")->type_name("NUMBER");
    c->add_option("--initiator", o->initiator, "Our logical address, in every reply address (default 0xFE)")
        ->type_name("NUMBER");
    c->add_option("--key", o->key, "The key the scratch region expects (default 0)")->type_name("NUMBER");
    c->add_option("--region", o->region,
                  "Scratch memory the suite may write: 40-bit hex base, size (K, M suffixes; default 0:64K); it is "
                  "read first and written back at the end")
        ->type_name("BASE:SIZE");
    c->add_option("--unmapped", o->unmapped,
                  "An address the target must refuse (40-bit hex, the extended address in the top byte; repeatable); "
                  "only these are used to see refusals")
        ->type_name("ADDRESS");
    c->add_option("--verify-buffer", o->verifyBuffer, "The target's longest verified write, in bytes (if declared)")
        ->type_name("N");
    c->add_option("--reply-path", o->replyPath, "Path bytes that bring replies back (hex); replies may come with or without them; skips the reply address cases")
        ->type_name("BYTES");
    c->add_option("--only", o->only, "Cases to run: comma-separated globs or dotted prefixes (write.verified,*.eep)")
        ->type_name("PATTERN");
    c->add_flag("--list", o->list, "List the cases and exit");
    c->add_option("--timeout", o->timeout, "Seconds to wait for each reply (default 1)")->type_name("SECONDS");
    c->add_flag("--json", o->json, "Print the results as one JSON document");
    c->add_option("--junit", o->junit, "Write the results as JUnit XML")->type_name("FILE");
    c->footer("Exit status: 0 no case failed (skips allowed), 1 a case failed, 2 it cannot run (no connection, no "
              "answer to the first plain read) or bad usage.");
    addExamples(*c,
                "  rmap conformance 127.0.0.1:10030\n"
                "  rmap conformance 127.0.0.1:10030 --region 0x1000:4K --unmapped 0x2000 --verify-buffer 256\n"
                "  rmap conformance 127.0.0.1:10030 --only write.verified --junit results.xml\n"
                "  rmap conformance --list\n");
    return {c, [o] { return runConformance(*o); }, "a case failed"};
}

}  // namespace rmap_tool
