// SPDX-License-Identifier: MIT
// Replies paired with their commands by transaction, as a reader of a capture
// wants them: each command that asks for a reply gets the reply that answers
// it, each reply its command and the time between them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <tuple>

#include "capture.hpp"

namespace rmap::capture {

// A transaction is named by its identifier and the two logical addresses.
struct TransactionKey {
    std::uint16_t transactionID = 0;
    std::uint8_t initiator = 0;  // initiator logical address
    std::uint8_t target = 0;     // target logical address
    friend auto operator<=>(const TransactionKey&, const TransactionKey&) = default;
};

// Where a packet's partner is. Packets are numbered by the caller in the
// order they were seen (a frame may carry several).
struct Partner {
    std::optional<std::uint64_t> replyIn;    // of a command: the packet that answered it
    std::optional<std::uint64_t> commandIn;  // of a reply: the command it answers
    std::uint64_t replyFrame = 0;            // with replyIn: the frame that carried that reply
    std::uint64_t commandFrame = 0;          // with commandIn: the frame that carried that command
    std::int64_t responseNanoseconds = 0;    // of a reply with its command: its time after the command
    bool unanswered = false;                 // a command that asked for a reply and got none
    bool unsolicited = false;                // a reply that answers no command seen
};

// Fed every packet in order. A command waits for its reply until a reply
// with its key arrives or another command takes the key; identifiers repeat,
// so a reply answers the latest command with its key. At most kMaxWaiting
// commands wait: beyond, the oldest is given up as unanswered. What is known
// of a packet is kept until take() hands it over, so a reader that takes each
// packet once it is settled keeps memory to what is still open.
class Pairing {
public:
    static constexpr std::size_t kMaxWaiting = 65536;

    void command(std::uint64_t packet, const Time& time, const TransactionKey& key, bool expectsReply,
                 std::uint64_t frame = 0);
    void reply(std::uint64_t packet, const Time& time, const TransactionKey& key, std::uint64_t frame = 0);
    // After the last packet: commands still waiting are unanswered.
    void finish();
    Partner partnerOf(std::uint64_t packet) const;
    // True while packet is a command whose reply may still come.
    bool waiting(std::uint64_t packet) const { return waitingByPacket_.contains(packet); }
    // What is known of packet, forgotten here (a waiting command stays waiting).
    Partner take(std::uint64_t packet);

private:
    struct Waiting {
        std::uint64_t packet;
        std::uint64_t frame;
        Time time;
    };
    void giveUp(std::map<TransactionKey, Waiting>::iterator slot);

    std::map<TransactionKey, Waiting> waiting_;
    std::map<std::uint64_t, TransactionKey> waitingByPacket_;  // the same commands, oldest first
    std::map<std::uint64_t, Partner> partners_;
};

}  // namespace rmap::capture
