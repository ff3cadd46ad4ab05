// SPDX-License-Identifier: MIT
#include "pairing.hpp"

namespace rmap::capture {

// Both maps and the partner entry are updated through slot, so the erase from waiting_ comes last:
// it ends the entry that slot points at.
void Pairing::giveUp(std::map<TransactionKey, Waiting>::iterator slot) {
    partners_[slot->second.packet].unanswered = true;
    waitingByPacket_.erase(slot->second.packet);
    waiting_.erase(slot);
}

void Pairing::command(std::uint64_t packet, const Time& time, const TransactionKey& key, bool expectsReply,
                      std::uint64_t frame) {
    if (!expectsReply) return;
    // emplace does not overwrite a taken key. Without this step the new command would enter
    // waitingByPacket_ alone and the two maps would disagree.
    if (const auto taken = waiting_.find(key); taken != waiting_.end()) giveUp(taken);
    // Packet numbers rise in the order seen, so the first entry of waitingByPacket_ is the oldest
    // command.
    if (waiting_.size() >= kMaxWaiting) giveUp(waiting_.find(waitingByPacket_.begin()->second));
    waiting_.emplace(key, Waiting{packet, frame, time});
    waitingByPacket_.emplace(packet, key);
}

void Pairing::reply(std::uint64_t packet, const Time& time, const TransactionKey& key, std::uint64_t frame) {
    const auto found = waiting_.find(key);
    if (found == waiting_.end()) {
        partners_[packet].unsolicited = true;
        return;
    }
    // Copied, because the erases below destroy the entry that found points at.
    const Waiting command = found->second;
    waitingByPacket_.erase(command.packet);
    waiting_.erase(found);
    Partner& asked = partners_[command.packet];
    asked.replyIn = packet;
    asked.replyFrame = frame;
    Partner& answer = partners_[packet];
    answer.commandIn = command.packet;
    answer.commandFrame = command.frame;
    // Signed: a reply stamped 5 ns before its command gives -5.
    answer.responseNanoseconds = time.totalNanoseconds() - command.time.totalNanoseconds();
}

void Pairing::finish() {
    for (const auto& [key, command] : waiting_) partners_[command.packet].unanswered = true;
    waiting_.clear();
    waitingByPacket_.clear();
}

Partner Pairing::partnerOf(std::uint64_t packet) const {
    const auto found = partners_.find(packet);
    return found == partners_.end() ? Partner{} : found->second;
}

Partner Pairing::take(std::uint64_t packet) {
    const auto found = partners_.find(packet);
    if (found == partners_.end()) return {};
    // Copied out before the erase, for the same reason as in reply().
    const Partner partner = found->second;
    partners_.erase(found);
    return partner;
}

}  // namespace rmap::capture
