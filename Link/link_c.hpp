// SPDX-License-Identifier: MIT
// Inside the link library's C ABI: the client's sans-I/O engine (framing,
// the initiator, the transactions waiting, raw packets) and the socket loop
// around it.
#pragma once

#include <poll.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "rmap_link.h"

namespace rmap::link::c {

using Bytes = std::vector<std::uint8_t>;

struct Failure {
    std::int32_t code = RMAP_LINK_OK;
    std::string text;
};

inline std::uint64_t monotonicNow() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}
inline std::uint64_t wallNow() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}
// A poll timeout in milliseconds, rounded up so that a wait never ends before its deadline.
inline int pollMilliseconds(std::uint64_t nanoseconds) {
    const std::uint64_t ms = (nanoseconds + 999'999) / 1'000'000;
    return ms > 3'600'000 ? 3'600'000 : static_cast<int>(ms);
}
// Adds without passing RMAP_LINK_NEVER.
inline std::uint64_t later(std::uint64_t now, std::uint64_t span) {
    return span >= RMAP_LINK_NEVER - now ? RMAP_LINK_NEVER : now + span;
}

void writeReason(char* reason, std::string_view text);
void fillResult(RMAP_LinkResult* result, const RMAP_LinkResult& from);

enum class Kind { Read, Write, ReadModifyWrite };

// One transaction started and not yet given back.
struct Pending {
    Kind kind = Kind::Read;
    bool async = false;
    bool done = false;
    std::uint8_t* out = nullptr;  // read data or the bytes before
    std::uint32_t outCapacity = 0;
    RMAP_LinkResult result{};
};

// Completed submitted transactions, oldest first: a queue that keeps its room once it has grown (a deque
// of these would allocate a block every second completion).
class CompletionQueue {
public:
    bool empty() const { return head_ == items_.size(); }
    std::size_t size() const { return items_.size() - head_; }
    const RMAP_LinkResult& front() const { return items_[head_]; }
    void push_back(const RMAP_LinkResult& result) {
        if (head_ != 0 && head_ >= items_.size() / 2) {  // the taken half makes room
            items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(head_));
            head_ = 0;
        }
        items_.push_back(result);
    }
    void pop_front() {
        if (++head_ == items_.size()) {
            items_.clear();
            head_ = 0;
        }
    }

private:
    std::vector<RMAP_LinkResult> items_;
    std::size_t head_ = 0;
};

// A client's bookkeeping around its node-layer session: who waits for what.
class ClientEngine {
public:
    explicit ClientEngine(const RMAP_LinkClientOptions& options);
    ~ClientEngine();
    ClientEngine(const ClientEngine&) = delete;
    ClientEngine& operator=(const ClientEngine&) = delete;
    bool valid() const { return session_ != nullptr; }

    // A transaction: its command framed for output. Returns RMAP_LINK_OK or why not (reason then set).
    std::int32_t start(Kind kind, const RMAP_LinkRequest& request, const std::uint8_t* data, const std::uint8_t* mask,
                       std::uint32_t length, std::uint8_t* out, bool async, std::uint64_t context, std::uint64_t now,
                       std::shared_ptr<Pending>& pending, std::string& reason);
    std::int32_t queuePacket(std::span<const std::uint8_t> packet, std::int32_t endMarker);
    std::int32_t queueTimeCode(std::uint8_t timeCode);

    void receive(std::span<const std::uint8_t> bytes, std::uint64_t now);
    void runTimers(std::uint64_t now);
    bool nextDeadline(std::uint64_t& deadline) const;
    bool wantsToRead() const;

    bool hasOutput() const;
    std::span<const std::uint8_t> output() const;
    void sent(std::size_t count, std::uint64_t now);
    std::uint64_t flushedTotal() const { return flushed_; }

    void fail(std::int32_t code, const std::string& text);
    bool failed() const { return failure_.code != RMAP_LINK_OK; }
    const Failure& failure() const { return failure_; }

