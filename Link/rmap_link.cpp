// SPDX-License-Identifier: MIT
// The C ABI of the links (rmap_link.h): argument checks, defaults and the
// blocking, asynchronous and raw calls on the client; the server on the
// link's server loop.
#include "rmap_link.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <thread>

#include "defaults.hpp"
#include "link_c.hpp"

using rmap::link::c::Failure;
using rmap::link::c::Kind;
using rmap::link::c::monotonicNow;
using rmap::link::c::Pending;
using rmap::link::c::writeReason;

namespace {

// Times in this interface are in nanoseconds, so 5 * kSecond is 5,000,000,000.
constexpr std::uint64_t kSecond = 1'000'000'000ull;

bool validFraming(std::int32_t framing) { return framing == RMAP_FRAMING_SSDTP2 || framing == RMAP_FRAMING_GRESB; }

// A result for a call refused before any transaction began.
std::int32_t refuse(RMAP_LinkResult* result, std::int32_t error, const std::string& reason) {
    // The submit calls pass no result, so for them a refusal shows only in the returned code and
    // its text is dropped.
    if (result != nullptr) {
        *result = RMAP_LinkResult{};
        result->error = error;
        // Zero is RMAP's success status, so -1 keeps a call that never got a reply from looking
        // like one that succeeded.
        result->status = -1;
        writeReason(result->reason, reason.empty() ? RMAP_LinkErrorName(error) : reason);
    }
    return error;
}

// The first broken rule ends the check: each return assigns the text to why, then the comma
// operator yields false. An address pointer may be null as long as its length is 0.
bool validRequest(const RMAP_LinkRequest* request, std::string& why) {
    if (request == nullptr) return why = "no request", false;
    if (request->targetAddressLength > 13 || (request->targetAddressLength > 0 && request->targetAddress == nullptr))
        return why = "target address: 0 to 13 bytes", false;
    if (request->replyAddressLength > 13 || (request->replyAddressLength > 0 && request->replyAddress == nullptr))
        return why = "reply address: 0 to 13 bytes", false;
    // The value -1 has to pass, since RMAP_LinkDefaultRequest sets it.
    if (request->retries < -1 || request->retries > 255) return why = "retries: 0 to 255, or -1", false;
    return true;
}

// Starts a transaction; for a blocking call waits for its end and copies the result out.
std::int32_t transact(RMAP_Link* link, Kind kind, const RMAP_LinkRequest* request, const std::uint8_t* data,
                      const std::uint8_t* mask, std::uint32_t length, std::uint8_t* out, bool async,
                      std::uint64_t context, RMAP_LinkResult* result, bool sendNow = true) {
    // The argument checks come before the lock and before the engine sees the request, so a call
    // refused here has queued nothing and will produce no completion.
    if (link == nullptr) return refuse(result, RMAP_LINK_ERROR_ARGUMENT, "no link");
    std::string why;
    if (!validRequest(request, why)) return refuse(result, RMAP_LINK_ERROR_ARGUMENT, why);
    // RMAP carries the data length in 24 bits, hence 0xFFFFFF, or 16777215.
    if (length > 0xFFFFFF) return refuse(result, RMAP_LINK_ERROR_ARGUMENT, "length: at most 16777215 bytes");
    if (kind == Kind::ReadModifyWrite && length > 4)
        return refuse(result, RMAP_LINK_ERROR_ARGUMENT, "a read-modify-write takes 0 to 4 bytes");
    // Which buffers are needed depends on the kind: a read needs out, a write needs data, and a
    // read-modify-write needs data, mask and out. With length 0 all of them may be null. A read of
    // 8 bytes with a null out is refused here, before a reply could be written through it.
    if (length > 0 && ((kind != Kind::Read && data == nullptr) || (kind == Kind::ReadModifyWrite && mask == nullptr) ||
                       (kind != Kind::Write && out == nullptr)))
        return refuse(result, RMAP_LINK_ERROR_ARGUMENT, "a buffer is missing");
    // One lock covers starting the transaction and kicking the output, as kick and kickLater
    // require. waitFor is given the same lock further down.
    std::unique_lock lock(link->mutex);
    // Ownership is shared with the engine's table of pending transactions, so the result can still
    // be read here after the engine has dropped its entry.
    std::shared_ptr<Pending> pending;
    const std::int32_t started =
        link->engine.start(kind, *request, data, mask, length, out, async, context, monotonicNow(), pending, why);
    if (started != RMAP_LINK_OK) return refuse(result, started, why);
    if (sendNow) {
        link->kick();
    } else {
        link->kickLater();
    }
    // Pending keeps out as a plain pointer, so the caller of a submitted read or read-modify-write
    // must keep that buffer alive until the completion arrives.
    if (async) return RMAP_LINK_OK;  // the rest leaves, and the reply comes in, while someone waits
    // There is no deadline at this level: the wait is over when the engine marks this transaction
    // done, whatever other transactions finish in the meantime.
    link->waitFor(lock, RMAP_LINK_NEVER, [&] { return pending->done; });
    rmap::link::c::fillResult(result, pending->result);
    return pending->result.error;
}

}  // namespace

