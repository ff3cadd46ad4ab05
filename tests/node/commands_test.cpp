// SPDX-License-Identifier: MIT
// Commands after the header stage: authorisation, the data stage of verified
// and unverified writes, reads, read-modify-writes and failing callbacks, each
// row with its status, whether a reply comes and what memory holds after it.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "target_fixture.hpp"

namespace rmap::test {
namespace {

// Builds faulty commands from good ones, hands them to one target and compares the outcome, the
// counters, the reply and memory with what is expected. The packet helpers take their packet by
// value, so a row can alter a command and leave the original usable; a changed header byte also
// needs resealHeader, or the header CRC would no longer match. Tables of writes and failing
// read-modify-writes go through run, which clears RAM after a row. The other tests call handle
// themselves, because they need a reply capacity, a report hook or data in an error reply. Within
// a test the target is shared, so its counters, registers and report hook carry over from one
// command to the next.
Bytes cut(Bytes packet, std::size_t length) {
    packet.resize(length);
    return packet;
}

// The added bytes are zeros placed after the data CRC, or after the header of a read, and no
// length field or CRC is adjusted for them.
Bytes extended(Bytes packet, std::size_t extra) {
    packet.insert(packet.end(), extra, 0x00);
    return packet;
}

// Neither CRC is recomputed. For a data byte that mismatch is the point; for a header byte the
// caller reseals the header so that the changed field itself gets tested. The index must lie
// inside the packet.
Bytes withByte(Bytes packet, std::size_t at, std::uint8_t value) {
    packet[at] = value;
    return packet;
}

// In a whole write or read-modify-write command the last byte is the data CRC, so one flipped bit
// makes it disagree with intact data. The packet must not be empty.
Bytes badDataCRC(Bytes packet) {
    packet.back() ^= 0x01;
    return packet;
}

// No byte is zero, so over zeroed RAM even a single stored byte shows up in the comparison.
const Bytes kData = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18};
constexpr std::uint32_t kAt = 0x100;  // offset in the RAM region of the writes

// One command and all that run checks about it. The status serves three times: as the outcome of
// handling, as the counter that must go up, and as the status in the reply.
struct Row {
    const char* name;
    Bytes packet;
    std::uint32_t end;
    std::int32_t status;
    bool replied;
    bool written;  // kData at kRam + kAt (or writtenData when given), else memory untouched
    // Needed when the bytes stored differ from kData. Empty means kData, so a row that expects no
    // write says so with written set to false, not with an empty list here.
    Bytes writtenData = {};
};

class Commands : public TargetTest {
protected:
    // Expectations are taken from the state just before a row is handled, which lets rows run one
    // after another on the same target.
    void run(const std::vector<Row>& rows) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            Bytes expected = memory();
            // Both operands are const lvalues of the same type, so the reference binds to an
            // existing vector and nothing is copied.
            const Bytes& data = row.writtenData.empty() ? kData : row.writtenData;
            // The snapshot starts with the RAM region, which is why kAt alone is the index. The
            // copy overwrites and does not grow the snapshot, so the data must fit behind that
            // offset.
            if (row.written) std::copy(data.begin(), data.end(), expected.begin() + kAt);
            // Read before the command, since earlier rows may already have raised the same
            // counter; the check is for a rise of exactly one.
            const std::uint64_t counted = RMAP_TargetCount(target_, row.status);
            const Handled h = handle(row.packet, row.end);
            EXPECT_EQ(h.outcome, row.status);
            EXPECT_EQ(RMAP_TargetCount(target_, row.status), counted + 1);
            // The whole snapshot is compared, so a byte written at a wrong offset fails the row as
            // well as a missing write.
            EXPECT_EQ(memory(), expected);
            // A mismatch leaves run at once and skips the remaining rows, which also keeps
            // checkReply from being given an empty reply.
            ASSERT_EQ(!h.reply.empty(), row.replied);
            if (row.replied) {
                const CheckedReply r = checkReply(h.reply);
                // Two different things are checked: the reply must be a valid packet even when the
                // status it carries is an error.
                EXPECT_EQ(r.check, RMAP_STATUS_SUCCESS);
                EXPECT_EQ(r.status, row.status);
                if (row.status != RMAP_STATUS_SUCCESS) {
                    // A read-modify-write whose write callback fails does return data with an
                    // error status, so such a case cannot be a row here; FailingCallbacks checks
                    // it directly.
                    EXPECT_TRUE(r.data.empty());
                }
            }
            std::fill(ram(), ram() + 4096, 0);  // the next row starts from zeros
        }
    }
};

