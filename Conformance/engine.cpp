// SPDX-License-Identifier: MIT
// The run: save the bytes the suite will touch, run each selected case's plan
// step by step against the oracle, write the saved bytes back. One step is
// awaited at a time; a step whose command must get no reply is not awaited
// (the reply to the next one shows none came, as a target answers in order),
// and a plan that ends with such a step gets a read after it.
#include <algorithm>
#include <cstdio>
#include <deque>
#include <exception>
#include <new>

#include "cases.hpp"
#include "comparison.hpp"
#include "oracle.hpp"
#include "rmap_conformance.h"

namespace rmap::conformance {

namespace {

constexpr std::uint32_t kMaxStrays = 8;         // unexpected packets while one reply is awaited
constexpr std::size_t kRecentTransactions = 64; // sent commands remembered to name a stray reply
// Save and restore cut the spans by this same size, one command for each piece.
constexpr std::uint32_t kSaveChunk = 256;
constexpr std::uint16_t kFirstTransactionID = 0x0100;

// The entry is an index into the catalogue, not into the engine's list of results: with a pattern
// selecting only some cases the two differ.
struct Result {
    std::uint32_t entry = 0;
    std::int32_t verdict = RMAP_CONFORMANCE_NOT_RUN;
    std::string reason;
    std::uint64_t started = 0;
    std::uint64_t finished = 0;
};

// One sent packet, remembered so that a reply arriving out of turn can be traced to it. While
// saving, the result index is 0, and while restoring it is one past the last case, so it must be
// range-checked before use.
struct Sent {
    std::uint16_t transactionID;
    std::size_t result;  // index of the case that sent it
    std::string label;
    bool expectsReply;
    bool answered;
};

// The division drops the remainder: 1500000 gives "1 ms".
std::string milliseconds(std::uint64_t nanoseconds) {
    return decimal(nanoseconds / 1000000) + " ms";
}

std::string hex40(std::uint64_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%010llX", static_cast<unsigned long long>(address));
    return text;
}

}  // namespace

// A state machine that its caller drives: it has no clock and does no input or output. next() says
// what to do now, receive() takes in what came, and both work on one plan at a time through
// cursor_, awaited_ and waiting_. When a plan runs out, finishPlan() puts the next in its place,
// from saving through the cases to restoring. The oracle sees the same commands as the target, in
// the same order, so its memory predicts the replies.
class Engine {
public:
    // Results are made up front in catalogue order, one for each selected case, and none is added
    // later. The save plan comes first even when the pattern selects no case.
    explicit Engine(const Settings& settings) : s_(settings), oracle_(settings) {
        const auto& cases = catalogue();
        for (std::uint32_t i = 0; i < cases.size(); ++i)
            if (matchesPattern(s_.only, cases[i].identifier)) {
                Result result;
                result.entry = i;
                results_.push_back(result);
            }
        plan_ = savePlan();
    }

    std::int32_t next(std::uint64_t now, RMAP_ConformanceAction& action) {
        action = RMAP_ConformanceAction{};
        // A missed deadline or a finished plan changes the state without giving the caller
        // anything to do, so the loop goes round until there is a packet to send, a wait or the
        // end.
        for (;;) {
            if (state_ != RMAP_CONFORMANCE_RUNNING) return action.kind = RMAP_CONFORMANCE_DONE;
            if (waiting_) {
                // A deadline equal to now counts as passed. Each way through missing() ends the
                // wait, so the loop cannot come back here for the same step.
                if (now >= deadline_) {
                    missing();
                    continue;
                }
                action.deadline = deadline_;
                return action.kind = RMAP_CONFORMANCE_WAIT;
            }
            if (cursor_ < plan_.steps.size()) {
                sendStep(now, action);
                return action.kind = RMAP_CONFORMANCE_SEND;
            }
            finishPlan(now);
        }
    }

