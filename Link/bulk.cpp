// SPDX-License-Identifier: MIT
// Bulk transfers over a client link: the node library's bulk engine decides,
// the link's asynchronous calls carry each chunk. A thin loop: no chunking,
// ordering, retry or failure rule of its own.
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "link_c.hpp"
#include "rmap_link_bulk.h"

namespace {

using Clock = std::chrono::steady_clock;

// Stands in when the options leave progressInterval at zero, so zero does not mean a report after
// each wait.
constexpr std::uint64_t kDefaultProgressInterval = 100'000'000;  // 100 ms

// Splits errors in two: those that end the whole transfer, and those that concern one chunk and
// are left to the engine. The comparison relies on the order of the codes, so any code numbered
// from RMAP_LINK_ERROR_RESOLVE upward counts as the link's failure.
bool isLinkFailure(std::int32_t error) {
    return error == RMAP_LINK_ERROR_CLOSED || error >= RMAP_LINK_ERROR_RESOLVE;
}

// Replaces whatever error and reason were there; a text too long for the field is cut and still
// terminated.
void say(RMAP_LinkBulkResult& out, std::int32_t error, const char* reason) {
    out.error = error;
    std::snprintf(out.reason, sizeof out.reason, "%s", reason);
}

struct EngineDeleter {
    void operator()(RMAP_Bulk* bulk) const { RMAP_BulkDestroy(bulk); }
};

// Carries out one transfer by asking the engine for a step, doing it and handing the result back.
// The request and options are copied, but the pointers inside them still refer to the caller's
// memory, which must last until run returns.
class Transfer {
public:
    Transfer(RMAP_Link* link, std::int32_t operation, const RMAP_LinkRequest& request,
             const RMAP_LinkBulkOptions& options, RMAP_LinkBulkResult& out)
        : link_(link), operation_(operation), request_(request), options_(options), out_(out) {}

    std::int32_t run(std::uint64_t length);

private:
    // The bool from these step methods means "carry on". A false ends the loop in run only if
    // stopped_ is set as well.
    bool submit(const RMAP_BulkStep& step);
    bool complete(const RMAP_LinkResult& completion);
    bool waitOne(std::uint64_t timeout);
    bool feed(const RMAP_BulkStep& step);
    bool store(const RMAP_BulkStep& step);
    bool report(bool last);
    void stop(std::int32_t error, const char* reason);
    void linkFailed(std::int32_t error);
    void drain();
    std::int32_t finish();

