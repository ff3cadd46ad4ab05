// SPDX-License-Identifier: MIT
// Bulk transfers through the link C ABI against a target served on 127.0.0.1
// (a port the system picks), in both framings: a few MiB read, written and
// verified in every window, then replies the server's hook drops, repeats or
// turns into an error status on their way back. Each transfer must give the
// area's bytes in order or stop at the first failing chunk with the bytes
// done before it, and leave the link usable.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "owned_target.hpp"
#include "rmap_link_bulk.h"

namespace rmap::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kRegion = 4 * 1024 * 1024;

// What the server's hook does to the replies of reads at one address.
struct Bend {
    std::atomic<std::uint32_t> address{0xFFFFFFFF};  // the command's address whose reply is bent
    std::atomic<int> verdict{RMAP_LINK_HOOK_PASS};  // DROP, REPLACE (status 10) or PASS with one copy
    std::atomic<int> times{0};                      // how many replies still to bend
    std::atomic<std::uint32_t> transaction{0x10000};
};

void bendReplies(void* context, const RMAP_LinkHookPacket* packet, RMAP_LinkHookDecision* decision) {
    auto* bend = static_cast<Bend*>(context);
    if (packet->direction == RMAP_DIRECTION_RECEIVED) {
        // A command from its target logical address, with no reply path: transaction at 5-6, address at 8-11.
        if (packet->length < 16) return;
        const std::uint32_t address = std::uint32_t{packet->bytes[8]} << 24 | packet->bytes[9] << 16 |
                                      packet->bytes[10] << 8 | packet->bytes[11];
        if (address == bend->address) bend->transaction = packet->bytes[5] << 8 | packet->bytes[6];
        return;
    }
    if (packet->length < 8 || bend->times <= 0) return;
    const std::uint32_t transaction = packet->bytes[5] << 8 | packet->bytes[6];
    if (transaction != bend->transaction) return;
    --bend->times;
    decision->verdict = bend->verdict;
    if (bend->verdict == RMAP_LINK_HOOK_PASS) decision->copies = 1;
    if (bend->verdict == RMAP_LINK_HOOK_REPLACE) {
        // The same reply with status 10 and no data: header CRC made right again.
        const bool read = (packet->bytes[2] & 0x20) == 0;
        const std::uint32_t header = read ? 12 : 8;
        std::memcpy(packet->out, packet->bytes, header);
        packet->out[3] = RMAP_STATUS_NOT_IMPLEMENTED_OR_NOT_AUTHORISED;
        if (read) {
            packet->out[8] = packet->out[9] = packet->out[10] = 0;
            packet->out[header] = 0;  // data CRC of no data
        }
        packet->out[header - 1] = RMAP_CalculateCRC(packet->out, header - 1);
        decision->outLength = read ? header + 1 : header;
        decision->outEndMarker = RMAP_END_EOP;
    }
}

struct ServerStopper {
    void operator()(RMAP_LinkServer* server) const { RMAP_LinkServerStop(server); }
};
struct LinkCloser {
    void operator()(RMAP_Link* link) const { RMAP_LinkClose(link); }
};

class LinkBulk : public testing::TestWithParam<std::int32_t> {
protected:
    void SetUp() override {
        target_ = makeOwnedTarget(kRegion);
        ASSERT_TRUE(target_);
        memory_ = RMAP_TargetRegionMemory(target_.get(), 0);
        for (std::uint32_t i = 0; i < kRegion; ++i) memory_[i] = static_cast<std::uint8_t>(i * 7 + (i >> 12));
        RMAP_LinkServerOptions options;
        RMAP_LinkServerDefaultOptions(&options);
        options.framing = GetParam();
        options.replyCapacity = 1 << 20;
        options.hook = bendReplies;
        options.hookContext = &bend_;
        RMAP_LinkServer* server = nullptr;
        char reason[RMAP_LINK_REASON_SIZE] = "";
        ASSERT_EQ(RMAP_LinkServerStart(target_.get(), &options, &server, reason), RMAP_LINK_OK) << reason;
        server_.reset(server);
        RMAP_LinkClientOptions client;
        RMAP_LinkClientDefaultOptions(&client);
        client.framing = GetParam();
        client.timeout = 200'000'000;  // the dropped replies' wait
        client.maxOutstanding = 16;    // below the widest window: the loop waits for room
        RMAP_Link* link = nullptr;
        ASSERT_EQ(RMAP_LinkOpen("127.0.0.1", RMAP_LinkServerPort(server), &client, &link, reason), RMAP_LINK_OK)
            << reason;
        link_.reset(link);
        RMAP_LinkDefaultRequest(&request_);
    }