Bytes ramWrite(bool verify, bool reply = true) { return writeCommand(kRam + kAt, kData, verify, reply); }

// Verified writes: memory is written only when the data, its CRC and an EOP
// right after it have all arrived. Unverified: written as it arrives, so a bad
// CRC or extra data leaves the D bytes written; an early EOP or EEP writes none.
TEST_F(Commands, WriteDataStage) {
    // A write command with no reply address field has a 16-byte header. With 8 data bytes and the
    // data CRC the packet is 25 bytes, so a cut at 19 leaves three data bytes and a cut at 24
    // leaves all the data but no CRC.
    const std::size_t header = 16;
    const std::size_t whole = header + kData.size() + 1;
    std::vector<Row> rows;
    // Both passes use the same row names, so a failure trace does not tell by name which kind of
    // write it was.
    for (const bool verify : {true, false}) {
        const Bytes w = ramWrite(verify);
        // For the errors found after the data has arrived, this is the expected memory result:
        // already written when unverified, untouched when verified.
        const bool streamed = !verify;
        // An EEP outranks extra data: two bytes too many give too much data with an EOP, but early
        // EEP with an EEP. In the changed-byte row, index 18 is the third data byte, 0x13, set to
        // 0x00 under the old CRC; the unverified write stores the changed bytes, hence the
        // separate writtenData.
        const std::vector<Row> each = {
            {"EEP inside the data", cut(w, header + 3), RMAP_END_EEP, RMAP_STATUS_EARLY_EEP, true, false},
            {"EEP instead of the data CRC", cut(w, whole - 1), RMAP_END_EEP, RMAP_STATUS_EARLY_EEP, true, false},
            {"EEP right after the data CRC", w, RMAP_END_EEP, RMAP_STATUS_EARLY_EEP, true, false},
            {"extra data, then EEP", extended(w, 2), RMAP_END_EEP, RMAP_STATUS_EARLY_EEP, true, false},
            {"EOP right after the header", cut(w, header), RMAP_END_EOP, RMAP_STATUS_EARLY_EOP, true, false},
            {"EOP inside the data", cut(w, header + 3), RMAP_END_EOP, RMAP_STATUS_EARLY_EOP, true, false},
            {"EOP instead of the data CRC", cut(w, whole - 1), RMAP_END_EOP, RMAP_STATUS_EARLY_EOP, true, false},
            {"one byte too many", extended(w, 1), RMAP_END_EOP, RMAP_STATUS_TOO_MUCH_DATA, true, streamed},
            {"extra data and a bad CRC", badDataCRC(extended(w, 1)), RMAP_END_EOP, RMAP_STATUS_TOO_MUCH_DATA, true,
             streamed},
            {"bad data CRC", badDataCRC(w), RMAP_END_EOP, RMAP_STATUS_INVALID_DATA_CRC, true, streamed},
            {"data byte changed", withByte(w, header + 2, 0x00), RMAP_END_EOP, RMAP_STATUS_INVALID_DATA_CRC, true,
             streamed, {0x11, 0x12, 0x00, 0x14, 0x15, 0x16, 0x17, 0x18}},
            {"all good", w, RMAP_END_EOP, RMAP_STATUS_SUCCESS, true, true},
        };
        rows.insert(rows.end(), each.begin(), each.end());
    }
    // Without the reply bit the same outcomes are only counted.
    const Bytes silent = ramWrite(false, false);
    // The silent command is unverified, so the bad CRC is found after the bytes are in memory, and
    // the row expects them there although no reply reports it.
    rows.push_back({"no reply bit, bad CRC", badDataCRC(silent), RMAP_END_EOP, RMAP_STATUS_INVALID_DATA_CRC, false, true});
    rows.push_back({"no reply bit, EEP", silent, RMAP_END_EEP, RMAP_STATUS_EARLY_EEP, false, false});
    rows.push_back({"no reply bit, all good", silent, RMAP_END_EOP, RMAP_STATUS_SUCCESS, false, true});
    run(rows);
}

