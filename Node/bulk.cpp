// SPDX-License-Identifier: MIT
// The bulk engine: an area cut into chunks, a window of them in flight, the
// replies put back in address order, and the first failure in that order
// kept. Transactions themselves belong to the caller's initiator; the engine
// only knows each chunk by the context its request carries.
//
// Chunks are numbered in address order from 0 (their sequence). A ring of
// `window` slots holds the chunks from the oldest unfinished one (head) to
// the newest started (next - 1), so sequence % window names a chunk's slot.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "rmap_bulk.h"

namespace rmap::node {
namespace {

constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 40;
constexpr std::uint64_t kWordSpace = std::uint64_t{1} << 32;  // an address field's reach: chunks never cross it
// No real sequence reaches this value, so while nothing has failed, any chunk's failure passes the
// "not later than" test in record() and head_ cannot equal it.
constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();

// A read goes Free, Outstanding, Completed, Free. A write or verify passes through Input and Ready
// before Outstanding. Failed is final: its slot is not retired, so head_ stops there and the slot
// is not reused.
enum class SlotState : std::uint8_t { Free, Input, Ready, Outstanding, Completed, Failed };

struct Slot {
    SlotState state = SlotState::Free;
    std::uint64_t sequence = 0;
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
};

}  // namespace

class Bulk {
public:
    static Bulk* create(const RMAP_BulkConfig& config);

    std::int32_t next(RMAP_BulkStep& step);
    bool input(const std::uint8_t* data, std::uint32_t length);
    bool take(const RMAP_InitiatorEvent& event);
    bool notStarted(std::uint64_t context);
    void abort();
    RMAP_BulkResult result() const;

private:
    explicit Bulk(const RMAP_BulkConfig& config) : config_(config) {}

    // Sequences within one window of each other map to different slots, which holds because next()
    // starts a chunk only while next_ - head_ is below the window.
    Slot& slotOf(std::uint64_t sequence) { return slots_[sequence % config_.window]; }
    // A slot's bytes: read, to write, or to compare; a verify's slot has as many again for the bytes read. A read
    // into the caller's room has them there, at the chunk's offset.
    std::uint8_t* bufferOf(const Slot& slot) {
        if (readsInPlace()) return config_.into + slot.offset;
        return buffer_.get() + (slot.sequence % config_.window) * slotBytes_ * slotBuffers_;
    }
    bool readsInPlace() const { return config_.operation == RMAP_BULK_READ && config_.into != nullptr; }
    // For a verify with 256-byte slots and a window of 4, sequence 5 uses slot 1: its own bytes
    // start at 1 * 256 * 2 = 512 and the received ones at 768. With one buffer per slot the added
    // term is 0, so a read receives straight into bufferOf().
    std::uint8_t* receivedOf(const Slot& slot) { return bufferOf(slot) + slotBytes_ * (slotBuffers_ - 1); }
    std::uint64_t addressAt(std::uint64_t offset) const;
    std::uint32_t chunkLengthAt(std::uint64_t offset) const;
    Slot* outstanding(std::uint64_t context);
    void complete(Slot& slot, const RMAP_InitiatorEvent& event);
    bool fail(Slot& slot, std::int32_t error, std::int32_t status = -1);
    bool record(std::uint64_t sequence, std::uint64_t offset, std::uint32_t length, std::int32_t error,
                std::int32_t status);
    void retire(Slot& slot);
    std::int32_t startNext(RMAP_BulkStep& step);
    std::int32_t submit(Slot& slot, RMAP_BulkStep& step);