    RMAP_Link* link_;
    std::int32_t operation_;
    RMAP_LinkRequest request_;
    RMAP_LinkBulkOptions options_;
    // The caller's result, written while the transfer runs: submit and complete leave errors and
    // reasons here that finish later keeps or replaces.
    RMAP_LinkBulkResult& out_;
    std::unique_ptr<RMAP_Bulk, EngineDeleter> bulk_;
    std::vector<std::uint8_t*> buffers_;  // a read chunk's room, by context modulo the window
    std::vector<std::uint32_t> lengths_;  // a chunk's length, the same way
    std::vector<std::uint8_t> scratch_;   // a chunk from the source
    std::uint32_t mine_ = 0;              // submitted and not yet given back
    std::int32_t stopped_ = RMAP_LINK_OK; // a failure the engine does not know of (the link's, a stop)
    // Starts at construction, so the first progress report comes no sooner than one interval into
    // the transfer.
    Clock::time_point lastReport_ = Clock::now();
};

std::int32_t Transfer::run(std::uint64_t length) {
    // Used for an address given with length zero. Static, so the pointers put in the configuration
    // stay valid after run returns.
    static const std::uint8_t defaultAddress[] = {0xFE};
    RMAP_BulkConfig config;
    RMAP_BulkDefaultConfig(&config);
    config.operation = operation_;
    config.request.targetAddress = request_.targetAddressLength != 0 ? request_.targetAddress : defaultAddress;
    config.request.targetAddressLength = request_.targetAddressLength != 0 ? request_.targetAddressLength : 1;
    config.request.replyAddress = request_.replyAddressLength != 0 ? request_.replyAddress : defaultAddress;
    config.request.replyAddressLength = request_.replyAddressLength != 0 ? request_.replyAddressLength : 1;
    config.request.key = request_.key;
    config.request.extendedAddress = request_.extendedAddress;
    config.request.address = request_.address;
    config.length = length;
    config.chunk = options_.chunk;
    config.window = options_.window;
    config.noIncrement = options_.noIncrement != 0 ? 1 : 0;
    // Only an explicit 1 allows the engine to retry writes. A negative value, which
    // ClientEngine::start reads as "take the link's default", counts as no here.
    config.retryWrites = request_.retryWrites == 1 ? 1 : 0;
    // Read into memory: each chunk's reply lands in place.
    if (operation_ == RMAP_BULK_READ && options_.sink == nullptr) config.into = options_.into;
    // When creation fails there is no engine to ask, so finish is skipped and out_.bulk keeps what
    // RMAP_LinkBulk put there.
    bulk_.reset(RMAP_BulkCreate(&config));
    if (!bulk_) {
        say(out_, RMAP_LINK_ERROR_ARGUMENT, "chunk, window or area out of range (the area must end within 40 bits)");
        return out_.error;
    }
    // One slot for each chunk in flight. With a window of 4, contexts 5, 6, 7 and 8 use slots 1,
    // 2, 3 and 0; context 9 takes slot 1 again, which holds only if chunk 5 is finished by then.
    buffers_.assign(config.window != 0 ? config.window : RMAP_BULK_DEFAULT_WINDOW, nullptr);
    lengths_.assign(buffers_.size(), 0);
    // No chunk is longer than the transfer itself: 1000 bytes in chunks of 256 need 256 bytes
    // here, while a transfer of 100 needs only 100.
    if (options_.source != nullptr) scratch_.resize(std::min<std::uint64_t>(config.chunk != 0 ? config.chunk : RMAP_BULK_DEFAULT_CHUNK, length));

    for (;;) {
        RMAP_BulkStep step;
        const std::int32_t kind = RMAP_BulkNext(bulk_.get(), &step);
        bool going = true;
        // Both endings leave the loop the same way; finish reads from the engine which one it was.
        if (kind == RMAP_BULK_STEP_DONE || kind == RMAP_BULK_STEP_FAILED) break;
        if (kind == RMAP_BULK_STEP_SUBMIT) going = submit(step);
        if (kind == RMAP_BULK_STEP_INPUT) going = feed(step);
        if (kind == RMAP_BULK_STEP_OUTPUT) going = store(step);
        if (kind == RMAP_BULK_STEP_WAIT) {
            const std::uint64_t interval = options_.progressInterval != 0 ? options_.progressInterval : kDefaultProgressInterval;
            // With a progress callback the wait ends after one interval even if no reply came, so
            // that progress is still reported. Without one, only a completion or a failure has to
            // wake the loop.
            going = waitOne(options_.progress != nullptr ? interval : RMAP_LINK_NEVER);
        }
        // Time passes in the waits: the clock is read for the progress only after one.
        if (going && kind == RMAP_BULK_STEP_WAIT) going = report(false);
        // feed can return false without a stop being recorded. The loop then goes on, and the
        // engine's next step says what follows.
        if (!going && stopped_ != RMAP_LINK_OK) {
            RMAP_BulkAbort(bulk_.get());
            break;
        }
    }
    // Needed on each way out of the loop: a read still in flight has its reply copied into the
    // buffer given at submit, which may belong to the engine and would be gone once bulk_ is
    // destroyed.
    drain();
    return finish();
}

// Sends one chunk using the caller's request with only the address part replaced. Returns true for
// a chunk the link refused as well, because the engine has been told and decides what happens
// next.
bool Transfer::submit(const RMAP_BulkStep& step) {
    RMAP_LinkRequest r = request_;
    r.extendedAddress = step.request.extendedAddress;
    r.address = step.request.address;
    r.incrementAddress = step.request.incrementAddress;
    // Forced on, whatever the caller asked: a write without a reply completes as soon as it has
    // left, so a failure at the target would go unseen.
    r.acknowledge = 1;
    const std::uint64_t context = step.request.context;
    for (;;) {
        const std::int32_t submitted =
            operation_ == RMAP_BULK_WRITE
                ? rmap::link::c::submitWriteQueued(link_, &r, step.data, step.length, context)
                : rmap::link::c::submitReadQueued(link_, &r, step.length, step.buffer, context);
        if (submitted == RMAP_LINK_OK) {
            // Completions are picked up only on this thread, by waitOne and drain, so the slots
            // are filled before complete reads them.
            buffers_[context % buffers_.size()] = step.buffer;
            lengths_[context % lengths_.size()] = step.length;
            ++mine_;
            return true;
        }
        // The link holds fewer transactions than the window: the next completion makes room.
        if (submitted == RMAP_LINK_ERROR_BUSY && mine_ != 0) {
            if (!waitOne(RMAP_LINK_NEVER)) return false;
            continue;
        }
        if (isLinkFailure(submitted)) {
            linkFailed(submitted);
            return false;
        }
        // The refusal concerns this chunk only. BUSY with nothing of our own in flight also ends
        // here, since no completion would come to make room.
        RMAP_BulkNotStarted(bulk_.get(), context);
        // The first refusal is the one kept; finish relies on it when the engine's own result is
        // that a chunk was not started.
        if (out_.error == RMAP_LINK_OK) say(out_, submitted, RMAP_LinkErrorName(submitted));
        return true;
    }
}

// The link's completion, as the initiator's event the engine takes.
bool Transfer::complete(const RMAP_LinkResult& c) {
    // Counted before the error is looked at, so that drain does not wait for a completion already
    // received.
    --mine_;
    if (isLinkFailure(c.error)) {
        linkFailed(c.error);
        return false;
    }
    RMAP_InitiatorEvent event{};
    // A reply with a nonzero status is still a reply; the status travels in its own field.
    // Anything that is neither a reply nor a timeout reaches the engine as an invalid reply.
    event.type = c.error == RMAP_LINK_OK || c.error == RMAP_LINK_ERROR_STATUS ? RMAP_INITIATOR_EVENT_REPLY
                 : c.error == RMAP_LINK_ERROR_TIMEOUT                        ? RMAP_INITIATOR_EVENT_TIMEOUT
                                                                              : RMAP_INITIATOR_EVENT_INVALID_REPLY;
    event.status = c.status;
    event.attempts = c.attempts;
    event.context = c.context;
    // The completion has no buffer pointer, so it is looked up in the slot that submit filled for
    // this context.
    event.data = buffers_[c.context % buffers_.size()];
    event.dataLength = c.dataLength;
    if (operation_ == RMAP_BULK_WRITE) event.data = nullptr;
    // A whole reply to a read or a write cannot be a failure: the engine takes it without a look at its result.
    const bool whole = c.error == RMAP_LINK_OK && c.status == 0 &&
                       (operation_ == RMAP_BULK_WRITE ||
                        (operation_ == RMAP_BULK_READ && c.dataLength == lengths_[c.context % lengths_.size()]));
    // A read of 256 bytes that brought 200 is not whole and takes the longer way below. So does
    // each reply to a verify, whose bytes may turn out to differ.
    if (whole) {
        RMAP_BulkTakeEvent(bulk_.get(), &event);
        return true;
    }
    // Comparing the result before and after shows whether this event changed the failure being
    // reported. If failedOffset moves from 512 to 256, this completion's reason replaces the old
    // one; if it stays at 256, the reason stays too.
    RMAP_BulkResult before;
    RMAP_BulkGetResult(bulk_.get(), &before);
    RMAP_BulkTakeEvent(bulk_.get(), &event);
    RMAP_BulkResult after;
    RMAP_BulkGetResult(bulk_.get(), &after);
    // The reason of the first failure in address order is the one kept.
    if (after.error != RMAP_BULK_OK && (before.error == RMAP_BULK_OK || after.failedOffset != before.failedOffset))
        std::snprintf(out_.reason, sizeof out_.reason, "%s", c.reason);
    return true;
}

// A timeout returns true: nothing has failed, and run gets its chance to report progress.
bool Transfer::waitOne(std::uint64_t timeout) {
    RMAP_LinkResult completion;
    const std::int32_t waited = rmap::link::c::waitCompletion(link_, timeout, options_.spinTime, &completion);
    if (waited == RMAP_LINK_OK) return complete(completion);
    if (waited == RMAP_LINK_ERROR_TIMEOUT) return true;
    linkFailed(waited);
    return false;
}

bool Transfer::feed(const RMAP_BulkStep& step) {
    // Without a source callback the engine is pointed straight at the caller's memory, with no
    // copy through scratch_.
    if (options_.source == nullptr) return RMAP_BulkInput(bulk_.get(), options_.from + step.offset, step.length) == 1;
    const std::uint32_t given = options_.source(options_.sourceContext, step.offset, scratch_.data(), step.length);
    // A count above the request is cut, so a source that claims 300 bytes for a step of 256 counts
    // as 256. A smaller count is passed on as it is, and the engine judges whether the input has
    // ended.
    RMAP_BulkInput(bulk_.get(), scratch_.data(), given < step.length ? given : step.length);
    return true;
}

bool Transfer::store(const RMAP_BulkStep& step) {
    if (options_.sink == nullptr) return true;  // read in place: the engine's config has into
    // Zero from the sink means stored. The progress callback is the other way round: there zero
    // asks for a stop.
    if (options_.sink(options_.sinkContext, step.offset, step.data, step.length) == 0) return true;
    stop(RMAP_LINK_BULK_ERROR_STOPPED, "the bytes read could not be stored");
    return false;
}

bool Transfer::report(bool last) {
    if (options_.progress == nullptr) return true;
    const std::uint64_t interval = options_.progressInterval != 0 ? options_.progressInterval : kDefaultProgressInterval;
    const auto now = Clock::now();
    // With an interval of 100 ms and the last report at 0, waits that end at 40 and 90 ms report
    // nothing; one that ends at 120 ms does, and the next is due from 220 ms.
    if (!last && now - lastReport_ < std::chrono::nanoseconds(interval)) return true;
    lastReport_ = now;
    RMAP_BulkResult progress;
    RMAP_BulkGetResult(bulk_.get(), &progress);
    // The answer to the last report is ignored, since nothing is left to stop.
    if (options_.progress(options_.progressContext, &progress) == 0 || last) return true;
    stop(RMAP_LINK_BULK_ERROR_STOPPED, "stopped by the progress callback");
    return false;
}

// Once stopped_ is set, finish returns this error instead of mapping the engine's, and it replaces
// any earlier refusal kept in out_.
void Transfer::stop(std::int32_t error, const char* reason) {
    stopped_ = error;
    say(out_, error, reason);
}

void Transfer::linkFailed(std::int32_t error) {
    char reason[RMAP_LINK_REASON_SIZE];
    std::snprintf(reason, sizeof reason, "the link failed: %s", RMAP_LinkErrorName(error));
    stop(error, reason);
}

// Every transaction submitted is given back before the engine's buffers go.
void Transfer::drain() {
    while (mine_ != 0) {
        RMAP_LinkResult completion;
        // These completions are counted but not given to the engine, so chunks that finish after a
        // stop are not part of the reported result.
        if (rmap::link::c::waitCompletion(link_, RMAP_LINK_NEVER, options_.spinTime, &completion) != RMAP_LINK_OK) break;
        --mine_;
    }
}

std::int32_t Transfer::finish() {
    RMAP_BulkGetResult(bulk_.get(), &out_.bulk);
    // Called after failures and stops too, so the callback sees the final figures of each transfer
    // that got an engine.
    report(true);
    if (stopped_ != RMAP_LINK_OK) return out_.error;
    switch (out_.bulk.error) {
        // Clears a reason that an earlier event may have left, so that success comes with an empty
        // text.
        case RMAP_BULK_OK: out_.error = RMAP_LINK_OK; out_.reason[0] = '\0'; break;
        case RMAP_BULK_ERROR_STATUS: out_.error = RMAP_LINK_ERROR_STATUS; break;
        case RMAP_BULK_ERROR_TIMEOUT: out_.error = RMAP_LINK_ERROR_TIMEOUT; break;
        case RMAP_BULK_ERROR_INVALID_REPLY:
        case RMAP_BULK_ERROR_SHORT_REPLY: out_.error = RMAP_LINK_ERROR_INVALID_REPLY; break;
        case RMAP_BULK_ERROR_MISMATCH: out_.error = RMAP_LINK_BULK_ERROR_MISMATCH; break;
        case RMAP_BULK_ERROR_INPUT_ENDED: out_.error = RMAP_LINK_BULK_ERROR_INPUT_ENDED; break;
        default: break;  // NOT_STARTED: the submit's own error is already there
    }
    // Fills the gap when no completion brought a text of its own, as when the input ended early.
    if (out_.error != RMAP_LINK_OK && out_.reason[0] == '\0')
        std::snprintf(out_.reason, sizeof out_.reason, "%s", RMAP_BulkErrorName(out_.bulk.error));
    return out_.error;
}

}  // namespace

