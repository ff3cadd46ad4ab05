// SPDX-License-Identifier: MIT
// Throughput of the CRC (beside the byte-wise table loop and memcpy), of fill
// and check for every packet kind, of build against fill, and of the
// accessors. After the runs it prints the ratios that matter, each computed
// from figures of this same run, so the machine cancels out.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "crc.hpp"
#include "packet_table.hpp"
#include "rmap.h"
#include "rmap/rmap.hpp"
#include "timing_support.hpp"

namespace {

constexpr std::uint32_t KiB = 1024;
constexpr std::uint32_t MiB = 1024 * KiB;
constexpr std::uint32_t kLargest = 16 * MiB;
constexpr std::uint32_t kMaxData = 16 * MiB - 1;  // the largest the 24-bit data length field holds

// Set when a benchmark could not do its work; the run then fails as a whole.
using bench::fail;

// Random bytes shared by every benchmark, enough for the largest run.
const std::uint8_t* randomBytes() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> v(kLargest);
        std::mt19937_64 random(0x524D4150);
        for (std::size_t i = 0; i < v.size(); i += 8) {
            const std::uint64_t r = random();
            std::memcpy(&v[i], &r, 8);
        }
        return v;
    }();
    return bytes.data();
}

void countBytes(benchmark::State& state, std::size_t bytesPerIteration) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytesPerIteration));
}

