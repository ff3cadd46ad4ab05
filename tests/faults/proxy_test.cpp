// SPDX-License-Identifier: MIT
// Over loopback: the project's initiator (the link C ABI's client) talks to
// the project's target through the fault proxy, and keeps its promises under
// each fault: a timeout reported, a read retried, a late, duplicate or
// mismatched reply counted and ignored, never a false success. Then the proxy
// with no rule in every pair of framings.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "owned_target.hpp"
#include "rmap_link.h"
#include "rmap_link_proxy.h"

namespace rmap::test {
namespace {

constexpr std::uint64_t kMillisecond = 1'000'000;

// A target on a port of its own, the proxy in front of it with a plan, and a client of the proxy.
class Rig {
public:
    Rig(const std::string& rules, std::int32_t proxyFraming = RMAP_FRAMING_SSDTP2,
        std::int32_t targetFraming = RMAP_FRAMING_SSDTP2, std::uint32_t retries = 0, std::uint64_t spinTime = 0) {
        target_ = makeOwnedTarget(0x1000);
        RMAP_LinkServerOptions s;
        RMAP_LinkServerDefaultOptions(&s);
        s.framing = targetFraming;
        s.threads = 1;
        char reason[RMAP_LINK_REASON_SIZE];
        EXPECT_EQ(RMAP_LinkServerStart(target_.get(), &s, &server_, reason), RMAP_LINK_OK) << reason;

        RMAP_FaultPlan* plan = RMAP_FaultPlanCreate();
        char error[256];
        EXPECT_GE(RMAP_FaultPlanAddText(plan, rules.c_str(), rules.size(), error, sizeof error), 0) << error;
        RMAP_LinkProxyOptions p{};
        p.framing = proxyFraming;
        p.targetHost = "127.0.0.1";
        p.targetPort = RMAP_LinkServerPort(server_);
        p.targetFraming = targetFraming;
        p.plan = plan;
        p.records = [](void* self, const RMAP_FaultRecord*, const char* line) {
            static_cast<Rig*>(self)->lines_.push_back(line);
        };
        p.recordContext = this;
        p.spinTime = spinTime;
        EXPECT_EQ(RMAP_LinkProxyStart(&p, &proxy_, reason), RMAP_LINK_OK) << reason;
        RMAP_FaultPlanDestroy(plan);

        RMAP_LinkClientOptions c;
        RMAP_LinkClientDefaultOptions(&c);
        c.framing = proxyFraming;
        c.timeout = 500 * kMillisecond;  // long enough for a loaded machine, short enough for the drops
        c.retries = retries;
        EXPECT_EQ(RMAP_LinkOpen("127.0.0.1", RMAP_LinkProxyPort(proxy_), &c, &link_, reason), RMAP_LINK_OK) << reason;
    }
    ~Rig() {
        RMAP_LinkClose(link_);
        RMAP_LinkProxyStop(proxy_);
        RMAP_LinkServerStop(server_);
    }