    RMAP_LinkBulkResult run(std::int32_t operation, std::uint32_t address, std::uint64_t length,
                            RMAP_LinkBulkOptions options) {
        request_.address = address;
        RMAP_LinkBulkResult result;
        RMAP_LinkBulk(link_.get(), operation, &request_, length, &options, &result);
        return result;
    }

    static RMAP_LinkBulkOptions options(std::uint32_t chunk, std::uint32_t window) {
        RMAP_LinkBulkOptions o;
        RMAP_LinkBulkDefaultOptions(&o);
        o.chunk = chunk;
        o.window = window;
        return o;
    }

    TargetPtr target_;
    std::uint8_t* memory_ = nullptr;
    Bend bend_;
    std::unique_ptr<RMAP_LinkServer, ServerStopper> server_;
    std::unique_ptr<RMAP_Link, LinkCloser> link_;
    RMAP_LinkRequest request_{};
};

TEST_P(LinkBulk, ReadsWritesAndVerifiesMebibytesInEveryWindow) {
    struct Shape {
        std::uint32_t chunk, window;
        std::uint64_t spin;  // the waits' busy-polling: the default, or none (they sleep at once)
    };
    constexpr std::uint64_t kDefaultSpin = RMAP_LINK_BULK_DEFAULT_SPIN;
    for (const Shape shape : {Shape{4096, 1, kDefaultSpin}, Shape{4096, 16, 0}, Shape{1000, 64, kDefaultSpin},
                              Shape{65536, 8, 0}}) {
        SCOPED_TRACE(testing::Message() << "chunk " << shape.chunk << ", window " << shape.window << ", spin "
                                        << shape.spin);
        constexpr std::uint32_t kLength = 3 * 1024 * 1024 + 17;
        Bytes read(kLength);
        RMAP_LinkBulkOptions o = options(shape.chunk, shape.window);
        EXPECT_EQ(o.spinTime, std::thread::hardware_concurrency() > 1 ? kDefaultSpin : 0);
        o.spinTime = shape.spin;
        o.into = read.data();
        RMAP_LinkBulkResult r = run(RMAP_BULK_READ, 5, kLength, o);
        ASSERT_EQ(r.error, RMAP_LINK_OK) << r.reason;
        EXPECT_EQ(r.bulk.done, kLength);
        EXPECT_EQ(std::memcmp(read.data(), memory_ + 5, kLength), 0);

        for (auto& byte : read) byte = static_cast<std::uint8_t>(~byte);
        o = options(shape.chunk, shape.window);
        o.spinTime = shape.spin;
        o.from = read.data();
        r = run(RMAP_BULK_WRITE, 5, kLength, o);
        ASSERT_EQ(r.error, RMAP_LINK_OK) << r.reason;
        EXPECT_EQ(std::memcmp(read.data(), memory_ + 5, kLength), 0);
        r = run(RMAP_BULK_VERIFY, 5, kLength, o);
        EXPECT_EQ(r.error, RMAP_LINK_OK) << r.reason;
    }
}