    // Completed submitted transactions, oldest first.
    CompletionQueue& completions() { return completions_; }
    std::uint32_t outstandingAsync() const { return asyncOutstanding_; }
    // Raw mode: packets received and not yet taken.
    struct RawPacket {
        Bytes bytes;
        std::int32_t endMarker = RMAP_END_EOP;
    };
    std::deque<RawPacket>& received() { return received_; }
    void notice(std::int32_t kind, std::uint32_t value, const std::string& message) const;
    void counters(RMAP_LinkClientCounters& counters) const;

private:
    void observe(std::int32_t direction, std::int32_t endMarker, std::span<const std::uint8_t> packet) const;
    void complete(const std::shared_ptr<Pending>& pending, std::int32_t error, std::string_view reason);
    void completed(const RMAP_SessionEvent& event);
    void settle(const std::shared_ptr<Pending>& pending, const RMAP_SessionEvent& event);
    void handle(const RMAP_SessionEvent& event);

    RMAP_LinkClientOptions options_;
    RMAP_Session* session_ = nullptr;
    std::uint64_t flushed_ = 0;  // bytes handed to the socket since the start
    using PendingMap = std::unordered_map<std::uint64_t, std::shared_ptr<Pending>>;
    static constexpr std::size_t kSpareEntries = 256;
    PendingMap pending_;                      // by the request's context
    std::vector<PendingMap::node_type> spare_;  // finished asynchronous entries, to serve again
    CompletionQueue completions_;
    std::uint32_t asyncOutstanding_ = 0;
    std::deque<RawPacket> received_;
    Failure failure_;
    RMAP_LinkClientCounters counters_{};
};

// The socket loop around an engine (rmap_link.h's RMAP_Link).
struct Client {
    explicit Client(const RMAP_LinkClientOptions& o) : options(o), engine(o) {}
    ~Client();
    std::int32_t open(const char* host, std::uint16_t port, Failure& failure);
    void shutdown();
    // spin: busy-poll for at least that long after the last byte in or out (the options' spinTime may be longer).
    bool waitFor(std::unique_lock<std::mutex>& lock, std::uint64_t deadline, const std::function<bool()>& done,
                 std::uint64_t spin = 0);
    // Under the lock, after output was queued: sends what the socket takes now and wakes the thread doing the I/O.
    void kick();
    // Under the lock, after a command was queued by a caller that waits next (the bulk loop): leaves it for that
    // wait's I/O round to send with the others queued meanwhile, in one send. When another thread does the I/O
    // now, it is kicked as usual, since its poll would not see the new output.
    void kickLater();

    RMAP_LinkClientOptions options;
    std::mutex mutex;
    std::condition_variable changed;
    ClientEngine engine;
    bool ioBusy = false;
    int packetFd = -1;
    int replyFd = -1;  // the packet connection for SSDTP2
    int wakeFd = -1;   // an eventfd that interrupts the poll of the thread doing the I/O

private:
    void ioRound(std::unique_lock<std::mutex>& lock, std::uint64_t deadline, std::uint64_t spin);
    void receive(int fd);
    void flush();
    void fail(const Failure& failure);
    int waitReady(pollfd* descriptors, nfds_t count, std::uint64_t now, std::uint64_t wake, std::uint64_t spinUntil);
    std::array<std::uint8_t, 256 * 1024> buffer{};
    bool pollingMustChange() const;
    std::uint64_t lastActivity = 0;  // when a byte last went in or out (monotonic ns)
    struct {
        std::uint64_t wake = 0;
        bool reading = false;
        bool output = false;
    } polling;  // what the thread doing the I/O waits for in its poll
};

// RMAP_LinkSubmitRead / RMAP_LinkSubmitWrite for a caller that waits for a completion next and sends on
// that wait (the bulk loop): many commands then leave in one send instead of one each.
std::int32_t submitReadQueued(RMAP_Link* link, const RMAP_LinkRequest* request, std::uint32_t length,
                              std::uint8_t* data, std::uint64_t context);
std::int32_t submitWriteQueued(RMAP_Link* link, const RMAP_LinkRequest* request, const std::uint8_t* data,
                               std::uint32_t length, std::uint64_t context);
// RMAP_LinkWaitCompletion whose wait busy-polls for spin nanoseconds after the last byte in or out before it
// sleeps (the bulk loop's, whose replies follow each other closely).
std::int32_t waitCompletion(RMAP_Link* link, std::uint64_t timeout, std::uint64_t spin, RMAP_LinkResult* completion);

}  // namespace rmap::link::c

struct RMAP_Link : rmap::link::c::Client {
    using Client::Client;
};
