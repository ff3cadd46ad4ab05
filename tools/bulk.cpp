// SPDX-License-Identifier: MIT
// rmap dump, load and verify: a memory area moved in chunks with many
// transactions outstanding, through the link library's bulk transfer (the
// node library's engine over the link's asynchronous calls), streamed to and
// from files, with a progress bar on a terminal and a summary at the end.
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "command.hpp"
#include "common.hpp"
#include "link_arguments.hpp"
#include "memory_image.hpp"
#include "pcap_recording.hpp"
#include "rmap_link_bulk.h"

namespace rmap_tool {

namespace {

using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// A load with --verify stays Job::Load through both of its passes, so its messages and its summary
// say load even when the comparison fails.
enum class Job { Dump, Load, Verify };

const char* jobName(Job job) { return job == Job::Dump ? "dump" : job == Job::Load ? "load" : "verify"; }

// One set of options for the three commands. Numbers stay text until the run parses them, so that
// a message can name the option. An empty chunk, window or spin leaves the link library's default
// in place.
struct BulkOptions {
    std::string server;
    std::string address;
    std::string extendedAddress = "0";
    std::string length;
    std::string file;    // load and verify: the image
    std::string out;     // dump: the file ("-": raw bytes on standard output); none: a hex dump
    std::string format;  // load and verify: raw, ihex or srec; none: by the file's name
    std::string target = "FE";
    std::string reply = "FE";
    std::string key = "0";
    std::string protocol = "ssdtp2";
    std::string chunk;
    std::string window;
    std::string spin;  // microseconds
    std::string retries = "0";
    double timeout = 1.0;
    bool retryWrites = false;
    bool noIncrement = false;
    bool verify = false;  // load: verify after writing
    bool quiet = false;
    bool json = false;
    std::string pcapFile;  // record every packet here
};

// ---- Progress ------------------------------------------------------------------

std::string bytesShort(double bytes) {
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    // The bound on unit keeps the index inside units, so very large counts stay in TiB. 1536 bytes
    // are divided once and print as 1.5 KiB.
    while (bytes >= 1024 && unit < 4) {
        bytes /= 1024;
        ++unit;
    }
    return unit == 0 ? fmt::format("{:.0f} {}", bytes, units[unit]) : fmt::format("{:.1f} {}", bytes, units[unit]);
}

std::string duration(double seconds) {
    // Adding a half rounds to the nearest second: 89.6 becomes 90 and prints as 1:30. Minutes are
    // not folded into hours, so two hours print as 120:00.
    const auto whole = static_cast<long long>(seconds + 0.5);
    return fmt::format("{}:{:02}", whole / 60, whole % 60);
}

// The bar on standard error, when it is a terminal: bytes, percent, rate and time left, a few times a second.
class ProgressBar {
public:
    ProgressBar(bool shown, std::uint64_t total) : shown_(shown), total_(total), start_(Clock::now()) {}

    void update(std::uint64_t done) {
        if (!shown_) return;
        const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
        // No elapsed time gives a rate of 0, and the time left then prints as -:-- instead of
        // dividing by zero. A total of 0 counts as complete for the same reason.
        const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
        const double fraction = total_ != 0 ? static_cast<double>(done) / static_cast<double>(total_) : 1;
        constexpr int kWidth = 30;
        // Rounds down, so the bar is full only at the end: 45 of 100 bytes give 13 of the 30
        // marks.
        const int filled = static_cast<int>(fraction * kWidth);
        const std::string left = rate > 0 ? duration(static_cast<double>(total_ - done) / rate) : "-:--";
        // The carriage return redraws over the same terminal line, and the escape sequence at the
        // end erases what a longer earlier text left behind. No newline is written, hence the
        // flush.
        std::fprintf(stderr, "\r[%s%s] %s / %s %3d%% %s/s %s left \x1b[K", std::string(filled, '#').c_str(),
                     std::string(kWidth - filled, '.').c_str(), bytesShort(static_cast<double>(done)).c_str(),
                     bytesShort(static_cast<double>(total_)).c_str(), static_cast<int>(fraction * 100),
                     bytesShort(rate).c_str(), left.c_str());
        std::fflush(stderr);
        drawn_ = true;
    }

