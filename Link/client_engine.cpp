// SPDX-License-Identifier: MIT
// The client's engine: requests through the node layer's initiator (its
// transaction identifiers, timeouts and retry rule), frames out, bytes in,
// completions out. No socket and no clock: time is an argument.
#include <algorithm>
#include <cstring>

#include "link_c.hpp"

namespace rmap::link::c {

namespace {

constexpr std::uint32_t kDefaultMaxFrame = 4096;
constexpr std::uint32_t kRetainedCommand = 4096 + 64;  // a retried command keeps this many bytes
const std::uint8_t kDefaultAddress[] = {0xFE};

std::string statusReason(std::int32_t status) {
    const char* name = RMAP_GetStatusName(status);
    return "the target replied with status " + std::to_string(status) + (*name ? std::string(" (") + name + ")" : "");
}

}  // namespace

void writeReason(char* reason, const std::string& text) {
    if (reason == nullptr) return;
    const std::size_t n = std::min<std::size_t>(text.size(), RMAP_LINK_REASON_SIZE - 1);
    std::memcpy(reason, text.data(), n);
    reason[n] = '\0';
}

void fillResult(RMAP_LinkResult* result, const RMAP_LinkResult& from) {
    if (result != nullptr) *result = from;
}

ClientEngine::ClientEngine(const RMAP_LinkClientOptions& options) : options_(options) {
    if (options_.maxFrame == 0) options_.maxFrame = kDefaultMaxFrame;
    if (options_.maxOutstanding == 0) options_.maxOutstanding = 64;
    if (options_.receiveQueue == 0) options_.receiveQueue = 64;
    RMAP_InitiatorConfig config;
    RMAP_InitiatorDefaultConfig(&config);
    config.maxOutstanding = options_.maxOutstanding;
    config.retainedCommandLength = kRetainedCommand;
    config.firstTransactionID = static_cast<std::uint32_t>(wallNow() >> 10) & 0xFFFF;
    initiator_ = RMAP_InitiatorCreate(&config);
    decoder_ = RMAP_FramingDecoderCreate(options_.framing, RMAP_FRAMING_SIDE_HOST, options_.packetLimit);
}

ClientEngine::~ClientEngine() {
    RMAP_InitiatorDestroy(initiator_);
    RMAP_FramingDecoderDestroy(decoder_);
}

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

void ClientEngine::queueFrame(std::span<const std::uint8_t> packet, std::int32_t endMarker) {
    // GRESB cannot continue a packet in a second frame: its packets travel whole.
    const std::uint32_t piece = options_.framing == RMAP_FRAMING_SSDTP2 ? options_.maxFrame : 0;
    const auto length = static_cast<std::uint32_t>(packet.size());
    const std::size_t total = RMAP_FramingEncodedLength(options_.framing, RMAP_FRAMING_SIDE_HOST, length, piece);
    // The sent part goes before the output grows, so it stays at one packet's frames plus what waits.
    if (outputStart_ > 0 && outputStart_ == output_.size()) {
        output_.clear();
        outputStart_ = 0;
    }
    const std::size_t at = output_.size();
    output_.resize(at + total);
    RMAP_FramingEncodePacket(options_.framing, RMAP_FRAMING_SIDE_HOST, packet.data(), length, endMarker, piece,
                             output_.data() + at, total);
    queued_ += total;
    counters_.packetsSent += 1;
    counters_.bytesSent += total;
    observe(RMAP_DIRECTION_SENT, endMarker, packet);
}

std::int32_t ClientEngine::queuePacket(std::span<const std::uint8_t> packet, std::int32_t endMarker) {
    if (failed()) return RMAP_LINK_ERROR_CLOSED;
    if (endMarker != RMAP_END_EOP && endMarker != RMAP_END_EEP) return RMAP_LINK_ERROR_ARGUMENT;
    const std::uint32_t piece = options_.framing == RMAP_FRAMING_SSDTP2 ? options_.maxFrame : 0;
    if (packet.size() > UINT32_MAX ||
        RMAP_FramingEncodedLength(options_.framing, RMAP_FRAMING_SIDE_HOST, static_cast<std::uint32_t>(packet.size()),
                                  piece) == 0) {
        return RMAP_LINK_ERROR_ARGUMENT;
    }
    queueFrame(packet, endMarker);
    return RMAP_LINK_OK;
}

std::int32_t ClientEngine::queueTimeCode(std::uint8_t timeCode) {
    if (failed()) return RMAP_LINK_ERROR_CLOSED;
    std::uint8_t frame[RMAP_FRAMING_MAX_HEADER_LENGTH + 2];
    const std::uint32_t length = RMAP_FramingEncodeTimeCode(options_.framing, RMAP_FRAMING_SIDE_HOST, timeCode, frame);
    if (length == 0) return RMAP_LINK_ERROR_UNSUPPORTED;
    output_.insert(output_.end(), frame, frame + length);
    queued_ += length;
    counters_.bytesSent += length;
    return RMAP_LINK_OK;
}

void ClientEngine::sent(std::size_t count) {
    outputStart_ += count;
    flushed_ += count;
    if (outputStart_ == output_.size()) {
        output_.clear();
        outputStart_ = 0;
    }
    while (!writesInFlight_.empty() && writesInFlight_.front()->flushedAt <= flushed_) {
        auto pending = writesInFlight_.front();
        writesInFlight_.pop_front();
        complete(pending, RMAP_LINK_OK, "");
    }
}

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
    r.acknowledge = kind != Kind::Write || request.acknowledge ? 1 : 0;
    r.timeout = request.timeout != 0 ? request.timeout : options_.timeout;
    if (r.timeout == RMAP_LINK_NEVER) r.timeout = 0;  // the initiator's "never"
    r.retries = request.retries >= 0 ? static_cast<std::uint32_t>(request.retries) : options_.retries;
    const bool retryWrites = request.retryWrites >= 0 ? request.retryWrites != 0 : options_.retryWrites != 0;
    r.retryAnyKind = retryWrites ? 1 : 0;
    r.lenient = (request.lenient >= 0 ? request.lenient != 0 : options_.lenient != 0) ? 1 : 0;
    if (kind != Kind::Read && !retryWrites) r.retries = 0;  // retries are for reads unless asked for writes
    if (r.retries > 255) {
        reason = "retries: 0 to 255";
        return RMAP_LINK_ERROR_ARGUMENT;
    }
    std::uint32_t capacity = 64 + 2 * (r.targetAddressLength + r.replyAddressLength);
    if (kind == Kind::Write) capacity += length;
    if (kind == Kind::ReadModifyWrite) capacity += 2 * length;
    command_.resize(capacity);
    std::uint32_t commandLength = 0;
    std::uint32_t transaction = 0;
    auto entry = std::make_shared<Pending>();
    r.context = reinterpret_cast<std::uintptr_t>(entry.get());
    std::int32_t started = RMAP_INITIATOR_ERROR_ARGUMENT;
    switch (kind) {
        case Kind::Read:
            started = RMAP_InitiatorStartRead(initiator_, &r, length, now, command_.data(), capacity, &commandLength,
                                              &transaction);
            break;
        case Kind::Write:
            started = RMAP_InitiatorStartWrite(initiator_, &r, data, length, now, command_.data(), capacity,
                                               &commandLength, &transaction);
            break;
        case Kind::ReadModifyWrite:
            started = RMAP_InitiatorStartReadModifyWrite(initiator_, &r, data, mask, length, now, command_.data(),
                                                         capacity, &commandLength, &transaction);
            break;
    }
    switch (started) {
        case RMAP_INITIATOR_OK: break;
        case RMAP_INITIATOR_ERROR_FULL:
            reason = std::to_string(options_.maxOutstanding) + " transactions are outstanding already";
            return RMAP_LINK_ERROR_BUSY;
        case RMAP_INITIATOR_ERROR_NOT_RETAINED:
            reason = "a command resent after a timeout must fit " + std::to_string(kRetainedCommand) + " bytes";
            return RMAP_LINK_ERROR_COMMAND;
        case RMAP_INITIATOR_ERROR_RETRY_KIND:
            reason = "retries resend reads only, unless writes may be retried";
            return RMAP_LINK_ERROR_COMMAND;
        default:
            reason = "the command cannot be built from these addresses and lengths";
            return RMAP_LINK_ERROR_COMMAND;
    }
    entry->kind = kind;
    entry->async = async;
    entry->out = out;
    entry->outCapacity = kind == Kind::Write ? 0 : length;
    entry->result.status = -1;
    entry->result.attempts = 1;
    entry->result.transactionID = transaction;
    entry->result.context = context;
    queueFrame(std::span<const std::uint8_t>(command_.data(), commandLength), RMAP_END_EOP);
    if (async) ++asyncOutstanding_;
    if (r.acknowledge) {
        pending_[transaction] = entry;
    } else {
        entry->flushedAt = queued_;
        writesInFlight_.push_back(entry);
    }
    pending = entry;
    return RMAP_LINK_OK;
}