    void receive(const std::uint8_t* packet, std::uint32_t length, std::uint32_t endMarker) {
        ++received_;
        // Once the run is over a packet is only counted; it no longer changes a verdict.
        if (state_ != RMAP_CONFORMANCE_RUNNING || packet == nullptr) {
            ++unexpected_;
            return;
        }
        if (!waiting_) {
            const auto path = static_cast<std::uint32_t>(s_.replyPath.size());
            // No reply is due, so there is no expected body length. Giving the whole length
            // instead makes viewReply's second try start at offset 0.
            const ReplyView view = viewReply(packet, length, path, length);
            const Sent* earlier = view.isReply ? findSent(view.transactionID) : nullptr;
            return stray(earlier != nullptr ? describeStray(*earlier, view) : describeGarbage(view, packet, length));
        }
        const Step& step = plan_.steps[awaited_];
        // Before the save the oracle does not hold the target's bytes, so the content of these
        // replies cannot be predicted and is checked by form alone.
        if (step.role == Role::Save) return saveReply(step, packet, length, endMarker);
        if (matches(expected_, packet, length, endMarker)) return accept(false);
        if (hasAlternative_ && alternative_.replied && matches(alternative_, packet, length, endMarker))
            return accept(true);
        // An allowed reply to an earlier, unawaited step is taken silently, and the wait for the
        // present step goes on.
        if (consumeOptional(packet, length, endMarker)) return;
        const std::uint32_t body = static_cast<std::uint32_t>(expected_.reply.size()) - expectedPath_;
        const ReplyView view = viewReply(packet, length, expectedPath_, body);
        const Sent* earlier = view.isReply ? findSent(view.transactionID) : nullptr;
        // An identifier that no earlier remembered command used is treated as this step's reply
        // with a wrong identifier. It fails the case and ends the wait, while a reply traced to an
        // earlier command is a stray and leaves the wait running.
        if (view.isReply && (view.transactionID == step.transactionID || earlier == nullptr)) {
            // The reply to this step, or one that can only be meant as it: what differs, by field.
            const DataMeaning meaning{step.role == Role::ReadBack, step.address};
            // If routers used up the path, it is cut from the expected reply too and its length
            // given as 0; otherwise the report would name the missing path and hide the real
            // difference.
            const bool consumed = pathConsumed(packet, length);
            const std::vector<std::uint8_t> expected(expected_.reply.begin() + (consumed ? expectedPath_ : 0),
                                                     expected_.reply.end());
            fail(step.label + ": " +
                 explainDifference(expected, consumed ? 0 : expectedPath_, packet, length, endMarker, meaning));
            return finishWaiting();
        }
        stray(earlier != nullptr ? describeStray(*earlier, view) : describeGarbage(view, packet, length));
    }

    // Does nothing before the deadline. It is not the only way to notice one: next() makes the
    // same test.
    void timeout(std::uint64_t now) {
        if (waiting_ && now >= deadline_) missing();
    }

    // A close after the run has ended changes nothing. During the cases, the current one fails
    // unless it already has a verdict, whose reason is then kept; the ones after it stay not run.
    void closed(const char* why, std::uint64_t) {
        if (state_ != RMAP_CONFORMANCE_RUNNING) return;
        const std::string reason = std::string("the connection closed") + (why != nullptr && *why ? ": " : "") +
                                   (why != nullptr ? why : "");
        if (phase_ == Phase::Cases && current_ < results_.size()) {
            Result& r = results_[current_];
            if (r.verdict == RMAP_CONFORMANCE_NOT_RUN) {
                r.verdict = RMAP_CONFORMANCE_FAIL;
                r.reason = reason;
            }
            summaryReason_ = reason + " during " + catalogue()[r.entry].identifier;
        } else {
            summaryReason_ = reason;
        }
        waiting_ = false;
        state_ = RMAP_CONFORMANCE_CANNOT_RUN;
    }

    std::uint32_t resultCount() const { return static_cast<std::uint32_t>(results_.size()); }

