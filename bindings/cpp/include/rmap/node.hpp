// SPDX-License-Identifier: MIT
// rmap node for C++20: RAII classes over librmapnode's C API (rmap_node.h).
//
//   - rmap::Initiator owns an RMAP_Initiator: it starts transactions, building each command into a
//     buffer of the caller's, matches the replies the caller receives and reports timeouts. Time is an
//     argument, std::chrono::nanoseconds since any fixed point of a clock that never goes back
//     (std::chrono::steady_clock::now().time_since_epoch() will do).
//   - rmap::Target owns an RMAP_Target: a memory-backed target that handles one received packet at a
//     time and gives the reply to send, into a buffer of the caller's. Register regions take
//     std::function callbacks, which the Target keeps alive.
//   - Nothing throws (but what a std::function of the caller's throws); refusals come back as a Result,
//     as in <rmap/rmap.hpp>.
//   - Events point into bytes they do not own: a reply's data into the packet given to receive(), a
//     resend's command into the initiator (valid until the transaction ends).
//
// Link with rmap::node (librmapnode) besides rmap::cpp.
#pragma once

#include <rmap_node.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "rmap.hpp"

namespace rmap {

// ---- Initiator ---------------------------------------------------------------------------------

// Why a transaction did not start.
enum class StartError : std::int32_t {
    Argument = RMAP_INITIATOR_ERROR_ARGUMENT,        // a value out of range
    Full = RMAP_INITIATOR_ERROR_FULL,                // maxOutstanding transactions are outstanding
    Buffer = RMAP_INITIATOR_ERROR_BUFFER,            // the buffer is too small (StartFailure::neededLength)
    NotRetained = RMAP_INITIATOR_ERROR_NOT_RETAINED, // retries asked, command longer than retainedCommandLength
    RetryKind = RMAP_INITIATOR_ERROR_RETRY_KIND,     // retries of a write or read-modify-write not allowed
};

constexpr std::string_view to_string(StartError error) noexcept {
    switch (error) {
        case StartError::Argument:
            return "Argument";
        case StartError::Full:
            return "Full";
        case StartError::Buffer:
            return "Buffer";
        case StartError::NotRetained:
            return "NotRetained";
        case StartError::RetryKind:
            return "RetryKind";
    }
    return "Unknown";
}

struct StartFailure {
    StartError error;
    std::uint32_t neededLength = 0;  // Buffer: the command's length
    friend bool operator==(const StartFailure&, const StartFailure&) = default;
};

enum class EventType : std::int32_t {
    None = RMAP_INITIATOR_EVENT_NONE,
    Reply = RMAP_INITIATOR_EVENT_REPLY,
    InvalidReply = RMAP_INITIATOR_EVENT_INVALID_REPLY,
    Timeout = RMAP_INITIATOR_EVENT_TIMEOUT,
    Resend = RMAP_INITIATOR_EVENT_RESEND,
    Corrupt = RMAP_INITIATOR_EVENT_CORRUPT,
    NotAReply = RMAP_INITIATOR_EVENT_NOT_A_REPLY,
    Unmatched = RMAP_INITIATOR_EVENT_UNMATCHED,
    Mismatched = RMAP_INITIATOR_EVENT_MISMATCHED,
};

constexpr std::string_view to_string(EventType type) noexcept {
    switch (type) {
        case EventType::None:
            return "None";
        case EventType::Reply:
            return "Reply";
        case EventType::InvalidReply:
            return "InvalidReply";
        case EventType::Timeout:
            return "Timeout";
        case EventType::Resend:
            return "Resend";
        case EventType::Corrupt:
            return "Corrupt";
        case EventType::NotAReply:
            return "NotAReply";
        case EventType::Unmatched:
            return "Unmatched";
        case EventType::Mismatched:
            return "Mismatched";
    }
    return "Unknown";
}

// What a command goes to and how; rmap_node.h describes each field.
struct Request {
    ByteView targetAddress = {};  // path bytes, then the target logical address
    ByteView replyAddress = {};   // path bytes back, then our logical address (1 to 13 bytes)
    std::uint8_t key = 0;
    std::uint8_t extendedAddress = 0;
    std::uint32_t address = 0;
    bool incrementAddress = true;
    bool verifyBeforeWrite = false;       // writes
    bool acknowledge = true;              // writes: without it no reply is expected
    std::chrono::nanoseconds timeout{0};  // 0: never expires
    std::uint32_t retries = 0;            // 0 to 255; reads only unless retryAnyKind
    bool retryAnyKind = false;
    std::uint64_t context = 0;  // handed back in the transaction's events
    bool lenient = false;       // a reply whose instruction differs completes as a Reply, with a warning note
};

// A started transaction: its identifier and the command, in the caller's buffer, to send.
struct Started {
    std::uint16_t transactionID;
    std::span<std::uint8_t> command;
};

struct Event {
    EventType type = EventType::None;
    PacketType packetType = PacketType::Invalid;  // the command's (the received packet's when it completed nothing)
    std::uint16_t transactionID = 0;
    int status = -1;  // Reply, InvalidReply: the reply's status byte; Corrupt: the check's Status; else -1
    ByteView data;    // Reply: read or read-modify-write data; Resend: the command to send again
    std::uint32_t attempts = 0;
    std::uint64_t context = 0;
    // Reply, InvalidReply from receive(): why it fits or not ("asked for 16 bytes, the reply carries 2"),
    // or the warning of a lenient request; "" otherwise. Valid until the next call on the initiator.
    const char* note = "";