// Key, then target logical address, then everything else the target refuses,
// then the verify buffer; all before memory is touched.
TEST_F(Commands, Authorisation) {
    const Bytes fourBytes = {1, 2, 3, 4};
    // One byte more than the verify buffer holds; the accepted write of exactly kVerifyBuffer
    // bytes further down marks the other side of the limit.
    const Bytes bigVerified(kVerifyBuffer + 1, 0x5A);
    // The defaults describe an ordinary request: unverified, incrementing, key 0. The reply bit is
    // always set here, so the rows without a reply call writeCommand directly.
    auto write = [&](std::uint64_t address, const Bytes& data, bool verify = false, bool increment = true,
                     std::uint8_t key = 0x00) { return writeCommand(address, data, verify, true, increment, key); };
    const Bytes toKeyed = write(kKeyed, fourBytes, false, true, kKey);
    // Rows with two faults fix the order of the checks. A wrong key with a wrong logical address
    // reports the key, and an oversized verified write to the read-only region reports the
    // refusal, not the overrun. In the last row the packet stops two bytes into the data with an
    // EEP, yet the refusal is still what is reported. The extent row starts at 4094, so its four
    // bytes would end at 4098, two past the 4096-byte region.
    const std::vector<Row> rows = {
        {"region key missing", write(kKeyed, fourBytes), RMAP_END_EOP, RMAP_STATUS_INVALID_KEY, true, false},
        {"region key given to the default-key region", write(kRam, fourBytes, false, true, kKey), RMAP_END_EOP,
         RMAP_STATUS_INVALID_KEY, true, false},
        {"key outside every region", write(0x7000000000, fourBytes, false, true, 0x01), RMAP_END_EOP,
         RMAP_STATUS_INVALID_KEY, true, false},
        {"logical address not the target's", resealHeader(withByte(toKeyed, 0, 0x31)), RMAP_END_EOP,
         RMAP_STATUS_INVALID_TARGET_LOGICAL_ADDRESS, true, false},
        {"wrong key and wrong logical address", resealHeader(withByte(write(kRam, fourBytes, false, true, 9), 0, 0x31)),
         RMAP_END_EOP, RMAP_STATUS_INVALID_KEY, true, false},
        {"outside every region", write(0x7000000000, fourBytes), RMAP_END_EOP,
         RMAP_STATUS_NOT_IMPLEMENTED_OR_NOT_AUTHORISED, true, false},
        {"past the end of a region", write(kRam + 4094, fourBytes), RMAP_END_EOP,
         RMAP_STATUS_NOT_IMPLEMENTED_OR_NOT_AUTHORISED, true, false},
        {"write to a read-only region", write(kReadOnly, fourBytes), RMAP_END_EOP,
         RMAP_STATUS_NOT_IMPLEMENTED_OR_NOT_AUTHORISED, true, false},
        {"unverified write to a verified-only region", write(kVerified, fourBytes), RMAP_END_EOP,
         RMAP_STATUS_NOT_IMPLEMENTED_OR_NOT_AUTHORISED, true, false},
        {"single address where only incrementing is allowed", write(kIncrementOnly, fourBytes, false, false),
         RMAP_END_EOP, RMAP_STATUS_NOT_IMPLEMENTED_OR_NOT_AUTHORISED, true, false},
        {"single address off its word", write(kRam + 2, fourBytes, false, false), RMAP_END_EOP,
         RMAP_STATUS_NOT_IMPLEMENTED_OR_NOT_AUTHORISED, true, false},
        {"single address, length not whole words", write(kRam, {1, 2, 3, 4, 5, 6}, false, false), RMAP_END_EOP,
         RMAP_STATUS_NOT_IMPLEMENTED_OR_NOT_AUTHORISED, true, false},
        {"misaligned in an aligned region", write(kRegisters + 2, {1, 2, 3, 4}), RMAP_END_EOP,
         RMAP_STATUS_NOT_IMPLEMENTED_OR_NOT_AUTHORISED, true, false},
        {"length off the alignment", write(kRegisters, {1, 2}), RMAP_END_EOP,
         RMAP_STATUS_NOT_IMPLEMENTED_OR_NOT_AUTHORISED, true, false},
        {"refusal before the verify buffer", write(kReadOnly, bigVerified, true), RMAP_END_EOP,
         RMAP_STATUS_NOT_IMPLEMENTED_OR_NOT_AUTHORISED, true, false},
        {"verified write longer than the verify buffer", write(kRam + kAt, bigVerified, true), RMAP_END_EOP,
         RMAP_STATUS_VERIFY_BUFFER_OVERRUN, true, false},
        {"verify buffer overrun without the reply bit", writeCommand(kRam + kAt, bigVerified, true, false),
         RMAP_END_EOP, RMAP_STATUS_VERIFY_BUFFER_OVERRUN, false, false},
        {"refusal without the reply bit", writeCommand(kReadOnly, fourBytes, false, false), RMAP_END_EOP,
         RMAP_STATUS_NOT_IMPLEMENTED_OR_NOT_AUTHORISED, false, false},
        {"authorisation comes before the packet end", cut(write(kReadOnly, fourBytes), 18), RMAP_END_EEP,
         RMAP_STATUS_NOT_IMPLEMENTED_OR_NOT_AUTHORISED, true, false},
    };
    run(rows);
    // The accepted neighbours of those rows.
    EXPECT_EQ(handle(toKeyed).outcome, RMAP_STATUS_SUCCESS);
    // The keyed region accepts logical address 0x30 as well as the one the command was built with,
    // while 0x31 in the table above is refused.
    EXPECT_EQ(handle(resealHeader(withByte(toKeyed, 0, 0x30))).outcome, RMAP_STATUS_SUCCESS);
    EXPECT_EQ(handle(write(kVerified, fourBytes, true)).outcome, RMAP_STATUS_SUCCESS);
    // 4092 + 4 = 4096, so the write ends exactly at the end of the region.
    EXPECT_EQ(handle(write(kRam + 4092, fourBytes)).outcome, RMAP_STATUS_SUCCESS);
    EXPECT_EQ(handle(write(kRam, Bytes(kVerifyBuffer, 1), true)).outcome, RMAP_STATUS_SUCCESS);
    // A write with no data is accepted as a success, not treated as a length error.
    EXPECT_EQ(handle(write(kRam + 0x200, {}, false)).outcome, RMAP_STATUS_SUCCESS);
}