void ClientEngine::complete(const std::shared_ptr<Pending>& pending, std::int32_t error, std::string reason) {
    if (pending->done) return;
    pending->done = true;
    pending->result.error = error;
    writeReason(pending->result.reason, reason);
    if (pending->async) {
        --asyncOutstanding_;
        completions_.push_back(pending->result);
    }
}

void ClientEngine::handleInitiatorEvent(const RMAP_InitiatorEvent& event) {
    const auto found = pending_.find(event.transactionID);
    if (found == pending_.end() || reinterpret_cast<std::uintptr_t>(found->second.get()) != event.context) return;
    auto pending = found->second;
    pending->result.attempts = event.attempts;
    switch (event.type) {
        case RMAP_INITIATOR_EVENT_REPLY: {
            pending_.erase(found);
            pending->result.status = event.status;
            const std::uint32_t n = std::min(event.dataLength, pending->outCapacity);
            if (n > 0 && event.data != nullptr) std::memcpy(pending->out, event.data, n);
            pending->result.dataLength = n;
            const std::string note = RMAP_InitiatorLastNote(initiator_);
            if (!note.empty()) pending->result.warnings |= RMAP_LINK_WARNING_INSTRUCTION;
            if (event.status == 0) {
                complete(pending, RMAP_LINK_OK, note);
            } else {
                complete(pending, RMAP_LINK_ERROR_STATUS, statusReason(event.status));
            }
            break;
        }
        case RMAP_INITIATOR_EVENT_INVALID_REPLY: {
            pending_.erase(found);
            pending->result.status = event.status;
            const std::string note = RMAP_InitiatorLastNote(initiator_);
            complete(pending, RMAP_LINK_ERROR_INVALID_REPLY, note.empty() ? "the reply does not fit the command" : note);
            break;
        }
        case RMAP_INITIATOR_EVENT_TIMEOUT:
            pending_.erase(found);
            complete(pending, RMAP_LINK_ERROR_TIMEOUT,
                     "no reply in time (" + std::to_string(event.attempts) +
                         (event.attempts == 1 ? " attempt)" : " attempts)"));
            break;
        default: break;
    }
}

