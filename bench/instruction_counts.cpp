// SPDX-License-Identifier: MIT
// The small-packet calls whose instruction counts bench/instruction_counts.py
// reads from a callgrind run: fill, build and check of every kind with four
// bytes of data, and a read command checked through the C++ binding with and
// without reading every field. Each measurement is its own out-of-line
// function named measure_<figure>, so callgrind's per-function totals (and its
// per-call costs of the library functions that each one calls) give the
// figures directly. Run alone, the program only checks that every call works.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "rmap.h"
#include "rmap/rmap.hpp"
#include "rmap_node.h"

namespace {

// A measuring function's total covers this many passes, so dividing it by 1000 gives one pass,
// with the work done outside the loop thinned to a thousandth.
constexpr int kCalls = 1000;

// Both addresses are a single byte, which is why the calls below pass a literal 1 as the length. A
// longer array needs those literals and the lengths expected in main changed with it.
const std::uint8_t kTarget[] = {0xFE};
const std::uint8_t kReply[] = {0x80};
// The same value as the byte in kTarget, in the form the reply calls take. The two must stay equal
// for the replies to name the target that the commands address.
constexpr std::uint32_t kTargetLogicalAddress = 0xFE;
// Every address is a multiple of 1, so no padding is ever needed to align a packet.
constexpr std::int32_t kNoAlignment = 1;
// The first four bytes serve as data everywhere. The last four are used only as the mask of the
// read-modify-write command, which passes kData + 4.
const std::uint8_t kData[8] = {0x01, 0x02, 0x03, 0x04, 0xFF, 0x00, 0xFF, 0x00};

// Set by expect and never cleared, so one run reports every failed expectation before main turns
// the flag into the exit status.
bool failed = false;

// Reports and carries on instead of stopping. It is called between the measuring functions, not
// inside their loops, so its cost stays out of their totals.
void expect(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "instruction_counts: %s failed\n", what);
        failed = true;
    }
}

}  // namespace

// A sink the compiler cannot see through, so no call is dropped.
volatile std::uintptr_t sink;

// The output side of a call. After a fill, record.header points into out, so a copy of this struct
// would hold a record that still refers to the original's bytes.
struct Buffers {
    // Ample for the largest packet here, the 25-byte read-modify-write command.
    std::uint8_t out[64];
    // Overwritten by each call that makes a packet, so it has to be read before the next one runs.
    std::uint32_t length = 0;
    RMAP_Packet record{};
};