    // The strings are lent, not copied: the reason points into this engine's result, so it must
    // not be used after the engine is destroyed or the result changes.
    bool result(std::uint32_t index, RMAP_ConformanceResult& out) const {
        if (index >= results_.size()) return false;
        const Result& r = results_[index];
        const CaseEntry& e = catalogue()[r.entry];
        out = RMAP_ConformanceResult{e.identifier, e.description, e.clause, r.verdict, r.reason.c_str(),
                                     r.started, r.finished};
        return true;
    }

    // Counted afresh at each call, so it can be asked for in the middle of a run. The reason
    // points into the engine, as in result().
    void summary(RMAP_ConformanceSummary& out) const {
        out = RMAP_ConformanceSummary{};
        out.state = state_;
        for (const Result& r : results_) {
            if (r.verdict == RMAP_CONFORMANCE_PASS) ++out.passed;
            if (r.verdict == RMAP_CONFORMANCE_FAIL) ++out.failed;
            if (r.verdict == RMAP_CONFORMANCE_SKIP) ++out.skipped;
            if (r.verdict == RMAP_CONFORMANCE_NOT_RUN) ++out.notRun;
        }
        out.restored = restored_ ? 1 : 0;
        out.reason = summaryReason_.c_str();
        out.packetsSent = sent_;
        out.packetsReceived = received_;
        out.unexpectedPackets = unexpected_;
    }

private:
    enum class Phase { Save, Cases, Restore };

    // ---- Plans of the run itself ------------------------------------------------------

    Plan savePlan() {
        // The run's own plans use case number 0, while cases count from 1. They share the one
        // transaction counter with the cases, so identifiers run on from plan to plan.
        PlanBuilder b(s_, 0, transactionCounter_);
        for (const Span& span : s_.saved) {
            // A span of 600 bytes becomes reads of 256, 256 and 88 bytes.
            for (std::uint32_t done = 0; done < span.length; done += kSaveChunk) {
                const std::uint32_t n = std::min(kSaveChunk, span.length - done);
                Step& step = b.send(b.read(span.address + done, n),
                                    "a read of " + decimal(n) + " bytes at " + hex40(span.address + done));
                // saveReply() relies on these three: the role leads to it, the address says where
                // to load the oracle, and the length says what the reply must hold.
                step.role = Role::Save;
                step.address = span.address + done;
                step.length = n;
            }
        }
        return b.plan;
    }

    // Needs all the saved bytes. That holds because any save read that fails ends the run, so this
    // phase is reached only after each one succeeded.
    Plan restorePlan() {
        PlanBuilder b(s_, 0, transactionCounter_);
        for (const Span& span : s_.saved) {
            for (std::uint32_t done = 0; done < span.length; done += kSaveChunk) {
                const std::uint32_t n = std::min(kSaveChunk, span.length - done);
                // The saved bytes lie span after span, so with spans of 600 and 100 bytes the
                // second starts at 600, and the position within the span is added to that.
                const auto from = saved_.begin() + static_cast<std::ptrdiff_t>(offsetOf(span) + done);
                b.send(b.write(span.address + done, std::vector<std::uint8_t>(from, from + n)),
                       "the write of the saved bytes at " + hex40(span.address + done))
                    .role = Role::Restore;
            }
        }
        return b.plan;
    }

    // The span is found by its address in memory, not by its values: pass an element of s_.saved
    // itself, as a copy would match none and give the total length.
    std::size_t offsetOf(const Span& span) const {
        std::size_t offset = 0;
        for (const Span& other : s_.saved) {
            if (&other == &span) break;
            offset += other.length;
        }
        return offset;
    }

    // A read whose reply shows the packets before it got none.
    void appendFence(const std::string& after) {
        // Adding to plan_.steps can move the steps, and the label passed in may belong to one of
        // them. It is used before the push, and no reference to a step may be kept across this
        // call.
        PlanBuilder b(s_, 0, transactionCounter_);
        Step& step = b.send(b.read(s_.work, 4), "the read after " + after);
        step.role = Role::Fence;
        plan_.steps.push_back(step);
    }

    // ---- Steps ---------------------------------------------------------------------------