    // Erases the bar so that the next message starts on an empty line. It does nothing when no bar
    // was drawn or when it is called again.
    void end() {
        if (drawn_) std::fputs("\r\x1b[K", stderr);
        drawn_ = false;
    }

    // Counts from construction whether or not the bar is shown, because the summary takes its time
    // from here.
    double seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

private:
    bool shown_;
    std::uint64_t total_;
    Clock::time_point start_;
    bool drawn_ = false;
};

// ---- The link ------------------------------------------------------------------

// What every transfer of the command shares.
struct Session {
    // Declared before link so that it is destroyed after it: the link holds an observer that comes
    // from this recording.
    std::unique_ptr<PcapRecording> recording;
    std::unique_ptr<rmap::link::Client> link;
    // The request points into the buffers of target and reply, so neither may be changed once
    // openSession has filled them in. Moving a Session keeps the buffers and so the pointers.
    Bytes target;
    Bytes reply;
    RMAP_LinkRequest request{};
    RMAP_LinkBulkOptions options{};
};

// Parses path bytes followed by one logical address: 02 05 FE is two path bytes and the address
// FE. The order of the bytes is kept, as openSession passes them on as they are.
Bytes routeBytes(const std::string& text, const char* option) {
    Bytes bytes = parseHex(text, option);
    if (bytes.size() > 13) throw InputError(fmt::format("{}: at most 13 bytes (12 path bytes)", option));
    if (bytes.back() < 32) throw InputError(fmt::format("{}: the last byte is a logical address, 32 or more", option));
    return bytes;
}

// An error of the link itself (no connection): exit status 2.
class LinkFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Checks the options first and connects last, so a bad number is reported without touching the
// network. A LinkError from the connection becomes a LinkFailure, which reported() tells apart
// from a usage error.
Session openSession(const BulkOptions& o) {
    Session s;
    const auto endpoint = endpointArgument(o.server, "HOST:PORT");
    const auto framing = framingArgument(o.protocol);
    // Written as not above zero, instead of zero or less, so that a NaN is refused as well. The
    // upper limit is one day.
    if (!(o.timeout > 0) || o.timeout > 86400) throw InputError("--timeout: seconds above 0, at most 86400");
    s.target = routeBytes(o.target, "--target");
    s.reply = routeBytes(o.reply, "--reply");
    // Must come before the assignments below, since it sets the request's defaults and would undo
    // them if called later.
    RMAP_LinkDefaultRequest(&s.request);
    s.request.targetAddress = s.target.data();
    s.request.targetAddressLength = static_cast<std::uint32_t>(s.target.size());
    s.request.replyAddress = s.reply.data();
    s.request.replyAddressLength = static_cast<std::uint32_t>(s.reply.size());
    s.request.key = parseNumber("--key", o.key, 0, 255);
    s.request.extendedAddress = parseNumber("--extended-address", o.extendedAddress, 0, 255);
    s.request.retries = static_cast<std::int32_t>(parseNumber("--retries", o.retries, 0, 255));
    s.request.retryWrites = o.retryWrites ? 1 : 0;
    // The request counts in nanoseconds: 0.25 seconds become 250000000.
    s.request.timeout = static_cast<std::uint64_t>(std::llround(o.timeout * 1e9));

    RMAP_LinkBulkDefaultOptions(&s.options);
    if (!o.chunk.empty()) s.options.chunk = parseNumber("--chunk", o.chunk, 1, RMAP_BULK_MAX_CHUNK);
    if (!o.window.empty()) s.options.window = parseNumber("--window", o.window, 1, RMAP_BULK_MAX_WINDOW);
    // Microseconds to nanoseconds: 50 becomes 50000. Without the option the default stays.
    if (!o.spin.empty()) s.options.spinTime = std::uint64_t{parseNumber("--spin", o.spin, 0, 1'000'000)} * 1000;
    s.options.noIncrement = o.noIncrement ? 1 : 0;
    s.options.progressInterval = 200'000'000;  // five updates a second

    rmap::link::ClientOptions link;
    link.framing = framing;
    // At least 64, and never less than the window, so that the client's own limit does not lie
    // below what the transfer wants outstanding: a window of 16 gives 64, one of 200 gives 200.
    link.maxOutstanding = std::max<std::uint32_t>(64, s.options.window);
    s.recording = std::make_unique<PcapRecording>(o.pcapFile);
    link.observer = s.recording->observer();
    try {
        s.link = std::make_unique<rmap::link::Client>(endpoint.host, endpoint.port, std::move(link));
    } catch (const rmap::link::LinkError& error) {
        throw LinkFailure(error.what());
    }
    return s;
}

// ---- Sinks and sources -----------------------------------------------------------

// A dump's bytes: raw to a file or standard output, or a hex dump of 16 bytes a line.
class DumpSink {
public:
    // An empty name means a hex dump and "-" raw bytes, both on standard output. In those cases
    // owned_ stays false, so the stream is flushed at the end but not closed.
    DumpSink(const std::string& out, std::uint64_t address) : address_(address) {
        if (out.empty() || out == "-") {
            file_ = stdout;
            hex_ = out.empty();
            return;
        }
        // Creating the file also empties one that exists, before any byte has been read from the
        // target.
        file_ = std::fopen(out.c_str(), "wb");
        if (file_ == nullptr) throw InputError(fmt::format("cannot create {}: {}", out, std::strerror(errno)));
        owned_ = true;
    }
    // Has work to do only when finish() was not reached, for example after an exception, because
    // finish() clears owned_. Nobody can be told of an error at this point, so the results are
    // dropped.
    ~DumpSink() {
        if (!owned_) return;
        writePending();
        std::fclose(file_);
    }
    DumpSink(const DumpSink&) = delete;
    DumpSink& operator=(const DumpSink&) = delete;

