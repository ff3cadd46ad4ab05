// SPDX-License-Identifier: MIT
// Each CRC method by name, and the choice among them, against the byte-at-a-
// time definition: every length up to two KiB, every start offset within a
// 16-byte line, several seeds, the fused copy writing exactly its length, and
// the input ending right at an inaccessible page. A method this processor
// lacks is reported as skipped. Last, the CRC called from a signal handler
// that interrupts a CRC in progress.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <vector>

#include "crc.hpp"
#include "guarded_buffer.hpp"
#include "rmap.h"

#if defined(__unix__)
#include <signal.h>
#include <sys/time.h>
#endif

namespace {

using rmap::crc::updateBytewise;

struct Kernel {
    const char* name;  // as the test names show it
    bool (*supported)();
    std::uint8_t (*update)(std::uint8_t, const std::uint8_t*, std::size_t);
    std::uint8_t (*copyAndUpdate)(std::uint8_t, std::uint8_t*, const std::uint8_t*, std::size_t);
};

void PrintTo(const Kernel& kernel, std::ostream* os) { *os << kernel.name; }

bool everywhere() { return true; }
#if !RMAP_CRC_CLMUL
bool notBuiltForThisTarget() { return false; }
#endif

const Kernel kKernels[] = {
    {"table", everywhere, rmap::crc::table::update, rmap::crc::table::copyAndUpdate},
#if RMAP_CRC_CLMUL
    {"carry_less_multiplication", rmap::crc::clmul::supported, rmap::crc::clmul::update,
     rmap::crc::clmul::copyAndUpdate},
    {"carry_less_multiplication_512", rmap::crc::vpclmul::supported, rmap::crc::vpclmul::update,
     rmap::crc::vpclmul::copyAndUpdate},
#else
    {"carry_less_multiplication", notBuiltForThisTarget, rmap::crc::table::update, rmap::crc::table::copyAndUpdate},
    {"carry_less_multiplication_512", notBuiltForThisTarget, rmap::crc::table::update, rmap::crc::table::copyAndUpdate},
#endif
    {"chosen_at_run_time", everywhere, rmap::crc::update, rmap::crc::copyAndUpdate},
};

constexpr std::size_t kLongest = 2 * 1024 + 80;  // many turns of every loop, and every tail after them

std::vector<std::uint8_t> randomBytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
}

class CrcKernel : public ::testing::TestWithParam<Kernel> {
protected:
    void SetUp() override {
        if (!GetParam().supported()) GTEST_SKIP() << GetParam().name << " is not available on this processor";
    }
    const Kernel& kernel() const { return GetParam(); }
};

// The reference for a growing prefix is kept up to date one byte at a time, so
// every length costs one fast call and one table step.
TEST_P(CrcKernel, MatchesTheDefinitionAtEveryLengthOffsetAndSeed) {
    const std::vector<std::uint8_t> bytes = randomBytes(kLongest + 16, 1);
    std::mt19937 random(2);
    for (std::size_t offset = 0; offset < 16; ++offset) {
        const std::uint8_t* data = bytes.data() + offset;
        const auto seed = offset % 2 == 0 ? std::uint8_t{0} : static_cast<std::uint8_t>(random());
        std::uint8_t expected = seed;
        for (std::size_t n = 0; n <= kLongest; ++n) {
            ASSERT_EQ(kernel().update(seed, data, n), expected)
                << "offset " << offset << ", length " << n << ", seed " << int{seed};
            if (n < kLongest) expected = rmap::crc::kTable[expected ^ data[n]];
        }
    }
}

// A destination with a margin on both sides, to see that the copy writes
// exactly its length.
class CopyTarget {
public:
    static constexpr std::uint8_t kMargin = 0xA5;
    explicit CopyTarget(std::size_t capacity) : bytes_(capacity + 64, kMargin) {}
    std::uint8_t* at(std::size_t offset) { return bytes_.data() + 16 + offset; }
    void reset() { std::fill(bytes_.begin(), bytes_.end(), kMargin); }
    // Bytes outside [offset, offset + n) still hold the margin value.
    bool untouchedOutside(std::size_t offset, std::size_t n) const {
        for (std::size_t i = 0; i < bytes_.size(); ++i) {
            const bool inside = i >= 16 + offset && i < 16 + offset + n;
            if (!inside && bytes_[i] != kMargin) return false;
        }
        return true;
    }

private:
    std::vector<std::uint8_t> bytes_;
};