// Every status 10 says why, in the report: the log of a target names the reason.
TEST_F(Commands, EachRefusalSaysWhy) {
    const Bytes fourBytes = {1, 2, 3, 4};
    auto write = [&](std::uint64_t address, const Bytes& data, bool increment = true) {
        return writeCommand(address, data, false, true, increment);
    };
    struct Case {
        const char* name;
        Bytes packet;
        // Size of the reply buffer offered to the target. It decides the result in the long read:
        // 64 bytes need a reply of 12 + 64 + 1 = 77 bytes, and 28 are offered.
        std::uint32_t capacity;
        std::uint32_t refusal;
        const char* words;
    };
    // The last two cases must give no refusal reason: one command succeeds, and the other fails on
    // its key, which has a status of its own.
    const Case cases[] = {
        {"outside every region", write(0x7000000000, fourBytes), 8192, RMAP_TARGET_REFUSAL_OUTSIDE_REGIONS,
         "outside every region"},
        {"write to a read-only region", write(kReadOnly, fourBytes), 8192, RMAP_TARGET_REFUSAL_OPERATION,
         "the region does not allow this operation"},
        {"unverified write to a verified-only region", write(kVerified, fourBytes), 8192,
         RMAP_TARGET_REFUSAL_ADDRESSING, "the region does not allow this addressing"},
        {"single address where only incrementing is allowed", write(kIncrementOnly, fourBytes, false), 8192,
         RMAP_TARGET_REFUSAL_ADDRESSING, "the region does not allow this addressing"},
        {"misaligned", write(kRegisters + 2, fourBytes), 8192, RMAP_TARGET_REFUSAL_ALIGNMENT,
         "address or length not aligned"},
        {"past the end of a region", write(kRam + 4094, fourBytes), 8192, RMAP_TARGET_REFUSAL_EXTENT,
         "runs past the end of its region"},
        {"a read longer than the reply can be", readCommand(kRam, 64), 28, RMAP_TARGET_REFUSAL_TOO_LONG,
         "too long to read at once"},
        {"accepted", write(kRam, fourBytes), 8192, RMAP_TARGET_REFUSAL_NONE, ""},
        {"another status", write(kKeyed, fourBytes), 8192, RMAP_TARGET_REFUSAL_NONE, ""},
    };
    // Starts at a value the first report has to overwrite. Later cases would still see the
    // previous case's reason if their report did not come.
    std::uint32_t seen = 99;
    // The lambda captures nothing so that it converts to a plain function pointer; the result
    // travels through the context pointer instead.
    RMAP_TargetSetReport(
        target_, [](void* context, const RMAP_TargetReport* r) { *static_cast<std::uint32_t*>(context) = r->refusal; },
        &seen);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Handled h = handle(c.packet, RMAP_END_EOP, c.capacity);
        // Compares two truth values, so a reason without status 10 fails just as status 10 without
        // a reason does.
        EXPECT_EQ(h.outcome == RMAP_STATUS_NOT_IMPLEMENTED_OR_NOT_AUTHORISED, c.refusal != RMAP_TARGET_REFUSAL_NONE);
        EXPECT_EQ(seen, c.refusal);
        EXPECT_STREQ(RMAP_TargetRefusalName(seen), c.words);
    }
    // The target outlives this function's locals, so the hook that points at seen is removed
    // before seen goes away.
    RMAP_TargetSetReport(target_, nullptr, nullptr);
}

