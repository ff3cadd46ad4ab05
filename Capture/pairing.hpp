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
    std::int64_t responseNanoseconds = 0;    // of a reply with its command: its time after the command
    bool unanswered = false;                 // a command that asked for a reply and got none
    bool unsolicited = false;                // a reply that answers no command seen
};

// Fed every packet in order, then asked about each. A command waits for its
// reply until a reply with its key arrives or another command takes the key;
// identifiers repeat, so a reply answers the latest command with its key.
class Pairing {
public:
    void command(std::uint64_t packet, const Time& time, const TransactionKey& key, bool expectsReply);
    void reply(std::uint64_t packet, const Time& time, const TransactionKey& key);
    // After the last packet: commands still waiting are unanswered.
    void finish();
    Partner partnerOf(std::uint64_t packet) const;

private:
    struct Waiting {
        std::uint64_t packet;
        Time time;
    };
    std::map<TransactionKey, Waiting> waiting_;
    std::map<std::uint64_t, Partner> partners_;
};

}  // namespace rmap::capture