    void sendStep(std::uint64_t now, RMAP_ConformanceAction& action) {
        // A start time of 0 means not yet started, so only the case's first packet sets it.
        if (phase_ == Phase::Cases && results_[current_].started == 0) results_[current_].started = now;
        // From here cursor_ points at the next step, while awaited_ stays on this one for as long
        // as its reply is judged.
        awaited_ = cursor_++;
        const Step& step = plan_.steps[awaited_];
        // Must come before remember(), which stores whether the oracle expects a reply.
        expect(step, now);
        remember(Sent{step.transactionID, current_, step.label, expected_.replied, false});
        // The caller is handed a pointer into this copy. It holds until the next step is sent,
        // even when the plan grows or is replaced meanwhile.
        outgoing_ = step.packet;
        ++sent_;
        action.packet = outgoing_.data();
        action.length = static_cast<std::uint32_t>(outgoing_.size());
        action.endMarker = step.endMarker;
        if (expected_.replied) {
            waiting_ = true;
            deadline_ = now + s_.timeout;
            strays_ = 0;
            return;
        }
        // The main answer is silence but the other allowed one is a reply: nothing waits for it,
        // yet it must not count as a stray if it comes.
        if (hasAlternative_ && alternative_.replied) optional_.push_back(alternative_.reply);
        // A silent step in the middle is covered by the reply to a later step; only the last one
        // needs a read added.
        if (cursor_ == plan_.steps.size()) appendFence(plan_.steps[awaited_].label);
    }

    // What the oracle says the step must get (and, where the standard leaves a choice, the other answer).
    void expect(const Step& step, std::uint64_t now) {
        hasAlternative_ = false;
        if (step.role == Role::Save) {
            expected_ = Answer{true, {}, 0};
            expectedPath_ = static_cast<std::uint32_t>(s_.replyPath.size());
            return;
        }
        // Taken before the oracle handles the command, since that changes its memory and the
        // earlier state could not be had back.
        const bool needsBefore = step.choice != Choice::Main || step.memory == MemoryRule::WrittenOrUntouched;
        const Oracle::Snapshot before = needsBefore ? oracle_.snapshot() : Oracle::Snapshot{};
        expected_ = oracle_.handle(Choice::Main, step.packet, step.endMarker, now);
        // Measured on the oracle's reply itself, not taken from the settings, as the packet sent
        // may name another path or none.
        expectedPath_ = replyPathLength(expected_.reply);
        if (step.choice != Choice::Main) answerAlternatively(step.choice, step, before, now);
        // The memory from before the command is kept past this step, for the next read-back. That
        // read then has two right answers, from the memory as written and as untouched, and the
        // kept copy is dropped after this one use.
        if (step.memory == MemoryRule::WrittenOrUntouched) {
            untouched_ = before;
            hasUntouched_ = true;
        } else if (step.role == Role::ReadBack && hasUntouched_) {
            answerAlternatively(Choice::Main, step, untouched_, now);
            hasUntouched_ = false;
        }
    }

    // The answer from memory `from` (restored after), by the configuration `choice`.
    void answerAlternatively(Choice choice, const Step& step, const Oracle::Snapshot& from, std::uint64_t now) {
        // The order matters: the main result is put aside, the command is replayed from the
        // earlier memory, the outcome is kept, and the main result is put back. If the area held
        // 11 and the command wrote 22, the main answer to a read-back is 22 and the alternative
        // 11. The oracle stays with 22 unless accept(true) moves it to the other.
        const Oracle::Snapshot after = oracle_.snapshot();
        oracle_.restore(from);
        alternative_ = oracle_.handle(choice, step.packet, step.endMarker, now);
        alternativeMemory_ = oracle_.snapshot();
        oracle_.restore(after);
        hasAlternative_ = true;
    }