// Single-address writes put each word at the same address (memory keeps the
// last); single-address reads repeat the word.
TEST_F(Commands, SingleAddressAccess) {
    // Twelve bytes are three four-byte words for one address. The last, 9 to 12, remains, and the
    // zeros after it show that the address did not advance.
    ASSERT_EQ(handle(writeCommand(kRam + 8, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, false, true, false)).outcome, 0);
    EXPECT_EQ(Bytes(ram() + 8, ram() + 16), (Bytes{9, 10, 11, 12, 0, 0, 0, 0}));
    const Handled h = handle(readCommand(kRam + 8, 12, false));
    ASSERT_EQ(h.outcome, RMAP_STATUS_SUCCESS);
    EXPECT_EQ(checkReply(h.reply).data, (Bytes{9, 10, 11, 12, 9, 10, 11, 12, 9, 10, 11, 12}));
    // A register sees every word in turn.
    ASSERT_EQ(handle(writeCommand(kRegisters + 4, {1, 1, 1, 1, 2, 2, 2, 2}, false, true, false)).outcome, 0);
    // The callback must get two separate four-byte writes in packet order, not one write of eight
    // bytes.
    EXPECT_EQ(registers_.written, (std::vector<Bytes>{{1, 1, 1, 1}, {2, 2, 2, 2}}));
    ASSERT_EQ(handle(readCommand(kRegisters + 4, 8, false)).outcome, 0);
    // Eight bytes from a single address take two reads of the four-byte register, not one read
    // whose result is repeated.
    EXPECT_EQ(registers_.reads, 2);
}