    // Reply, InvalidReply and Timeout end their transaction.
    bool completes() const noexcept {
        return type == EventType::Reply || type == EventType::InvalidReply || type == EventType::Timeout;
    }
};

using InitiatorCounters = RMAP_InitiatorCounters;

class Initiator {
  public:
    struct Config {
        std::uint32_t maxOutstanding = 64;         // 1 to 65536
        std::uint32_t retainedCommandLength = 64;  // command bytes kept per transaction for retries
        std::uint16_t firstTransactionID = 0;
    };

    // A new initiator, or an Error naming what the configuration got wrong (or that memory ran out).
    static Result<Initiator, Error> create(const Config& config) {
        if (config.maxOutstanding == 0 || config.maxOutstanding > 65536)
            return Error{"maxOutstanding", "is not 1 to 65536"};
        const RMAP_InitiatorConfig native{config.maxOutstanding, config.retainedCommandLength,
                                          config.firstTransactionID};
        RMAP_Initiator* made = RMAP_InitiatorCreate(&native);
        if (made == nullptr) return Error{"", "the initiator could not be allocated"};
        return Initiator(made);
    }
    static Result<Initiator, Error> create() { return create(Config{}); }

    Initiator(Initiator&& other) noexcept : native_(std::exchange(other.native_, nullptr)) {}
    Initiator& operator=(Initiator&& other) noexcept {
        if (this != &other) {
            RMAP_InitiatorDestroy(native_);
            native_ = std::exchange(other.native_, nullptr);
        }
        return *this;
    }
    Initiator(const Initiator&) = delete;
    Initiator& operator=(const Initiator&) = delete;
    ~Initiator() { RMAP_InitiatorDestroy(native_); }

    // Each builds its command into buffer and starts the transaction at now.
    Result<Started, StartFailure> write(const Request& request, ByteView data, std::chrono::nanoseconds now,
                                        std::span<std::uint8_t> buffer) {
        if (data.size() > 0xFFFFFF) return StartFailure{StartError::Argument};
        return start(request, buffer, [&](const RMAP_InitiatorRequest& r, std::uint32_t* length, std::uint32_t* id) {
            return RMAP_InitiatorStartWrite(native_, &r, data.data(), static_cast<std::uint32_t>(data.size()),
                                            ticks(now), buffer.data(), bufferLength(buffer), length, id);
        });
    }
    Result<Started, StartFailure> read(const Request& request, std::uint32_t dataLength,
                                       std::chrono::nanoseconds now, std::span<std::uint8_t> buffer) {
        return start(request, buffer, [&](const RMAP_InitiatorRequest& r, std::uint32_t* length, std::uint32_t* id) {
            return RMAP_InitiatorStartRead(native_, &r, dataLength, ticks(now), buffer.data(), bufferLength(buffer),
                                           length, id);
        });
    }
    // data and mask: 0 to 4 bytes each, as many of one as of the other.
    Result<Started, StartFailure> readModifyWrite(const Request& request, ByteView data, ByteView mask,
                                                  std::chrono::nanoseconds now, std::span<std::uint8_t> buffer) {
        if (data.size() != mask.size() || data.size() > 4) return StartFailure{StartError::Argument};
        return start(request, buffer, [&](const RMAP_InitiatorRequest& r, std::uint32_t* length, std::uint32_t* id) {
            return RMAP_InitiatorStartReadModifyWrite(native_, &r, data.data(), mask.data(),
                                                      static_cast<std::uint32_t>(data.size()), ticks(now),
                                                      buffer.data(), bufferLength(buffer), length, id);
        });
    }