    // The callback for the bulk transfer, with the sink as its context: 0 when the bytes were
    // taken, 1 when they were not. The address is ignored, so the bytes must arrive in ascending
    // order without gaps for the file and the printed addresses to be right.
    static std::int32_t take(void* context, std::uint64_t, const std::uint8_t* data, std::uint32_t length) {
        return static_cast<DumpSink*>(context)->write(data, length) ? 0 : 1;
    }

    // The last line of a hex dump, however few bytes it holds; false when the file could not take them all.
    bool finish() {
        if (hex_ && !line_.empty()) printLine();
        writePending();
        // The stream's error flag stays set, so this also finds a write that failed earlier and
        // went unnoticed until now.
        const bool ok = std::fflush(file_) == 0 && std::ferror(file_) == 0;
        if (owned_) {
            // Cleared before the close, so that the destructor does not close the file a second
            // time. fclose stands first in the expression below so that it runs even after an
            // earlier failure.
            owned_ = false;
            return std::fclose(file_) == 0 && ok;
        }
        return ok;
    }

private:
    // Raw bytes gather into writes of kStreamBuffer (chunks are small); finish() writes the rest, so the file
    // holds every byte done before a failure is reported.
    bool write(const std::uint8_t* data, std::uint32_t length) {
        if (!hex_) {
            // Bytes already waiting go out first when the new ones would not fit. This keeps the
            // order, as a block of kStreamBuffer or more is then written directly with nothing
            // left in front of it.
            if (pending_.size() + length > kStreamBuffer && !writePending()) return false;
            if (length >= kStreamBuffer) return std::fwrite(data, 1, length, file_) == length;
            pending_.insert(pending_.end(), data, data + length);
            return true;
        }
        for (std::uint32_t i = 0; i < length; ++i) {
            // Lines are cut at 16 bytes whatever the chunk size: a first chunk of 20 bytes prints
            // one line, and the other 4 wait in line_ for the next chunk or for finish().
            line_.push_back(data[i]);
            if (line_.size() == 16) printLine();
        }
        return std::ferror(file_) == 0;
    }
    bool writePending() {
        const bool ok = std::fwrite(pending_.data(), 1, pending_.size(), file_) == pending_.size();
        // Cleared even after a failed write, so the same bytes are not written again by finish()
        // or the destructor. An empty buffer counts as success.
        pending_.clear();
        return ok;
    }
    void printLine() {
        fmt::print(file_, "{:08X}  {}\n", address_, hex(line_));
        address_ += line_.size();
        line_.clear();
    }