// Has a reply capacity in place of the memory expectations of Row, because here the size of the
// reply can decide the result.
struct ReadRow {
    const char* name;
    Bytes packet;
    std::uint32_t end;
    std::uint32_t capacity;
    std::int32_t status;
    bool replied;
};

// Reads: extra bytes after the header are too much data (or an EEP); a refused
// read is answered with no data and the data CRC of no bytes.
TEST_F(Commands, Reads) {
    for (std::uint32_t i = 0; i < 16; ++i) ram()[kAt + i] = static_cast<std::uint8_t>(0xC0 + i);
    const Bytes read = readCommand(kRam + kAt, 16);
    // A 16-byte read needs 12 + 16 + 1 = 29 bytes of reply. With 28 the read is refused but the
    // 13-byte error reply fits; with 12 not even that fits and no reply comes. The single-address
    // read of 8192 bytes would need 8205 and is offered 9000, so the reply buffer is not what
    // stops it.
    const std::vector<ReadRow> rows = {
        {"extra bytes", extended(read, 1), RMAP_END_EOP, 8192, RMAP_STATUS_TOO_MUCH_DATA, true},
        {"extra bytes, then EEP", extended(read, 3), RMAP_END_EEP, 8192, RMAP_STATUS_EARLY_EEP, true},
        {"wrong key", readCommand(kKeyed, 4), RMAP_END_EOP, 8192, RMAP_STATUS_INVALID_KEY, true},
        {"wrong logical address", resealHeader(withByte(read, 0, 0x40)), RMAP_END_EOP, 8192,
         RMAP_STATUS_INVALID_TARGET_LOGICAL_ADDRESS, true},
        {"outside every region", readCommand(0x7000000000, 4), RMAP_END_EOP, 8192,
         RMAP_STATUS_NOT_IMPLEMENTED_OR_NOT_AUTHORISED, true},
        {"past the end of a region", readCommand(kRam + 4090, 8), RMAP_END_EOP, 8192,
         RMAP_STATUS_NOT_IMPLEMENTED_OR_NOT_AUTHORISED, true},
        {"reply would not fit the buffer", read, RMAP_END_EOP, 28, RMAP_STATUS_NOT_IMPLEMENTED_OR_NOT_AUTHORISED,
         true},
        {"even the error reply does not fit", read, RMAP_END_EOP, 12, RMAP_STATUS_NOT_IMPLEMENTED_OR_NOT_AUTHORISED,
         false},
        {"staging buffer too small for a single-address read", readCommand(kRam, 8192, false), RMAP_END_EOP, 9000,
         RMAP_STATUS_NOT_IMPLEMENTED_OR_NOT_AUTHORISED, true},
    };
    for (const ReadRow& row : rows) {
        SCOPED_TRACE(row.name);
        const Handled h = handle(row.packet, row.end, row.capacity);
        EXPECT_EQ(h.outcome, row.status);
        ASSERT_EQ(!h.reply.empty(), row.replied);
        if (!row.replied) continue;
        const CheckedReply r = checkReply(h.reply);
        EXPECT_EQ(r.check, RMAP_STATUS_SUCCESS);
        EXPECT_EQ(r.status, row.status);
        EXPECT_TRUE(r.data.empty());
        // Twelve header bytes and one data CRC byte.
        EXPECT_EQ(h.reply.size(), 13u);  // data length 0, and the data CRC of no bytes
        EXPECT_EQ(h.reply.back(), 0x00);
    }
    // Counts the row with 12 bytes of room. The row with 28 did get a reply, an error one, and so
    // does not count here.
    EXPECT_EQ(RMAP_TargetCount(target_, RMAP_TARGET_COUNT_NO_ROOM_FOR_REPLY), 1u);
    // The exact size needed, one more than the refused 28.
    const Handled good = handle(read, RMAP_END_EOP, 29);
    ASSERT_EQ(good.outcome, RMAP_STATUS_SUCCESS);
    EXPECT_EQ(checkReply(good.reply).data, Bytes(ram() + kAt, ram() + kAt + 16));
}