namespace {

// Inlined at every optimisation level, so that each measurement calls the library function itself.
#define RMAP_BENCH_INLINE inline __attribute__((always_inline))

// Key 0x20 and address 0xA0000000 match the region set up in makeTarget, so this one packet serves
// the fill, check and target measurements. Changing either value here means changing it there.
RMAP_BENCH_INLINE std::uint8_t fillWriteCommand(Buffers& b) {
    return RMAP_FillWriteCommandPacket(kTarget, 1, kReply, 1, 0, 1, 1, 0x20, 0x1234, 0xA0000000, 0, kData, 4,
                                       &b.length, &b.record, kNoAlignment, b.out, sizeof b.out);
}
// A write reply carries no data, hence 8 bytes in all. The identifier 0x1234 is the one the write
// command uses.
RMAP_BENCH_INLINE std::uint8_t fillWriteReply(Buffers& b) {
    return RMAP_FillWriteReplyPacket(kReply, 1, kTargetLogicalAddress, 0, 1, 0, 0x1234, &b.length, &b.record,
                                     kNoAlignment, b.out, sizeof b.out);
}
// The 4 is the number of bytes asked for, not of bytes attached: the packet is a 16-byte header
// with no data and no data CRC.
RMAP_BENCH_INLINE std::uint8_t fillReadCommand(Buffers& b) {
    return RMAP_FillReadCommandPacket(kTarget, 1, kReply, 1, 1, 0x20, 0x1234, 0xA0000000, 0, 4, &b.length,
                                      &b.record, kNoAlignment, b.out, sizeof b.out);
}
// Returns the first four bytes of kData: a 12-byte header, 4 data bytes and a data CRC make 17
// bytes.
RMAP_BENCH_INLINE std::uint8_t fillReadReply(Buffers& b) {
    return RMAP_FillReadReplyPacket(kReply, 1, kTargetLogicalAddress, 1, 0, 0x1234, kData, 4, &b.length, &b.record,
                                    kNoAlignment, b.out, sizeof b.out);
}
// Four data bytes and four mask bytes: a register's read-modify-write.
RMAP_BENCH_INLINE std::uint8_t fillReadModifyWriteCommand(Buffers& b) {
    // The length 8 counts data and mask together, 4 + 4, so the packet is 16 header bytes + 8 + 1
    // CRC byte = 25.
    return RMAP_FillReadModifyWriteCommandPacket(kTarget, 1, kReply, 1, 0x20, 0x1234, 0xA0000000, 0, 8, kData,
                                                 kData + 4, &b.length, &b.record, kNoAlignment, b.out, sizeof b.out);
}
// The reply has data but no mask, so its length is 4 where the command's was 8.
RMAP_BENCH_INLINE std::uint8_t fillReadModifyWriteReply(Buffers& b) {
    return RMAP_FillReadModifyWriteReplyPacket(kReply, 1, kTargetLogicalAddress, 0, 0x1234, 4, kData, &b.length,
                                               &b.record, kNoAlignment, b.out, sizeof b.out);
}

// Makes a sample packet for the later measurements. It fills a local buffer once and returns a
// copy, so the bytes outlive that buffer.
template <std::uint8_t (*fill)(Buffers&)>
std::vector<std::uint8_t> packetOf(const char* what) {
    Buffers b;
    // The fill functions report success as 1, unlike the check, whose success is a status of 0.
    expect(fill(b) == 1, what);
    // The copy runs from the header to the end of the packet, so bytes standing before the header
    // would be left out.
    return std::vector<std::uint8_t>(b.record.header, b.out + b.length);
}

}  // namespace

// extern "C" keeps the symbol unmangled, so the profile shows exactly measure_fill_<figure>, and
// noinline keeps its cost out of main. The empty asm adds no instruction but makes the compiler
// treat memory as read and changed, so the packet's bytes must really be stored on every pass.
#define MEASURE_FILL(figure, fillFunction)                                 \
    extern "C" [[gnu::noinline]] void measure_fill_##figure(Buffers& b) {  \
        for (int i = 0; i < kCalls; ++i) {                                 \
            sink = fillFunction(b);                                        \
            asm volatile("" ::: "memory");                                 \
        }                                                                  \
    }

// This line defines measure_fill_write_command, which runs fillWriteCommand 1000 times on the same
// buffer. What main sees in b afterwards is the last pass's packet.
MEASURE_FILL(write_command, fillWriteCommand)
MEASURE_FILL(write_reply, fillWriteReply)
MEASURE_FILL(read_command, fillReadCommand)
MEASURE_FILL(read_reply, fillReadReply)
MEASURE_FILL(read_modify_write_command, fillReadModifyWriteCommand)
MEASURE_FILL(read_modify_write_reply, fillReadModifyWriteReply)

extern "C" [[gnu::noinline]] void measure_build_write_command(Buffers& b) {
    // Unlike a fill, a build returns storage obtained by the library, so this total includes
    // getting and releasing the buffer as well as writing the packet.
    for (int i = 0; i < kCalls; ++i) {
        std::uint8_t* built = RMAP_BuildWriteCommandPacket(kTarget, 1, kReply, 1, 0, 1, 1, 0x20, 0x1234, 0xA0000000,
                                                           0, kData, 4, &b.length, &b.record, kNoAlignment);
        // Only the store matters: it makes the pointer count as used. The cast is there because
        // sink holds an integer.
        sink = reinterpret_cast<std::uintptr_t>(built);
        // Released before the next pass, so no more than one built packet is held at a time.
        RMAP_FreeBuffer(built);
    }
}