    // One received packet, from our logical address on. The event's data points into packet.
    Event receive(ByteView packet) {
        if (packet.size() > 0xFFFFFFFFu) packet = packet.first(0xFFFFFFFFu);
        RMAP_InitiatorEvent event;
        RMAP_InitiatorReceive(native_, packet.data(), static_cast<std::uint32_t>(packet.size()), &event);
        Event converted = convert(event);
        converted.note = RMAP_InitiatorLastNote(native_);
        return converted;
    }

    // The next timeout or resend due at now; nothing when none is. Call until nothing.
    std::optional<Event> poll(std::chrono::nanoseconds now) {
        RMAP_InitiatorEvent event;
        if (RMAP_InitiatorPoll(native_, ticks(now), &event) == RMAP_INITIATOR_EVENT_NONE) return std::nullopt;
        return convert(event);
    }

    // When poll() next has something to give, if any transaction can expire.
    std::optional<std::chrono::nanoseconds> nextDeadline() const {
        std::uint64_t deadline = 0;
        if (RMAP_InitiatorNextDeadline(native_, &deadline) == 0) return std::nullopt;
        return std::chrono::nanoseconds(static_cast<std::chrono::nanoseconds::rep>(deadline));
    }

    // Ends an outstanding transaction without an event; false when there was none.
    bool cancel(std::uint16_t transactionID) { return RMAP_InitiatorCancel(native_, transactionID) != 0; }

    InitiatorCounters counters() const {
        InitiatorCounters counters{};
        RMAP_InitiatorGetCounters(native_, &counters);
        return counters;
    }

    RMAP_Initiator* native() noexcept { return native_; }

  private:
    explicit Initiator(RMAP_Initiator* native) noexcept : native_(native) {}

    // Negative times are before every deadline: they count as 0.
    static std::uint64_t ticks(std::chrono::nanoseconds now) noexcept {
        return now.count() < 0 ? 0 : static_cast<std::uint64_t>(now.count());
    }
    static std::uint32_t bufferLength(std::span<std::uint8_t> buffer) noexcept {
        return buffer.size() > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(buffer.size());
    }
    static RMAP_InitiatorRequest convert(const Request& r) noexcept {
        RMAP_InitiatorRequest n{};
        n.targetAddress = r.targetAddress.data();
        n.targetAddressLength = static_cast<std::uint32_t>(r.targetAddress.size());
        n.replyAddress = r.replyAddress.data();
        n.replyAddressLength = static_cast<std::uint32_t>(r.replyAddress.size());
        n.key = r.key;
        n.extendedAddress = r.extendedAddress;
        n.address = r.address;
        n.incrementAddress = r.incrementAddress;
        n.verifyBeforeWrite = r.verifyBeforeWrite;
        n.acknowledge = r.acknowledge;
        n.timeout = r.timeout.count() < 0 ? 0 : static_cast<std::uint64_t>(r.timeout.count());
        n.retries = r.retries;
        n.retryAnyKind = r.retryAnyKind;
        n.context = r.context;
        n.lenient = r.lenient;
        return n;
    }
    static Event convert(const RMAP_InitiatorEvent& e) noexcept {
        Event event;
        event.type = static_cast<EventType>(e.type);
        event.packetType = static_cast<PacketType>(e.packetType);
        event.transactionID = static_cast<std::uint16_t>(e.transactionID);
        event.status = e.status;
        if (e.data != nullptr) event.data = ByteView(e.data, e.dataLength);
        event.attempts = e.attempts;
        event.context = e.context;
        return event;
    }