// A read-modify-write command with any data length, its data and mask halves
// taken from the bytes given.
Bytes readModifyWriteOfLength(std::uint64_t address, std::uint32_t dataLength) {
    // Used for its header alone: the cut to 16 bytes drops this command's own data, mask and data
    // CRC.
    Bytes command = readModifyWriteCommand(address, {0x00}, {0x00});
    command.resize(16);
    for (std::uint32_t i = 0; i < dataLength; ++i) command.push_back(static_cast<std::uint8_t>(0xF0 | i));
    // Holds the place of the data CRC. The length field and the CRCs have to match the new bytes,
    // or the command would fail for another reason before its data length could be judged.
    command.push_back(0);
    return resealData(withDataLength(command, dataLength));
}

TEST_F(Commands, ReadModifyWrite) {
    const std::uint64_t at = kRam + kAt;
    // ECSS-E-ST-50-52C Figure 5-16: memory E3, data 88, mask 8E gives E9, and the reply carries E3.
    ram()[kAt] = 0xE3;
    Handled h = handle(readModifyWriteCommand(at, {0x88}, {0x8E}));
    ASSERT_EQ(h.outcome, RMAP_STATUS_SUCCESS);
    // 0x88 AND 0x8E is 0x88; 0xE3 AND NOT 0x8E, which is 0x71, is 0x61; together they give 0xE9.
    EXPECT_EQ(ram()[kAt], 0xE9);
    CheckedReply r = checkReply(h.reply);
    EXPECT_EQ(r.type, RMAP_PACKET_TYPE_READ_MODIFY_WRITE_REPLY);
    EXPECT_EQ(r.data, Bytes{0xE3});
    // Four bytes: each bit from the data where the mask has a 1, from memory where it has a 0.
    for (int i = 0; i < 4; ++i) ram()[kAt + i] = 0x0F;
    h = handle(readModifyWriteCommand(at, {0xFF, 0x00, 0xAA, 0x55}, {0xF0, 0xF0, 0xFF, 0x00}));
    ASSERT_EQ(h.outcome, RMAP_STATUS_SUCCESS);
    // Byte by byte: mask F0 takes the high half from FF and keeps the low F, giving FF; the same
    // mask with data 00 gives 0F; mask FF takes AA whole; mask 00 keeps 0F.
    EXPECT_EQ(Bytes(ram() + kAt, ram() + kAt + 4), (Bytes{0xFF, 0x0F, 0xAA, 0x0F}));
    // The reply carries the bytes as they were before the change.
    EXPECT_EQ(checkReply(h.reply).data, (Bytes{0x0F, 0x0F, 0x0F, 0x0F}));
    // D = 0: no access, a reply with no data.
    const Bytes before = memory();
    h = handle(readModifyWriteCommand(at, {}, {}));
    EXPECT_EQ(h.outcome, RMAP_STATUS_SUCCESS);
    EXPECT_TRUE(checkReply(h.reply).data.empty());
    EXPECT_EQ(memory(), before);
}