// The same cycle of build, store and free for a packet without data, so against the write command
// it shows what the four data bytes and their CRC add.
extern "C" [[gnu::noinline]] void measure_build_read_command(Buffers& b) {
    for (int i = 0; i < kCalls; ++i) {
        std::uint8_t* built = RMAP_BuildReadCommandPacket(kTarget, 1, kReply, 1, 1, 0x20, 0x1234, 0xA0000000, 0, 4,
                                                          &b.length, &b.record, kNoAlignment);
        sink = reinterpret_cast<std::uintptr_t>(built);
        RMAP_FreeBuffer(built);
    }
}

// The size is taken once, outside the loop, so converting it is not charged to each check. The
// record is reused from pass to pass, and sink is left with the last pass's status for main to
// test.
#define MEASURE_CHECK(figure)                                                                          \
    extern "C" [[gnu::noinline]] void measure_check_##figure(const std::vector<std::uint8_t>& packet, \
                                                            RMAP_Packet& record) {                   \
        const auto size = static_cast<std::uint32_t>(packet.size());                                  \
        for (int i = 0; i < kCalls; ++i) {                                                            \
            sink = static_cast<std::uintptr_t>(RMAP_CheckPacketValid(packet.data(), size, &record, 1)); \
            asm volatile("" ::: "memory");                                                            \
        }                                                                                             \
    }

// All six functions share one signature, which lets main run them from a single table.
MEASURE_CHECK(write_command)
MEASURE_CHECK(write_reply)
MEASURE_CHECK(read_command)
MEASURE_CHECK(read_reply)
MEASURE_CHECK(read_modify_write_command)
MEASURE_CHECK(read_modify_write_reply)

// Hands a value to the compiler as if it were read, at no cost: the field
// reads below are measured without the work of combining their results.
template <class T>
inline void use(const T& value) {
    // The template is empty, so nothing is executed. The operand obliges the compiler to have the
    // value ready in a register or in memory at this point, and the memory clobber stops it from
    // carrying loaded values across.
    asm volatile("" : : "r,m"(value) : "memory");
}

// The CRC of four bytes, as a caller takes it of a register's value.
extern "C" [[gnu::noinline]] void measure_crc_4() {
    // The input never changes, so without the volatile store and the barrier the compiler could
    // have reason to do the work less than 1000 times.
    for (int i = 0; i < kCalls; ++i) {
        sink = RMAP_CalculateCRC(kData, 4);
        asm volatile("" ::: "memory");
    }
}

// Which fields a kind has, for reading every one of them.
struct Fields {
    // True selects key and address, false selects the status that a reply has in their place.
    bool command;
    // True selects the data, its length and the data CRC.
    bool data;
};
// These are template arguments, so they must be constants, and passing a struct this way needs
// C++20. Each must describe the packet it is used with, since it alone decides which fields are
// read.
constexpr Fields kWriteCommandFields{true, true};
// A read command names a length but carries no bytes, so it counts as having no data.
constexpr Fields kReadCommandFields{true, false};
constexpr Fields kWriteReplyFields{false, false};
constexpr Fields kReadReplyFields{false, true};

