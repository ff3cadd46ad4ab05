// SPDX-License-Identifier: MIT
// Writes the seed corpora: one well-formed packet of each kind (one of them
// long, and two damaged ones) for the validator, one accepted call of each of
// the fifteen functions (and a long one) for the round trip. Run by the fuzz_corpus target; the round trip seeds follow
// the order in which round_trip_fuzzer.cpp reads its input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "packet_table.hpp"
#include "rmap.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

void save(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::printf("%s: %zu bytes\n", path.string().c_str(), bytes.size());
}

// A built packet as a peer receives it: from its header on.
Bytes received(std::uint8_t* packet, std::uint32_t length, const RMAP_Packet& record) {
    const Bytes bytes(record.header, packet + length);
    RMAP_FreeBuffer(packet);
    return bytes;
}

// The packet table's arguments for one kind, with two path bytes to the
// target, five back, and the fields the seeds have always had.
encoding::Args seedArguments(encoding::KindBit bit, std::uint32_t transaction, std::int32_t alignment) {
    encoding::Args a = encoding::kind(bit).defaults;
    a.target = {0x05, 0xFE};
    a.reply = {0x01, 0x02, 0x03, 0x04, 0x05, 0x80};
    a.data = {0xDE, 0xAD, 0xBE, 0xEF, 0x01};
    a.verify = a.acknowledge = a.increment = 1;
    a.key = 0x20;
    a.status = 0;
    a.transactionID = transaction;
    a.address = 0x1000 * (transaction - 0x1233);
    a.alignment = alignment;
    return a;
}

// A built packet of the table as a peer receives it: from its header on.
Bytes received(encoding::KindBit bit, const encoding::Args& a) {
    RMAP_Packet r;
    std::uint32_t n = 0;
    std::uint8_t* packet = encoding::kind(bit).build(a, &n, &r);
    if (packet == nullptr) {
        std::fprintf(stderr, "the packet table's %s refused its seed arguments\n", encoding::kind(bit).name);
        std::exit(1);
    }
    return received(packet, n, r);
}

void validatorSeeds(const fs::path& dir) {
    using namespace encoding;
    const Bytes write = received(WriteCommand, seedArguments(WriteCommand, 0x1234, 4));
    save(dir / "write_command", write);
    Args read = seedArguments(ReadCommand, 0x1235, 1);
    read.data.assign(16, 0);  // only its length counts: the bytes asked for
    save(dir / "read_command", received(ReadCommand, read));
    Args rmw = seedArguments(RmwCommand, 0x1236, 1);
    rmw.reply = {0x80};
    rmw.data = {0xDE, 0xAD};
    rmw.mask = {0xFF, 0x00};
    save(dir / "read_modify_write_command", received(RmwCommand, rmw));
    save(dir / "write_reply", received(WriteReply, seedArguments(WriteReply, 0x1234, 1)));
    Args readReply = seedArguments(ReadReply, 0x1235, 1);
    readReply.reply = {0x80};
    save(dir / "read_reply", received(ReadReply, readReply));
    Args rmwReply = seedArguments(RmwReply, 0x1236, 1);
    rmwReply.reply = {0x80};
    rmwReply.data = {0xDE, 0xAD};
    save(dir / "read_modify_write_reply", received(RmwReply, rmwReply));

    // Long enough for the CRC's wide path, at an odd length.
    Args bulk = seedArguments(WriteCommand, 0x1237, 1);
    bulk.verify = 0;
    bulk.data.resize(301);
    for (std::size_t i = 0; i < bulk.data.size(); ++i) bulk.data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    save(dir / "write_command_long", received(WriteCommand, bulk));

    Bytes damaged = write;
    damaged.back() ^= 0xFF;  // data CRC
    save(dir / "write_command_bad_data_crc", damaged);
    save(dir / "write_command_cut_short", Bytes(write.begin(), write.begin() + 12));
}