    RMAP_LinkResult read(std::uint32_t address = 0, std::uint32_t length = 4) {
        RMAP_LinkRequest request;
        RMAP_LinkDefaultRequest(&request);
        request.address = address;
        std::vector<std::uint8_t> data(length);
        RMAP_LinkResult result{};
        RMAP_LinkRead(link_, &request, length, data.data(), &result);
        lastData_ = data;
        return result;
    }
    RMAP_LinkResult write(std::uint32_t address, std::vector<std::uint8_t> data) {
        RMAP_LinkRequest request;
        RMAP_LinkDefaultRequest(&request);
        request.address = address;
        RMAP_LinkResult result{};
        RMAP_LinkWrite(link_, &request, data.data(), static_cast<std::uint32_t>(data.size()), &result);
        return result;
    }
    RMAP_InitiatorCounters initiator() const {
        RMAP_LinkClientCounters counters;
        RMAP_LinkGetClientCounters(link_, &counters);
        return counters.initiator;
    }
    const std::vector<std::uint8_t>& lastData() const { return lastData_; }
    std::uint16_t proxyPort() const { return RMAP_LinkProxyPort(proxy_); }
    std::uint64_t applied(std::uint32_t rule) const { return RMAP_FaultEngineRuleCount(RMAP_LinkProxyFaults(proxy_), rule); }
    const std::vector<std::string>& lines() const { return lines_; }

private:
    TargetPtr target_;
    RMAP_LinkServer* server_ = nullptr;
    RMAP_LinkProxy* proxy_ = nullptr;
    RMAP_Link* link_ = nullptr;
    std::vector<std::uint8_t> lastData_;
    std::vector<std::string> lines_;
};

TEST(Proxy, ADroppedReplyIsATimeoutAndARetriedReadSucceeds) {
    Rig plain("drop@kind=reply,nth=1");
    EXPECT_EQ(plain.read().error, RMAP_LINK_ERROR_TIMEOUT);
    EXPECT_EQ(plain.read().error, RMAP_LINK_OK);

    Rig retried("drop@kind=reply,nth=1", RMAP_FRAMING_SSDTP2, RMAP_FRAMING_SSDTP2, 1);
    const RMAP_LinkResult result = retried.read();
    EXPECT_EQ(result.error, RMAP_LINK_OK);
    EXPECT_EQ(result.attempts, 2u);
    ASSERT_EQ(retried.lines().size(), 1u);
    EXPECT_EQ(retried.lines()[0].rfind("fault rule 1 (drop@kind=reply,nth=1): drop read reply TID ", 0), 0u)
        << retried.lines()[0];
}

TEST(Proxy, AReplyLaterThanTheTimeoutIsATimeoutThenIgnored) {
    Rig rig("delay=1500@kind=reply,nth=1");
    EXPECT_EQ(rig.read().error, RMAP_LINK_ERROR_TIMEOUT);
    // The late reply arrives while the next read waits, and completes nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(rig.read().error, RMAP_LINK_OK);
    // On a busy machine the held reply may leave the proxy only after that read: wait for it, bounded.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (rig.initiator().unmatched == 0 && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(rig.initiator().unmatched, 1u);
}

TEST(Proxy, ADuplicateReplyIsCountedAndIgnored) {
    Rig rig("duplicate@kind=reply,nth=1");
    EXPECT_EQ(rig.write(0x10, {1, 2, 3, 4}).error, RMAP_LINK_OK);
    const RMAP_LinkResult read = rig.read(0x10);
    EXPECT_EQ(read.error, RMAP_LINK_OK);
    EXPECT_EQ(rig.lastData(), (std::vector<std::uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(rig.initiator().unmatched, 1u);
    EXPECT_EQ(rig.initiator().replies, 2u);
}

TEST(Proxy, AReorderedReplyIsLateForItsReadAndIgnoredAfterTheNext) {
    Rig rig("reorder@kind=reply,nth=1");
    EXPECT_EQ(rig.read().error, RMAP_LINK_ERROR_TIMEOUT);  // held until the next reply passes
    EXPECT_EQ(rig.read().error, RMAP_LINK_OK);
    // The held reply follows that one on the stream: the next read has seen it before its own reply.
    EXPECT_EQ(rig.read().error, RMAP_LINK_OK);
    EXPECT_EQ(rig.initiator().unmatched, 1u);
}

struct NeverSucceeds {
    const char* rule;
    std::int32_t error;
};

TEST(Proxy, ADamagedReplyIsNeverASuccess) {
    const NeverSucceeds rows[] = {
        {"set=tid:+1@kind=reply", RMAP_LINK_ERROR_TIMEOUT},
        {"truncate=10@kind=reply", RMAP_LINK_ERROR_TIMEOUT},
        {"eep@kind=reply", RMAP_LINK_ERROR_TIMEOUT},
        {"corrupt=header-crc@kind=reply", RMAP_LINK_ERROR_TIMEOUT},
        {"corrupt=data-crc@kind=reply", RMAP_LINK_ERROR_INVALID_REPLY},
        {"set=length:-1@kind=reply", RMAP_LINK_ERROR_TIMEOUT},  // its data CRC is then a data byte: corrupt
        {"set=status:10@kind=reply", RMAP_LINK_ERROR_STATUS},
    };
    for (const auto& row : rows) {
        Rig rig(row.rule);
        const RMAP_LinkResult result = rig.read();
        EXPECT_EQ(result.error, row.error) << row.rule << ": " << result.reason;
        EXPECT_EQ(rig.applied(0), 1u) << row.rule;
        EXPECT_EQ(rig.initiator().replies, row.error == RMAP_LINK_ERROR_STATUS ? 1u : 0u) << row.rule;
    }
}

// A plain TCP connection to 127.0.0.1:port (-1 when refused), for clients that break the rules.
int connectTo(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(Proxy, HostileClientsLeaveAWellBehavedOneAnswered) {
    Rig rig("");
    std::vector<int> hostile;
    // Garbage where a frame header belongs, a frame announcing 16 MiB that stops after a few bytes, and
    // connections that say nothing at all.
    const std::uint8_t garbage[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // SSDTP2: flag 0 (a whole packet), a reserved byte, a 10-byte big-endian length of 16 MiB, 4 bytes of it.
    const std::uint8_t halfFrame[] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,
                                      0x00, 0x00, 0xFE, 0x01, 0x4C, 0x00};
    for (int i = 0; i < 8; ++i) {
        const int fd = connectTo(rig.proxyPort());
        ASSERT_GE(fd, 0);
        if (i == 0) {
            ASSERT_EQ(::send(fd, garbage, sizeof garbage, 0), static_cast<ssize_t>(sizeof garbage));
        } else if (i == 1) {
            ASSERT_EQ(::send(fd, halfFrame, sizeof halfFrame, 0), static_cast<ssize_t>(sizeof halfFrame));
        }
        hostile.push_back(fd);
    }
    EXPECT_EQ(rig.write(0x30, {5, 6, 7, 8}).error, RMAP_LINK_OK);
    EXPECT_EQ(rig.read(0x30).error, RMAP_LINK_OK);
    EXPECT_EQ(rig.lastData(), (std::vector<std::uint8_t>{5, 6, 7, 8}));
    for (const int fd : hostile) ::close(fd);  // and they leave abruptly, mid-frame
    EXPECT_EQ(rig.read(0x30).error, RMAP_LINK_OK);
}

TEST(Proxy, CarriesEveryPairOfFramingsSleepingOrBusyPolling) {
    const std::int32_t framings[] = {RMAP_FRAMING_SSDTP2, RMAP_FRAMING_GRESB};
    for (const std::uint64_t spin : {std::uint64_t{0}, kMillisecond})
        for (const std::int32_t in : framings)
            for (const std::int32_t out : framings) {
                Rig rig("", in, out, 0, spin);
                const std::string where = std::to_string(in) + " to " + std::to_string(out) + ", spin " + std::to_string(spin);
                EXPECT_EQ(rig.write(0x20, {9, 8, 7, 6}).error, RMAP_LINK_OK) << where;
                EXPECT_EQ(rig.read(0x20).error, RMAP_LINK_OK) << where;
                EXPECT_EQ(rig.lastData(), (std::vector<std::uint8_t>{9, 8, 7, 6})) << where;
            }
}

// A target that answers each connection in its own wrong way: garbage where a frame header belongs, a
// frame cut short then silence, or a close at once.
class HostileTarget {
public:
    HostileTarget() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_, 8), 0);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~HostileTarget() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        for (const int fd : open_) ::close(fd);
        ::close(listener_);
    }
    std::uint16_t port() const { return port_; }

private:
    void serve() {
        static const std::uint8_t garbage[12] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        // SSDTP2: a whole packet of 16 MiB announced, 4 bytes of it.
        static const std::uint8_t cut[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0xFE, 0x01, 0x4C, 0x00};
        for (int turn = 0;; ++turn) {
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            if (turn % 3 == 0) {
                EXPECT_EQ(::send(fd, garbage, sizeof garbage, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof garbage));
            } else if (turn % 3 == 1) {
                EXPECT_EQ(::send(fd, cut, sizeof cut, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof cut));
            } else {
                ::close(fd);
                continue;
            }
            open_.push_back(fd);
        }
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::vector<int> open_;
};

TEST(Proxy, AHostileTargetFailsOnlyItsOwnClientsAndNeverWithASuccess) {
    HostileTarget target;
    RMAP_LinkProxyOptions p{};
    p.targetHost = "127.0.0.1";
    p.targetPort = target.port();
    RMAP_LinkProxy* proxy = nullptr;
    char reason[RMAP_LINK_REASON_SIZE];
    ASSERT_EQ(RMAP_LinkProxyStart(&p, &proxy, reason), RMAP_LINK_OK) << reason;
    for (int turn = 0; turn < 6; ++turn) {
        RMAP_LinkClientOptions c;
        RMAP_LinkClientDefaultOptions(&c);
        c.timeout = 300 * kMillisecond;
        RMAP_Link* link = nullptr;
        ASSERT_EQ(RMAP_LinkOpen("127.0.0.1", RMAP_LinkProxyPort(proxy), &c, &link, reason), RMAP_LINK_OK) << reason;
        RMAP_LinkRequest request;
        RMAP_LinkDefaultRequest(&request);
        std::uint8_t data[4];
        RMAP_LinkResult result{};
        const std::int32_t error = RMAP_LinkRead(link, &request, 4, data, &result);
        EXPECT_NE(error, RMAP_LINK_OK) << "turn " << turn;
        EXPECT_NE(error, RMAP_LINK_ERROR_ARGUMENT) << "turn " << turn << ": " << result.reason;
        RMAP_LinkClose(link);
    }
    RMAP_LinkProxyStop(proxy);
}

}  // namespace
}  // namespace rmap::test