// A check, then every field of the kind through the C accessors: packet type,
// both addresses, the three flags, key or status, transaction identifier,
// address with its extension (commands), data with its length and both CRCs.
template <Fields kFields>
RMAP_BENCH_INLINE void checkAndReadThroughAccessors(const std::vector<std::uint8_t>& packet, RMAP_Packet& record) {
    // The record is read only after a successful check. A rejected packet would return here and
    // leave a figure for the check alone, which is why main first runs the plain checks on the
    // same packets.
    if (RMAP_CheckPacketValid(packet.data(), static_cast<std::uint32_t>(packet.size()), &record, 1) != 0) return;
    std::uint32_t targetLength = 0, replyLength = 0;
    use(RMAP_GetPacketType(&record));
    // The accessor returns the pointer and writes the length through its argument, so the length
    // is used in a statement of its own after the call.
    use(RMAP_GetTargetAddress(&record, &targetLength));
    use(targetLength);
    use(RMAP_GetReplyAddress(&record, &replyLength));
    use(replyLength);
    use(RMAP_GetVerifyBeforeWrite(&record));
    use(RMAP_GetPerformAcknowledgement(&record));
    use(RMAP_GetIncrementAddress(&record));
    // Decided at compile time, so the branch not taken adds no instructions and no test to the
    // figure.
    if constexpr (kFields.command) {
        use(RMAP_GetKey(&record));
    } else {
        use(RMAP_GetStatus(&record));
    }
    use(RMAP_GetTransactionID(&record));
    if constexpr (kFields.command) {
        // Receives the extension that goes with the 32-bit address, so one call yields both parts.
        std::uint8_t extended = 0;
        use(RMAP_GetAddress(&record, &extended));
        use(extended);
    }
    if constexpr (kFields.data) {
        std::uint32_t dataLength = 0;
        use(RMAP_GetData(&record, &dataLength));
        use(dataLength);
    }
    use(RMAP_GetHeaderCRC(&record));
    // The header CRC exists in every kind, the data CRC only where there is data.
    if constexpr (kFields.data) use(RMAP_GetDataCRC(&record));
}

// The same through the C++ binding's PacketView, whose reads are inline.
template <Fields kFields>
RMAP_BENCH_INLINE void checkAndReadThroughView(const std::vector<std::uint8_t>& packet) {
    const auto checked = rmap::check(packet, true);
    if (!checked) return;
    // A reference, not a copy, so that copying the view is not part of the figure. It is valid
    // only while checked is alive.
    const rmap::PacketView& view = *checked;
    // Pointer and length come back together here, so each address is fetched once and then taken
    // apart, where the C accessors use an output argument.
    const auto target = view.targetAddress();
    const auto reply = view.replyAddress();
    use(view.type());
    use(target.data());
    use(target.size());
    use(reply.data());
    use(reply.size());
    use(view.verifyBeforeWrite());
    use(view.performAcknowledgement());
    use(view.incrementAddress());
    if constexpr (kFields.command) {
        // These fields are optional in the binding because not every kind has them. The flags pick
        // the ones that belong to this kind, and 0 is only the fallback for an absent value.
        use(view.key().value_or(0));
        use(view.extendedAddress().value_or(0));
        use(view.address().value_or(0));
    } else {
        use(view.status().value_or(0));
    }
    use(view.transactionID());
    if constexpr (kFields.data) {
        // An absent field becomes an empty view, so the two reads that follow are valid either
        // way.
        const auto data = view.data().value_or(rmap::ByteView{});
        use(data.data());
        use(data.size());
        use(view.dataCRC().value_or(0));
    } else if constexpr (kFields.command) {
        // Reached only for a command without data, here the read command. The accessor version
        // reads no requested length, so this figure holds one field more than its C counterpart.
        use(view.requestedLength().value_or(0));
    }
    use(view.headerCRC());
}

// Makes a pair of functions for one kind, measure_c_fields_<figure> and
// measure_cpp_fields_<figure>, to be compared with each other. Only the C one takes a record,
// because the binding returns its result by value on each pass.
#define MEASURE_FIELDS(figure, fields)                                                                         \
    extern "C" [[gnu::noinline]] void measure_c_fields_##figure(const std::vector<std::uint8_t>& packet,      \
                                                               RMAP_Packet& record) {                       \
        for (int i = 0; i < kCalls; ++i) {                                                                   \
            checkAndReadThroughAccessors<fields>(packet, record);                                            \
            asm volatile("" ::: "memory");                                                                   \
        }                                                                                                    \
    }                                                                                                        \
    extern "C" [[gnu::noinline]] void measure_cpp_fields_##figure(const std::vector<std::uint8_t>& packet) { \
        for (int i = 0; i < kCalls; ++i) {                                                                   \
            checkAndReadThroughView<fields>(packet);                                                         \
            asm volatile("" ::: "memory");                                                                   \
        }                                                                                                    \
    }