    // The reply as the oracle gives it, or, where a reply path is declared, without its leading path bytes
    // (the routers on the way back used them up).
    bool matches(const Answer& answer, const std::uint8_t* packet, std::uint32_t length,
                 std::uint32_t endMarker) const {
        // A reply ending with an EEP never matches, even when its bytes are right.
        if (!answer.replied || endMarker != RMAP_END_EOP) return false;
        if (length == answer.reply.size() && std::equal(answer.reply.begin(), answer.reply.end(), packet)) return true;
        if (s_.replyPath.empty()) return false;
        // Worked out again for the answer given, since the alternative's path need not be as long
        // as expectedPath_. With a path of 3 and a reply of 11 bytes, a packet equal to the last 8
        // matches too.
        const std::uint32_t path = replyPathLength(answer.reply);
        return path != 0 && length == answer.reply.size() - path &&
               std::equal(answer.reply.begin() + path, answer.reply.end(), packet);
    }

    // Whether a received packet lacks the expected reply's path bytes, as one routed back along the
    // declared reply path does.
    bool pathConsumed(const std::uint8_t* packet, std::uint32_t length) const {
        // A packet too short to hold the path counts as having lost it; this is tested first so
        // that std::equal stays in bounds.
        return !s_.replyPath.empty() && expectedPath_ != 0 &&
               (length < expectedPath_ || !std::equal(packet, packet + expectedPath_, expected_.reply.begin()));
    }

    bool consumeOptional(const std::uint8_t* packet, std::uint32_t length, std::uint32_t endMarker) {
        for (auto it = optional_.begin(); it != optional_.end(); ++it) {
            if (endMarker == RMAP_END_EOP && it->size() == length && std::equal(it->begin(), it->end(), packet)) {
                // Each allowed reply is good for one packet: a second copy is a stray.
                optional_.erase(it);
                return true;
            }
        }
        return false;
    }

    void accept(bool alternative) {
        // The target took the other permitted course, so the oracle adopts the memory that goes
        // with it; without this, later read-backs would be judged against bytes the target never
        // wrote.
        if (alternative) oracle_.restore(alternativeMemory_);
        finishWaiting();
    }

    void finishWaiting() {
        markAnswered(plan_.steps[awaited_].transactionID);
        waiting_ = false;
    }

    // The deadline passed with no reply.
    void missing() {
        const Step& step = plan_.steps[awaited_];
        if (step.role == Role::Save) {
            cannotRun("the target does not answer a plain read (" + step.label + ") within " +
                      milliseconds(s_.timeout) + ": check its address, --target, --key and --region");
            return;
        }
        // Where the alternative is to send nothing, silence is a right answer, and its memory is
        // adopted as well.
        if (hasAlternative_ && !alternative_.replied) return accept(true);
        fail(step.label + ": no reply within " + milliseconds(s_.timeout));
        waiting_ = false;
    }

    void saveReply(const Step& step, const std::uint8_t* packet, std::uint32_t length, std::uint32_t endMarker) {
        // A read reply has 12 header bytes, with their CRC, then the data and one data CRC byte: a
        // read of 256 bytes is answered by 12 + 256 + 1 = 269, besides any path.
        const std::uint32_t header = 12;
        const ReplyView view = viewReply(packet, length, expectedPath_, header + step.length + 1);
        // A packet that does not answer this read is only counted, and the wait goes on; a fault
        // in the read's own reply ends the run below.
        if (!view.isReply || view.transactionID != step.transactionID)
            return stray(describeGarbage(view, packet, length));
        const RMAP_Diagnosis& d = view.diagnosis;
        std::string problem;
        // Two kinds of status are tested: d.status says whether the packet itself is well formed,
        // view.status is what the target reports about the read.
        if (d.status != RMAP_STATUS_SUCCESS) problem = std::string("a reply that is not valid: ") + d.message;
        else if (d.packetType != RMAP_PACKET_TYPE_READ_REPLY) problem = "a reply of another kind";
        else if (view.status != 0) problem = "status " + statusText(view.status);
        else if (d.dataLength != step.length) problem = "a reply of " + decimal(d.dataLength) + " bytes";
        else if (endMarker != RMAP_END_EOP) problem = "a reply ending with an EEP";
        if (!problem.empty()) {
            cannotRun("the target answered a plain read (" + step.label + ") with " + problem +
                      ": check --target, --key and --region");
            return;
        }
        const std::uint8_t* data = packet + view.headerOffset + header;
        // Appended in the order the reads were sent, the layout that offsetOf() and restorePlan()
        // count on. The checks above made sure that this many data bytes are there.
        saved_.insert(saved_.end(), data, data + step.length);
        // From here the oracle holds what the target holds, so bytes that no case writes are
        // predicted rightly too.
        oracle_.load(step.address, data, step.length);
        finishWaiting();
    }