void countPackets(benchmark::State& state, std::size_t bytesPerPacket) {
    countBytes(state, bytesPerPacket);
    state.counters["packets"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

std::uint32_t sizeArgument(const benchmark::State& state) { return static_cast<std::uint32_t>(state.range(0)); }

// ---- CRC and copying ------------------------------------------------------

// The definition, one table lookup per byte, kept out of line like a library call.
[[gnu::noinline]] std::uint8_t bytewiseCrc(const std::uint8_t* data, std::size_t length) {
    return rmap::crc::updateBytewise(0, data, length);
}

// The library's table method alone, without the choice of carry-less
// multiplication that the library makes at run time where the processor has it.
[[gnu::noinline]] std::uint8_t tableCrc(const std::uint8_t* data, std::size_t length) {
    return rmap::crc::table::update(0, data, length);
}

void crcLibrary(benchmark::State& state) {
    const std::uint32_t n = sizeArgument(state);
    const std::uint8_t* data = randomBytes();
    for (auto _ : state) {
        benchmark::DoNotOptimize(data);
        std::uint8_t crc = RMAP_CalculateCRC(data, n);
        benchmark::DoNotOptimize(crc);
    }
    countBytes(state, n);
}

template <std::uint8_t (*crcOf)(const std::uint8_t*, std::size_t)>
void crcLoop(benchmark::State& state) {
    const std::uint32_t n = sizeArgument(state);
    const std::uint8_t* data = randomBytes();
    for (auto _ : state) {
        benchmark::DoNotOptimize(data);
        std::uint8_t crc = crcOf(data, n);
        benchmark::DoNotOptimize(crc);
    }
    countBytes(state, n);
}

void copyMemcpy(benchmark::State& state) {
    const std::uint32_t n = sizeArgument(state);
    const std::uint8_t* data = randomBytes();
    std::vector<std::uint8_t> destination(n);
    for (auto _ : state) {
        benchmark::DoNotOptimize(data);
        std::memcpy(destination.data(), data, n);
        benchmark::ClobberMemory();
    }
    countBytes(state, n);
}

// The fused copy and CRC that the fill functions use for their data.
void copyAndCrc(benchmark::State& state) {
    const std::uint32_t n = sizeArgument(state);
    const std::uint8_t* data = randomBytes();
    std::vector<std::uint8_t> destination(n);
    for (auto _ : state) {
        benchmark::DoNotOptimize(data);
        std::uint8_t crc = rmap::crc::copyAndUpdate(0, destination.data(), data, n);
        benchmark::DoNotOptimize(crc);
        benchmark::ClobberMemory();
    }
    countBytes(state, n);
}

// ---- Packet kinds -----------------------------------------------------------

// Each kind: its name, the data lengths it is measured with (none for a kind
// without data), and its row of the packet table, whose valid arguments and
// fill and build calls the benchmarks use. The table's addresses have no path
// bytes, so every packet opens with its header.
struct WriteCommand {
    static constexpr const char* name = "write_command";
    static constexpr encoding::KindBit bit = encoding::WriteCommand;
    static std::vector<std::uint32_t> dataLengths() { return {0, 4, 1 * KiB, 64 * KiB, 1 * MiB, kMaxData}; }
};

struct WriteReply {
    static constexpr const char* name = "write_reply";
    static constexpr encoding::KindBit bit = encoding::WriteReply;
    static std::vector<std::uint32_t> dataLengths() { return {}; }
};

struct ReadCommand {
    static constexpr const char* name = "read_command";
    static constexpr encoding::KindBit bit = encoding::ReadCommand;
    static std::vector<std::uint32_t> dataLengths() { return {}; }
};

struct ReadReply {
    static constexpr const char* name = "read_reply";
    static constexpr encoding::KindBit bit = encoding::ReadReply;
    static std::vector<std::uint32_t> dataLengths() { return {0, 4, 1 * KiB, 64 * KiB, 1 * MiB, kMaxData}; }
};

// n counts data and mask together: n / 2 bytes of each.
struct ReadModifyWriteCommand {
    static constexpr const char* name = "read_modify_write_command";
    static constexpr encoding::KindBit bit = encoding::RmwCommand;
    static std::vector<std::uint32_t> dataLengths() { return {0, 4, 8}; }
};

struct ReadModifyWriteReply {
    static constexpr const char* name = "read_modify_write_reply";
    static constexpr encoding::KindBit bit = encoding::RmwReply;
    static std::vector<std::uint32_t> dataLengths() { return {0, 4}; }
};

constexpr std::uint32_t kReadRequested = 1 * KiB;  // what the read command asks for

// The table's valid arguments for the kind with n bytes of data at data (a
// read-modify-write command: n / 2 of data, then n / 2 of mask).
template <typename Kind>
encoding::Args argumentsOf(const std::uint8_t* data, std::uint32_t n) {
    encoding::Args a = encoding::kind(Kind::bit).defaults;
    a.dataPointer = data;
    a.dataLength = Kind::bit == encoding::ReadCommand ? kReadRequested : n;
    if (Kind::bit == encoding::RmwCommand) a.maskPointer = data + n / 2;
    return a;
}

std::uint32_t dataLengthOf(const benchmark::State& state, bool carriesData) {
    return carriesData ? sizeArgument(state) : 0;
}

// The packet's length, learnt from a fill call with no room.
template <typename Kind>
std::uint32_t packetLengthOf(std::uint32_t n) {
    std::uint32_t length = 0;
    std::uint8_t probe = 0;
    encoding::kind(Kind::bit).fill(argumentsOf<Kind>(randomBytes(), n), &length, nullptr, &probe, 0);
    return length;
}

// A packet of the kind, laid out once, for the benchmarks that read it.
template <typename Kind>
std::optional<std::vector<std::uint8_t>> samplePacket(std::uint32_t n) {
    std::vector<std::uint8_t> buffer(packetLengthOf<Kind>(n));
    std::uint32_t length = 0;
    if (buffer.empty() || encoding::kind(Kind::bit).fill(argumentsOf<Kind>(randomBytes(), n), &length, nullptr,
                                                         buffer.data(), static_cast<std::uint32_t>(buffer.size())) != 1)
        return std::nullopt;
    return buffer;
}

template <typename Kind>
void fillPacket(benchmark::State& state, bool carriesData) {
    const std::uint32_t n = dataLengthOf(state, carriesData);
    const encoding::FillCall fill = encoding::kind(Kind::bit).fill;
    const encoding::Args arguments = argumentsOf<Kind>(randomBytes(), n);
    std::vector<std::uint8_t> buffer(packetLengthOf<Kind>(n));
    const auto size = static_cast<std::uint32_t>(buffer.size());
    std::uint32_t length = 0;
    RMAP_Packet record;
    if (size == 0 || fill(arguments, &length, &record, buffer.data(), size) != 1) return fail(state, "fill failed");
    for (auto _ : state) {
        benchmark::DoNotOptimize(arguments);
        std::uint8_t filled = fill(arguments, &length, &record, buffer.data(), size);
        benchmark::DoNotOptimize(filled);
        benchmark::ClobberMemory();
    }
    countPackets(state, size);
}

template <typename Kind>
void buildPacket(benchmark::State& state, bool carriesData) {
    const std::uint32_t n = dataLengthOf(state, carriesData);
    const encoding::BuildCall build = encoding::kind(Kind::bit).build;
    const encoding::Args arguments = argumentsOf<Kind>(randomBytes(), n);
    std::uint32_t length = 0;
    RMAP_Packet record;
    std::uint8_t* first = build(arguments, &length, &record);
    if (first == nullptr) return fail(state, "build failed");
    RMAP_FreeBuffer(first);
    for (auto _ : state) {
        benchmark::DoNotOptimize(arguments);
        std::uint8_t* built = build(arguments, &length, &record);
        benchmark::DoNotOptimize(built);
        RMAP_FreeBuffer(built);
    }
    countPackets(state, length);
}

template <typename Kind>
void checkPacket(benchmark::State& state, bool carriesData) {
    const auto packet = samplePacket<Kind>(dataLengthOf(state, carriesData));
    if (!packet) return fail(state, "fill failed");
    const std::uint8_t* bytes = packet->data();
    const auto size = static_cast<std::uint32_t>(packet->size());
    RMAP_Packet record;
    if (RMAP_CheckPacketValid(bytes, size, &record, 1) != RMAP_STATUS_SUCCESS) return fail(state, "check failed");
    for (auto _ : state) {
        benchmark::DoNotOptimize(bytes);
        std::int32_t status = RMAP_CheckPacketValid(bytes, size, &record, 1);
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(record);
    }
    countPackets(state, size);
}

// The CRC of the bytes that a check of this header-only packet covers.
template <typename Kind>
void crcOfHeader(benchmark::State& state) {
    const auto packet = samplePacket<Kind>(0);
    RMAP_Packet record;
    if (!packet || RMAP_CheckPacketValid(packet->data(), static_cast<std::uint32_t>(packet->size()), &record, 1) != 0)
        return fail(state, "check failed");
    const std::uint8_t* header = record.header;
    const std::uint32_t covered = record.headerLength - 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(header);
        std::uint8_t crc = RMAP_CalculateCRC(header, covered);
        benchmark::DoNotOptimize(crc);
    }
    countBytes(state, covered);
}

template <typename Kind>
void registerKind() {
    const std::vector<std::uint32_t> lengths = Kind::dataLengths();
    const bool carriesData = !lengths.empty();
    const std::string name = Kind::name;
    auto fill = benchmark::RegisterBenchmark(("fill/" + name).c_str(), fillPacket<Kind>, carriesData);
    auto check = benchmark::RegisterBenchmark(("check/" + name).c_str(), checkPacket<Kind>, carriesData);
    auto build = benchmark::RegisterBenchmark(("build/" + name).c_str(), buildPacket<Kind>, carriesData);
    for (const std::uint32_t n : lengths) {
        fill->Arg(n);
        check->Arg(n);
        build->Arg(n);
    }
    if (!carriesData) benchmark::RegisterBenchmark(("crc_of_header/" + name).c_str(), crcOfHeader<Kind>);
}

// ---- Accessors ---------------------------------------------------------------

// A checked write command with four data bytes.
const RMAP_Packet* checkedRecord() {
    static const std::optional<std::vector<std::uint8_t>> packet = samplePacket<WriteCommand>(4);
    static RMAP_Packet record;
    static const bool valid =
        packet && RMAP_CheckPacketValid(packet->data(), static_cast<std::uint32_t>(packet->size()), &record, 1) == 0;
    return valid ? &record : nullptr;
}

template <typename Read>
void registerAccessor(const char* name, Read read) {
    benchmark::RegisterBenchmark((std::string("access/") + name).c_str(), [read](benchmark::State& state) {
        const RMAP_Packet* record = checkedRecord();
        if (record == nullptr) return fail(state, "check failed");
        for (auto _ : state) {
            benchmark::DoNotOptimize(record);
            auto value = read(record);
            benchmark::DoNotOptimize(value);
        }
        state.counters["calls"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    });
}

std::uintptr_t addressOf(const std::uint8_t* p) { return reinterpret_cast<std::uintptr_t>(p); }

// Keeps a value as if it were used, without the memory clobber of
// DoNotOptimize, which would make every field read reload the record.
template <class T>
inline void consume(T value) {
    asm volatile("" : : "r"(value));
}

// A read command checked through the C++ binding, alone and with every field
// read from the view, as a target does with each command it receives.
template <bool kReadFields>
void checkReadCommandInCpp(benchmark::State& state) {
    const auto packet = samplePacket<ReadCommand>(0);
    if (!packet || !rmap::check(*packet, true)) return fail(state, "check failed");
    for (auto _ : state) {
        benchmark::DoNotOptimize(packet->data());
        const auto checked = rmap::check(*packet, true);
        if constexpr (kReadFields) {
            const rmap::PacketView& view = *checked;
            const auto target = view.targetAddress();
            const auto reply = view.replyAddress();
            consume(view.type());
            consume(target.data());
            consume(target.size());
            consume(reply.data());
            consume(reply.size());
            consume(view.verifyBeforeWrite());
            consume(view.performAcknowledgement());
            consume(view.incrementAddress());
            consume(view.key().value_or(0));
            consume(view.transactionID());
            consume(view.extendedAddress().value_or(0));
            consume(view.address().value_or(0));
            consume(view.requestedLength().value_or(0));
            consume(view.headerCRC());
        } else {
            consume(checked.hasValue());
        }
    }
}

void registerAccessors() {
    benchmark::RegisterBenchmark("cpp_check/read_command", checkReadCommandInCpp<false>);
    benchmark::RegisterBenchmark("cpp_check_and_fields/read_command", checkReadCommandInCpp<true>);
    registerAccessor("packet_type", [](const RMAP_Packet* p) { return RMAP_GetPacketType(p); });
    registerAccessor("target_address", [](const RMAP_Packet* p) {
        std::uint32_t n;
        return addressOf(RMAP_GetTargetAddress(p, &n)) + n;
    });
    registerAccessor("reply_address", [](const RMAP_Packet* p) {
        std::uint32_t n;
        return addressOf(RMAP_GetReplyAddress(p, &n)) + n;
    });
    registerAccessor("verify_before_write", [](const RMAP_Packet* p) { return RMAP_GetVerifyBeforeWrite(p); });
    registerAccessor("perform_acknowledgement", [](const RMAP_Packet* p) { return RMAP_GetPerformAcknowledgement(p); });
    registerAccessor("increment_address", [](const RMAP_Packet* p) { return RMAP_GetIncrementAddress(p); });
    registerAccessor("key", [](const RMAP_Packet* p) { return RMAP_GetKey(p); });
    registerAccessor("transaction_id", [](const RMAP_Packet* p) { return RMAP_GetTransactionID(p); });
    registerAccessor("address", [](const RMAP_Packet* p) {
        std::uint8_t extended;
        return RMAP_GetAddress(p, &extended) + extended;
    });
    registerAccessor("data", [](const RMAP_Packet* p) {
        std::uint32_t n;
        return addressOf(RMAP_GetData(p, &n)) + n;
    });
    registerAccessor("status", [](const RMAP_Packet* p) { return RMAP_GetStatus(p); });
    registerAccessor("header_crc", [](const RMAP_Packet* p) { return RMAP_GetHeaderCRC(p); });
    registerAccessor("data_crc", [](const RMAP_Packet* p) { return RMAP_GetDataCRC(p); });
    registerAccessor("mask", [](const RMAP_Packet* p) {
        std::uint8_t n;
        return addressOf(RMAP_GetMask(p, &n)) + n;
    });
}

void registerAll() {
    const std::vector<std::int64_t> crcSizes = {16, 256, 4 * KiB, 64 * KiB, 1 * MiB, 16 * MiB};
    using Benchmark = void (*)(benchmark::State&);
    const std::pair<const char*, Benchmark> runs[] = {
        {"crc/library", crcLibrary},         {"crc/table", crcLoop<tableCrc>},
        {"crc/bytewise", crcLoop<bytewiseCrc>}, {"copy/memcpy", copyMemcpy},
        {"copy/copy_and_crc", copyAndCrc}};
    for (const auto& [name, function] : runs) {
        auto b = benchmark::RegisterBenchmark(name, function);
        for (const std::int64_t n : crcSizes) b->Arg(n);
    }
    registerKind<WriteCommand>();
    registerKind<WriteReply>();
    registerKind<ReadCommand>();
    registerKind<ReadReply>();
    registerKind<ReadModifyWriteCommand>();
    registerKind<ReadModifyWriteReply>();
    registerAccessors();
}

// ---- Ratios -------------------------------------------------------------------

// numerator / denominator, each the sum of the named benchmarks' times.
struct Ratio {
    std::string figure;
    std::vector<std::string> numerator;
    std::vector<std::string> denominator;
    std::string target;
};

std::optional<double> totalSeconds(const bench::BestTimes& times, const std::vector<std::string>& names) {
    double total = 0;
    for (const std::string& name : names) {
        const auto seconds = times.seconds(name);
        if (!seconds) return std::nullopt;
        total += *seconds;
    }
    return total;
}

void printRatios(const bench::BestTimes& times) {
    const std::string MiB1 = std::to_string(1 * MiB);
    std::vector<Ratio> ratios;
    // The table method is the one every target has; the library's own CRC
    // may choose carry-less multiplication at run time.
    const std::pair<const char*, const char*> tableSizes[] = {
        {"16", "16 B"}, {"4096", "4 KiB"}, {"65536", "64 KiB"}, {"1048576", "1 MiB"}, {"16777216", "16 MiB"}};
    for (const auto& [size, label] : tableSizes) {
        ratios.push_back({std::string("table CRC speed-up over the byte-wise loop, ") + label,
                          {std::string("crc/bytewise/") + size},
                          {std::string("crc/table/") + size},
                          std::string(size) == "16" ? "at least 1" : "at least 5"});
    }
    const std::pair<const char*, const char*> librarySizes[] = {{"16", "16 B"}, {"4096", "4 KiB"}, {"1048576", "1 MiB"}};
    for (const auto& [size, label] : librarySizes) {
        ratios.push_back({std::string("library CRC speed-up over the byte-wise loop, ") + label,
                          {std::string("crc/bytewise/") + size},
                          {std::string("crc/library/") + size},
                          "-"});
    }
    ratios.push_back({"fill write command with 1 MiB / (memcpy 1 MiB + CRC 1 MiB)",
                      {"fill/write_command/" + MiB1},
                      {"copy/memcpy/" + MiB1, "crc/library/" + MiB1},
                      "at most 1.3"});
    ratios.push_back({"check write command with 1 MiB / CRC 1 MiB",
                      {"check/write_command/" + MiB1},
                      {"crc/library/" + MiB1},
                      "at most 1.1"});
    ratios.push_back({"C++ check of a read command and every field / the check alone",
                      {"cpp_check_and_fields/read_command"},
                      {"cpp_check/read_command"},
                      "at most 1.3"});
    ratios.push_back({"check read command / CRC of its 15 header bytes",
                      {"check/read_command"},
                      {"crc_of_header/read_command"},
                      "at most 2"});
    ratios.push_back({"check write reply / CRC of its 7 header bytes",
                      {"check/write_reply"},
                      {"crc_of_header/write_reply"},
                      "at most 2"});

    bool header = false;
    for (const Ratio& ratio : ratios) {
        const auto top = totalSeconds(times, ratio.numerator);
        const auto bottom = totalSeconds(times, ratio.denominator);
        if (!top || !bottom || *bottom <= 0) continue;
        if (!header) {
            std::printf("\n| figure | ratio | target |\n| --- | --- | --- |\n");
            header = true;
        }
        std::printf("| %s | %.2f | %s |\n", ratio.figure.c_str(), *top / *bottom, ratio.target.c_str());
    }
}

}  // namespace

// The shared bytes are made, and the processor brought up to speed, before
// the first benchmark starts.
static void warmUp() {
    const auto warmUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    for (std::uint8_t crc = 0; std::chrono::steady_clock::now() < warmUntil;) {
        crc = RMAP_CalculateCRCWithSeed(randomBytes(), 64 * KiB, crc);
        benchmark::DoNotOptimize(crc);
    }
}

int main(int argc, char** argv) {
    registerAll();
    return bench::runAndReport(argc, argv, warmUp, printRatios);
}