// With both flags true, this pair reads key, address, data and both CRCs. The write reply, with
// both false, reads status and header CRC in their place.
MEASURE_FIELDS(write_command, kWriteCommandFields)
MEASURE_FIELDS(read_command, kReadCommandFields)
MEASURE_FIELDS(write_reply, kWriteReplyFields)
MEASURE_FIELDS(read_reply, kReadReplyFields)

// A read command checked through the C++ binding, as a target receives one.
extern "C" [[gnu::noinline]] void measure_cpp_check_read_command(const std::vector<std::uint8_t>& packet) {
    for (int i = 0; i < kCalls; ++i) {
        const auto checked = rmap::check(packet, true);
        // Only the outcome is used, no field. Set against measure_cpp_fields_read_command, the
        // difference is the cost of reading the fields.
        use(checked.hasValue());
        asm volatile("" ::: "memory");
    }
}

// ---- The node library: the target and an initiator-target round trip ----

// The target's memory at the address the commands name.
RMAP_Target* makeTarget() {
    // The braces zero the members not set below. The caller owns the target returned, has to test
    // it for null and gives it back through RMAP_TargetDestroy.
    RMAP_TargetRegion region{};
    region.address = 0xA0000000;
    region.size = 4096;
    region.access = RMAP_ACCESS_ALL;
    region.backing = RMAP_BACKING_OWNED;
    // The region asks for a key, and 0x20 is the key in the write and read commands and in the
    // round trip's request.
    region.hasKey = 1;
    region.key = 0x20;
    RMAP_TargetConfig config{};
    config.regions = &region;
    config.regionCount = 1;
    return RMAP_TargetCreate(&config);
}

// The target handling one command, with its reply.
#define MEASURE_TARGET(figure)                                                                                   \
    extern "C" [[gnu::noinline]] void measure_target_##figure(RMAP_Target* target,                              \
                                                              const std::vector<std::uint8_t>& packet, Buffers& b) { \
        const auto size = static_cast<std::uint32_t>(packet.size());                                            \
        for (int i = 0; i < kCalls; ++i) {                                                                      \
            sink = static_cast<std::uintptr_t>(RMAP_TargetHandlePacket(target, packet.data(), size, RMAP_END_EOP, \
                                                                       0, b.out, sizeof b.out, &b.length));    \
            asm volatile("" ::: "memory");                                                                      \
        }                                                                                                       \
    }

// Each pass of the write stores the same four bytes at the same address, so the target's memory is
// the same after one pass as after 1000.
MEASURE_TARGET(write)
MEASURE_TARGET(read)

// The packet library's share of the same: check the command, fill its reply.
extern "C" [[gnu::noinline]] void measure_library_write(const std::vector<std::uint8_t>& packet, Buffers& b) {
    const auto size = static_cast<std::uint32_t>(packet.size());
    for (int i = 0; i < kCalls; ++i) {
        RMAP_Packet checked;
        sink = static_cast<std::uintptr_t>(RMAP_CheckPacketValid(packet.data(), size, &checked, 1));
        // Replaces the status stored just above, so sink ends with the fill's result and says
        // nothing about the check. measureNode therefore tests nothing after this function.
        sink = fillWriteReply(b);
        asm volatile("" ::: "memory");
    }
}

// The reply's data comes straight from kData, with no region lookup or key comparison. The
// difference from measure_target_read is thus what the target adds to the packet library's work.
extern "C" [[gnu::noinline]] void measure_library_read(const std::vector<std::uint8_t>& packet, Buffers& b) {
    const auto size = static_cast<std::uint32_t>(packet.size());
    for (int i = 0; i < kCalls; ++i) {
        RMAP_Packet checked;
        sink = static_cast<std::uintptr_t>(RMAP_CheckPacketValid(packet.data(), size, &checked, 1));
        sink = fillReadReply(b);
        asm volatile("" ::: "memory");
    }
}