    std::FILE* file_ = nullptr;
    bool owned_ = false;
    bool hex_ = false;
    std::uint64_t address_;
    Bytes line_;
    Bytes pending_;  // raw bytes not yet written
};

// Feeds the transfer from the image and returns how many bytes it got. The address is ignored: the
// image hands out its bytes in sequence, so its runs must be transferred in order, and a second
// pass needs a rewind first.
std::uint32_t imageSource(void* context, std::uint64_t, std::uint8_t* out, std::uint32_t length) {
    return static_cast<std::uint32_t>(static_cast<MemoryImage*>(context)->read(out, length));
}

// ---- Reporting ---------------------------------------------------------------

struct Outcome {
    RMAP_LinkBulkResult result{};
    std::uint64_t area = 0;        // the transfer's first address
    std::uint64_t doneBefore = 0;  // bytes of earlier runs of the image
};

// Builds the message for a failed transfer. A mismatch and an input that ended have sentences of
// their own and return at once. The other errors only set what and share the last sentence. The
// count of bytes done includes the earlier runs of the image.
std::string failureText(Job job, const Outcome& f, bool noIncrement) {
    const RMAP_BulkResult& b = f.result.bulk;
    const std::uint64_t done = f.doneBefore + b.done;
    std::string what;
    switch (f.result.error) {
        case RMAP_LINK_ERROR_STATUS: {
            what = fmt::format("the target replied with status {}", statusText(b.status));
            // The hint about --no-increment would be no help when that option is already in use,
            // so it is left out then.
            if (b.status == RMAP_STATUS_NOT_IMPLEMENTED_OR_NOT_AUTHORISED && !noIncrement)
                what += " (a target that serves one address refuses incrementing access: see --no-increment)";
            break;
        }
        case RMAP_LINK_BULK_ERROR_MISMATCH:
            return fmt::format("{} differs at 0x{:X}: the target holds 0x{:02X}, the file 0x{:02X}; {} matched before it",
                               jobName(job), b.failedAddress, b.found, b.expected, bytesText(done));
        case RMAP_LINK_BULK_ERROR_INPUT_ENDED:
            return fmt::format("the file ended at 0x{:X}, before the area did; {} done", b.failedAddress, bytesText(done));
        default: what = f.result.reason; break;
    }
    return fmt::format("{} failed at the chunk at 0x{:X} ({}): {}; {} done before it", jobName(job), b.failedAddress,
                       bytesText(b.failedLength), what, bytesText(done));
}

void printSummary(Job job, const BulkOptions& o, const Outcome& last, std::uint64_t total, std::uint64_t done,
                  std::uint64_t resends, double seconds, bool verified) {
    // With --json the result goes to standard output and the function returns there. The text line
    // goes to standard error, so it cannot mix with dumped bytes on standard output.
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    if (o.json) {
        json line = json::object();
        line["operation"] = jobName(job);
        line["outcome"] = last.result.error == RMAP_LINK_OK ? "done" : "failed";
        line["length"] = total;
        line["done"] = done;
        // Keeps six decimals: 1.23456789 becomes 1.234568.
        line["seconds"] = std::round(seconds * 1e6) / 1e6;
        line["bytesPerSecond"] = std::llround(rate);
        line["resends"] = resends;
        if (job == Job::Load) line["verified"] = verified;
        if (last.result.error != RMAP_LINK_OK) {
            const RMAP_BulkResult& b = last.result.bulk;
            // Error codes from RMAP_LINK_BULK_ERROR_MISMATCH upwards belong to the bulk transfer
            // and take their name from its own error field. Those below are link errors with names
            // of their own.
            line["error"] = last.result.error >= RMAP_LINK_BULK_ERROR_MISMATCH ? RMAP_BulkErrorName(b.error)
                                                                              : RMAP_LinkErrorName(last.result.error);
            line["failedAddress"] = b.failedAddress;
            // A negative status stands for none, so the two status members appear only when there
            // is a value to give.
            if (b.status >= 0) {
                line["status"] = b.status;
                line["statusName"] = std::string(statusName(b.status));
            }
            line["reason"] = failureText(job, last, o.noIncrement);
        }
        fmt::print("{}\n", line.dump());
        return;
    }
    if (o.quiet) return;
    std::fprintf(stderr, "%s: %s in %.3f s (%s/s), %llu resend%s%s\n", jobName(job), bytesText(done).c_str(), seconds,
                 bytesShort(rate).c_str(), static_cast<unsigned long long>(resends), resends == 1 ? "" : "s",
                 verified ? ", verified" : "");
}

// ---- The commands --------------------------------------------------------------

std::uint64_t startOf(const BulkOptions& o) {
    // Joins the two parts into one 40-bit address: an extended address of 1 and an address of
    // 0x1000 give 0x100001000. With no --address the low 32 bits are 0, which leaves the addresses
    // of a HEX or S-record image without a further offset.
    const std::uint64_t extended = parseNumber("--extended-address", o.extendedAddress, 0, 255);
    const std::uint64_t address = o.address.empty() ? 0 : parseNumber("--address", o.address, 0, 0xFFFFFFFFu);
    return extended << 32 | address;
}

// One transfer of a run of bytes; the outcome and its progress added to what came before.
Outcome transfer(Session& s, std::int32_t operation, std::uint64_t address, std::uint64_t length,
                 ProgressBar& bar, std::uint64_t doneBefore, std::uint64_t barBefore) {
    // The progress callback is a lambda without captures, as it has to convert to a plain function
    // pointer. What it needs travels in this struct, which lives only until transfer() returns, so
    // each call sets progressContext anew.
    struct Progress {
        ProgressBar* bar;
        std::uint64_t before;
    } progress{&bar, barBefore};
    s.options.progress = [](void* context, const RMAP_BulkResult* p) -> std::int32_t {
        auto* at = static_cast<Progress*>(context);
        // Adds what came before this run, so the bar goes on across runs and passes instead of
        // starting again at zero.
        at->bar->update(at->before + p->done);
        return 0;
    };
    s.options.progressContext = &progress;
    // A copy, so that the shared request keeps its own address. The 40-bit address is split as
    // startOf() joined it: 0x100001000 gives 1 and 0x1000.
    RMAP_LinkRequest request = s.request;
    request.extendedAddress = static_cast<std::uint32_t>(address >> 32);
    request.address = static_cast<std::uint32_t>(address);
    Outcome outcome;
    outcome.area = address;
    outcome.doneBefore = doneBefore;
    // The call's outcome is read from the result struct, whose error field the callers test.
    RMAP_LinkBulk(s.link->handle(), operation, &request, length, &s.options, &outcome.result);
    return outcome;
}

// The common end of all three commands: it clears the bar before anything is printed, prints the
// summary for success and failure alike, and turns the error into the exit status.
int finishJob(Job job, const BulkOptions& o, ProgressBar& bar, const Outcome& last, std::uint64_t total,
              std::uint64_t resends, bool verified) {
    bar.end();
    const std::uint64_t done = last.doneBefore + last.result.bulk.done;
    printSummary(job, o, last, total, done, resends, bar.seconds(), verified);
    if (last.result.error == RMAP_LINK_OK) return kExitOk;
    printError(failureText(job, last, o.noIncrement));
    // A closed link, or a code from RMAP_LINK_ERROR_RESOLVE up to but not including the bulk
    // codes, is a connection error and gives kExitUsage. A bad status, a mismatch or another chunk
    // failure gives kExitPacketFails.
    const bool linkFailed = last.result.error == RMAP_LINK_ERROR_CLOSED || last.result.error >= RMAP_LINK_ERROR_RESOLVE;
    return linkFailed && last.result.error < RMAP_LINK_BULK_ERROR_MISMATCH ? kExitUsage : kExitPacketFails;
}

int runDump(const BulkOptions& o) {
    const std::uint64_t start = startOf(o);
    const std::uint64_t length = parseSize(o.length, "--length");
    if (o.json && (o.out.empty() || o.out == "-"))
        throw InputError("--json prints the summary on standard output: give the bytes a file with --out");
    Session s = openSession(o);
    // Created after the connection is up, so a target that cannot be reached leaves an existing
    // output file as it was.
    DumpSink sink(o.out, start);
    s.options.sink = &DumpSink::take;
    s.options.sinkContext = &sink;
    ProgressBar bar(!o.quiet && isatty(STDERR_FILENO) != 0, length);
    const Outcome outcome = transfer(s, RMAP_BULK_READ, start, length, bar, 0, 0);
    // Tested before the outcome of the transfer, so a full disk is reported as a write error and
    // not as a chunk that failed. It also writes out the bytes still waiting, which must happen
    // whether or not the transfer succeeded.
    if (!sink.finish()) {
        bar.end();
        throw InputError(fmt::format("cannot write {}", o.out.empty() || o.out == "-" ? "standard output" : o.out));
    }
    return finishJob(Job::Dump, o, bar, outcome, length, outcome.result.bulk.resends, false);
}

// The image's runs checked against --length (the area from --address) before anything moves.
void checkArea(const BulkOptions& o, const MemoryImage& image, std::uint64_t start, ImageFormat format) {
    // Without --length there is no area to check against. A raw image must fill the area exactly,
    // whereas the other formats only have to lie inside it.
    if (o.length.empty()) return;
    const std::uint64_t length = parseSize(o.length, "--length");
    if (format == ImageFormat::Raw && image.size() != length) {
        throw InputError(fmt::format("{} holds {}, --length asks for {}", image.path(), bytesText(image.size()),
                                     bytesText(length)));
    }
    // end() is one past the last byte. With a start of 0x1000 and a length of 0x100, an image
    // reaching 0x10FF has an end of 0x1100 and still fits. An empty image passes.
    if (image.size() != 0 && (image.lowest() < start || image.end() > start + length)) {
        throw InputError(fmt::format("{}: its bytes 0x{:X} to 0x{:X} are not all in the area 0x{:X} to 0x{:X}",
                                     image.path(), image.lowest(), image.end() - 1, start, start + length - 1));
    }
}

// Runs load and verify. The file is read and checked against the area before the connection opens,
// so a bad image sends nothing.
int runImage(Job job, const BulkOptions& o) {
    if (o.json && o.quiet) throw InputError("--json and --quiet: choose one");
    std::optional<ImageFormat> format = imageFormatNamed(o.format);
    if (!o.format.empty() && !format) throw InputError(fmt::format("--format \"{}\": expected raw, ihex or srec", o.format));
    // Reached without a format only when --format was not given, as an unknown name has thrown
    // above.
    if (!format) format = imageFormatOfName(o.file);
    if (*format == ImageFormat::Raw && o.address.empty()) throw InputError("a raw image needs --address");
    const std::uint64_t start = startOf(o);
    MemoryImage image(o.file, *format, start);
    checkArea(o, image, start, *format);
    Session s = openSession(o);
    s.options.source = &imageSource;
    s.options.sourceContext = &image;
    // Only load can set verify, and it then moves every byte twice, so the bar's total is doubled.
    ProgressBar bar(!o.quiet && isatty(STDERR_FILENO) != 0, image.size() * (o.verify ? 2 : 1));

    std::uint64_t resends = 0;
    Outcome last;
    const bool writes = job == Job::Load;
    const int passes = writes && o.verify ? 2 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        // Only the first pass of a load writes. Its second pass, and the single pass of a verify,
        // compare.
        const std::int32_t operation = writes && pass == 0 ? RMAP_BULK_WRITE : RMAP_BULK_VERIFY;
        // The first pass has used up the image's bytes, and the source would have nothing left to
        // compare.
        if (pass != 0) image.rewind();
        std::uint64_t done = 0;  // this pass's bytes before the run
        for (const ImageRun& run : image.runs()) {
            // The two counts differ: done restarts with each pass for the messages, while the bar
            // keeps adding. In the second pass over a 100-byte image, after a run of 40 bytes,
            // they are 40 and 140.
            last = transfer(s, operation, run.address, run.length, bar, done, pass * image.size() + done);
            resends += last.result.bulk.resends;
            // The first run that fails ends the command, so a load whose write pass failed is not
            // verified.
            if (last.result.error != RMAP_LINK_OK) return finishJob(job, o, bar, last, image.size(), resends, false);
            done += run.length;
        }
        // Here done includes the last run, and finishJob adds that run's bytes again. Runs of 40
        // and 60 bytes give 100 - 60 = 40 here and 100 in the summary.
        last.doneBefore = done - last.result.bulk.done;
    }
    return finishJob(job, o, bar, last, image.size(), resends, passes == 2 || job == Job::Verify);
}

// Runs a command and, with --json, prints an object for errors thrown before a summary could be
// made, so a program reading the output still gets one. A LinkFailure becomes an exit status here,
// while an InputError is passed on for the caller to report.
int reported(Job job, const BulkOptions& o, int (*run)(Job, const BulkOptions&)) {
    try {
        return run(job, o);
    } catch (const LinkFailure& error) {
        if (o.json) fmt::print("{}\n", json{{"operation", jobName(job)}, {"outcome", "connection error"}, {"error", error.what()}}.dump());
        printError(error.what());
        return kExitUsage;
    } catch (const InputError& error) {
        if (o.json) fmt::print("{}\n", json{{"operation", jobName(job)}, {"outcome", "usage error"}, {"error", error.what()}}.dump());
        throw;
    }
}

// Adds the options that dump, load and verify share. CLI11 keeps references to the members of o,
// so it must outlive the parsing; the callers hold it in a shared pointer. The address and the
// length are added by the callers, because dump requires them and the other two do not.
CLI::App* addBulkCommand(CLI::App& app, const char* name, const char* description, BulkOptions& o) {
    CLI::App* sub = app.add_subcommand(name, description);
    sub->add_option("server", o.server, "HOST:PORT of the target")->type_name("HOST:PORT")->required();
    sub->add_option("--extended-address", o.extendedAddress, "Extended address: bits 39-32 (default 0)")
        ->type_name("NUMBER");
    sub->add_option("--target", o.target, "Path bytes, then the target logical address (default FE)")->type_name("HEX");
    sub->add_option("--reply", o.reply, "Path bytes back, then our logical address (default FE)")->type_name("HEX");
    sub->add_option("--key", o.key, "Key (default 0)")->type_name("NUMBER");
    sub->add_option("--protocol", o.protocol, "ssdtp2 or gresb (default ssdtp2)")->type_name("NAME");
    sub->add_option("--pcap", o.pcapFile, "Record the packets sent and received in a pcap file")->type_name("FILE");
    sub->add_option("--chunk", o.chunk, fmt::format("Data bytes per transaction (default {})", RMAP_BULK_DEFAULT_CHUNK))
        ->type_name("BYTES");
    sub->add_option("--window", o.window,
                    fmt::format("Transactions outstanding at once (default {})", RMAP_BULK_DEFAULT_WINDOW))
        ->type_name("N");
    sub->add_option("--spin", o.spin,
                    fmt::format("Microseconds each wait busy-polls after the last byte before it sleeps: one core "
                                "stays busy while bytes flow, and no reply waits for a wake-up (default {}; 0: sleep)",
                                RMAP_LINK_BULK_DEFAULT_SPIN / 1000))
        ->type_name("US");
    sub->add_option("--timeout", o.timeout, "Seconds to wait for each chunk's reply (default 1)")->type_name("SECONDS");
    sub->add_option("--retries", o.retries, "Times to send a read again after a timeout (default 0)")->type_name("N");
    sub->add_flag("--no-increment", o.noIncrement,
                  "Every chunk at the one address (a FIFO or a single-address target), as repeated accesses");
    sub->add_flag("--quiet", o.quiet, "No progress bar and no summary line");
    sub->add_flag("--json", o.json, "The summary as one JSON object on standard output");
    sub->footer("A progress bar on standard error when it is a terminal; a summary line at the end.\n"
                "Exit status: 0 done, 1 a chunk failed (the message names its address, the status and the bytes "
                "done), 2 usage or connection errors.");
    return sub;
}

void addImageOptions(CLI::App& sub, BulkOptions& o) {
    sub.add_option("file", o.file, "The image: raw bytes, Intel HEX (.hex) or S-record (.srec, .s19...)")
        ->type_name("FILE")
        ->required();
    // Not marked as required, since only a raw image needs it. runImage makes that check once the
    // format is known.
    sub.add_option("--address", o.address, "Where a raw image starts; an offset added to a HEX or S-record image's addresses")
        ->type_name("NUMBER");
    sub.add_option("--length", o.length, "The area's size: the image must fill it (raw) or lie within it")
        ->type_name("BYTES");
    sub.add_option("--format", o.format, "raw, ihex or srec (default: by the file's name; raw)")->type_name("NAME");
}

}  // namespace