    template <class StartFunction>
    Result<Started, StartFailure> start(const Request& request, std::span<std::uint8_t> buffer,
                                        StartFunction&& startNative) {
        if (request.targetAddress.size() > 0xFFFFFFFFu || request.replyAddress.size() > 13 ||
            request.targetAddress.empty() || request.replyAddress.empty())
            return StartFailure{StartError::Argument};
        const RMAP_InitiatorRequest native = convert(request);
        std::uint32_t length = 0, id = 0;
        const std::int32_t result = startNative(native, &length, &id);
        if (result != RMAP_INITIATOR_OK)
            return StartFailure{static_cast<StartError>(result), result == RMAP_INITIATOR_ERROR_BUFFER ? length : 0};
        return Started{static_cast<std::uint16_t>(id), buffer.first(length)};
    }

    RMAP_Initiator* native_;
};

// ---- Target ------------------------------------------------------------------------------------

// How a packet ended.
enum class End : std::uint32_t { Eop = RMAP_END_EOP, Eep = RMAP_END_EEP };

// One memory region; rmap_node.h describes each field. Backing: the target's own zeroed memory (the
// default), lent memory (lent non-empty: at least size bytes, outliving the Target), or callbacks
// (read and write both set) for registers with side effects; a callback returns false for a failed
// access (status 1).
struct Region {
    std::uint64_t base = 0;  // 40 bits: extended address, then address
    std::uint32_t size = 0;
    std::uint32_t access = RMAP_ACCESS_ALL;
    std::optional<std::uint8_t> key = std::nullopt;  // none: the target's default key
    std::uint32_t alignment = 0;
    std::uint32_t wordWidth = 0;
    std::span<std::uint8_t> lent = {};
    std::function<bool(std::uint64_t address, std::span<std::uint8_t> out)> read = {};
    std::function<bool(std::uint64_t address, ByteView data)> write = {};
};

// One handled packet: its outcome (a status code 0 to 12, or RMAP_TARGET_DISCARD_*) and the reply to
// send, in the caller's buffer (empty: none).
struct Handled {
    std::int32_t outcome;
    std::span<std::uint8_t> reply;
};

class Target {
  public:
    struct Config {
        std::vector<std::uint8_t> logicalAddresses = {0xFE};
        std::uint8_t defaultKey = 0;
        std::uint32_t verifyBufferSize = 0;  // 0: 256
        std::uint32_t readBufferSize = 0;    // 0: 4096
        bool replyToReservedPacketType = false;
        std::vector<Region> regions = {};
    };
    using Report = std::function<void(const RMAP_TargetReport&)>;

    // A new target, or an Error when the library refuses the configuration (see RMAP_TargetCreate).
    static Result<Target, Error> create(const Config& config) {
        auto state = std::make_unique<State>();
        std::vector<RMAP_TargetRegion> natives;
        natives.reserve(config.regions.size());
        state->callbacks.reserve(config.regions.size());
        for (const Region& region : config.regions) {
            if (region.base >= (std::uint64_t{1} << 40)) return Error{"base", "is beyond the 40-bit address space"};
            if (!region.read != !region.write) return Error{"read", "and write must both be set, or neither"};
            if (!region.lent.empty() && region.lent.size() < region.size)
                return Error{"lent", "holds fewer bytes than size"};
            RMAP_TargetRegion n{};
            n.extendedAddress = static_cast<std::uint8_t>(region.base >> 32);
            n.address = static_cast<std::uint32_t>(region.base);
            n.size = region.size;
            n.hasKey = region.key.has_value() ? 1 : 0;
            n.key = region.key.value_or(0);
            n.access = region.access;
            n.alignment = region.alignment;
            n.wordWidth = region.wordWidth;
            state->sizes.push_back(region.size);
            if (region.read) {
                state->callbacks.push_back({region.read, region.write});
                n.backing = RMAP_BACKING_CALLBACKS;
                n.read = &State::readThrough;
                n.write = &State::writeThrough;
                n.context = &state->callbacks.back();
            } else if (!region.lent.empty()) {
                n.backing = RMAP_BACKING_LENT;
                n.memory = region.lent.data();
            } else {
                n.backing = RMAP_BACKING_OWNED;
            }
            natives.push_back(n);
        }
        RMAP_TargetConfig native{};
        native.logicalAddresses = config.logicalAddresses.data();
        native.logicalAddressCount = static_cast<std::uint32_t>(config.logicalAddresses.size());
        native.defaultKey = config.defaultKey;
        native.verifyBufferSize = config.verifyBufferSize;
        native.readBufferSize = config.readBufferSize;
        native.replyToReservedPacketType = config.replyToReservedPacketType ? 1 : 0;
        native.regions = natives.data();
        native.regionCount = static_cast<std::uint32_t>(natives.size());
        RMAP_Target* made = RMAP_TargetCreate(&native);
        if (made == nullptr)
            return Error{"", "the target configuration was refused (overlapping or empty regions, a logical address "
                             "below 32, an alignment or word width not a power of two)"};
        return Target(made, std::move(state));
    }