    // A copy with the defaults filled in. Its pointers are copied as pointers, so the addresses in
    // the request and the room at `into` must outlive the engine's use of them.
    RMAP_BulkConfig config_;
    std::uint64_t start_ = 0;  // 40-bit address of the area's first byte
    std::uint32_t slotBytes_ = 0;
    std::uint32_t slotBuffers_ = 1;
    std::unique_ptr<Slot[]> slots_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::uint64_t head_ = 0;        // oldest unfinished chunk
    std::uint64_t next_ = 0;        // next chunk to start
    std::uint64_t nextOffset_ = 0;  // its first byte
    Slot* pending_ = nullptr;       // a chunk waiting for its input or its submission
    bool outputGiven_ = false;      // the head chunk's bytes were handed out: retire it on the next call
    std::uint32_t outstanding_ = 0;
    // Bytes of retired chunks. Chunks retire from the head in order, so this is also the length of
    // the finished run at the start of the area.
    std::uint64_t done_ = 0;
    std::uint64_t chunks_ = 0;
    std::uint64_t resends_ = 0;
    std::uint64_t failedSequence_ = kNone;  // the earliest failed chunk
    // Meaningful once failedSequence_ is no longer kNone.
    RMAP_BulkResult failure_{};
};

// Returns null for a refused configuration and for failed memory alike. The caller owns the
// result; until release(), the unique_ptr frees whatever was already allocated on each early
// return.
Bulk* Bulk::create(const RMAP_BulkConfig& given) {
    RMAP_BulkConfig config = given;
    if (config.chunk == 0) config.chunk = RMAP_BULK_DEFAULT_CHUNK;
    if (config.window == 0) config.window = RMAP_BULK_DEFAULT_WINDOW;
    const RMAP_InitiatorRequest& r = config.request;
    // Just the low 8 bits of the extended address count: 0x01 with address 0x80000000 gives
    // 0x180000000. This keeps start below 2^40, so the subtraction in the length test cannot wrap.
    const std::uint64_t start = (std::uint64_t{r.extendedAddress & 0xFF} << 32) | r.address;
    const bool increment = (config.noIncrement & 1) == 0;
    if (config.operation < RMAP_BULK_READ || config.operation > RMAP_BULK_VERIFY) return nullptr;
    if (config.chunk > RMAP_BULK_MAX_CHUNK || config.window > RMAP_BULK_MAX_WINDOW) return nullptr;
    if (r.targetAddress == nullptr || r.targetAddressLength == 0 || r.replyAddress == nullptr ||
        r.replyAddressLength == 0)
        return nullptr;
    // With a fixed address the area does not move on from start, so only its length is bounded.
    if (config.length > kAddressSpace || (increment && config.length > kAddressSpace - start)) return nullptr;
    // No chunk is longer than the area, so a small area gets small slots; an empty one still gets
    // one byte. chunkLengthAt() keeps within the same two limits, which is why a chunk fits its
    // slot.
    const std::uint64_t slotBytes = std::min<std::uint64_t>(config.chunk, std::max<std::uint64_t>(config.length, 1));
    const std::uint32_t buffers = config.operation == RMAP_BULK_VERIFY ? 2 : 1;
    if (slotBytes * config.window * buffers > RMAP_BULK_MAX_BUFFERED) return nullptr;

    std::unique_ptr<Bulk> bulk(new (std::nothrow) Bulk(config));
    if (!bulk) return nullptr;
    bulk->start_ = start;
    bulk->slotBytes_ = static_cast<std::uint32_t>(slotBytes);
    bulk->slotBuffers_ = buffers;
    bulk->slots_.reset(new (std::nothrow) Slot[config.window]);
    if (!bulk->readsInPlace()) {
        bulk->buffer_.reset(new (std::nothrow) std::uint8_t[slotBytes * config.window * buffers]);
        if (!bulk->buffer_) return nullptr;
    }
    if (!bulk->slots_) return nullptr;
    return bulk.release();
}

// Without increment every chunk targets the same address, so offsets then tell chunks apart but
// addresses do not.
std::uint64_t Bulk::addressAt(std::uint64_t offset) const {
    return (config_.noIncrement & 1) != 0 ? start_ : start_ + offset;
}

// A chunk ends at the chunk size, the area's end, or where the 32-bit address
// field would wrap, whichever comes first.
std::uint32_t Bulk::chunkLengthAt(std::uint64_t offset) const {
    // The offset must not exceed the area's length, or this unsigned subtraction wraps.
    std::uint64_t length = std::min<std::uint64_t>(config_.chunk, config_.length - offset);
    // From 0xFFFFFF00 with a 1024-byte chunk, 256 bytes remain before the wrap, so the chunk is
    // 256 long and the next begins at 0x100000000. A fixed address has no wrap to avoid.
    if ((config_.noIncrement & 1) == 0) length = std::min(length, kWordSpace - (addressAt(offset) % kWordSpace));
    return static_cast<std::uint32_t>(length);
}

// ---- Steps ---------------------------------------------------------------------

std::int32_t Bulk::next(RMAP_BulkStep& step) {
    step = RMAP_BulkStep{};
    // The slot of an output step is held until this call so that the caller can use step.data in
    // between. After it, the slot may be refilled by a new chunk.
    if (outputGiven_) {
        outputGiven_ = false;
        retire(slotOf(head_));
    }
    // Finished chunks leave from the head, in order; a read hands its bytes out first.
    while (head_ < next_ && head_ != failedSequence_ && slotOf(head_).state == SlotState::Completed) {
        Slot& slot = slotOf(head_);
        if (config_.operation == RMAP_BULK_READ) {
            step.kind = RMAP_BULK_STEP_OUTPUT;
            step.offset = slot.offset;
            step.length = slot.length;
            step.data = bufferOf(slot);
            outputGiven_ = true;
            return step.kind;
        }
        retire(slot);
    }
    // Tested before the pending chunk and before starting a new one, so after a failure no more
    // input is asked for and nothing more is submitted.
    if (failedSequence_ != kNone) {
        // Earlier chunks may still fail, and later ones still answer: wait for all of them.
        step.kind = outstanding_ != 0 || head_ != failedSequence_ ? RMAP_BULK_STEP_WAIT : RMAP_BULK_STEP_FAILED;
        return step.kind;
    }
    // The pending chunk already has its slot and sequence, so it goes ahead of the window test.
    // Until input() accepts its bytes, repeated calls ask for the same ones again.
    if (pending_ != nullptr) {
        if (pending_->state == SlotState::Ready) return submit(*pending_, step);
        step.kind = RMAP_BULK_STEP_INPUT;
        step.offset = pending_->offset;
        step.length = pending_->length;
        return step.kind;
    }
    // The window test guarantees that slotOf(next_) is free; without it a new chunk would
    // overwrite one still in flight.
    if (nextOffset_ < config_.length && next_ - head_ < config_.window) return startNext(step);
    // Nothing is pending or failed here, so with none outstanding every started chunk has retired
    // and the area is finished. A length of 0 gives DONE on the first call.
    step.kind = outstanding_ != 0 ? RMAP_BULK_STEP_WAIT : RMAP_BULK_STEP_DONE;
    return step.kind;
}

std::int32_t Bulk::startNext(RMAP_BulkStep& step) {
    Slot& slot = slotOf(next_);
    slot.sequence = next_;
    slot.offset = nextOffset_;
    slot.length = chunkLengthAt(nextOffset_);
    ++next_;
    // Moves on by the chunk's real length, which may be shorter than the configured size at a
    // 32-bit boundary.
    nextOffset_ += slot.length;
    if (config_.operation == RMAP_BULK_READ) return submit(slot, step);
    slot.state = SlotState::Input;
    pending_ = &slot;
    step.kind = RMAP_BULK_STEP_INPUT;
    step.offset = slot.offset;
    step.length = slot.length;
    return step.kind;
}

// Counts the chunk as outstanding before the caller has handed it to the initiator. The caller
// must therefore report a request that could not start through notStarted(), or the engine keeps
// waiting for it.
std::int32_t Bulk::submit(Slot& slot, RMAP_BulkStep& step) {
    pending_ = nullptr;
    slot.state = SlotState::Outstanding;
    ++outstanding_;
    const bool write = config_.operation == RMAP_BULK_WRITE;
    // Reads and verifies keep the configured retry count. A write gets 0 unless retryWrites has
    // its lowest bit set.
    const bool retried = !write || (config_.retryWrites & 1) != 0;
    const std::uint64_t address = addressAt(slot.offset);
    step.kind = RMAP_BULK_STEP_SUBMIT;
    step.offset = slot.offset;
    step.length = slot.length;
    step.data = write ? bufferOf(slot) : nullptr;
    // A verify's reply goes to the second half of its slot, so the bytes to compare against
    // survive.
    step.buffer = write ? nullptr : receivedOf(slot);
    // The template is copied first; the fields set after it are the chunk's own and would be lost
    // in the opposite order.
    step.request = config_.request;
    // One extended address serves the whole chunk because chunkLengthAt() stops it at the 32-bit
    // boundary.
    step.request.extendedAddress = static_cast<std::uint32_t>(address >> 32);
    step.request.address = static_cast<std::uint32_t>(address);
    step.request.incrementAddress = (config_.noIncrement & 1) == 0 ? 1 : 0;
    step.request.acknowledge = 1;  // a chunk is done only when the target says so
    step.request.retries = retried ? config_.request.retries : 0;
    step.request.retryAnyKind = write && retried ? 1 : 0;
    // take() and notStarted() find the slot by this number, so the caller must pass it back
    // unchanged.
    step.request.context = slot.sequence;
    return step.kind;
}

// Accepts bytes just while a chunk is in Input, and a refusal changes nothing. They are copied, so
// the caller's buffer is free on return. Fewer bytes than asked means the input has ended,
// including none at all with a null pointer.
bool Bulk::input(const std::uint8_t* data, std::uint32_t length) {
    if (pending_ == nullptr || pending_->state != SlotState::Input || length > pending_->length) return false;
    if (data == nullptr && length != 0) return false;
    if (length != 0) std::memcpy(bufferOf(*pending_), data, length);
    if (length < pending_->length) {
        Slot& slot = *pending_;
        pending_ = nullptr;
        // The details are added if this chunk became the reported failure; otherwise they would
        // overwrite those of an earlier chunk. For a chunk at offset 2048 of 512 bytes given 100,
        // the failure is at 2148 with 412 bytes missing.
        if (!fail(slot, RMAP_BULK_ERROR_INPUT_ENDED)) return true;
        failure_.failedOffset = slot.offset + length;
        failure_.failedAddress = addressAt(failure_.failedOffset);
        failure_.failedLength = slot.length - length;
        return true;
    }
    pending_->state = SlotState::Ready;
    return true;
}

// ---- Completions ---------------------------------------------------------------

Slot* Bulk::outstanding(std::uint64_t context) {
    // With head_ 5 and next_ 8, contexts 5 to 7 can match. A second reply to a chunk finds it no
    // longer Outstanding and gets null, so it cannot lower outstanding_ twice.
    if (context < head_ || context >= next_) return nullptr;
    Slot& slot = slotOf(context);
    return slot.sequence == context && slot.state == SlotState::Outstanding ? &slot : nullptr;
}

// False means the event is not for this engine: another type, or a context with no outstanding
// chunk. No state has changed then.
bool Bulk::take(const RMAP_InitiatorEvent& event) {
    if (event.type != RMAP_INITIATOR_EVENT_REPLY && event.type != RMAP_INITIATOR_EVENT_INVALID_REPLY &&
        event.type != RMAP_INITIATOR_EVENT_TIMEOUT)
        return false;
    Slot* slot = outstanding(event.context);
    if (slot == nullptr) return false;
    --outstanding_;
    // Three attempts add two resends; the test keeps an attempt count of 0 from going below zero.
    resends_ += event.attempts > 1 ? event.attempts - 1 : 0;
    complete(*slot, event);
    return true;
}

// Tests run from no reply, to a bad reply or status, to its length, to its bytes, so later ones
// can rely on the earlier. A write needs no more than status 0.
void Bulk::complete(Slot& slot, const RMAP_InitiatorEvent& event) {
    if (event.type == RMAP_INITIATOR_EVENT_TIMEOUT) {
        fail(slot, RMAP_BULK_ERROR_TIMEOUT);
        return;
    }
    if (event.type == RMAP_INITIATOR_EVENT_INVALID_REPLY || event.status != 0) {
        fail(slot, event.type == RMAP_INITIATOR_EVENT_INVALID_REPLY ? RMAP_BULK_ERROR_INVALID_REPLY : RMAP_BULK_ERROR_STATUS,
             event.status);
        return;
    }
    if (config_.operation == RMAP_BULK_WRITE) {
        slot.state = SlotState::Completed;
        return;
    }
    if (event.dataLength != slot.length || (slot.length != 0 && event.data == nullptr)) {
        if (fail(slot, RMAP_BULK_ERROR_SHORT_REPLY, event.status)) failure_.replyLength = event.dataLength;
        return;
    }
    std::uint8_t* buffer = bufferOf(slot);
    if (config_.operation == RMAP_BULK_READ) {
        // The reply may already lie in the buffer the submit step named, and memcpy must not be
        // given the same area twice.
        if (event.data != buffer) std::memcpy(buffer, event.data, slot.length);
    } else {
        // Just the first differing byte is reported: for a chunk at offset 1024 differing at its
        // byte 5, the failed offset is 1029.
        const auto differs = std::mismatch(buffer, buffer + slot.length, event.data);
        if (differs.first != buffer + slot.length) {
            const std::uint32_t at = static_cast<std::uint32_t>(differs.first - buffer);
            if (!fail(slot, RMAP_BULK_ERROR_MISMATCH, event.status)) return;
            failure_.failedOffset = slot.offset + at;
            failure_.failedAddress = addressAt(failure_.failedOffset);
            failure_.failedLength = 1;
            failure_.expected = *differs.first;
            failure_.found = *differs.second;
            return;
        }
    }
    slot.state = SlotState::Completed;
}

// The earliest failure in address order is the one reported; a later one only stops new chunks. True when this
// failure is now the one reported (its caller may then add its details).
bool Bulk::fail(Slot& slot, std::int32_t error, std::int32_t status) {
    slot.state = SlotState::Failed;
    return record(slot.sequence, slot.offset, slot.length, error, status);
}

bool Bulk::record(std::uint64_t sequence, std::uint64_t offset, std::uint32_t length, std::int32_t error,
                  std::int32_t status) {
    // If chunk 6 fails and then chunk 4, chunk 4 replaces it; a later failure of chunk 5 returns
    // false and changes nothing.
    if (sequence > failedSequence_) return false;
    failedSequence_ = sequence;
    // Clears details such as found or replyLength left by the failure being replaced.
    failure_ = RMAP_BulkResult{};
    failure_.error = error;
    failure_.status = status;
    failure_.failedOffset = offset;
    failure_.failedAddress = addressAt(offset);
    failure_.failedLength = length;
    return true;
}

// Must be given the head slot, since it moves head_ on by one.
void Bulk::retire(Slot& slot) {
    slot.state = SlotState::Free;
    done_ += slot.length;
    ++chunks_;
    ++head_;
}

// For a submitted chunk whose request never went out: no event will come for it, so it leaves the
// outstanding count here.
bool Bulk::notStarted(std::uint64_t context) {
    Slot* slot = outstanding(context);
    if (slot == nullptr) return false;
    --outstanding_;
    fail(*slot, RMAP_BULK_ERROR_NOT_STARTED);
    return true;
}

// Completed chunks are left alone, so next() still retires them or hands out their bytes. Going
// upwards makes the oldest unfinished chunk the reported one unless an earlier failure exists.
// Late replies then find Failed slots and take() refuses them.
void Bulk::abort() {
    for (std::uint64_t sequence = head_; sequence < next_; ++sequence) {
        Slot& slot = slotOf(sequence);
        if (slot.state != SlotState::Outstanding && slot.state != SlotState::Input && slot.state != SlotState::Ready)
            continue;
        fail(slot, RMAP_BULK_ERROR_ABORTED);
    }
    pending_ = nullptr;
    outstanding_ = 0;
    // Nothing unfinished: the transfer fails at the chunk it would have started next.
    if (failedSequence_ == kNone && nextOffset_ < config_.length)
        record(next_, nextOffset_, chunkLengthAt(nextOffset_), RMAP_BULK_ERROR_ABORTED, -1);
}

RMAP_BulkResult Bulk::result() const {
    RMAP_BulkResult result{};
    if (failedSequence_ != kNone) result = failure_;
    if (failedSequence_ == kNone) result.status = -1;
    result.done = done_;
    // A mismatch leaves the bytes before it in its chunk matched.
    if (failedSequence_ == head_ && result.error == RMAP_BULK_ERROR_MISMATCH) result.done = result.failedOffset;
    result.length = config_.length;
    result.chunks = chunks_;
    result.resends = resends_;
    result.outstanding = outstanding_;
    return result;
}

}  // namespace rmap::node