namespace rmap::link::c {

// The final false selects kickLater, so the caller must go on to wait, or the command may stay
// queued.
std::int32_t submitReadQueued(RMAP_Link* link, const RMAP_LinkRequest* request, std::uint32_t length,
                              std::uint8_t* data, std::uint64_t context) {
    return transact(link, Kind::Read, request, nullptr, nullptr, length, data, true, context, nullptr, false);
}

std::int32_t submitWriteQueued(RMAP_Link* link, const RMAP_LinkRequest* request, const std::uint8_t* data,
                               std::uint32_t length, std::uint64_t context) {
    return transact(link, Kind::Write, request, data, nullptr, length, nullptr, true, context, nullptr, false);
}

std::int32_t waitCompletion(RMAP_Link* link, std::uint64_t timeout, std::uint64_t spin, RMAP_LinkResult* completion) {
    if (link == nullptr || completion == nullptr) return RMAP_LINK_ERROR_ARGUMENT;
    std::unique_lock lock(link->mutex);
    auto& done = link->engine.completions();
    // With nothing completed and nothing in flight no completion can come, so the call is refused
    // at once instead of sitting out the timeout.
    if (done.empty() && link->engine.outstandingAsync() == 0) return RMAP_LINK_ERROR_ARGUMENT;
    // The deadline is built with later(), so a timeout of RMAP_LINK_NEVER stays "never" instead of
    // wrapping round to a time already past.
    if (done.empty()) link->waitFor(lock, later(monotonicNow(), timeout), [&] { return !done.empty(); }, spin);
    // Completions are looked at before the failure state, so results that were queued before the
    // link failed are still handed out, one per call. The failure code shows once the queue is
    // empty.
    if (done.empty()) {
        if (link->engine.failed()) return link->engine.failure().code;
        return RMAP_LINK_ERROR_TIMEOUT;
    }
    *completion = done.front();
    // front() refers to an element inside the queue, so it has to be copied out before this
    // removes it.
    done.pop_front();
    return RMAP_LINK_OK;
}

}  // namespace rmap::link::c