    Target(Target&& other) noexcept
        : native_(std::exchange(other.native_, nullptr)), state_(std::move(other.state_)) {}
    Target& operator=(Target&& other) noexcept {
        if (this != &other) {
            RMAP_TargetDestroy(native_);
            native_ = std::exchange(other.native_, nullptr);
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;
    ~Target() { RMAP_TargetDestroy(native_); }

    // Handles one packet (from the target logical address on) that ended with end; the reply, if any,
    // goes into replyBuffer (RMAP_REPLY_OVERHEAD bytes beyond the largest read fit every reply).
    Handled handle(ByteView packet, End end, std::chrono::nanoseconds time, std::span<std::uint8_t> replyBuffer) {
        if (packet.size() > 0xFFFFFFFFu) packet = packet.first(0xFFFFFFFFu);
        std::uint32_t length = 0;
        const auto capacity =
            replyBuffer.size() > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(replyBuffer.size());
        const std::int32_t outcome = RMAP_TargetHandlePacket(
            native_, packet.data(), static_cast<std::uint32_t>(packet.size()), static_cast<std::uint32_t>(end),
            time.count() < 0 ? 0 : static_cast<std::uint64_t>(time.count()), replyBuffer.data(), capacity, &length);
        return Handled{outcome, replyBuffer.first(length)};
    }

    // Tells report of every handled packet, under the target's lock (report must not call this target);
    // an empty function stops the reports.
    void setReport(Report report) {
        if (native_ == nullptr) return;
        state_->report = std::move(report);
        if (state_->report)
            RMAP_TargetSetReport(native_, &State::reportThrough, state_.get());
        else
            RMAP_TargetSetReport(native_, nullptr, nullptr);
    }

    // The count of an outcome (0 to 12, RMAP_TARGET_DISCARD_*) or counter (RMAP_TARGET_COUNT_*).
    std::uint64_t count(std::int32_t outcome) const { return RMAP_TargetCount(native_, outcome); }
    void resetCounters() { RMAP_TargetResetCounters(native_); }

    // The bytes backing region index (owned or lent); empty for a callback region or a bad index.
    std::span<std::uint8_t> memory(std::uint32_t index) {
        std::uint8_t* bytes = RMAP_TargetRegionMemory(native_, index);
        if (bytes == nullptr || state_ == nullptr || index >= state_->sizes.size()) return {};
        return {bytes, state_->sizes[index]};
    }

    RMAP_Target* native() noexcept { return native_; }

  private:
    struct Callbacks {
        std::function<bool(std::uint64_t, std::span<std::uint8_t>)> read;
        std::function<bool(std::uint64_t, ByteView)> write;
    };
    // What the C side points at: it stays where it is when the Target moves.
    struct State {
        std::vector<Callbacks> callbacks;
        std::vector<std::uint32_t> sizes;
        Report report;

        static std::uint8_t readThrough(void* context, std::uint64_t address, std::uint8_t* out,
                                        std::uint32_t length) {
            return static_cast<Callbacks*>(context)->read(address, {out, length}) ? 1 : 0;
        }
        static std::uint8_t writeThrough(void* context, std::uint64_t address, const std::uint8_t* data,
                                         std::uint32_t length) {
            return static_cast<Callbacks*>(context)->write(address, {data, length}) ? 1 : 0;
        }
        static void reportThrough(void* context, const RMAP_TargetReport* report) {
            static_cast<State*>(context)->report(*report);
        }
    };

    Target(RMAP_Target* native, std::unique_ptr<State> state) noexcept
        : native_(native), state_(std::move(state)) {}

    RMAP_Target* native_;
    std::unique_ptr<State> state_;
};

}  // namespace rmap