// One 4-byte read: the initiator starts it, the target answers, the initiator matches the reply.
extern "C" [[gnu::noinline]] void measure_round_trip(RMAP_Initiator* initiator, RMAP_Target* target, Buffers& b) {
    // Built once before the loop, since the request is the same for every read. The transaction
    // identifier is not part of it: the initiator hands one out through id.
    RMAP_InitiatorRequest request{};
    request.targetAddress = kTarget;
    request.targetAddressLength = 1;
    request.replyAddress = kReply;
    request.replyAddressLength = 1;
    request.key = 0x20;
    request.address = 0xA0000000;
    request.incrementAddress = 1;
    // Room for the 16-byte read command.
    std::uint8_t command[32];
    for (int i = 0; i < kCalls; ++i) {
        std::uint32_t commandLength = 0, id = 0;
        RMAP_InitiatorEvent event;
        // Each of the three calls feeds the next: the command and its length go to the target,
        // then the reply and its length go back to the initiator. The time passed is a constant 0,
        // so no time elapses between start and reply.
        RMAP_InitiatorStartRead(initiator, &request, 4, 0, command, sizeof command, &commandLength, &id);
        RMAP_TargetHandlePacket(target, command, commandLength, RMAP_END_EOP, 0, b.out, sizeof b.out, &b.length);
        // The value kept is the kind of event. Only the last pass's is left for measureNode, which
        // expects a matched reply.
        sink = static_cast<std::uintptr_t>(RMAP_InitiatorReceive(initiator, b.out, b.length, &event));
        asm volatile("" ::: "memory");
    }
}

// The packet library's four calls of the same transaction.
extern "C" [[gnu::noinline]] void measure_library_round_trip(Buffers& b) {
    std::uint8_t command[32];
    for (int i = 0; i < kCalls; ++i) {
        std::uint32_t commandLength = 0;
        RMAP_Packet checked;
        // The identifier follows the loop counter, which stays below 1000 and so fits in 16 bits.
        // A null record is passed because the check that follows fills checked from the bytes.
        RMAP_FillReadCommandPacket(kTarget, 1, kReply, 1, 1, 0x20, static_cast<std::uint16_t>(i), 0xA0000000, 0, 4,
                                   &commandLength, nullptr, kNoAlignment, command, sizeof command);
        RMAP_CheckPacketValid(command, commandLength, &checked, 1);
        // Reuses i instead of reading the identifier back from checked, so no accessor call is
        // counted here.
        RMAP_FillReadReplyPacket(kReply, 1, kTargetLogicalAddress, 1, 0, static_cast<std::uint16_t>(i), kData, 4,
                                 &b.length, nullptr, kNoAlignment, b.out, sizeof b.out);
        sink = static_cast<std::uintptr_t>(RMAP_CheckPacketValid(b.out, b.length, &checked, 1));
        asm volatile("" ::: "memory");
    }
}

// Runs each node figure beside the library figure it is compared with. All share b and sink, so
// every expectation has to come directly after the call it tests.
void measureNode(const std::vector<std::uint8_t>& writeCommand, const std::vector<std::uint8_t>& readCommand) {
    RMAP_Target* target = makeTarget();
    RMAP_InitiatorConfig config;
    RMAP_InitiatorDefaultConfig(&config);
    RMAP_Initiator* initiator = RMAP_InitiatorCreate(&config);
    expect(target != nullptr && initiator != nullptr, "target and initiator creation");
    // expect has already recorded the failure, so main still ends with an error although the node
    // figures are skipped.
    if (target == nullptr || initiator == nullptr) return;
    Buffers b;
    measure_target_write(target, writeCommand, b);
    // 8 bytes is a write reply, so the target answered as well as accepting the command.
    expect(sink == RMAP_STATUS_SUCCESS && b.length == 8, "target write");
    measure_library_write(writeCommand, b);
    measure_target_read(target, readCommand, b);
    // 17 bytes is a 12-byte header, the 4 bytes read and their CRC. A reply without the data would
    // be shorter.
    expect(sink == RMAP_STATUS_SUCCESS && b.length == 17, "target read");
    measure_library_read(readCommand, b);
    measure_round_trip(initiator, target, b);
    expect(sink == RMAP_INITIATOR_EVENT_REPLY, "round trip");
    measure_library_round_trip(b);
    expect(sink == RMAP_STATUS_SUCCESS, "library round trip");
    RMAP_InitiatorDestroy(initiator);
    RMAP_TargetDestroy(target);
}