TEST_P(CrcKernel, CopyAndUpdateCopiesExactlyAndMatchesTheDefinition) {
    const std::vector<std::uint8_t> bytes = randomBytes(kLongest + 16, 4);
    CopyTarget target(kLongest + 16);
    std::mt19937 random(5);
    for (std::size_t offset = 0; offset < 16; ++offset) {
        const std::uint8_t* source = bytes.data() + offset;
        const std::size_t destinationOffset = (offset * 7 + 3) % 16;  // independent of the source's
        const auto seed = static_cast<std::uint8_t>(random());
        std::uint8_t expected = seed;
        target.reset();
        for (std::size_t n = 0; n <= kLongest; ++n) {
            std::uint8_t* destination = target.at(destinationOffset);
            ASSERT_EQ(kernel().copyAndUpdate(seed, destination, source, n), expected)
                << "offset " << offset << ", length " << n;
            ASSERT_TRUE(std::equal(source, source + n, destination)) << "offset " << offset << ", length " << n;
            // Each length only overwrites the bytes of the shorter ones before it, so the
            // margins are checked on a sample of lengths: a scan each time is quadratic.
            if (n < 80 || n % 61 == 0) {
                ASSERT_TRUE(target.untouchedOutside(destinationOffset, n)) << "offset " << offset << ", length " << n;
            }
            if (n < kLongest) expected = rmap::crc::kTable[expected ^ source[n]];
        }
    }
}

TEST_P(CrcKernel, CopyAndUpdateAtEveryPairOfOffsets) {
    const std::vector<std::uint8_t> bytes = randomBytes(200, 6);
    CopyTarget target(200);
    for (std::size_t from = 0; from < 16; ++from)
        for (std::size_t to = 0; to < 16; ++to)
            for (const std::size_t n : {1u, 16u, 31u, 33u, 64u, 160u}) {
                target.reset();
                const std::uint8_t* source = bytes.data() + from;
                ASSERT_EQ(kernel().copyAndUpdate(0x5A, target.at(to), source, n), updateBytewise(0x5A, source, n))
                    << from << " " << to << " " << n;
                ASSERT_TRUE(std::equal(source, source + n, target.at(to)));
                ASSERT_TRUE(target.untouchedOutside(to, n)) << from << " " << to << " " << n;
            }
}

// Nothing at or after the end is read: the input ends right at a page that faults.
TEST_P(CrcKernel, ReadsNothingPastTheEnd) {
    const std::vector<std::uint8_t> bytes = randomBytes(1100, 7);
    rmap::test::GuardedBuffer guarded(bytes);
    const std::uint8_t* end = guarded.data() + guarded.size();
    std::vector<std::uint8_t> destination(bytes.size());
    for (std::size_t n = 0; n <= bytes.size(); ++n) {
        const std::uint8_t* data = end - n;
        const std::uint8_t expected = updateBytewise(0x11, bytes.data() + bytes.size() - n, n);
        ASSERT_EQ(kernel().update(0x11, data, n), expected) << n;
        ASSERT_EQ(kernel().copyAndUpdate(0x11, destination.data(), data, n), expected) << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Crc, CrcKernel, ::testing::ValuesIn(kKernels),
                         [](const ::testing::TestParamInfo<Kernel>& info) { return std::string(info.param.name); });

#if defined(__unix__)
// The long runs that choose a method, interrupted by a handler that computes
// long CRCs itself: the choice takes no lock and keeps nothing of its own, so
// the handler neither waits (which would never end) nor finds a half-made choice.
struct SignalRun {
    const std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
    std::uint8_t expected = 0;
    volatile sig_atomic_t runs = 0;
    volatile sig_atomic_t wrong = 0;
};
SignalRun gSignalRun;

void onAlarm(int) {
    if (RMAP_CalculateCRC(gSignalRun.data, gSignalRun.length) != gSignalRun.expected)
        gSignalRun.wrong = gSignalRun.wrong + 1;
    gSignalRun.runs = gSignalRun.runs + 1;
}

TEST(CrcDispatch, CalledFromASignalHandlerWhileACrcRuns) {
    const std::vector<std::uint8_t> bytes = randomBytes(4096 + 13, 8);
    gSignalRun.data = bytes.data();
    gSignalRun.length = static_cast<std::uint32_t>(bytes.size());
    gSignalRun.expected = updateBytewise(0, bytes.data(), bytes.size());
    struct sigaction action {}, previous {};
    action.sa_handler = onAlarm;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
    raise(SIGALRM);  // at least one run, whatever the timer does
    itimerval every{{0, 200}, {0, 200}}, off{};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every, nullptr), 0);
    // Bounded by a count: a slow or busy machine sees fewer interruptions, not a longer test.
    std::uint32_t mismatches = 0;
    for (int i = 0; i < 200000 && gSignalRun.runs < 50; ++i)
        if (RMAP_CalculateCRC(gSignalRun.data, gSignalRun.length) != gSignalRun.expected) ++mismatches;
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous, nullptr);
    EXPECT_EQ(mismatches, 0u);
    EXPECT_GE(gSignalRun.runs, 1);
    EXPECT_EQ(gSignalRun.wrong, 0) << "of " << gSignalRun.runs << " runs in the handler";
}
#endif

}  // namespace