Command addDumpCommand(CLI::App& app) {
    auto o = std::make_shared<BulkOptions>();
    CLI::App* dump = addBulkCommand(app, "dump", "Read a memory area in chunks, many outstanding, to a file", *o);
    dump->add_option("--address", o->address, "First address, 32 bits")->type_name("NUMBER")->required();
    dump->add_option("--length", o->length, "Bytes to read (K or M for KiB or MiB)")->type_name("BYTES")->required();
    dump->add_option("--out", o->out, "File for the raw bytes (\"-\": standard output); default: a hex dump")
        ->type_name("FILE");
    addExamples(*dump,
                "  rmap dump 127.0.0.1:10030 --address 0 --length 64M --out memory.bin\n"
                "  rmap dump 127.0.0.1:10030 --address 0x1000 --length 256\n");
    // The inner lambda gives runDump the signature that reported() expects. It captures nothing,
    // so it converts to a function pointer.
    return {dump, [o] { return reported(Job::Dump, *o, [](Job, const BulkOptions& b) { return runDump(b); }); }};
}

Command addLoadCommand(CLI::App& app) {
    auto o = std::make_shared<BulkOptions>();
    CLI::App* load = addBulkCommand(app, "load", "Write an image into a target in chunks, many outstanding", *o);
    addImageOptions(*load, *o);
    load->add_flag("--verify", o->verify, "Read everything back afterwards and compare");
    load->add_flag("--retry-writes", o->retryWrites,
                   "Let --retries resend writes too. Risk: when only a reply was lost, the chunk is written twice");
    addExamples(*load,
                "  rmap load 127.0.0.1:10030 firmware.hex --verify\n"
                "  rmap load 127.0.0.1:10030 --address 0x40000 table.bin --window 32\n");
    return {load, [o] { return reported(Job::Load, *o, runImage); }};
}

// Leaves the verify member of its options false: that one asks for a second pass after a load,
// while here Job::Verify makes the only pass a comparison.
Command addVerifyCommand(CLI::App& app) {
    auto o = std::make_shared<BulkOptions>();
    CLI::App* verify = addBulkCommand(app, "verify", "Compare a target's memory with an image", *o);
    addImageOptions(*verify, *o);
    addExamples(*verify,
                "  rmap verify 127.0.0.1:10030 firmware.hex\n"
                "  rmap verify 127.0.0.1:10030 --address 0x40000 table.bin --json\n");
    return {verify, [o] { return reported(Job::Verify, *o, runImage); }};
}

}  // namespace rmap_tool
