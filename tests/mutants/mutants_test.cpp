// SPDX-License-Identifier: MIT
// The conformance suite against every mutant target of mutants.tsv, in
// process: each must fail at least one case (a mutation score of 100%), and
// every failing case names what differs.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "in_process.hpp"
#include "rmap_fault.h"

namespace {

// One row of the table. The id becomes the test's name, and rules is handed as it stands to the
// fault plan's text parser.
struct Mutant {
    std::string id, rules, description;
};

// Splits each line at its tabs. Blank lines and lines starting with '#' are skipped, a missing
// field stays empty, and text after a third tab is dropped. A table that can't be opened gives an
// empty list, which the size check in the first test turns into a failure.
std::vector<Mutant> readTable() {
    std::ifstream file(RMAP_MUTANTS_TABLE);
    std::vector<Mutant> mutants;
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        Mutant m;
        std::getline(fields, m.id, '\t');
        std::getline(fields, m.rules, '\t');
        std::getline(fields, m.description, '\t');
        mutants.push_back(m);
    }
    return mutants;
}

// Lets a unique_ptr release the engine through the C API; unique_ptr doesn't call it for a null
// pointer.
struct FaultEngineDeleter {
    void operator()(RMAP_FaultEngine* engine) const { RMAP_FaultEngineDestroy(engine); }
};

// The target behind the fault engine: commands through it to the target, replies through it back.
class MutantDevice {
public:
    MutantDevice(const std::string& rules) : target_(rmap::test::makeOwnedTarget(65536)) {
        RMAP_FaultPlan* plan = RMAP_FaultPlanCreate();
        // Starts out terminated, so error_ gets a valid string even when no message is written.
        char error[200] = "";
        added_ = RMAP_FaultPlanAddText(plan, rules.c_str(), rules.size(), error, sizeof error);
        error_ = error;
        faults_.reset(RMAP_FaultEngineCreate(plan, nullptr));
        RMAP_FaultPlanDestroy(plan);
    }
    // A rule text that adds nothing must not count as ready: the target would run without a fault
    // and the mutant would be blamed for passing.
    bool ready() const { return added_ > 0 && faults_ && target_; }
    const std::string& error() const { return error_; }

    // The returned function captures this, so the MutantDevice must outlive it. One packet may
    // give no delivery, one or several, which is why each stage collects into a deque and the next
    // loops over it.
    rmap::test::Device device() {
        return [this](const std::vector<std::uint8_t>& packet, std::uint32_t end, std::deque<rmap::test::Delivery>& out) {
            std::deque<rmap::test::Delivery> commands, replies;
            pass(packet, end, RMAP_FAULT_TO_TARGET, commands);
            for (const auto& command : commands) target(command.bytes, command.endMarker, replies);
            for (const auto& reply : replies) pass(reply.bytes, reply.endMarker, RMAP_FAULT_TO_INITIATOR, out);
        };
    }

private:
    // Puts one packet through the engine and appends to out what comes of it. A packet the engine
    // passes is forwarded here unchanged; the engine's own deliveries are then drained until it
    // has none left.
    void pass(const std::vector<std::uint8_t>& bytes, std::uint32_t end, std::int32_t direction,
              std::deque<rmap::test::Delivery>& out) {
        // Time here is a count of submissions, not a clock: each packet moves it on by one, in
        // either direction, so runs don't depend on real speed.
        const RMAP_FaultPacket p{bytes.data(), static_cast<std::uint32_t>(bytes.size()), static_cast<std::int32_t>(end),
                                 direction, 1, ++now_};
        if (RMAP_FaultEngineSubmit(faults_.get(), &p) == RMAP_FAULT_PASS) out.push_back({bytes, end});
        // Sized well beyond the current packet, since a delivery may be a longer one held from
        // before.
        std::vector<std::uint8_t> buffer(bytes.size() + RMAP_FAULT_MAX_GROWTH + 70000);
        RMAP_FaultDelivery d{};
        while (RMAP_FaultEngineTake(faults_.get(), 1, now_, buffer.data(), static_cast<std::uint32_t>(buffer.size()),
                                    &d) == 1) {
            if (d.direction != direction) continue;  // held packets of the other way come out with their own
            out.push_back({std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + d.length),
                           static_cast<std::uint32_t>(d.endMarker)});
        }
    }

    // The wrapper is made anew for each command, but the target behind it is the same, so memory
    // written by one command is there for the next.
    void target(const std::vector<std::uint8_t>& packet, std::uint32_t end, std::deque<rmap::test::Delivery>& out) {
        rmap::test::targetDevice(target_.get())(packet, end, out);
    }

    rmap::test::TargetPtr target_;
    std::unique_ptr<RMAP_FaultEngine, FaultEngineDeleter> faults_;
    std::int32_t added_ = 0;
    std::string error_;
    std::uint64_t now_ = 0;
};