    // ---- Unexpected packets --------------------------------------------------------------

    void remember(Sent sent) {
        if (recent_.size() == kRecentTransactions) recent_.pop_front();
        recent_.push_back(std::move(sent));
    }

    const Sent* findSent(std::uint16_t transactionID) const {
        // Searched from the newest, since an identifier can occur twice, for one when the 16-bit
        // counter wraps. The last packet sent is left out, so that a reply to the awaited step is
        // not taken for an earlier one's.
        for (auto it = recent_.rbegin(); it != recent_.rend(); ++it)
            if (it->transactionID == transactionID && &*it != &recent_.back()) return &*it;
        return nullptr;
    }

    void markAnswered(std::uint16_t transactionID) {
        for (auto it = recent_.rbegin(); it != recent_.rend(); ++it) {
            if (it->transactionID != transactionID) continue;
            it->answered = true;
            return;
        }
    }

    std::string describeStray(const Sent& earlier, const ReplyView& view) const {
        std::string text = !earlier.expectsReply ? "a reply (status " + statusText(view.status) + ") came to " +
                                                       earlier.label + ", which must get none"
                           : earlier.answered ? "a second reply came to " + earlier.label
                                              : "a late reply came to " + earlier.label;
        // Another case is named only when the late reply belongs to it, not to the case now
        // running.
        if (phase_ == Phase::Cases && earlier.result != current_ && earlier.result < results_.size())
            text += std::string(" (of ") + catalogue()[results_[earlier.result].entry].identifier + ")";
        return text;
    }

    static std::string describeGarbage(const ReplyView& view, const std::uint8_t* packet, std::uint32_t length) {
        return "a packet that is no reply came (" + decimal(length) + " bytes: " +
               hexBytes(packet, std::min<std::uint32_t>(length, 8)) + "): " + view.diagnosis.message;
    }

    void stray(const std::string& reason) {
        ++unexpected_;
        fail(reason);
        // Eight strays are borne during one wait and the ninth ends it. The count starts again
        // with each awaited step, so a packet that comes while nothing is awaited cannot end
        // anything.
        if (++strays_ <= kMaxStrays || !waiting_) return;
        const std::string flood =
            "more than " + decimal(kMaxStrays) + " unexpected packets while waiting for the reply to " +
            plan_.steps[awaited_].label;
        // The bytes a save read was for are needed to restore: without them the run cannot go on.
        if (phase_ == Phase::Save) return cannotRun(flood);
        fail(flood);
        waiting_ = false;
    }

    // ---- Verdicts --------------------------------------------------------------------------

    void fail(const std::string& reason) {
        if (phase_ == Phase::Save) return;  // counted; only the reads' own replies decide
        if (phase_ == Phase::Restore) {
            // One failed write marks the whole restore as incomplete, but the remaining writes are
            // still sent. The first reason is the one kept.
            restored_ = false;
            if (summaryReason_.empty()) summaryReason_ = "the saved bytes were not all written back: " + reason;
            return;
        }
        // A failed case goes on with its remaining steps; later failures do not replace the first
        // reason, as they may only follow from it.
        Result& r = results_[current_];
        if (r.verdict != RMAP_CONFORMANCE_FAIL) {
            r.verdict = RMAP_CONFORMANCE_FAIL;
            r.reason = reason;
        }
    }

    // Ends the run without a restore. It is called only while saving, when nothing but reads has
    // been sent.
    void cannotRun(const std::string& reason) {
        summaryReason_ = reason;
        waiting_ = false;
        state_ = RMAP_CONFORMANCE_CANNOT_RUN;
    }

