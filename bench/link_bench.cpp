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

// Runs `clients` threads of `rounds` timed calls each (after a warm-up) and gathers every round trip.
template <typename MakeCaller>
Figures measure(int clients, int rounds, MakeCaller makeCaller) {
    std::vector<std::vector<double>> times(static_cast<std::size_t>(clients));
    std::vector<std::thread> threads;
    Clock::time_point begin;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            auto call = makeCaller();
            for (int i = 0; i < rounds / 10 + 10; ++i) call();
            auto& mine = times[static_cast<std::size_t>(c)];
            mine.reserve(static_cast<std::size_t>(rounds));
            ++ready;
            while (!go) std::this_thread::yield();
            for (int i = 0; i < rounds; ++i) {
                const auto start = Clock::now();
                call();
                mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            }
        });
    }
    while (ready < clients) std::this_thread::yield();
    begin = Clock::now();
    go = true;
    for (auto& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    std::vector<double> all;
    for (auto& t : times) all.insert(all.end(), t.begin(), t.end());
    std::sort(all.begin(), all.end());
    Figures f;
    f.perSecond = static_cast<double>(all.size()) / seconds;
    f.median = all[all.size() / 2];
    f.p99 = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    return f;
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
    for (int clients : {1, 8}) {
        const int rounds = quick ? 200 : (clients == 1 ? 20000 : 5000);
        const Figures link = measure(clients, rounds, [&] {
            auto client = std::make_shared<rmap::link::Client>("127.0.0.1", linkPort);
            return [client, &failures] {
                rmap::link::Request request;
                request.address = 0x100;
                if (!client->read(request, 4).ok()) ++failures;
            };
        });
        PingPongServer plain;
        const Figures ping = measure(clients, rounds, [&] {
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

    // 64 KiB read replies: in frames of 4096 bytes (the default) and in one frame.
    std::printf("\n| 64 KiB read | median us | p99 us |\n| --- | --- | --- |\n");
    double medians[2] = {0, 0};
    int which = 0;
    for (std::uint32_t maxFrame : {4096u, 1u << 30}) {
        rmap::link::ServerOptions o;
        o.maxFrame = maxFrame;
        rmap::link::Server framed(target, o);
        const std::uint16_t port = framed.port();
        const Figures big = measure(1, quick ? 100 : 3000, [&] {
            rmap::link::ClientOptions c;
            c.maxFrame = maxFrame;
            auto client = std::make_shared<rmap::link::Client>("127.0.0.1", port, c);
            return [client, &failures] {
                rmap::link::Request request;
                if (!client->read(request, 65536).ok()) ++failures;
            };
        });
        medians[which++] = big.median;
        std::printf("| frames of %s | %.1f | %.1f |\n", maxFrame == 4096 ? "4096 bytes" : "any size (one frame)",
                    big.median, big.p99);
    }
    std::printf("| ratio | %.2f | |\n", medians[0] / medians[1]);
    server.stop();
    if (failures != 0) {
        std::fprintf(stderr, "%d reads failed\n", failures.load());
        return 1;
    }
    return 0;
}