TEST_P(LinkBulk, AFailingChunkStopsTheTransferWithTheBytesBeforeIt) {
    constexpr std::uint32_t kChunk = 4096, kFailing = 0x40000;
    Bytes read(kChunk * 100);
    struct Case {
        const char* name;
        int verdict;
        std::int32_t retries;
        std::int32_t error;
    };
    const Case cases[] = {
        {"error status", RMAP_LINK_HOOK_REPLACE, 0, RMAP_LINK_ERROR_STATUS},
        {"no reply", RMAP_LINK_HOOK_DROP, 0, RMAP_LINK_ERROR_TIMEOUT},
        {"no reply, then resent", RMAP_LINK_HOOK_DROP, 1, RMAP_LINK_OK},
        {"twice the reply", RMAP_LINK_HOOK_PASS, 0, RMAP_LINK_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bend_.address = kFailing;
        bend_.verdict = c.verdict;
        bend_.times = 1;
        request_.retries = c.retries;
        RMAP_LinkBulkOptions o = options(kChunk, 8);
        o.into = read.data();
        const RMAP_LinkBulkResult r = run(RMAP_BULK_READ, 0, read.size(), o);
        EXPECT_EQ(r.error, c.error) << r.reason;
        if (c.error == RMAP_LINK_OK) {
            EXPECT_EQ(std::memcmp(read.data(), memory_, read.size()), 0);
            EXPECT_EQ(r.bulk.resends, c.retries == 0 ? 0u : 1u);
        } else {
            EXPECT_EQ(r.bulk.failedAddress, kFailing);
            EXPECT_EQ(r.bulk.done, kFailing);
            EXPECT_EQ(r.bulk.status, c.verdict == RMAP_LINK_HOOK_REPLACE ? 10 : -1);
        }
        EXPECT_EQ(RMAP_LinkOutstanding(link_.get()), 0u);
    }
    // The link still serves a transfer afterwards.
    bend_.times = 0;
    RMAP_LinkBulkOptions o = options(kChunk, 8);
    o.into = read.data();
    EXPECT_EQ(run(RMAP_BULK_READ, 0, read.size(), o).error, RMAP_LINK_OK);
}

TEST_P(LinkBulk, CallbacksStreamAndMayStop) {
    struct Stream {
        std::uint64_t next = 0;
        int calls = 0;
    } stream;
    RMAP_LinkBulkOptions o = options(4096, 16);
    o.sink = [](void* context, std::uint64_t offset, const std::uint8_t*, std::uint32_t length) -> std::int32_t {
        auto* s = static_cast<Stream*>(context);
        if (offset != s->next) return 1;
        s->next += length;
        return s->next >= 40960 ? 1 : 0;  // enough: stop after ten chunks
    };
    o.sinkContext = &stream;
    o.progress = [](void* context, const RMAP_BulkResult*) -> std::int32_t {
        ++static_cast<Stream*>(context)->calls;
        return 0;
    };
    o.progressContext = &stream;
    const RMAP_LinkBulkResult r = run(RMAP_BULK_READ, 0, 1 << 20, o);
    EXPECT_EQ(r.error, RMAP_LINK_BULK_ERROR_STOPPED);
    EXPECT_EQ(stream.next, 40960u);
    EXPECT_GE(stream.calls, 1);  // the last call at least
    EXPECT_EQ(RMAP_LinkOutstanding(link_.get()), 0u);

    // A source that ends early: the chunks before it written, nothing past the bytes it gave.
    const std::uint8_t before = memory_[3000];
    o = options(1000, 4);
    o.source = [](void*, std::uint64_t offset, std::uint8_t* out, std::uint32_t length) -> std::uint32_t {
        std::memset(out, 0xA5, length);
        return offset >= 2000 ? length / 2 : length;
    };
    const RMAP_LinkBulkResult w = run(RMAP_BULK_WRITE, 0, 10000, o);
    EXPECT_EQ(w.error, RMAP_LINK_BULK_ERROR_INPUT_ENDED);
    EXPECT_EQ(w.bulk.failedAddress, 2500u);
    EXPECT_EQ(w.bulk.done, 2000u);
    EXPECT_EQ(memory_[1999], 0xA5);
    EXPECT_EQ(memory_[3000], before);

    EXPECT_EQ(RMAP_LinkBulk(nullptr, RMAP_BULK_READ, &request_, 1, &o, nullptr), RMAP_LINK_ERROR_ARGUMENT);
    o = options(4096, 16);
    EXPECT_EQ(RMAP_LinkBulk(link_.get(), RMAP_BULK_READ, &request_, 1, &o, nullptr), RMAP_LINK_ERROR_ARGUMENT);
    o.window = RMAP_BULK_MAX_WINDOW + 1;
    o.into = memory_;
    EXPECT_EQ(RMAP_LinkBulk(link_.get(), RMAP_BULK_READ, &request_, 1, &o, nullptr), RMAP_LINK_ERROR_ARGUMENT);
}

// The bulk loop queues its commands for its next wait to send together: they must leave whatever that wait is.
TEST_P(LinkBulk, QueuedCommandsLeaveOnAnyWait) {
    constexpr std::uint32_t kLength = 256 * 1024;
    Bytes read(kLength);
    // A wait whose time is up at once (a progress interval of 1 ns) still sends and receives.
    RMAP_LinkBulkOptions o = options(4096, 16);
    o.into = read.data();
    o.progress = [](void*, const RMAP_BulkResult*) -> std::int32_t { return 0; };
    o.progressInterval = 1;
    RMAP_LinkBulkResult r = run(RMAP_BULK_READ, 0, kLength, o);
    ASSERT_EQ(r.error, RMAP_LINK_OK) << r.reason;
    EXPECT_EQ(std::memcmp(read.data(), memory_, kLength), 0);

    // So does a caller polling its completions with a timeout of 0.
    std::uint8_t word[4] = {};
    request_.address = 8;
    ASSERT_EQ(RMAP_LinkSubmitRead(link_.get(), &request_, 4, word, 7), RMAP_LINK_OK);
    RMAP_LinkResult completion;
    std::int32_t waited = RMAP_LINK_ERROR_TIMEOUT;
    for (int round = 0; round < 100000 && waited == RMAP_LINK_ERROR_TIMEOUT; ++round)
        waited = RMAP_LinkWaitCompletion(link_.get(), 0, &completion);
    ASSERT_EQ(waited, RMAP_LINK_OK);
    EXPECT_EQ(completion.context, 7u);
    EXPECT_EQ(std::memcmp(word, memory_ + 8, 4), 0);

    // While another thread holds the I/O role with blocking reads, the queued commands still go.
    std::atomic<bool> going{true};
    std::atomic<int> failures{0};
    std::thread other([&] {
        RMAP_LinkRequest request;
        RMAP_LinkDefaultRequest(&request);
        std::uint8_t bytes[64];
        while (going) {
            if (RMAP_LinkRead(link_.get(), &request, sizeof bytes, bytes, nullptr) != RMAP_LINK_OK) ++failures;
        }
    });
    for (int transfer = 0; transfer < 4; ++transfer) {
        o = options(4096, 8);  // room left for the other thread's read among the link's 16
        o.into = read.data();
        r = run(RMAP_BULK_READ, 0, kLength, o);
        EXPECT_EQ(r.error, RMAP_LINK_OK) << r.reason;
    }
    going = false;
    other.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(std::memcmp(read.data(), memory_, kLength), 0);
}

INSTANTIATE_TEST_SUITE_P(Framings, LinkBulk, testing::Values(RMAP_FRAMING_SSDTP2, RMAP_FRAMING_GRESB),
                         [](const testing::TestParamInfo<std::int32_t>& info) {
                             return info.param == RMAP_FRAMING_SSDTP2 ? std::string("Ssdtp2") : std::string("Gresb");
                         });

}  // namespace
}  // namespace rmap::test