TEST_F(Commands, ReadModifyWriteFailuresLeaveMemoryAlone) {
    const std::uint64_t at = kRam + kAt;
    const Bytes good = readModifyWriteCommand(at, {1, 2}, {3, 4});
    std::vector<Row> rows;
    // The data length counts data and mask together, so odd values cannot be split in halves; 10
    // is even but above the limit of 8. The six rows share one name, so the trace does not show
    // which length failed.
    for (const std::uint32_t d : {1u, 3u, 5u, 7u, 9u, 10u})
        rows.push_back({"data length not 0, 2, 4, 6 or 8", readModifyWriteOfLength(at, d), RMAP_END_EOP,
                        RMAP_STATUS_RMW_DATA_LENGTH_ERROR, true, false});
    // The data length is judged before the packet end: the command of length 3 is 20 bytes long,
    // cut to 18 and ended by an EEP, yet it reports the length error. In the extent row, four data
    // and four mask bytes address four bytes of memory from 4094, which end at 4098.
    const std::vector<Row> more = {
        {"data length error before the packet end", cut(readModifyWriteOfLength(at, 3), 18), RMAP_END_EEP,
         RMAP_STATUS_RMW_DATA_LENGTH_ERROR, true, false},
        {"early EOP", cut(good, 18), RMAP_END_EOP, RMAP_STATUS_EARLY_EOP, true, false},
        {"EEP", good, RMAP_END_EEP, RMAP_STATUS_EARLY_EEP, true, false},
        {"too much data", extended(good, 1), RMAP_END_EOP, RMAP_STATUS_TOO_MUCH_DATA, true, false},
        {"bad data CRC", badDataCRC(good), RMAP_END_EOP, RMAP_STATUS_INVALID_DATA_CRC, true, false},
        {"wrong key", readModifyWriteCommand(kKeyed, {1}, {1}), RMAP_END_EOP, RMAP_STATUS_INVALID_KEY, true, false},
        {"wrong logical address", resealHeader(withByte(good, 0, 0x20)), RMAP_END_EOP,
         RMAP_STATUS_INVALID_TARGET_LOGICAL_ADDRESS, true, false},
        {"read-only region", readModifyWriteCommand(kReadOnly, {1}, {1}), RMAP_END_EOP,
         RMAP_STATUS_NOT_IMPLEMENTED_OR_NOT_AUTHORISED, true, false},
        {"past the end of a region", readModifyWriteCommand(kRam + 4094, {1, 2, 3, 4}, {1, 2, 3, 4}), RMAP_END_EOP,
         RMAP_STATUS_NOT_IMPLEMENTED_OR_NOT_AUTHORISED, true, false},
    };
    rows.insert(rows.end(), more.begin(), more.end());
    for (std::size_t i = 0; i < 8; ++i) ram()[kAt + i] = 0x33;
    run(rows);
}

// A callback that fails gives status 1: a read with no data; a read-modify-write
// whose read fails writes nothing, one whose write fails replies the bytes read.
TEST_F(Commands, FailingCallbacks) {
    registers_.bytes[0] = 0xAB;
    registers_.failWrites = true;
    Handled h = handle(writeCommand(kRegisters, {1, 2, 3, 4}));
    EXPECT_EQ(h.outcome, RMAP_STATUS_GENERAL_ERROR);
    EXPECT_EQ(checkReply(h.reply).status, RMAP_STATUS_GENERAL_ERROR);
    h = handle(readModifyWriteCommand(kRegisters, {1, 2, 3, 4}, {0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(h.outcome, RMAP_STATUS_GENERAL_ERROR);
    // The read comes first and succeeds, so the old register bytes are returned together with the
    // error status.
    EXPECT_EQ(checkReply(h.reply).data, (Bytes{0xAB, 0, 0, 0}));
    registers_.failWrites = false;
    registers_.failReads = true;
    // Taken after the failed writes above, so the later comparison shows whether the next command
    // called the write callback at all.
    const int writes = registers_.writes;
    h = handle(readModifyWriteCommand(kRegisters, {1, 2, 3, 4}, {0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(h.outcome, RMAP_STATUS_GENERAL_ERROR);
    EXPECT_TRUE(checkReply(h.reply).data.empty());
    EXPECT_EQ(registers_.writes, writes);
    h = handle(readCommand(kRegisters, 8));
    EXPECT_EQ(h.outcome, RMAP_STATUS_GENERAL_ERROR);
    const CheckedReply r = checkReply(h.reply);
    EXPECT_EQ(r.status, RMAP_STATUS_GENERAL_ERROR);
    EXPECT_TRUE(r.data.empty());
    // One each for the plain write, the read-modify-write that failed on its write, the one that
    // failed on its read, and the plain read.
    EXPECT_EQ(RMAP_TargetCount(target_, RMAP_STATUS_GENERAL_ERROR), 4u);
}

}  // namespace
}  // namespace rmap::test