void ClientEngine::handlePacket(std::span<const std::uint8_t> packet, std::int32_t endMarker, std::uint64_t) {
    counters_.packetsReceived += 1;
    observe(RMAP_DIRECTION_RECEIVED, endMarker, packet);
    if (options_.mode == RMAP_LINK_MODE_RAW) {
        received_.push_back({Bytes(packet.begin(), packet.end()), endMarker});
        return;
    }
    if (endMarker == RMAP_END_EEP) return;
    // The path bytes a router would have taken off: the reply starts at its initiator logical address.
    std::size_t first = 0;
    while (first < packet.size() && packet[first] < 32) ++first;
    RMAP_InitiatorEvent event;
    RMAP_InitiatorReceive(initiator_, packet.data() + first, static_cast<std::uint32_t>(packet.size() - first), &event);
    handleInitiatorEvent(event);
}

void ClientEngine::receive(std::span<const std::uint8_t> bytes, std::uint64_t now) {
    counters_.bytesReceived += bytes.size();
    std::size_t at = 0;
    while (at < bytes.size() && !failed()) {
        RMAP_FramingEvent event;
        at += RMAP_FramingDecode(decoder_, bytes.data() + at, bytes.size() - at, &event);
        switch (event.kind) {
            case RMAP_FRAMING_EVENT_PACKET:
                handlePacket(std::span<const std::uint8_t>(event.data, event.length),
                             event.endMarker == RMAP_FRAMING_EEP || event.truncated ? RMAP_END_EEP : RMAP_END_EOP,
                             now);
                break;
            case RMAP_FRAMING_EVENT_TIME_CODE:
                counters_.timeCodesReceived += 1;
                notice(RMAP_LINK_NOTICE_TIME_CODE, event.timeCode, "time-code " + std::to_string(event.timeCode & 0x3F));
                break;
            case RMAP_FRAMING_EVENT_CONTROL:
                notice(RMAP_LINK_NOTICE_WARNING, event.flag, "control frame " + std::to_string(event.flag) + " ignored");
                break;
            case RMAP_FRAMING_EVENT_ERROR:
                fail(RMAP_LINK_ERROR_FRAMING,
                     std::string("framing error from the server: ") + RMAP_FramingErrorText(event.error));
                break;
            default: break;
        }
    }
}

void ClientEngine::runTimers(std::uint64_t now) {
    RMAP_InitiatorEvent event;
    while (RMAP_InitiatorPoll(initiator_, now, &event) != RMAP_INITIATOR_EVENT_NONE) {
        if (event.type == RMAP_INITIATOR_EVENT_RESEND) {
            queueFrame(std::span<const std::uint8_t>(event.data, event.dataLength), RMAP_END_EOP);
            const auto found = pending_.find(event.transactionID);
            if (found != pending_.end()) found->second->result.attempts = event.attempts;
            continue;
        }
        handleInitiatorEvent(event);
    }
}

bool ClientEngine::nextDeadline(std::uint64_t& deadline) const {
    return RMAP_InitiatorNextDeadline(initiator_, &deadline) != 0;
}

bool ClientEngine::wantsToRead() const {
    return options_.mode != RMAP_LINK_MODE_RAW || received_.size() < options_.receiveQueue;
}

void ClientEngine::fail(std::int32_t code, const std::string& text) {
    if (failed()) return;
    failure_ = {code, text};
    for (auto& [id, pending] : pending_) {
        RMAP_InitiatorCancel(initiator_, id);
        complete(pending, code, text);
    }
    pending_.clear();
    for (auto& pending : writesInFlight_) complete(pending, code, text);
    writesInFlight_.clear();
    output_.clear();
    outputStart_ = 0;
    notice(RMAP_LINK_NOTICE_CLOSED, 0, "closed: " + text);
}

void ClientEngine::counters(RMAP_LinkClientCounters& counters) const {
    counters = counters_;
    RMAP_InitiatorGetCounters(initiator_, &counters.initiator);
}

}  // namespace rmap::link::c