extern "C" {

// The value-initialised options have null callbacks and null memory pointers, so the caller still
// has to name where the bytes come from or go. A chunk or window later set to zero also means the
// default, as run shows.
RMAP_LINK_API void RMAP_LinkBulkDefaultOptions(RMAP_LinkBulkOptions* options) {
    if (options == nullptr) return;
    *options = RMAP_LinkBulkOptions{};
    options->chunk = RMAP_BULK_DEFAULT_CHUNK;
    options->window = RMAP_BULK_DEFAULT_WINDOW;
    // On one core a busy wait would only keep the target (or the thread feeding the link) from running.
    options->spinTime = std::thread::hardware_concurrency() > 1 ? RMAP_LINK_BULK_DEFAULT_SPIN : 0;
}

RMAP_LINK_API int32_t RMAP_LinkBulk(RMAP_Link* link, int32_t operation, const RMAP_LinkRequest* request,
                                    uint64_t length, const RMAP_LinkBulkOptions* options, RMAP_LinkBulkResult* result) {
    RMAP_LinkBulkResult local;
    RMAP_LinkBulkResult& out = result != nullptr ? *result : local;
    // Cleared before the checks, so that an early return also leaves a fully set result.
    out = RMAP_LinkBulkResult{};
    // Zero would read as a successful status, so -1 stands for no reply yet.
    out.bulk.status = -1;
    RMAP_LinkBulkOptions defaults;
    RMAP_LinkBulkDefaultOptions(&defaults);
    const RMAP_LinkBulkOptions& o = options != nullptr ? *options : defaults;
    const bool reads = operation == RMAP_BULK_READ;
    // The range test relies on READ and VERIFY being the lowest and highest operation values.
    // Write and verify both need bytes from a source or from memory; a length of zero needs
    // neither.
    if (link == nullptr || request == nullptr || operation < RMAP_BULK_READ || operation > RMAP_BULK_VERIFY ||
        (reads && o.sink == nullptr && o.into == nullptr && length != 0) ||
        (!reads && o.source == nullptr && o.from == nullptr && length != 0)) {
        say(out, RMAP_LINK_ERROR_ARGUMENT, "a null link or request, an unknown operation, or no bytes to move");
        return out.error;
    }
    // waitCompletion hands out completions without asking whose they are. Another caller's would
    // be counted in mine_ and its context looked up in the wrong slot.
    if (RMAP_LinkOutstanding(link) != 0) {
        say(out, RMAP_LINK_ERROR_BUSY, "other submitted transactions are outstanding on the link");
        return out.error;
    }
    return Transfer(link, operation, *request, o, out).run(length);
}

}  // extern "C"