namespace {

// RMAP_Bulk is an opaque handle; the pointer is a Bulk made by RMAP_BulkCreate, cast back here.
rmap::node::Bulk* self(RMAP_Bulk* bulk) { return reinterpret_cast<rmap::node::Bulk*>(bulk); }

}  // namespace

extern "C" {

// Everything else becomes zero or null, so RMAP_BulkCreate refuses this configuration until the
// target and reply addresses are filled in.
RMAP_NODE_API void RMAP_BulkDefaultConfig(RMAP_BulkConfig* config) {
    if (config == nullptr) return;
    *config = RMAP_BulkConfig{};
    config->operation = RMAP_BULK_READ;
    config->request.incrementAddress = 1;
    config->request.acknowledge = 1;
    config->chunk = RMAP_BULK_DEFAULT_CHUNK;
    config->window = RMAP_BULK_DEFAULT_WINDOW;
}

RMAP_NODE_API RMAP_Bulk* RMAP_BulkCreate(const RMAP_BulkConfig* config) {
    if (config == nullptr) return nullptr;
    return reinterpret_cast<RMAP_Bulk*>(rmap::node::Bulk::create(*config));
}

// Accepts null. Pointers that earlier steps gave into the engine's own buffers end with it, so no
// transaction may still be using them.
RMAP_NODE_API void RMAP_BulkDestroy(RMAP_Bulk* bulk) { delete self(bulk); }

RMAP_NODE_API int32_t RMAP_BulkNext(RMAP_Bulk* bulk, RMAP_BulkStep* step) {
    if (bulk == nullptr || step == nullptr) return RMAP_BULK_STEP_FAILED;
    return self(bulk)->next(*step);
}

RMAP_NODE_API int32_t RMAP_BulkInput(RMAP_Bulk* bulk, const uint8_t* data, uint32_t length) {
    return bulk != nullptr && self(bulk)->input(data, length) ? 1 : 0;
}

// Returns 1 when the event settled one of this transfer's chunks and 0 otherwise, so a caller can
// offer it elsewhere.
RMAP_NODE_API int32_t RMAP_BulkTakeEvent(RMAP_Bulk* bulk, const RMAP_InitiatorEvent* event) {
    return bulk != nullptr && event != nullptr && self(bulk)->take(*event) ? 1 : 0;
}

RMAP_NODE_API int32_t RMAP_BulkNotStarted(RMAP_Bulk* bulk, uint64_t context) {
    return bulk != nullptr && self(bulk)->notStarted(context) ? 1 : 0;
}

RMAP_NODE_API void RMAP_BulkAbort(RMAP_Bulk* bulk) {
    if (bulk != nullptr) self(bulk)->abort();
}

RMAP_NODE_API void RMAP_BulkGetResult(const RMAP_Bulk* bulk, RMAP_BulkResult* result) {
    if (bulk == nullptr || result == nullptr) return;
    *result = reinterpret_cast<const rmap::node::Bulk*>(bulk)->result();
}

RMAP_NODE_API const char* RMAP_BulkErrorName(int32_t error) {
    switch (error) {
        case RMAP_BULK_OK: return "done";
        case RMAP_BULK_ERROR_STATUS: return "error status";
        case RMAP_BULK_ERROR_TIMEOUT: return "no reply in time";
        case RMAP_BULK_ERROR_INVALID_REPLY: return "invalid reply";
        case RMAP_BULK_ERROR_SHORT_REPLY: return "short reply";
        case RMAP_BULK_ERROR_MISMATCH: return "the target holds other bytes";
        case RMAP_BULK_ERROR_INPUT_ENDED: return "the input ended early";
        case RMAP_BULK_ERROR_NOT_STARTED: return "a chunk could not be sent";
        case RMAP_BULK_ERROR_ABORTED: return "aborted";
        default: return "unknown error";
    }
}

}  // extern "C"