    void finishPlan(std::uint64_t now) {
        if (phase_ == Phase::Save) {
            phase_ = Phase::Cases;
            current_ = 0;
            return startCase();
        }
        if (phase_ == Phase::Restore) {
            state_ = RMAP_CONFORMANCE_FINISHED;
            return;
        }
        Result& r = results_[current_];
        // A case passes by reaching its end with no failure recorded; no step sets the pass by
        // itself.
        if (r.verdict == RMAP_CONFORMANCE_NOT_RUN) r.verdict = RMAP_CONFORMANCE_PASS;
        r.finished = now;
        ++current_;
        startCase();
    }

    // Builds the plan of the case at current_ (skipping the ones that do not apply), or starts the restore.
    void startCase() {
        // Leave to answer late or to leave memory untouched ends with the case that gave it, so a
        // reply allowed in one case is a stray in the next.
        optional_.clear();
        hasUntouched_ = false;
        cursor_ = 0;
        for (; current_ < results_.size(); ++current_) {
            Result& r = results_[current_];
            // The number comes from the place in the catalogue, not among the selected cases, so a
            // case gets the same one when run alone.
            PlanBuilder b(s_, r.entry + 1, transactionCounter_);
            try {
                catalogue()[r.entry].build(b);
            } catch (const std::exception& e) {
                // A builder that throws fails its own case only, and the loop goes on to the next.
                // Such a case, like a skipped one, sends nothing and keeps both its times at 0.
                r.verdict = RMAP_CONFORMANCE_FAIL;
                r.reason = std::string("the case could not be made: ") + e.what();
                continue;
            }
            if (b.skipped()) {
                r.verdict = RMAP_CONFORMANCE_SKIP;
                r.reason = b.plan.skip;
                continue;
            }
            plan_ = std::move(b.plan);
            return;
        }
        // Reached when no case is left to run, which is at once if none was selected or all were
        // skipped.
        phase_ = Phase::Restore;
        restored_ = true;
        plan_ = restorePlan();
    }

    Settings s_;
    Oracle oracle_;
    std::vector<Result> results_;
    Phase phase_ = Phase::Save;
    std::int32_t state_ = RMAP_CONFORMANCE_RUNNING;
    std::size_t current_ = 0;
    Plan plan_;
    std::size_t cursor_ = 0;
    std::uint16_t transactionCounter_ = kFirstTransactionID;

    bool waiting_ = false;
    std::size_t awaited_ = 0;
    std::uint64_t deadline_ = 0;
    std::uint32_t strays_ = 0;
    Answer expected_;
    std::uint32_t expectedPath_ = 0;
    bool hasAlternative_ = false;
    Answer alternative_;
    Oracle::Snapshot alternativeMemory_;
    bool hasUntouched_ = false;
    Oracle::Snapshot untouched_;
    std::vector<std::vector<std::uint8_t>> optional_;  // replies allowed to come (a choice left open)
    std::deque<Sent> recent_;

    std::vector<std::uint8_t> outgoing_;
    std::vector<std::uint8_t> saved_;  // the saved spans' bytes, one after the other
    bool restored_ = false;
    std::string summaryReason_;
    std::uint64_t sent_ = 0, received_ = 0, unexpected_ = 0;
};

}  // namespace rmap::conformance

struct RMAP_Conformance {
    rmap::conformance::Engine engine;
};

using rmap::conformance::catalogue;

