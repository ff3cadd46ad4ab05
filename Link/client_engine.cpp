// SPDX-License-Identifier: MIT
// The client's bookkeeping around a node-layer link session (client role, or
// raw host role): which caller waits for which transaction, where its data
// goes, and the packets a raw link has received. Every rule (framing,
// fragments, identifiers, timeouts, retries) is the session's.
#include <algorithm>
#include <cstring>

#include "link_c.hpp"

namespace rmap::link::c {

namespace {

// Used in start for a target or reply address given with length zero.
const std::uint8_t kDefaultAddress[] = {0xFE};

// A status without a name gives an empty string, and then only the number is shown.
std::string statusReason(std::int32_t status) {
    const char* name = RMAP_GetStatusName(status);
    return "the target replied with status " + std::to_string(status) + (*name ? std::string(" (") + name + ")" : "");
}

}  // namespace

// Cuts the text to leave room for the terminator, so the result is a valid C string at any length.
// A caller that wants no reason passes null.
void writeReason(char* reason, std::string_view text) {
    if (reason == nullptr) return;
    const std::size_t n = std::min<std::size_t>(text.size(), RMAP_LINK_REASON_SIZE - 1);
    std::memcpy(reason, text.data(), n);
    reason[n] = '\0';
}

void fillResult(RMAP_LinkResult* result, const RMAP_LinkResult& from) {
    if (result != nullptr) *result = from;
}

// Sets up the session in the role the mode asks for. The first transaction identifier comes from
// the wall clock, while the session is timed by the monotonic one, so the "now" given to the other
// methods must be monotonic too.
ClientEngine::ClientEngine(const RMAP_LinkClientOptions& options) : options_(options) {
    RMAP_SessionConfig c{};
    c.framing = options_.framing;
    c.role = options_.mode == RMAP_LINK_MODE_RAW ? RMAP_SESSION_ROLE_RAW_HOST : RMAP_SESSION_ROLE_CLIENT;
    c.connection = RMAP_LINK_FIRST_CONNECTION;  // a client has the one
    c.maxFrame = options_.maxFrame;
    c.packetLimit = options_.packetLimit;
    c.maxOutstanding = options_.maxOutstanding;
    c.firstTransactionID = static_cast<std::uint32_t>(wallNow() >> 10) & 0xFFFF;
    session_ = RMAP_SessionCreate(&c, monotonicNow());
}

// Does not complete transactions that are still pending; that is the work of fail.
ClientEngine::~ClientEngine() { RMAP_SessionDestroy(session_); }

// The event points at the packet instead of copying it, so an observer that wants the bytes later
// has to copy them during the call.
void ClientEngine::observe(std::int32_t direction, std::int32_t endMarker, std::span<const std::uint8_t> packet) const {
    if (options_.observer == nullptr) return;
    const RMAP_LinkPacketEvent event{wallNow(), 1, direction, endMarker, packet.data(),
                                     static_cast<std::uint32_t>(packet.size())};
    options_.observer(options_.observerContext, &event);
}

void ClientEngine::notice(std::int32_t kind, std::uint32_t value, const std::string& message) const {
    if (options_.notices == nullptr) return;
    const RMAP_LinkNotice n{1, kind, value, "", message.c_str()};
    options_.notices(options_.noticeContext, &n);
}

// Accepts a packet for sending and returns at once. The observer hears of it when the session has
// taken it, which is before the bytes leave through output and sent.
std::int32_t ClientEngine::queuePacket(std::span<const std::uint8_t> packet, std::int32_t endMarker) {
    if (failed()) return RMAP_LINK_ERROR_CLOSED;
    if (endMarker != RMAP_END_EOP && endMarker != RMAP_END_EEP) return RMAP_LINK_ERROR_ARGUMENT;
    if (packet.size() > UINT32_MAX ||
        !RMAP_SessionSendPacket(session_, packet.data(), static_cast<std::uint32_t>(packet.size()), endMarker)) {
        return RMAP_LINK_ERROR_ARGUMENT;
    }
    observe(RMAP_DIRECTION_SENT, endMarker, packet);
    return RMAP_LINK_OK;
}

std::int32_t ClientEngine::queueTimeCode(std::uint8_t timeCode) {
    if (failed()) return RMAP_LINK_ERROR_CLOSED;
    return RMAP_SessionSendTimeCode(session_, timeCode) ? RMAP_LINK_OK : RMAP_LINK_ERROR_UNSUPPORTED;
}

// Passing null asks for the number of waiting bytes only.
bool ClientEngine::hasOutput() const { return RMAP_SessionOutput(session_, nullptr) > 0; }

// Gives a view of the session's own bytes, not a copy. Whoever writes them to the socket reports
// through sent how many went, and the rest is offered again.
std::span<const std::uint8_t> ClientEngine::output() const {
    const std::uint8_t* bytes = nullptr;
    const std::size_t n = RMAP_SessionOutput(session_, &bytes);
    return {bytes, n};
}

// The count may be less than output offered, so a partial write is fine.
void ClientEngine::sent(std::size_t count, std::uint64_t now) {
    RMAP_SessionOutputSent(session_, count, now);
    flushed_ += count;
    runTimers(now);  // a write without reply completes once it has left
}

// Starts one transaction and registers who waits for it. On success the caller gets a share of the
// entry; on failure only the reason is set and nothing stays registered. The memory behind out
// must last until the transaction completes, because settle copies the reply there.
std::int32_t ClientEngine::start(Kind kind, const RMAP_LinkRequest& request, const std::uint8_t* data,
                                 const std::uint8_t* mask, std::uint32_t length, std::uint8_t* out, bool async,
                                 std::uint64_t context, std::uint64_t now, std::shared_ptr<Pending>& pending,
                                 std::string& reason) {
    if (failed()) {
        reason = failure_.text;
        return RMAP_LINK_ERROR_CLOSED;
    }
    if (options_.mode == RMAP_LINK_MODE_RAW) {
        reason = "a raw link runs no transactions";
        return RMAP_LINK_ERROR_UNSUPPORTED;
    }
    RMAP_InitiatorRequest r{};
    r.targetAddress = request.targetAddressLength == 0 ? kDefaultAddress : request.targetAddress;
    r.targetAddressLength = request.targetAddressLength == 0 ? 1 : request.targetAddressLength;
    r.replyAddress = request.replyAddressLength == 0 ? kDefaultAddress : request.replyAddress;
    r.replyAddressLength = request.replyAddressLength == 0 ? 1 : request.replyAddressLength;
    r.key = request.key;
    r.extendedAddress = request.extendedAddress;
    r.address = request.address;
    r.incrementAddress = request.incrementAddress ? 1 : 0;
    r.verifyBeforeWrite = request.verifyBeforeWrite ? 1 : 0;
    // Only a plain write can do without a reply; the other kinds have data to bring back.
    r.acknowledge = kind != Kind::Write || request.acknowledge ? 1 : 0;
    // The order matters. A zero in the request means the link's default, so that is filled in
    // first; only then is "never" turned into zero, which the initiator reads differently.
    r.timeout = request.timeout != 0 ? request.timeout : options_.timeout;
    if (r.timeout == RMAP_LINK_NEVER) r.timeout = 0;  // the initiator's "never"
    r.retries = request.retries >= 0 ? static_cast<std::uint32_t>(request.retries) : options_.retries;
    // With link defaults of 3 retries and no write retries, a read that leaves retries at -1 gets
    // 3 and a write gets 0. A write that asks for 2 itself keeps the 2, and the session decides
    // whether to accept it.
    const bool retryWrites = request.retryWrites >= 0 ? request.retryWrites != 0 : options_.retryWrites != 0;
    r.retryAnyKind = retryWrites ? 1 : 0;
    // A link's default retries are for reads; a write or read-modify-write is resent only when asked.
    if (kind != Kind::Read && !retryWrites && request.retries < 0) r.retries = 0;
    r.lenient = (request.lenient >= 0 ? request.lenient != 0 : options_.lenient != 0) ? 1 : 0;
    // A finished asynchronous transaction's entry (and its map node) serves again: no allocation per chunk.
    const bool reused = !spare_.empty();
    // The spare entry is only looked at here and taken from the list after the session has
    // accepted the command, so a refused start leaves it in place.
    std::shared_ptr<Pending> entry = reused ? spare_.back().mapped() : std::make_shared<Pending>();
    // Wipes the previous transaction's state; a leftover done flag would make complete return
    // without a result.
    if (reused) *entry = Pending{};
    // The entry's own address serves as context and map key. It is unique while the entry lives,
    // and the session hands it back with each event, which is how completed and handle find the
    // entry.
    r.context = reinterpret_cast<std::uintptr_t>(entry.get());
    std::uint32_t transaction = 0;
    std::int32_t started = RMAP_INITIATOR_ERROR_ARGUMENT;
    switch (kind) {
        case Kind::Read: started = RMAP_SessionStartRead(session_, &r, length, now, &transaction); break;
        case Kind::Write: started = RMAP_SessionStartWrite(session_, &r, data, length, now, &transaction); break;
        case Kind::ReadModifyWrite:
            started = RMAP_SessionStartReadModifyWrite(session_, &r, data, mask, length, now, &transaction);
            break;
    }
    switch (started) {
        case RMAP_INITIATOR_OK: break;
        // This is the refusal that Transfer::submit answers by waiting for a completion and trying
        // again.
        case RMAP_INITIATOR_ERROR_FULL:
            reason = std::to_string(options_.maxOutstanding) + " transactions are outstanding already";
            return RMAP_LINK_ERROR_BUSY;
        case RMAP_INITIATOR_ERROR_NOT_RETAINED:
            reason = "a command resent after a timeout must fit the bytes the session keeps of it (4160)";
            return RMAP_LINK_ERROR_COMMAND;
        case RMAP_INITIATOR_ERROR_RETRY_KIND:
            reason = "retries resend reads only, unless writes may be retried (retry writes)";
            return RMAP_LINK_ERROR_COMMAND;
        default:
            reason = "the command cannot be built from these addresses and lengths";
            return RMAP_LINK_ERROR_COMMAND;
    }
    entry->kind = kind;
    entry->async = async;
    entry->out = out;
    // A write expects no bytes back, so with a capacity of zero settle copies nothing.
    entry->outCapacity = kind == Kind::Write ? 0 : length;
    entry->result.status = -1;
    entry->result.attempts = 1;
    entry->result.transactionID = transaction;
    entry->result.context = context;
    // Counted only now that the session has accepted the command; complete counts it down again.
    if (async) ++asyncOutstanding_;
    if (reused) {
        // Moves the spare map node back into the map without allocating. Its key can be written
        // only while the node is outside a map.
        auto node = std::move(spare_.back());
        spare_.pop_back();
        node.key() = r.context;
        pending_.insert(std::move(node));
    } else {
        pending_[r.context] = entry;
    }
    pending = entry;
    if (options_.observer != nullptr) {
        const std::uint8_t* command = nullptr;
        const std::size_t n = RMAP_SessionLastCommand(session_, &command);
        observe(RMAP_DIRECTION_SENT, RMAP_END_EOP, {command, n});
    }
    return RMAP_LINK_OK;
}

// Finishes an entry once: a second call does nothing, so the first outcome stands. For an
// asynchronous transaction a copy of the result goes on the queue, so the error and reason must be
// written before the push. A synchronous one keeps its result in the entry.
void ClientEngine::complete(const std::shared_ptr<Pending>& pending, std::int32_t error, std::string_view reason) {
    if (pending->done) return;
    pending->done = true;
    pending->result.error = error;
    writeReason(pending->result.reason, reason);
    if (pending->async) {
        --asyncOutstanding_;
        completions_.push_back(pending->result);
    }
}

void ClientEngine::completed(const RMAP_SessionEvent& event) {
    const auto found = pending_.find(event.context);
    // An event for an entry no longer in the map is dropped.
    if (found == pending_.end()) return;
    // Takes the node out without freeing it, so that it can become a spare below.
    auto node = pending_.extract(found);
    auto pending = node.mapped();
    settle(pending, event);
    // Nobody holds an asynchronous entry once its result is queued: it and its node may serve again.
    const bool spare = pending->async && pending->done && spare_.size() < kSpareEntries;
    // Drops this function's own share first, so that a count of 1 means the node alone holds the
    // entry. If someone still holds the share they got from start, reuse would overwrite the
    // result under them, so the entry is not kept.
    pending.reset();
    if (spare && node.mapped().use_count() == 1) spare_.push_back(std::move(node));
}

void ClientEngine::settle(const std::shared_ptr<Pending>& pending, const RMAP_SessionEvent& event) {
    pending->result.attempts = event.attempts;
    pending->result.status = event.status;
    const std::string_view note = event.text != nullptr ? std::string_view(event.text) : std::string_view();
    switch (event.outcome) {
        // The outcome of a write sent without asking for a reply: having left is all the success
        // it can show.
        case RMAP_INITIATOR_EVENT_NONE: complete(pending, RMAP_LINK_OK, ""); break;
        case RMAP_INITIATOR_EVENT_REPLY: {
            // A reply longer than the caller's room is cut: 20 bytes for a room of 16 copies 16,
            // and dataLength says 16.
            const std::uint32_t n = std::min(event.length, pending->outCapacity);
            if (n > 0 && event.data != nullptr) std::memcpy(pending->out, event.data, n);
            pending->result.dataLength = n;
            // A note on an accepted reply does not make it fail; it sets a warning flag and, when
            // the status is 0, becomes the reason text.
            if (!note.empty()) pending->result.warnings |= RMAP_LINK_WARNING_INSTRUCTION;
            if (event.status == 0) {
                complete(pending, RMAP_LINK_OK, note);
            } else {
                complete(pending, RMAP_LINK_ERROR_STATUS, statusReason(event.status));
            }
            break;
        }
        case RMAP_INITIATOR_EVENT_INVALID_REPLY:
            complete(pending, RMAP_LINK_ERROR_INVALID_REPLY, note.empty() ? "the reply does not fit the command" : note);
            break;
        // Takes every remaining outcome as a timeout, so a new kind of outcome needs its own case
        // above.
        default:
            complete(pending, RMAP_LINK_ERROR_TIMEOUT,
                     "no reply in time (" + std::to_string(event.attempts) +
                         (event.attempts == 1 ? " attempt)" : " attempts)"));
            break;
    }
}

// Sorts the session's events from both receive and runTimers, so bytes that arrive and time that
// passes lead to the same handling.
void ClientEngine::handle(const RMAP_SessionEvent& event) {
    switch (event.kind) {
        case RMAP_SESSION_EVENT_COMPLETED: completed(event); break;
        case RMAP_SESSION_EVENT_RESENT: {
            observe(RMAP_DIRECTION_SENT, RMAP_END_EOP, {event.data, event.length});
            const auto found = pending_.find(event.context);
            // Kept current during the transaction, so that a result completed by fail still shows
            // how often the command was sent.
            if (found != pending_.end()) found->second->result.attempts = event.attempts;
            break;
        }
        case RMAP_SESSION_EVENT_PACKET:
            counters_.packetsReceived += 1;
            observe(RMAP_DIRECTION_RECEIVED, event.endMarker, {event.data, event.length});
            // Copied, since the packet waits here until someone takes it, after the event is gone.
            // The length of this queue is what wantsToRead checks.
            received_.push_back({Bytes(event.data, event.data + event.length), event.endMarker});
            break;
        case RMAP_SESSION_EVENT_TIME_CODE:
            counters_.timeCodesReceived += 1;
            // The text shows the six-bit time alone, while the notice carries the whole value:
            // 0x45 is shown as time-code 5, without its upper two bits.
            notice(RMAP_LINK_NOTICE_TIME_CODE, event.value, "time-code " + std::to_string(event.value & 0x3F));
            break;
        case RMAP_SESSION_EVENT_CONTROL:
            notice(RMAP_LINK_NOTICE_WARNING, event.value, "control frame " + std::to_string(event.value) + " ignored");
            break;
        case RMAP_SESSION_EVENT_CLOSED:
            fail(event.reason == RMAP_SESSION_CLOSE_FRAMING ? RMAP_LINK_ERROR_FRAMING : RMAP_LINK_ERROR_DISCONNECTED,
                 std::string("the server's stream: ") + event.text);
            break;
        default: break;
    }
}

// Feeds received bytes to the session one event at a time. A failure stops the loop and leaves the
// rest undecoded, though all the bytes have been counted.
void ClientEngine::receive(std::span<const std::uint8_t> bytes, std::uint64_t now) {
    counters_.bytesReceived += bytes.size();
    std::size_t at = 0;
    while (at < bytes.size() && !failed()) {
        RMAP_SessionEvent event;
        const std::size_t n = RMAP_SessionReceive(session_, bytes.data() + at, bytes.size() - at, now, &event);
        at += n;
        // Replies are counted and shown here, before handle completes the transaction, so the
        // observer sees the packet ahead of its result. Packets of a raw link are counted in
        // handle instead.
        if ((event.kind == RMAP_SESSION_EVENT_COMPLETED || event.kind == RMAP_SESSION_EVENT_IGNORED) &&
            event.reply != nullptr) {
            counters_.packetsReceived += 1;
            observe(RMAP_DIRECTION_RECEIVED, event.endMarker, {event.reply, event.replyLength});
        }
        handle(event);
        // No bytes used and no event means no progress, and going on would loop forever. No bytes
        // used but an event returned is fine, as more may follow from the same input.
        if (n == 0 && event.kind == RMAP_SESSION_EVENT_NONE) break;
    }
}

// The session gives one event per poll, so several timeouts due at once are all handled in one
// call. Stops early if an event closes the link.
void ClientEngine::runTimers(std::uint64_t now) {
    RMAP_SessionEvent event;
    while (!failed() && RMAP_SessionPoll(session_, now, &event) != RMAP_SESSION_EVENT_NONE) handle(event);
}

bool ClientEngine::nextDeadline(std::uint64_t& deadline) const {
    return RMAP_SessionNextDeadline(session_, &deadline) != 0;
}

// A raw link stops reading when its queue is full, which leaves the bytes in the socket and slows
// the sender. One read can hold several packets, so the queue may go past the limit. A link that
// runs transactions always reads, as its replies have waiting callers.
bool ClientEngine::wantsToRead() const {
    return options_.mode != RMAP_LINK_MODE_RAW || received_.size() < options_.receiveQueue;
}

// Ends the link once; later failures are ignored, so the first cause is the one start reports from
// then on. Each pending transaction is cancelled in the session and completed with the same code,
// which also queues results for the asynchronous ones. The closing notice comes last, when no
// entry is pending any more.
void ClientEngine::fail(std::int32_t code, const std::string& text) {
    if (failed()) return;
    failure_ = {code, text};
    for (auto& [context, pending] : pending_) {
        RMAP_SessionCancel(session_, pending->result.transactionID);
        complete(pending, code, text);
    }
    pending_.clear();
    notice(RMAP_LINK_NOTICE_CLOSED, 0, "closed: " + text);
}

// Starts from the engine's own counts, then replaces those for sending with the session's, which
// does the framing and knows what went out. Where the session has no initiator, the initiator's
// part stays as it was copied.
void ClientEngine::counters(RMAP_LinkClientCounters& counters) const {
    counters = counters_;
    RMAP_SessionCounters s;
    RMAP_SessionGetCounters(session_, &s);
    counters.bytesSent = s.bytesSent;
    counters.packetsSent = s.packetsSent;
    const RMAP_Initiator* initiator = RMAP_SessionInitiator(session_);
    if (initiator != nullptr) RMAP_InitiatorGetCounters(initiator, &counters.initiator);
}

}  // namespace rmap::link::c