// Input for the round trip harness, written in the order it is read.
class Call {
public:
    Call(std::uint8_t operation, std::int32_t alignment) {
        byte(operation);
        u16(1);  // a record, nothing null, no spare room
        u32(static_cast<std::uint32_t>(alignment));
    }
    Call& byte(std::uint8_t value) {
        bytes_.push_back(value);
        return *this;
    }
    Call& u16(std::uint16_t value) { return byte(value & 0xFF).byte(value >> 8); }
    Call& u32(std::uint32_t value) {
        for (int i = 0; i < 4; ++i) byte(static_cast<std::uint8_t>(value >> (8 * i)));
        return *this;
    }
    Call& run(const Bytes& value) {
        for (const std::uint8_t b : value) byte(b);
        return *this;
    }
    Call& address(const Bytes& value) { return byte(static_cast<std::uint8_t>(value.size())).run(value); }
    // The length functions' tail: three small lengths and an alignment.
    Bytes done() {
        for (int i = 0; i < 3; ++i) byte(0).byte(static_cast<std::uint8_t>(5 + i));
        return u32(4).bytes_;
    }

private:
    Bytes bytes_;
};

void roundTripSeeds(const fs::path& dir) {
    const Bytes target = {0x03, 0x07, 0xFE};
    const Bytes reply = {0x01, 0x02, 0x03, 0x04, 0x05, 0x80};
    const Bytes initiator = {0x80};
    const Bytes data = {0x10, 0x20, 0x30, 0x40, 0x50};
    auto command = [&](std::uint8_t operation, std::int32_t alignment, const Bytes& replyAddress) {
        Call c(operation, alignment);
        c.address(target).address(replyAddress).u32(0x20).u32(0xBEEF).u32(0x40000000).u32(0x01);
        return c;
    };
    auto answer = [&](std::uint8_t operation, const Bytes& replyAddress) {
        Call c(operation, 1);
        c.address(replyAddress).u32(0x00).u32(0xBEEF).u32(0xFE);
        return c;
    };
    struct Seed {
        const char* name;
        Bytes bytes;
    };
    const std::vector<Seed> seeds = {
        {"build_write_command", command(0, 4, reply).u32(1).u32(1).u32(1).byte(0).byte(5).run(data).done()},
        {"build_write_register", command(1, 1, initiator).u32(0).u32(1).u32(0).u32(0x12345678).u32(0).done()},
        {"build_write_reply", answer(2, reply).u32(1).u32(1).done()},
        {"build_read_command", command(3, 1, reply).u32(1).u32(256).byte(1).done()},
        {"build_read_register", command(4, 8, initiator).u32(0).u32(0).u32(0).done()},
        {"build_read_reply", answer(5, initiator).u32(1).byte(0).byte(5).run(data).done()},
        {"build_read_modify_write_command", command(6, 1, reply).byte(4).run({0x0F, 0xF0, 0xFF, 0x00}).done()},
        {"build_read_modify_write_register", command(7, 1, initiator).u32(0xCAFE0000).u32(0xFFFF0000).done()},
        {"build_read_modify_write_reply", answer(8, initiator).byte(0).byte(4).run({1, 2, 3, 4}).done()},
        {"fill_write_command", command(9, 1, initiator).u32(0).u32(0).u32(1).byte(0).byte(0).done()},
        {"fill_write_reply", answer(10, initiator).u32(0).u32(0).done()},
        {"fill_read_command", command(11, 4, reply).u32(0).u32(4).byte(1).done()},
        {"fill_read_reply", answer(12, reply).u32(0).byte(1).u16(3).run({7, 8, 9}).done()},
        {"fill_read_modify_write_command", command(13, 4, reply).byte(8).run({1, 2, 3, 4, 5, 6, 7, 8}).done()},
        {"fill_read_modify_write_reply", answer(14, reply).byte(0).byte(2).run({0xAA, 0x55}).done()},
        {"build_read_reply_long", answer(5, reply).u32(0).byte(1).u16(203).run(Bytes(203, 0x3C)).done()},
    };
    for (const Seed& seed : seeds) save(dir / seed.name, seed.bytes);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    const fs::path root(argv[1]);
    fs::create_directories(root / "validator");
    fs::create_directories(root / "round_trip");
    validatorSeeds(root / "validator");
    roundTripSeeds(root / "round_trip");
    return 0;
}