// Fills come first, then the sample packets, then everything that reads them. Any failed
// expectation leads to a failing exit status at the end.
int main() {
    Buffers b;
    measure_fill_write_command(b);
    // 16 header bytes, 4 data bytes and 1 data CRC byte.
    expect(b.length == 21, "fill write command");
    measure_fill_write_reply(b);
    expect(b.length == 8, "fill write reply");
    measure_fill_read_command(b);
    expect(b.length == 16, "fill read command");
    measure_fill_read_reply(b);
    expect(b.length == 17, "fill read reply");
    measure_fill_read_modify_write_command(b);
    expect(b.length == 25, "fill read-modify-write command");
    measure_fill_read_modify_write_reply(b);
    expect(b.length == 17, "fill read-modify-write reply");
    measure_build_write_command(b);
    measure_build_read_command(b);

    // Made apart from the measuring functions, so this extra fill is charged to packetOf and not
    // to any measure_fill total.
    const auto writeCommand = packetOf<fillWriteCommand>("write command");
    const auto writeReply = packetOf<fillWriteReply>("write reply");
    const auto readCommand = packetOf<fillReadCommand>("read command");
    const auto readReply = packetOf<fillReadReply>("read reply");
    const auto rmwCommand = packetOf<fillReadModifyWriteCommand>("read-modify-write command");
    const auto rmwReply = packetOf<fillReadModifyWriteReply>("read-modify-write reply");
    RMAP_Packet record{};
    // Pairs each packet with its measuring function. The vectors are held by pointer, so building
    // the table copies no packet.
    const std::pair<const std::vector<std::uint8_t>*, void (*)(const std::vector<std::uint8_t>&, RMAP_Packet&)>
        checks[] = {{&writeCommand, measure_check_write_command},
                    {&writeReply, measure_check_write_reply},
                    {&readCommand, measure_check_read_command},
                    {&readReply, measure_check_read_reply},
                    {&rmwCommand, measure_check_read_modify_write_command},
                    {&rmwReply, measure_check_read_modify_write_reply}};
    for (const auto& [packet, measure] : checks) {
        measure(*packet, record);
        // sink has to be tested inside the loop, because the next function overwrites it.
        expect(sink == RMAP_STATUS_SUCCESS, "check");
    }
    measure_crc_4();
    expect(sink == RMAP_CalculateCRC(kData, 4), "CRC of four bytes");
    // These functions leave no result in sink and return quietly on a rejected packet, so they
    // rely on the loop above having shown that the same packets pass.
    measure_c_fields_write_command(writeCommand, record);
    measure_c_fields_read_command(readCommand, record);
    measure_c_fields_write_reply(writeReply, record);
    measure_c_fields_read_reply(readReply, record);
    measure_cpp_fields_write_command(writeCommand);
    measure_cpp_fields_read_command(readCommand);
    measure_cpp_fields_write_reply(writeReply);
    measure_cpp_fields_read_reply(readReply);
    // The binding's measuring functions leave no result to test, so one separate call confirms
    // that it accepts the read command.
    expect(rmap::check(readCommand, true).hasValue(), "C++ check");
    measure_cpp_check_read_command(readCommand);
    measureNode(writeCommand, readCommand);
    // Tested last, so that a failure early on does not hide the ones after it.
    if (failed) return EXIT_FAILURE;
    std::printf("instruction_counts: every call worked; run bench/instruction_counts.py for the figures\n");
    return EXIT_SUCCESS;
}
