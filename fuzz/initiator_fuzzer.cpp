// SPDX-License-Identifier: MIT
// The initiator facing arbitrary replies. The input configures an initiator,
// starts a few transactions, then drives it with a script of received packets
// (each in a heap block of exactly its size), polls at advancing times,
// cancels and further starts. A model of the outstanding set, kept here,
// must agree with every event: what completes was outstanding and is no
// longer, what matched nothing was not outstanding, data lies within the
// received packet and fits what was asked, a resend hands back the bytes
// first sent. The counters must add up.
//
// Input: [outstanding-1 (low 3 bits)] [first identifier, u16] [starts (low 3 bits)] then per start
// [kind][length][timeout][retries], then operations: 0 receive [u16 length][bytes], 1 poll [advance],
// 2 cancel [u16 identifier], 3 start [kind][length][timeout][retries].
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "harness.hpp"
#include "initiator_request.h"
#include "rmap.h"
#include "rmap_node.h"

namespace {

using rmap::fuzz::Block;
using rmap::fuzz::Input;
using Bytes = std::vector<std::uint8_t>;

const std::uint8_t kTarget[] = {0x02, 0xFE};
const std::uint8_t kReply[] = {0x80};

// What the model remembers of a command in flight. dataLimit is the exact data length of a reply
// with status 0 and the upper bound for one with an error.
struct Transaction {
    std::int32_t packetType;
    std::uint32_t dataLimit;
    Bytes command;
};

// Drives the initiator and a model of its outstanding transactions in step. Whatever starts or
// ends a transaction in one must do so in the other, or the next comparison fails.
class Session {
public:
    Session(Input& in) : in_(in) {
        RMAP_InitiatorConfig config;
        RMAP_InitiatorDefaultConfig(&config);
        // From 1 to 8; the bound in drain() relies on this maximum.
        config.maxOutstanding = (in.byte() & 7) + 1;
        config.firstTransactionID = in.u16();
        config.retainedCommandLength = 48;
        max_ = config.maxOutstanding;
        initiator_ = RMAP_InitiatorCreate(&config);
        RMAP_FUZZ_REQUIRE(initiator_ != nullptr);
    }
    ~Session() { RMAP_InitiatorDestroy(initiator_); }
    // A copy would destroy the same initiator twice.
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Up to 7 starts may meet a limit as low as 1, so a full initiator is reached early. Each pass
    // of the loop takes at least one byte, so it ends, and an operation cut short reads zeros for
    // the rest.
    void run() {
        for (int starts = in_.byte() & 7; starts > 0; --starts) start();
        while (in_.remaining() != 0) {
            switch (in_.byte() & 3) {
                case 0:
                    receive();
                    break;
                case 1:
                    // The only place time moves, by 0 to 255 and never back.
                    now_ += in_.byte();
                    drain();
                    break;
                case 2:
                    cancel();
                    break;
                default:
                    start();
                    break;
            }
        }
        drain();
        checkCounters();
    }

private:
    void start() {
        const std::uint8_t kind = in_.byte() % 3;
        const std::uint8_t length = in_.byte();
        RMAP_InitiatorRequest request = rmapTestRequest(kTarget, sizeof kTarget, kReply, sizeof kReply);
        request.timeout = in_.byte();
        request.retries = in_.byte() & 3;
        request.retryAnyKind = 1;
        // The top bit of the timeout doubles as this switch: 127 gives 0, 128 gives 1.
        request.lenient = (request.timeout >> 7) & 1;
        std::uint8_t buffer[64 + 16];
        std::uint8_t data[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        std::uint32_t packetLength = 0, id = 0;
        std::int32_t result;
        Transaction t{};
        if (kind == 0) {
            t = {RMAP_PACKET_TYPE_READ_COMMAND, length, {}};
            result = RMAP_InitiatorStartRead(initiator_, &request, length, now_, buffer, sizeof buffer, &packetLength, &id);
        } else if (kind == 1) {
            // A write reply carries no data, so the limit is 0; the data sent is 0 to 15 bytes.
            t = {RMAP_PACKET_TYPE_WRITE_COMMAND, 0, {}};
            result = RMAP_InitiatorStartWrite(initiator_, &request, data, length & 15, now_, buffer, sizeof buffer,
                                              &packetLength, &id);
        } else {
            // Each operand has 0 to 4 bytes, so the two never overlap in data: length 7 gives 2,
            // taking {1, 2} and {5, 6}. The reply may return as many bytes as one operand.
            t = {RMAP_PACKET_TYPE_READ_MODIFY_WRITE_COMMAND, length % 5u, {}};
            result = RMAP_InitiatorStartReadModifyWrite(initiator_, &request, data, data + 4, length % 5u, now_,
                                                        buffer, sizeof buffer, &packetLength, &id);
        }
        // Being full is right only when the model holds the maximum too. A refused start leaves
        // the model as it was.
        if (result == RMAP_INITIATOR_ERROR_FULL) {
            RMAP_FUZZ_REQUIRE(model_.size() == max_);
            return;
        }
        if (result == RMAP_INITIATOR_ERROR_NOT_RETAINED) return;  // a long write with retries
        RMAP_FUZZ_REQUIRE(result == RMAP_INITIATOR_OK);
        // An identifier must not be given out again while its transaction is outstanding.
        RMAP_FUZZ_REQUIRE(model_.count(id) == 0);
        // Copied because buffer ends with this call, while a resend may be compared with these
        // bytes much later.
        t.command.assign(buffer, buffer + packetLength);
        model_[id] = t;
    }

    void receive() {
        std::size_t length = in_.u16();
        // Without this cut, a length of 500 with 20 bytes left would give a packet padded with 480
        // zeros.
        if (length > in_.remaining()) length = in_.remaining();
        Block packet(length);
        in_.copy(packet.data(), length);
        RMAP_InitiatorEvent event;
        const std::int32_t type = RMAP_InitiatorReceive(initiator_, packet.data(), packet.length(), &event);
        RMAP_FUZZ_REQUIRE(type == event.type);
        switch (type) {
            case RMAP_INITIATOR_EVENT_REPLY: {
                // The reference points into the model, so it must not be used after the erase
                // below.
                const Transaction& t = completed(event);
                // With status 0 exactly the bytes asked for; an error reply may carry fewer.
                RMAP_FUZZ_REQUIRE(event.status == 0 ? event.dataLength == t.dataLimit : event.dataLength <= t.dataLimit);
                if (event.dataLength != 0) {
                    RMAP_FUZZ_REQUIRE(event.data >= packet.data());
                    RMAP_FUZZ_REQUIRE(event.data + event.dataLength <= packet.data() + packet.size());
                    // The volatile read forces a real load, so a sanitizer sees an end that lies
                    // outside the block.
                    volatile std::uint8_t last = event.data[event.dataLength - 1];
                    (void)last;
                }
                model_.erase(event.transactionID);
                break;
            }
            // A reply that matches but is invalid still ends its transaction, and hands over no
            // data.
            case RMAP_INITIATOR_EVENT_INVALID_REPLY:
                completed(event);
                RMAP_FUZZ_REQUIRE(event.data == nullptr);
                RMAP_FUZZ_REQUIRE(*RMAP_InitiatorLastNote(initiator_) != '\0');  // the reason is always given
                model_.erase(event.transactionID);
                break;
            case RMAP_INITIATOR_EVENT_UNMATCHED:
                RMAP_FUZZ_REQUIRE(model_.count(event.transactionID) == 0);
                break;
            // The identifier is outstanding but the reply does not fit it, so the transaction
            // stays and can still complete or time out.
            case RMAP_INITIATOR_EVENT_MISMATCHED:
                RMAP_FUZZ_REQUIRE(model_.count(event.transactionID) == 1);
                break;
            // These change nothing in the model; the comparison after the switch shows that the
            // initiator dropped nothing either.
            case RMAP_INITIATOR_EVENT_CORRUPT:
            case RMAP_INITIATOR_EVENT_NOT_A_REPLY:
                break;
            default:
                // The negated string is always false, so reaching this line fails with the text as
                // its message.
                RMAP_FUZZ_REQUIRE(!"a received packet gave a time event");
        }
        RMAP_FUZZ_REQUIRE(outstanding() == model_.size());
    }

    // Finds the transaction an event names and checks its command type. It removes nothing: the
    // caller erases the entry, or keeps it after a resend.
    const Transaction& completed(const RMAP_InitiatorEvent& event) {
        const auto found = model_.find(event.transactionID);
        RMAP_FUZZ_REQUIRE(found != model_.end());
        RMAP_FUZZ_REQUIRE(found->second.packetType == event.packetType);
        return found->second;
    }

    // Takes every event due at the current time. At most 8 transactions with 3 resends and one
    // timeout each give 32 events, and one more poll must return none.
    void drain() {
        RMAP_InitiatorEvent event;
        for (std::uint32_t guard = 0; guard < 4 * 8 + 1; ++guard) {
            const std::int32_t type = RMAP_InitiatorPoll(initiator_, now_, &event);
            if (type == RMAP_INITIATOR_EVENT_NONE) return;
            const Transaction& t = completed(event);
            // A resend leaves the transaction outstanding, so the model keeps it.
            if (type == RMAP_INITIATOR_EVENT_RESEND) {
                RMAP_FUZZ_REQUIRE(event.dataLength == t.command.size());
                RMAP_FUZZ_REQUIRE(std::memcmp(event.data, t.command.data(), t.command.size()) == 0);
            } else {
                RMAP_FUZZ_REQUIRE(type == RMAP_INITIATOR_EVENT_TIMEOUT);
                model_.erase(event.transactionID);
            }
        }
        RMAP_FUZZ_REQUIRE(!"poll kept giving events at one time");
    }

    void cancel() {
        const std::uint32_t id = in_.u16();
        // The model answers first, and the initiator must then agree. The identifier is arbitrary,
        // so cancelling one that is not outstanding is tested too.
        const bool was = model_.erase(id) != 0;
        RMAP_FUZZ_REQUIRE(RMAP_InitiatorCancel(initiator_, id) == (was ? 1 : 0));
    }

    std::uint32_t outstanding() const {
        RMAP_InitiatorCounters c;
        RMAP_InitiatorGetCounters(initiator_, &c);
        return c.outstanding;
    }

    void checkCounters() const {
        RMAP_InitiatorCounters c;
        RMAP_InitiatorGetCounters(initiator_, &c);
        RMAP_FUZZ_REQUIRE(c.outstanding == model_.size());
        // Each started transaction is counted once, by how it ended or as still outstanding: 5
        // started with 2 replies, 1 timeout and 1 cancelled leaves 1. Resends and unmatched
        // packets do not enter the sum.
        RMAP_FUZZ_REQUIRE(c.started == c.replies + c.invalidReplies + c.timeouts + c.cancelled + c.outstanding);
    }

    Input& in_;
    RMAP_Initiator* initiator_ = nullptr;
    std::uint32_t max_ = 0;
    std::uint64_t now_ = 0;
    std::map<std::uint32_t, Transaction> model_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    // Holds a reference to in, which must therefore be declared first and outlive it.
    Session session(in);
    session.run();
    return 0;
}
