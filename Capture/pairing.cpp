// SPDX-License-Identifier: MIT
#include "pairing.hpp"

namespace rmap::capture {

void Pairing::command(std::uint64_t packet, const Time& time, const TransactionKey& key, bool expectsReply) {
    if (!expectsReply) return;
    const auto [slot, fresh] = waiting_.try_emplace(key, Waiting{packet, time});
    if (!fresh) {
        partners_[slot->second.packet].unanswered = true;
        slot->second = Waiting{packet, time};
    }
}

void Pairing::reply(std::uint64_t packet, const Time& time, const TransactionKey& key) {
    const auto found = waiting_.find(key);
    if (found == waiting_.end()) {
        partners_[packet].unsolicited = true;
        return;
    }
    const Waiting command = found->second;
    waiting_.erase(found);
    partners_[command.packet].replyIn = packet;
    Partner& answer = partners_[packet];
    answer.commandIn = command.packet;
    answer.responseNanoseconds = time.totalNanoseconds() - command.time.totalNanoseconds();
}

void Pairing::finish() {
    for (const auto& [key, command] : waiting_) partners_[command.packet].unanswered = true;
    waiting_.clear();
}

Partner Pairing::partnerOf(std::uint64_t packet) const {
    const auto found = partners_.find(packet);
    return found == partners_.end() ? Partner{} : found->second;
}

}  // namespace rmap::capture
