// SPDX-License-Identifier: MIT
// rmap batch HOST:PORT [FILE|-]: one transaction a line over one connection. Every line is read
// and checked (syntax, register names, refused writes) before the first is sent, so a mistake
// on line 40 sends nothing; then the lines run in order, stopping at the first failure unless
// --keep-going.
#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>
#include <variant>

#include "command.hpp"
#include "common.hpp"
#include "map_transactions.hpp"

namespace rmap_tool {

namespace {

using json = nlohmann::ordered_json;

// Values of the command line, with the defaults that hold for options not given. noRmw goes both
// to the check of the register writes and to their run, so the two work under the same setting. An
// empty mapFile means that no map is loaded, and then a line with register names is refused.
struct BatchOptions {
    SessionSettings session;
    std::string file = "-";
    std::string mapFile;
    bool json = false;
    bool keepGoing = false;
    bool noRmw = false;
};

// One line, parsed.
struct Line {
    // The kind decides which other fields carry a value: address with length, data or mask for the
    // plain transactions, words for the named ones, milliseconds and timeCode for theirs. The rest
    // keep their defaults.
    enum class Kind { Read, Write, ReadModifyWrite, ReadNames, WriteNames, Expect, Sleep, TimeCode } kind = Kind::Read;
    std::size_t number = 0;
    std::string text;
    std::uint32_t address = 0;
    std::uint32_t length = 0;
    Bytes data;
    Bytes mask;
    std::vector<std::string> words;  // names, or NAME=VALUE
    std::uint64_t expected = 0;
    // All ones compares the full 64 bits. runLine also takes this value as the sign that no mask
    // was written and leaves it out of the message.
    std::uint64_t expectMask = ~std::uint64_t{0};
    // Chooses what an expect line reads: words[0] when true, the four bytes at address when false.
    bool expectByName = false;
    std::uint32_t milliseconds = 0;
    std::uint8_t timeCode = 0;
};

// Splits at white space. Runs of blanks give no empty words, and the carriage return of a CRLF
// line falls away with them.
std::vector<std::string> wordsOf(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// Reads an unsigned number of up to 64 bits. Base 0 lets the prefix choose the base, so 0x10 is 16
// and 010 is 8.
std::uint64_t wideNumber(const std::string& text, const std::string& where) {
    try {
        std::size_t used = 0;
        const std::uint64_t value = std::stoull(text, &used, 0);
        // The length check refuses trailing text such as 12z. The sign check is needed because
        // stoull takes -1 and wraps it to the largest 64-bit value. Empty or too large text makes
        // stoull throw, and ends in the same InputError below.
        if (used == text.size() && text.front() != '-') return value;
    } catch (const std::exception&) {
    }
    throw InputError(fmt::format("{}: '{}' is not a number", where, text));
}

// Turns one line, already stripped of its comment, into a Line or throws InputError. The first
// word picks the form, and for read, write and expect the second word decides between an address
// and a name. The map may be null, which matters only once a name is met.
Line parseLine(const std::string& text, std::size_t number, const RegisterMap* map, bool noRmw) {
    const std::vector<std::string> w = wordsOf(text);
    const std::string where = fmt::format("line {}", number);
    Line line;
    line.number = number;
    line.text = text;
    auto need = [&](std::size_t count, const char* form) {
        if (w.size() != count) throw InputError(fmt::format("{}: expected '{}'", where, form));
    };
    auto needMap = [&] {
        if (map == nullptr) throw InputError(fmt::format("{}: register names need --map FILE", where));
    };
    const std::string& op = w[0];
    // A leading digit makes the word an address, so 0x1000 is one and CTRL.MODE is a name. A read
    // or write with nothing after it counts as not named, and so fails in need() with the expected
    // form.
    const bool named = w.size() >= 2 && !w[1].empty() && !(w[1][0] >= '0' && w[1][0] <= '9');
    if (op == "read" && named) {
        needMap();
        line.kind = Line::Kind::ReadNames;
        line.words.assign(w.begin() + 1, w.end());
        // Called for its check alone. The result is dropped, and runLine hands the names to
        // readByName when the line runs.
        for (const std::string& name : line.words) map->resolve(name);
    } else if (op == "read") {
        need(3, "read ADDRESS LENGTH");
        line.address = parseNumber(where + " address", w[1], 0, 0xFFFFFFFFu);
        line.length = parseNumber(where + " length", w[2], 0, 0xFFFFFF);
    } else if (op == "write" && named) {
        needMap();
        line.kind = Line::Kind::WriteNames;
        line.words.assign(w.begin() + 1, w.end());
        // The plan is dropped too: making it here lets a refused write stop the batch before
        // anything is sent. It gets the same noRmw as the later run.
        map->plan(line.words, noRmw);
    } else if (op == "write") {
        need(3, "write ADDRESS HEX");
        line.kind = Line::Kind::Write;
        line.address = parseNumber(where + " address", w[1], 0, 0xFFFFFFFFu);
        line.data = parseHex(w[2], where + " data");
    } else if (op == "rmw") {
        need(4, "rmw ADDRESS DATA MASK");
        line.kind = Line::Kind::ReadModifyWrite;
        line.address = parseNumber(where + " address", w[1], 0, 0xFFFFFFFFu);
        line.data = parseHex(w[2], where + " data");
        line.mask = parseHex(w[3], where + " mask");
        // Data and mask go together byte by byte, so data 1234 needs a mask of two bytes such as
        // FF0F.
        if (line.data.size() != line.mask.size() || line.data.size() > 4)
            throw InputError(fmt::format("{}: data and mask of 1 to 4 bytes each, as long as each other", where));
    } else if (op == "expect") {
        need(3, "expect NAME|ADDRESS VALUE[/MASK]");
        line.kind = Line::Kind::Expect;
        line.expectByName = named;
        if (named) {
            needMap();
            line.words = {w[1]};
            map->resolve(w[1]);
        } else {
            line.address = parseNumber(where + " address", w[1], 0, 0xFFFFFFFFu);
        }
        // Without a slash the position is npos, and substr(0, npos) takes the whole word. With
        // 0x12/0xF0 the expected value is 0x12 and the mask 0xF0.
        const auto slash = w[2].find('/');
        line.expected = wideNumber(w[2].substr(0, slash), where + " value");
        if (slash != std::string::npos) line.expectMask = wideNumber(w[2].substr(slash + 1), where + " mask");
    } else if (op == "sleep") {
        need(2, "sleep MS");
        line.kind = Line::Kind::Sleep;
        line.milliseconds = parseNumber(where + " milliseconds", w[1], 0, 3600000);
    } else if (op == "timecode") {
        need(2, "timecode VALUE");
        line.kind = Line::Kind::TimeCode;
        line.timeCode = static_cast<std::uint8_t>(parseNumber(where + " time-code", w[1], 0, 255));
    } else {
        throw InputError(fmt::format("{}: '{}' is none of read, write, rmw, expect, sleep, timecode", where, op));
    }
    return line;
}

// Reads the whole input, at most 16 MiB, and parses all of it before returning. The first bad line
// throws, so the caller gets either every line or none.
std::vector<Line> readLines(const std::string& file, const RegisterMap* map, bool noRmw) {
    const Bytes bytes = readBinaryFile(file, std::size_t{16} << 20, "a batch file");
    std::vector<Line> lines;
    std::size_t number = 0;
    std::string text;
    // Closes the line gathered in text. It serves both the newline and the end of the input, and
    // counts blank and comment lines too, so the numbers in messages match those in an editor.
    auto take = [&] {
        ++number;
        // A # cuts the line wherever it stands, even inside a word. Without one, hash is npos and
        // the whole line stays.
        const auto hash = text.find('#');
        const std::string content = text.substr(0, hash);
        if (content.find_first_not_of(" \t\r") != std::string::npos) {
            try {
                lines.push_back(parseLine(content, number, map, noRmw));
            } catch (const InputError& error) {  // the map's own words gain the line they come from
                const std::string what = error.what();
                // rfind from position 0 tests the prefix only. Messages made by parseLine already
                // begin with the line number and must not get it twice.
                throw InputError(what.rfind("line ", 0) == 0 ? what : fmt::format("line {}: {}", number, what));
            }
        }
        text.clear();
    };
    for (const std::uint8_t byte : bytes) {
        if (byte == '\n') {
            take();
        } else {
            text += static_cast<char>(byte);
        }
    }
    // Takes a last line that has no newline. After a final newline text is empty, and no extra
    // line is counted.
    if (!text.empty()) take();
    return lines;
}

// What one line did: its output, or why it failed.
struct Done {
    bool ok = true;
    std::string text;
    // Extra members for the line's JSON object in --json mode. It can also be null, when a result
    // has nothing to add.
    json object = json::object();
};

// Callers build text and object before the result is tested, even from the data of a failed read.
// On failure both are dropped here and the session's reason takes their place.
Done fromSession(const SessionResult& r, const std::string& text, json object) {
    if (!r.ok()) return {false, r.failure(), {{"error", r.failure()}}};
    return {true, text, std::move(object)};
}

// Carries out one parsed line. A failed transaction comes back as a Done with ok false. Exceptions
// are not caught here: runBatch counts an InputError as this line's failure and lets a LinkFailure
// end the batch.
Done runLine(Session& session, const RegisterMap* map, const Line& line, bool noRmw) {
    switch (line.kind) {
        case Line::Kind::Read: {
            const SessionResult r = session.read(line.address, line.length);
            return fromSession(r, fmt::format("read 0x{:08X}: {}", line.address, hex(r.data)), {{"data", hex(r.data, "")}});
        }
        case Line::Kind::Write:
            // The empty braces make a null json, not an empty object, which is why runBatch tests
            // is_object() before merging.
            return fromSession(session.write(line.address, line.data),
                               fmt::format("wrote {} at 0x{:08X}", bytesText(line.data.size()), line.address), {});
        case Line::Kind::ReadModifyWrite: {
            const SessionResult r = session.readModifyWrite(line.address, line.data, line.mask);
            return fromSession(r, fmt::format("rmw 0x{:08X}: was {}", line.address, hex(r.data)), {{"before", hex(r.data, "")}});
        }
        case Line::Kind::ReadNames:
        case Line::Kind::WriteNames: {
            MapOutcome out;
            // A write hands all its words to one call, while a read goes name by name. If the
            // second of two names fails, the line reports that failure alone and the text of the
            // first is dropped.
            if (line.kind == Line::Kind::WriteNames) {
                out = writeByName(session, *map, line.words, noRmw);
            } else {
                out.json = json::array();
                for (const std::string& name : line.words) {
                    MapOutcome one = readByName(session, *map, name);
                    if (!one.ok) return {false, one.failure, {{"error", one.failure}}};
                    out.text += (out.text.empty() ? "" : "\n") + one.text;
                    out.json.push_back(one.json);
                }
            }
            if (!out.ok) return {false, out.failure, {{"error", out.failure}}};
            return {true, out.text, {{"registers", out.json}}};
        }
        case Line::Kind::Expect: {
            std::uint64_t value = 0;
            std::string what;
            if (line.expectByName) {
                const MapOutcome out = readByName(session, *map, line.words[0]);
                if (!out.ok) return {false, out.failure, {{"error", out.failure}}};
                // A fieldValue member takes precedence, so when there is one the comparison is
                // with the field and not with the whole register value.
                value = out.json.contains("fieldValue") ? out.json["fieldValue"].get<std::uint64_t>()
                                                        : out.json["value"].get<std::uint64_t>();
                what = line.words[0];
            } else {
                const SessionResult r = session.read(line.address, 4);
                if (!r.ok()) return fromSession(r, "", {});
                // The first byte is the most significant: 00 00 01 2C gives 0x12C, which is 300.
                for (const std::uint8_t byte : r.data) value = (value << 8) | byte;
                what = fmt::format("0x{:08X}", line.address);
            }
            // The mask goes on both sides, so bits outside it never count: a value of 0x1F matches
            // an expected 0x10 under mask 0xF0, as both leave 0x10.
            const bool matches = (value & line.expectMask) == (line.expected & line.expectMask);
            const std::string text = fmt::format("expect {} 0x{:x}{}: read 0x{:x}", what, line.expected,
                                                 line.expectMask == ~std::uint64_t{0} ? std::string()
                                                                                     : fmt::format("/0x{:x}", line.expectMask),
                                                 value);
            // A difference makes the line fail like a refused transaction, but its object holds
            // the value read and matches = false, not an error member.
            return {matches, matches ? text : text + ", which differs", {{"value", value}, {"matches", matches}}};
        }
        case Line::Kind::Sleep:
            std::this_thread::sleep_for(std::chrono::milliseconds(line.milliseconds));
            return {true, fmt::format("slept {} ms", line.milliseconds), {}};
        case Line::Kind::TimeCode:
            return fromSession(session.timeCode(line.timeCode), fmt::format("time-code 0x{:02X} sent", line.timeCode), {});
    }
    return {};
}

// The order matters: the map and all lines are read before the Session exists, so an InputError
// from either leaves this function with no connection opened. Afterwards the status is kExitOk,
// kExitPacketFails once any line has failed, or kExitUsage when the link itself failed.
int runBatch(const BatchOptions& o) {
    std::optional<RegisterMap> map;
    if (!o.mapFile.empty()) map.emplace(o.mapFile);
    // Points into the optional above, which must therefore stay in place for as long as lines are
    // parsed and run. Null stands for no map.
    const RegisterMap* m = map ? &*map : nullptr;
    const std::vector<Line> lines = readLines(o.file, m, o.noRmw);
    int status = kExitOk;
    try {
        // Built inside the try block, so a connection that cannot be opened and one that breaks
        // during a later line reach the same handler.
        Session session(o.session);
        for (const Line& line : lines) {
            Done done;
            try {
                // The inner try keeps an InputError raised during the run to this one line, so
                // that --keep-going can pass over it as well.
                done = runLine(session, m, line, o.noRmw);
            } catch (const InputError& error) {
                done = {false, error.what(), {{"error", error.what()}}};
            }
            if (o.json) {
                json object{{"line", line.number}, {"command", wordsOf(line.text)[0]}, {"ok", done.ok}};
                // update() accepts only objects, and a plain write, a sleep or a time-code that
                // succeeded leaves null here.
                if (done.object.is_object()) object.update(done.object);
                fmt::print("{}\n", object.dump());
            } else if (done.ok) {
                fmt::print("{}\n", done.text);
            }
            // Failures go through printError in both modes, so with --json a failed line gives an
            // object and an error message. The status is not reset when later lines succeed.
            if (!done.ok) {
                printError(fmt::format("line {}: {}", line.number, done.text));
                status = kExitPacketFails;
                if (!o.keepGoing) break;
            }
        }
    } catch (const LinkFailure& error) {
        // Without a link no further line can run, so this ends the batch even with --keep-going,
        // and its status replaces that of lines that failed earlier.
        printError(error.what());
        return kExitUsage;
    }
    return status;
}

}  // namespace

// CLI11 writes the parsed values through references to the members of o. The returned callback
// holds a copy of the shared pointer, which keeps the options alive after this function returns.
Command addBatchCommand(CLI::App& app) {
    auto o = std::make_shared<BatchOptions>();
    CLI::App* batch = app.add_subcommand("batch", "Run one transaction a line of a file over one connection");
    batch->add_option("server", o->session.server, "HOST:PORT of the target")->type_name("HOST:PORT")->required();
    batch->add_option("file", o->file, "The lines (default -: standard input)")->type_name("FILE|-");
    batch->add_option("--map", o->mapFile, "Register map (YAML or IP-XACT) for the register lines")->type_name("FILE");
    batch->add_option("--target", o->session.target, "Path bytes, then the target logical address (default FE)")
        ->type_name("HEX");
    batch->add_option("--reply", o->session.reply, "Path bytes back, then our logical address (default FE)")
        ->type_name("HEX");
    batch->add_option("--key", o->session.key, "Key (default 0)")->type_name("NUMBER");
    batch->add_option("--protocol", o->session.protocol, "ssdtp2 or gresb (default ssdtp2)")->type_name("NAME");
    batch->add_option("--pcap", o->session.pcapFile, "Record the packets sent and received in a pcap file")
        ->type_name("FILE");
    batch->add_option("--timeout", o->session.timeout, "Seconds to wait for each reply (default 1)")
        ->type_name("SECONDS");
    batch->add_option("--retries", o->session.retries, "Times to send a read again after a timeout (default 0)")
        ->type_name("N");
    batch->add_flag("--lenient", o->session.lenient, "Accept a reply whose instruction does not mirror the command's");
    batch->add_flag("--no-rmw", o->noRmw, "Write fields by a read then a write, not a read-modify-write command");
    batch->add_flag("--json", o->json, "One JSON object a line run");
    batch->add_flag("--keep-going", o->keepGoing, "Run every line, whatever fails");
    batch->footer(
        "Lines: read ADDRESS LENGTH | write ADDRESS HEX | rmw ADDRESS DATA MASK | read NAME... |\n"
        "write NAME=VALUE... | expect NAME|ADDRESS VALUE[/MASK] (an ADDRESS is read as a 4-byte\n"
        "big-endian word) | sleep MS | timecode VALUE; # starts a comment. Every line is checked\n"
        "before the first is sent.\n"
        "Exit status: 0 every line done, 1 a line failed (an error status, no reply, an expect\n"
        "that differs), 2 a bad line (named) or a connection error.");
    addExamples(*batch,
                "  rmap batch 127.0.0.1:10030 --map dev.yaml steps.txt\n"
                "  printf 'write CTRL.MODE=FAST\\nexpect CTRL.MODE 3\\n' | rmap batch 127.0.0.1:10030 --map dev.yaml -\n");
    return {batch, [o] { return runBatch(*o); }, "a line failed: an error status, no reply, or an expect that differs"};
}

}  // namespace rmap_tool