extern "C" {

RMAP_LINK_API uint32_t RMAP_LinkGetVersion(void) { return 0x01000000u; }

// The strings are literals, so callers never free them, and an unknown code still gets a text
// instead of null. That lets callers append the result to a message without a check.
RMAP_LINK_API const char* RMAP_LinkErrorName(int32_t error) {
    switch (error) {
        case RMAP_LINK_OK: return "success";
        case RMAP_LINK_ERROR_ARGUMENT: return "invalid argument";
        case RMAP_LINK_ERROR_CLOSED: return "the link is closed";
        case RMAP_LINK_ERROR_STATUS: return "the target replied with an error status";
        case RMAP_LINK_ERROR_TIMEOUT: return "no reply in time";
        case RMAP_LINK_ERROR_INVALID_REPLY: return "the reply does not fit the command";
        case RMAP_LINK_ERROR_BUSY: return "too many transactions outstanding";
        case RMAP_LINK_ERROR_BUFFER: return "buffer too small";
        case RMAP_LINK_ERROR_UNSUPPORTED: return "not supported by this framing or mode";
        case RMAP_LINK_ERROR_COMMAND: return "the command cannot be built";
        case RMAP_LINK_ERROR_RESOLVE: return "the host name does not resolve";
        case RMAP_LINK_ERROR_CONNECT: return "cannot connect";
        case RMAP_LINK_ERROR_LISTEN: return "cannot listen";
        case RMAP_LINK_ERROR_DISCONNECTED: return "the far end closed the connection";
        case RMAP_LINK_ERROR_IO: return "a send or receive failed";
        case RMAP_LINK_ERROR_FRAMING: return "the far end broke the framing";
        case RMAP_LINK_ERROR_NO_MEMORY: return "out of memory";
        case RMAP_LINK_ERROR_INTERNAL: return "internal error";
        default: return "unknown error";
    }
}

// Fields not assigned below stay zero, retries and spinTime among them.
RMAP_LINK_API void RMAP_LinkClientDefaultOptions(RMAP_LinkClientOptions* options) {
    if (options == nullptr) return;
    *options = RMAP_LinkClientOptions{};
    options->framing = RMAP_FRAMING_SSDTP2;
    options->connectTimeout = 5 * kSecond;
    options->timeout = kSecond;
    options->maxFrame = 4096;
    options->maxOutstanding = 64;
    options->receiveQueue = 64;
}

RMAP_LINK_API int32_t RMAP_LinkOpen(const char* host, uint16_t port, const RMAP_LinkClientOptions* options,
                                    RMAP_Link** link, char* reason) {
    // Cleared before any check, so every failing return leaves the caller with a null link.
    if (link != nullptr) *link = nullptr;
    if (host == nullptr || link == nullptr) {
        writeReason(reason, "no host or no place for the link");
        return RMAP_LINK_ERROR_ARGUMENT;
    }
    RMAP_LinkClientOptions o;
    RMAP_LinkClientDefaultOptions(&o);
    if (options != nullptr) {
        const RMAP_LinkClientOptions defaults = o;
        o = *options;
        using O = RMAP_LinkClientOptions;
        // Only the fields listed here can fall back to the defaults. The others, such as mode,
        // retries and spinTime, are used just as the caller gave them.
        rmap::link::takeDefaults(o, defaults, &O::framing, &O::connectTimeout, &O::timeout, &O::maxFrame,
                                 &O::maxOutstanding, &O::receiveQueue);
    }
    // Checked after the defaults are merged in, so the values tested are the ones the link will
    // run with.
    if (!validFraming(o.framing) || (o.mode != RMAP_LINK_MODE_INITIATOR && o.mode != RMAP_LINK_MODE_RAW) ||
        o.retries > 255 || o.maxOutstanding > 65536 || o.maxFrame < 16) {
        writeReason(reason, "invalid option (framing, mode, retries 0 to 255, maxOutstanding, maxFrame)");
        return RMAP_LINK_ERROR_ARGUMENT;
    }
    // made owns the link until release() at the end, so each failing return on the way destroys it
    // again.
    std::unique_ptr<RMAP_Link> made(new (std::nothrow) RMAP_Link(o));
    if (!made || !made->engine.valid()) {
        writeReason(reason, "no memory for a link");
        return RMAP_LINK_ERROR_NO_MEMORY;
    }
    Failure failure;
    // Exceptions must not cross the C boundary, so one thrown while opening becomes an error code
    // with its text as the reason.
    try {
        if (made->open(host, port, failure) != RMAP_LINK_OK) {
            writeReason(reason, failure.text);
            return failure.code;
        }
    } catch (const std::exception& error) {
        writeReason(reason, error.what());
        return RMAP_LINK_ERROR_CONNECT;
    }
    // This goes out before *link is set, so a notice handler cannot rely on the caller's handle
    // being filled in yet.
    made->engine.notice(RMAP_LINK_NOTICE_CONNECTED, 0, "connected to " + std::string(host) + ":" + std::to_string(port));
    *link = made.release();
    return RMAP_LINK_OK;
}

// A null link is fine, as deleting null does nothing. No other thread may still be inside a call
// on the link. The proxy shows the order: RMAP_LinkShutdown, join the reading thread, then close.
RMAP_LINK_API void RMAP_LinkClose(RMAP_Link* link) { delete link; }

RMAP_LINK_API void RMAP_LinkShutdown(RMAP_Link* link) {
    if (link == nullptr) return;
    link->shutdown();
    // Wakes every thread waiting on the link so that it checks its condition again. The object
    // itself lives on until RMAP_LinkClose.
    link->changed.notify_all();
}

// A request that is merely zeroed is not the same: it would have acknowledge and incrementAddress
// off, and retries at 0 instead of -1.
RMAP_LINK_API void RMAP_LinkDefaultRequest(RMAP_LinkRequest* request) {
    if (request == nullptr) return;
    *request = RMAP_LinkRequest{};
    request->incrementAddress = 1;
    request->acknowledge = 1;
    request->retries = -1;
    request->retryWrites = -1;
    request->lenient = -1;
}

// The returned code equals result->error; the result adds the details.
RMAP_LINK_API int32_t RMAP_LinkRead(RMAP_Link* link, const RMAP_LinkRequest* request, uint32_t length, uint8_t* data,
                                    RMAP_LinkResult* result) {
    return transact(link, Kind::Read, request, nullptr, nullptr, length, data, false, 0, result);
}

RMAP_LINK_API int32_t RMAP_LinkWrite(RMAP_Link* link, const RMAP_LinkRequest* request, const uint8_t* data,
                                     uint32_t length, RMAP_LinkResult* result) {
    return transact(link, Kind::Write, request, data, nullptr, length, nullptr, false, 0, result);
}

// before receives the bytes the target held ahead of the change, at most 4 of them.
RMAP_LINK_API int32_t RMAP_LinkReadModifyWrite(RMAP_Link* link, const RMAP_LinkRequest* request, const uint8_t* data,
                                               const uint8_t* mask, uint32_t length, uint8_t* before,
                                               RMAP_LinkResult* result) {
    return transact(link, Kind::ReadModifyWrite, request, data, mask, length, before, false, 0, result);
}

// Success means only that the command was started. Its outcome comes later from
// RMAP_LinkWaitCompletion. A refused submit returns its error here and adds no completion.
RMAP_LINK_API int32_t RMAP_LinkSubmitRead(RMAP_Link* link, const RMAP_LinkRequest* request, uint32_t length,
                                          uint8_t* data, uint64_t context) {
    return transact(link, Kind::Read, request, nullptr, nullptr, length, data, true, context, nullptr);
}

RMAP_LINK_API int32_t RMAP_LinkSubmitWrite(RMAP_Link* link, const RMAP_LinkRequest* request, const uint8_t* data,
                                           uint32_t length, uint64_t context) {
    return transact(link, Kind::Write, request, data, nullptr, length, nullptr, true, context, nullptr);
}

RMAP_LINK_API int32_t RMAP_LinkSubmitReadModifyWrite(RMAP_Link* link, const RMAP_LinkRequest* request,
                                                     const uint8_t* data, const uint8_t* mask, uint32_t length,
                                                     uint8_t* before, uint64_t context) {
    return transact(link, Kind::ReadModifyWrite, request, data, mask, length, before, true, context, nullptr);
}

RMAP_LINK_API int32_t RMAP_LinkWaitCompletion(RMAP_Link* link, uint64_t timeout, RMAP_LinkResult* completion) {
    return rmap::link::c::waitCompletion(link, timeout, 0, completion);
}

RMAP_LINK_API uint32_t RMAP_LinkOutstanding(const RMAP_Link* link) {
    if (link == nullptr) return 0;
    // The cast is needed because locking the mutex and reaching the completion queue both take a
    // non-const link; nothing is changed through it.
    auto& mutable_link = const_cast<RMAP_Link&>(*link);
    std::lock_guard lock(mutable_link.mutex);
    // Completions not yet taken count too: with 3 transactions in flight and 2 finished but not
    // collected, the answer is 5.
    return link->engine.outstandingAsync() + static_cast<std::uint32_t>(mutable_link.engine.completions().size());
}

RMAP_LINK_API int32_t RMAP_LinkSendTimeCode(RMAP_Link* link, uint8_t timeCode) {
    if (link == nullptr) return RMAP_LINK_ERROR_ARGUMENT;
    std::unique_lock lock(link->mutex);
    const std::int32_t queued = link->engine.queueTimeCode(timeCode);
    if (queued != RMAP_LINK_OK) return queued;
    link->kick();
    // This is the position in the output stream just after the last byte queued so far. If 1000
    // bytes had gone out, 14 were queued and kick sent 10, it is 1010 + 4 = 1014. It must be taken
    // before the wait, so that bytes other threads queue later do not prolong it.
    const std::uint64_t until = link->engine.flushedTotal() + link->engine.output().size();
    link->waitFor(lock, RMAP_LINK_NEVER, [&] { return link->engine.failed() || link->engine.flushedTotal() >= until; });
    // A failed link is reported even if these bytes had already left.
    return link->engine.failed() ? link->engine.failure().code : RMAP_LINK_OK;
}

RMAP_LINK_API int32_t RMAP_LinkSendPacket(RMAP_Link* link, const uint8_t* bytes, uint32_t length, int32_t endMarker) {
    if (link == nullptr || (bytes == nullptr && length > 0)) return RMAP_LINK_ERROR_ARGUMENT;
    std::unique_lock lock(link->mutex);
    if (link->options.mode != RMAP_LINK_MODE_RAW) return RMAP_LINK_ERROR_UNSUPPORTED;
    const std::int32_t queued = link->engine.queuePacket(std::span<const std::uint8_t>(bytes, length), endMarker);
    if (queued != RMAP_LINK_OK) return queued;
    link->kick();
    const std::uint64_t until = link->engine.flushedTotal() + link->engine.output().size();
    // As with time codes, this waits until the socket has taken the bytes, which says nothing
    // about their arrival at the far end.
    link->waitFor(lock, RMAP_LINK_NEVER, [&] { return link->engine.failed() || link->engine.flushedTotal() >= until; });
    return link->engine.failed() ? link->engine.failure().code : RMAP_LINK_OK;
}

RMAP_LINK_API int32_t RMAP_LinkReceivePacket(RMAP_Link* link, uint64_t timeout, uint8_t* buffer, uint32_t capacity,
                                             uint32_t* length, int32_t* endMarker) {
    if (link == nullptr || length == nullptr || (buffer == nullptr && capacity > 0)) return RMAP_LINK_ERROR_ARGUMENT;
    std::unique_lock lock(link->mutex);
    if (link->options.mode != RMAP_LINK_MODE_RAW) return RMAP_LINK_ERROR_UNSUPPORTED;
    auto& queue = link->engine.received();
    const std::uint64_t deadline = rmap::link::c::later(monotonicNow(), timeout);
    // A timeout of 0 gives a deadline of now, so the call then amounts to a poll of the queue.
    link->waitFor(lock, deadline, [&] { return !queue.empty() || link->engine.failed(); });
    // Packets that arrived before a failure are still delivered; the failure code is returned only
    // once the queue is empty.
    if (queue.empty()) return link->engine.failed() ? link->engine.failure().code : RMAP_LINK_ERROR_TIMEOUT;
    const auto& packet = queue.front();
    *length = static_cast<std::uint32_t>(packet.bytes.size());
    // The packet stays queued and *length already holds its size, so the caller can retry. A
    // 5000-byte packet with a capacity of 4096 returns RMAP_LINK_ERROR_BUFFER and length 5000, and
    // a second call with room for 5000 bytes gets it.
    if (packet.bytes.size() > capacity) return RMAP_LINK_ERROR_BUFFER;
    // An empty packet may come with a null buffer, which memcpy must not be given even for zero
    // bytes.
    if (!packet.bytes.empty()) std::memcpy(buffer, packet.bytes.data(), packet.bytes.size());
    if (endMarker != nullptr) *endMarker = packet.endMarker;
    // packet refers into the queue, so its end marker has to be read before this.
    queue.pop_front();
    return RMAP_LINK_OK;
}

RMAP_LINK_API void RMAP_LinkGetClientCounters(const RMAP_Link* link, RMAP_LinkClientCounters* counters) {
    if (counters == nullptr) return;
    *counters = RMAP_LinkClientCounters{};
    // The counters are already zeroed here, so a null link reads as all zeros rather than leaving
    // old values in place.
    if (link == nullptr) return;
    auto& mutable_link = const_cast<RMAP_Link&>(*link);
    std::lock_guard lock(mutable_link.mutex);
    link->engine.counters(*counters);
}

}  // extern "C"
