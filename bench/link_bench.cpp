// SPDX-License-Identifier: MIT
// 4-byte reads over loopback TCP through the links (SSDTP2: a 28-byte frame
// out, a 29-byte frame back) beside a plain TCP ping-pong of the same sizes on
// the same machine: transactions per second and the median and 99th-percentile
// round trip, with one client and with eight; then a 64 KiB read whose reply
// leaves in frames of 4096 bytes beside the same read in one frame.
// `--quick` runs a short pass.
#include <asio.hpp>
#include <algorithm>
#include <atomic>
#include <memory>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>
#include <thread>
#include <vector>

#include <rmap/link.hpp>

#include "owned_target.hpp"

#include "rmap_node.h"

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kRequest = 12 + 16;  // SSDTP2 header and a read command
constexpr std::size_t kReply = 12 + 17;    // SSDTP2 header and a 4-byte read reply

struct Figures {
    double perSecond = 0;
    double median = 0;  // microseconds
    double p99 = 0;
};

using Caller = std::function<void()>;

// Runs every caller on a thread of its own for `rounds` timed calls, appending each round trip to times,
// and returns the seconds from the start to the last thread's end.
double timeBlock(std::vector<Caller>& callers, int rounds, std::vector<double>& times) {
    std::vector<std::vector<double>> mine(callers.size());
    std::vector<std::thread> threads;
    std::atomic<std::size_t> ready{0};
    std::atomic<bool> go{false};
    for (std::size_t c = 0; c < callers.size(); ++c) {
        threads.emplace_back([&, c] {
            mine[c].reserve(static_cast<std::size_t>(rounds));
            ++ready;
            while (!go) std::this_thread::yield();
            for (int i = 0; i < rounds; ++i) {
                const auto start = Clock::now();
                callers[c]();
                mine[c].push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            }
        });
    }
    while (ready < callers.size()) std::this_thread::yield();
    const auto begin = Clock::now();
    go = true;
    for (auto& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    for (auto& m : mine) times.insert(times.end(), m.begin(), m.end());
    return seconds;
}

Figures figuresOf(std::vector<double>& times, double seconds) {
    std::sort(times.begin(), times.end());
    Figures f;
    f.perSecond = static_cast<double>(times.size()) / seconds;
    f.median = times[times.size() / 2];
    f.p99 = times[std::min(times.size() - 1, times.size() * 99 / 100)];
    return f;
}

// Two ways of making a call, timed in turns (ten blocks each, after a warm-up of both) so that a change
// in the machine's load falls on both alike.
template <typename MakeA, typename MakeB>
std::pair<Figures, Figures> measureInTurns(int clients, int rounds, MakeA makeA, MakeB makeB) {
    std::vector<Caller> callers[2];
    for (int c = 0; c < clients; ++c) {
        callers[0].push_back(makeA());
        callers[1].push_back(makeB());
    }
    std::vector<double> times[2];
    double seconds[2] = {0, 0};
    for (int which = 0; which < 2; ++which) timeBlock(callers[which], rounds / 10 + 10, times[which]);
    times[0].clear();
    times[1].clear();
    constexpr int kBlocks = 10;
    for (int block = 0; block < 2 * kBlocks; ++block) {
        const int which = block % 2;
        seconds[which] += timeBlock(callers[which], std::max(1, rounds / kBlocks), times[which]);
    }
    return {figuresOf(times[0], seconds[0]), figuresOf(times[1], seconds[1])};
}

// The plain ping-pong: a thread per connection answers each 28-byte request with 29 bytes.
class PingPongServer {
public:
    PingPongServer() : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
        thread_ = std::thread([this] {
            while (true) {
                tcp::socket socket(io_);
                asio::error_code error;
                acceptor_.accept(socket, error);
                if (error || stopping_) return;
                workers_.emplace_back([s = std::move(socket)]() mutable {
                    s.set_option(tcp::no_delay(true));
                    std::uint8_t in[kRequest];
                    std::uint8_t out[kReply] = {};
                    asio::error_code e;
                    while (true) {
                        asio::read(s, asio::buffer(in), e);
                        if (e) return;
                        asio::write(s, asio::buffer(out), e);
                        if (e) return;
                    }
                });
            }
        });
    }
    ~PingPongServer() {
        stopping_ = true;
        asio::error_code ignored;
        tcp::socket wake(io_);  // a blocked accept returns on a connection, not on close
        wake.connect(acceptor_.local_endpoint(), ignored);
        thread_.join();
        acceptor_.close(ignored);
        for (auto& w : workers_) w.join();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
    std::vector<std::thread> workers_;
    std::atomic<bool> stopping_{false};
};

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const rmap::test::TargetPtr owned = rmap::test::makeOwnedTarget(65536);
    RMAP_Target* target = owned.get();
    if (target == nullptr) {
        std::fprintf(stderr, "no target\n");
        return 1;
    }
    rmap::link::ServerOptions options;
    options.threads = 8;  // a thread for each of eight clients, as the ping-pong has
    rmap::link::Server server(target, options);
    const std::uint16_t linkPort = server.port();
    std::atomic<int> failures{0};

    std::printf("| clients | link reads/s | link median us | link p99 us | ping-pong/s | ping-pong median us | "
                "ping-pong p99 us | median ratio |\n| --- | --- | --- | --- | --- | --- | --- | --- |\n");
    PingPongServer plain;
    for (int clients : {1, 8}) {
        const int rounds = quick ? 200 : (clients == 1 ? 20000 : 5000);
        const auto [link, ping] = measureInTurns(
            clients, rounds,
            [&]() -> Caller {
                auto client = std::make_shared<rmap::link::Client>("127.0.0.1", linkPort);
                return [client, &failures] {
                    rmap::link::Request request;
                    request.address = 0x100;
                    if (!client->read(request, 4).ok()) ++failures;
                };
            },
            [&]() -> Caller {
                auto io = std::make_shared<asio::io_context>();
                auto socket = std::make_shared<tcp::socket>(*io);
                socket->connect({asio::ip::make_address("127.0.0.1"), plain.port()});
                socket->set_option(tcp::no_delay(true));
                return [io, socket] {
                    std::uint8_t out[kRequest] = {};
                    std::uint8_t in[kReply];
                    asio::write(*socket, asio::buffer(out));
                    asio::read(*socket, asio::buffer(in));
                };
            });
        std::printf("| %d | %.0f | %.1f | %.1f | %.0f | %.1f | %.1f | %.2f |\n", clients, link.perSecond, link.median,
                    link.p99, ping.perSecond, ping.median, ping.p99, link.median / ping.median);
    }

    // 64 KiB read replies: in frames of 4096 bytes (the default) and in one frame, timed in turns.
    std::printf("\n| 64 KiB read | median us | p99 us |\n| --- | --- | --- |\n");
    rmap::link::ServerOptions small;
    small.maxFrame = 4096;
    rmap::link::ServerOptions whole;
    whole.maxFrame = 1u << 30;
    rmap::link::Server framed(target, small);
    rmap::link::Server unframed(target, whole);
    const auto bigReader = [&](std::uint16_t port, std::uint32_t maxFrame) {
        return [&failures, port, maxFrame]() -> Caller {
            rmap::link::ClientOptions c;
            c.maxFrame = maxFrame;
            auto client = std::make_shared<rmap::link::Client>("127.0.0.1", port, c);
            return [client, &failures] {
                rmap::link::Request request;
                if (!client->read(request, 65536).ok()) ++failures;
            };
        };
    };
    const auto [inFrames, inOne] = measureInTurns(1, quick ? 100 : 20000, bigReader(framed.port(), 4096),
                                                  bigReader(unframed.port(), 1u << 30));
    std::printf("| frames of 4096 bytes | %.1f | %.1f |\n", inFrames.median, inFrames.p99);
    std::printf("| frames of any size (one frame) | %.1f | %.1f |\n", inOne.median, inOne.p99);
    const double medians[2] = {inFrames.median, inOne.median};
    std::printf("| ratio | %.2f | |\n", medians[0] / medians[1]);
    server.stop();
    if (failures != 0) {
        std::fprintf(stderr, "%d reads failed\n", failures.load());
        return 1;
    }
    return 0;
}