extern "C" {

RMAP_CONFORMANCE_API uint32_t RMAP_ConformanceCaseCount(void) { return static_cast<uint32_t>(catalogue().size()); }

RMAP_CONFORMANCE_API int32_t RMAP_ConformanceGetCase(uint32_t index, RMAP_ConformanceCase* out) {
    if (out == nullptr || index >= catalogue().size()) return 0;
    const auto& e = catalogue()[index];
    *out = RMAP_ConformanceCase{e.identifier, e.description, e.clause};
    return 1;
}

// A null pattern is handled as an empty one, while a null identifier matches nothing.
RMAP_CONFORMANCE_API int32_t RMAP_ConformanceMatches(const char* pattern, const char* identifier) {
    if (identifier == nullptr) return 0;
    return rmap::conformance::matchesPattern(pattern == nullptr ? "" : pattern, identifier) ? 1 : 0;
}

// Every field is cleared first, so those not named here are zero. The timeout is in nanoseconds,
// one second.
RMAP_CONFORMANCE_API void RMAP_ConformanceDefaultConfig(RMAP_ConformanceConfig* config) {
    if (config == nullptr) return;
    *config = RMAP_ConformanceConfig{};
    config->targetLogicalAddress = 0xFE;
    config->initiatorLogicalAddress = 0xFE;
    config->carriesEEP = 1;
    config->regionSize = 65536;
    config->timeout = 1000000000u;
}

RMAP_CONFORMANCE_API RMAP_Conformance* RMAP_ConformanceCreate(const RMAP_ConformanceConfig* config,
                                                              const char** error) {
    // A null reason means that all is well so far; the text set here survives only when there is
    // no configuration to check.
    const char* reason = "the configuration is null";
    rmap::conformance::Settings settings;
    if (config != nullptr) reason = rmap::conformance::makeSettings(*config, settings);
    if (reason == nullptr) {
        try {
            // Exceptions from building the engine become a null result with a reason, as they must
            // not cross into a C caller. On success *error is left as it was.
            return new RMAP_Conformance{rmap::conformance::Engine(settings)};
        } catch (const std::bad_alloc&) {
            reason = "no memory for the engine";
        } catch (const std::exception&) {
            reason = "the oracle's target cannot be made for this configuration";
        }
    }
    if (error != nullptr) *error = reason;
    return nullptr;
}

RMAP_CONFORMANCE_API void RMAP_ConformanceDestroy(RMAP_Conformance* engine) { delete engine; }

RMAP_CONFORMANCE_API int32_t RMAP_ConformanceNext(RMAP_Conformance* engine, uint64_t now,
                                                  RMAP_ConformanceAction* action) {
    if (engine == nullptr || action == nullptr) return 0;
    return engine->engine.next(now, *action);
}

// The time given is not used: deadlines are judged only in next() and timeout(). A null packet is
// passed on with length 0 and counted as unexpected.
RMAP_CONFORMANCE_API void RMAP_ConformanceReceive(RMAP_Conformance* engine, const uint8_t* packet, uint32_t length,
                                                  uint32_t endMarker, uint64_t) {
    if (engine == nullptr) return;
    engine->engine.receive(packet, packet == nullptr ? 0 : length, endMarker);
}

RMAP_CONFORMANCE_API void RMAP_ConformanceTimeout(RMAP_Conformance* engine, uint64_t now) {
    if (engine != nullptr) engine->engine.timeout(now);
}

RMAP_CONFORMANCE_API void RMAP_ConformanceClosed(RMAP_Conformance* engine, const char* reason, uint64_t now) {
    if (engine != nullptr) engine->engine.closed(reason, now);
}

RMAP_CONFORMANCE_API uint32_t RMAP_ConformanceResultCount(const RMAP_Conformance* engine) {
    return engine == nullptr ? 0 : engine->engine.resultCount();
}

RMAP_CONFORMANCE_API int32_t RMAP_ConformanceGetResult(const RMAP_Conformance* engine, uint32_t index,
                                                       RMAP_ConformanceResult* out) {
    if (engine == nullptr || out == nullptr) return 0;
    return engine->engine.result(index, *out) ? 1 : 0;
}

// With a null engine the caller's summary is left unwritten, not cleared.
RMAP_CONFORMANCE_API void RMAP_ConformanceGetSummary(const RMAP_Conformance* engine, RMAP_ConformanceSummary* out) {
    if (engine == nullptr || out == nullptr) return;
    engine->engine.summary(*out);
}

}  // extern "C"
