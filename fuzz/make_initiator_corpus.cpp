// SPDX-License-Identifier: MIT
// Writes the initiator harness's seeds: scripts in the order initiator_fuzzer.cpp
// reads them, with replies built by the packet library, so the fuzzer starts
// from replies that match, replies reordered, duplicated, damaged, and timeouts.
// Run by the fuzz_initiator_corpus target.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "rmap.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

const std::uint8_t kReply[] = {0x80};
constexpr std::uint8_t kTarget = 0xFE;
enum : std::uint8_t { kRead = 0, kWrite = 1, kRmw = 2 };

// Each method appends one encoded step and returns the script, so a seed reads as a chain that
// ends in save. The tags and field order must match what the harness reads.
class Script {
public:
    Script(std::uint8_t outstanding, std::uint16_t first) {
        // The limit is stored less one, so 1 becomes 0 and 0 would wrap to 255. The id goes low
        // byte first, and the final 0 is the count that initial raises.
        bytes_ = {static_cast<std::uint8_t>(outstanding - 1), static_cast<std::uint8_t>(first),
                  static_cast<std::uint8_t>(first >> 8), 0};
    }
    // Transactions started before the operations; their count is the fourth byte.
    Script& initial(std::uint8_t kind, std::uint8_t length, std::uint8_t timeout = 0, std::uint8_t retries = 0) {
        // The entry has no tag, unlike the later operations, so initial calls must come before the
        // first of those; a later one would raise the count while its bytes landed among the
        // operations.
        ++bytes_[3];
        bytes_.insert(bytes_.end(), {kind, length, timeout, retries});
        return *this;
    }
    Script& start(std::uint8_t kind, std::uint8_t length, std::uint8_t timeout = 0, std::uint8_t retries = 0) {
        bytes_.insert(bytes_.end(), {3, kind, length, timeout, retries});
        return *this;
    }
    Script& receive(const Bytes& packet) {
        bytes_.insert(bytes_.end(), {0, static_cast<std::uint8_t>(packet.size()),
                                     static_cast<std::uint8_t>(packet.size() >> 8)});
        bytes_.insert(bytes_.end(), packet.begin(), packet.end());
        return *this;
    }
    Script& poll(std::uint8_t advance) {
        bytes_.insert(bytes_.end(), {1, advance});
        return *this;
    }
    Script& cancel(std::uint16_t id) {
        bytes_.insert(bytes_.end(), {2, static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8)});
        return *this;
    }
    void save(const fs::path& path) const {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));
        std::printf("%s: %zu bytes\n", path.string().c_str(), bytes_.size());
    }

private:
    Bytes bytes_;
};

Bytes readReply(std::uint16_t id, std::uint32_t length, std::uint8_t status = 0) {
    const std::uint8_t data[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // Room for 12 header bytes, up to 16 data bytes and one CRC byte, 29 in all, so length must
    // not exceed 16. The one-byte reply address adds no path.
    Bytes out(32);
    std::uint32_t n = 0;
    RMAP_FillReadReplyPacket(kReply, 1, kTarget, 1, status, id, data, length, &n, nullptr, 1, out.data(), 32);
    out.resize(n);
    return out;
}

Bytes writeReply(std::uint16_t id) {
    // A write reply carries no data, so with no path and alignment 1 it is exactly its 8 header
    // bytes and needs no trimming.
    Bytes out(8);
    std::uint32_t n = 0;
    RMAP_FillWriteReplyPacket(kReply, 1, kTarget, 0, 1, 0, id, &n, nullptr, 1, out.data(), 8);
    return out;
}

Bytes rmwReply(std::uint16_t id, std::uint32_t length) {
    const std::uint8_t data[4] = {0xA, 0xB, 0xC, 0xD};
    Bytes out(20);
    std::uint32_t n = 0;
    RMAP_FillReadModifyWriteReplyPacket(kReply, 1, kTarget, 0, id, length, data, &n, nullptr, 1, out.data(), 20);
    out.resize(n);
    return out;
}

Bytes damaged(Bytes bytes, std::size_t at) {
    bytes[at] ^= 0x01;
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIRECTORY\n", argv[0]);
        return 2;
    }
    const fs::path dir = fs::path(argv[1]) / "initiator";
    fs::create_directories(dir);
    Script(4, 0x1234).initial(kRead, 4).receive(readReply(0x1234, 4)).receive(readReply(0x1234, 4)).save(dir / "read_and_duplicate");
    // Replies are built for ids 0, 0xFFFF and 0xFFFE, the reverse of counting up from 0xFFFE with
    // 16-bit wrap. Byte 14 of the read reply is its third data byte, so its header CRC still
    // matches and its data CRC does not; id 0x0101 is none of the three.
    Script(8, 0xFFFE)
        .initial(kRead, 8)
        .initial(kWrite, 4)
        .initial(kRmw, 2)
        .receive(rmwReply(0, 2))
        .receive(writeReply(0xFFFF))
        .receive(damaged(readReply(0xFFFE, 8), 14))
        .receive(readReply(0x0101, 2))
        .save(dir / "reordered_and_damaged");
    Script(2, 7)
        .initial(kRead, 4, 10, 2)
        .poll(10)
        .poll(10)
        .receive(readReply(7, 4))
        .poll(10)
        .start(kWrite, 8, 5)
        .poll(200)
        .save(dir / "timeouts_and_retries");
    // A read reply with id 1 comes before the read-modify-write reply with the same id, so one id
    // arrives with two kinds. Byte 11 is the last header byte, the header CRC.
    Script(1, 0)
        .initial(kRead, 4)
        .start(kRead, 4)
        .cancel(0)
        .start(kRmw, 4)
        .receive(readReply(1, 4))
        .receive(rmwReply(1, 4))
        .receive(damaged(rmwReply(1, 4), 11))
        .save(dir / "cancel_and_full");
    return 0;
}