// Shared by the unmutated run and the mutants, so that their verdicts can be compared.
RMAP_ConformanceConfig mutantsConfig() {
    RMAP_ConformanceConfig c;
    RMAP_ConformanceDefaultConfig(&c);
    // The target has 65536 bytes from address 0, so 0x10000 is the first address past its end.
    c.unmapped[c.unmappedCount++] = 0x10000;
    // Its low 32 bits are 0x10, which is inside the memory: a target that ignored the upper
    // address bits would wrongly accept it.
    c.unmapped[c.unmappedCount++] = 0x0100000010;
    c.verifyBufferSize = 256;
    c.timeout = 10000000;
    return c;
}

TEST(Mutants, TheTableHoldsAtLeastTwentyWithUniqueNames) {
    const auto mutants = readTable();
    EXPECT_GE(mutants.size(), 20u);
    std::vector<std::string> ids;
    for (const auto& m : mutants) {
        EXPECT_FALSE(m.rules.empty() || m.description.empty()) << m.id;
        ids.push_back(m.id);
    }
    // Sorting brings equal ids side by side, where adjacent_find can see them.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
}

// The table's own target without its faults: nothing fails (so each mutant's failure is its fault's).
TEST(Mutants, TheUnmutatedTargetPasses) {
    auto target = rmap::test::makeOwnedTarget(65536);
    const RMAP_ConformanceConfig config = mutantsConfig();
    rmap::test::EnginePtr engine(RMAP_ConformanceCreate(&config, nullptr));
    rmap::test::runInProcess(engine.get(), rmap::test::targetDevice(target.get()));
    const auto v = rmap::test::verdictsOf(engine.get());
    EXPECT_EQ(v.summary.state, RMAP_CONFORMANCE_FINISHED);
    // The message is evaluated only when the check fails, so front() is never called on an empty
    // list.
    EXPECT_TRUE(v.failures.empty()) << v.failures.front();
}

class EveryMutant : public testing::TestWithParam<Mutant> {};

TEST_P(EveryMutant, FailsAtLeastOneCaseWithAReason) {
    const Mutant& m = GetParam();
    MutantDevice mutant(m.rules);
    ASSERT_TRUE(mutant.ready()) << m.rules << ": " << mutant.error();
    const RMAP_ConformanceConfig config = mutantsConfig();
    rmap::test::EnginePtr engine(RMAP_ConformanceCreate(&config, nullptr));
    const auto record = rmap::test::runInProcess(engine.get(), mutant.device());
    ASSERT_TRUE(record.bounded);
    const auto v = rmap::test::verdictsOf(engine.get());
    EXPECT_EQ(v.summary.state, RMAP_CONFORMANCE_FINISHED) << v.summary.reason;
    // Stops the test here when nothing failed, before front() is used below.
    ASSERT_GE(v.summary.failed, 1u) << m.id << " (" << m.description << ") passes every case";
    // Asks for at least nine characters after the separator: with ": " at index 5, the text must
    // be 16 or longer.
    for (const auto& failure : v.failures) EXPECT_GT(failure.size(), failure.find(": ") + 10) << failure;
    std::cout << m.id << ": " << v.summary.failed << " cases fail, first " << v.failures.front() << "\n";
}

INSTANTIATE_TEST_SUITE_P(Table, EveryMutant, testing::ValuesIn(readTable()), [](const auto& info) {
    std::string name = info.param.id;
    // GoogleTest takes only letters, digits and underscores in names, so "a-1" becomes "a_1". Ids
    // must still differ after this. The cast is needed because isalnum is undefined for negative
    // char values.
    for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
});

}  // namespace
