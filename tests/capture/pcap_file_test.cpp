// SPDX-License-Identifier: MIT
// The pcap writer and reader: what is written comes back exactly, and damaged
// records and files are reported, never followed outside their bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "capture.hpp"

namespace {

namespace cap = rmap::capture;
using Bytes = std::vector<std::uint8_t>;

// The process id in the name keeps test processes that run at the same time from sharing a file.
// Each test adds its own suffix and removes the file it wrote.
std::string scratch(const std::string& name) {
    return (std::filesystem::path(testing::TempDir()) /
            ("rmap_capture_" + std::to_string(getpid()) + "_" + name))
        .string();
}

// Drains the reader and copies each record's bytes into storage of its own. The loop ends the same
// way at a clean end of file and at damage, so callers look at reader.error() to tell them apart.
// Headers are appended in step with the returned bytes, so index i means the same record in both.
std::vector<Bytes> recordsOf(cap::Reader& reader, std::vector<cap::Record>* headers = nullptr) {
    std::vector<Bytes> out;
    while (const auto record = reader.next()) {
        out.emplace_back(record->bytes.begin(), record->bytes.end());
        if (headers != nullptr) headers->push_back(*record);
    }
    return out;
}

TEST(PcapFile, WrittenPacketsReadBackWithTimeDirectionEndMarkerAndLink) {
    const std::string path = scratch("round_trip.pcap");
    const Bytes command = {0x03, 0xFE, 0x01, 0x4C, 0x20};
    // 100 bytes over the snapshot length, so the writer has to cut this packet while keeping its
    // whole length in the record.
    const Bytes big(cap::kSnapshotLength + 100, 0xA5);
    {
        // The inner scope destroys the writer, which finishes the file before the reader opens it.
        cap::Writer writer(path);
        writer.write({1'700'000'000, 123'456'789}, {cap::Direction::Sent, cap::EndMarker::EOP, 7}, command);
        // An empty packet is still a valid record: only the 4-byte pseudo-header is stored, and
        // parsing reports length 0 with no problem. Link 255 is the largest value the one-byte
        // field holds.
        writer.write({1'700'000'001, 1}, {cap::Direction::Received, cap::EndMarker::EEP, 255}, Bytes{});
        writer.write({1'700'000'002, 999'999'999}, {cap::Direction::Received, cap::EndMarker::None, 0}, big);
    }
    cap::Reader reader(path);
    EXPECT_EQ(reader.linkType(), cap::kLinkTypeSpaceWire);
    std::vector<cap::Record> records;
    const auto bytes = recordsOf(reader, &records);
    ASSERT_EQ(bytes.size(), 3u);
    EXPECT_TRUE(reader.error().empty()) << reader.error();

    // packetLength is the length before any cut, so the third row expects big.size() although
    // fewer bytes were captured.
    const struct {
        cap::Time time;
        cap::Direction direction;
        cap::EndMarker end;
        std::uint8_t link;
        std::size_t packetLength;
        bool truncated;
    } expected[] = {
        {{1'700'000'000, 123'456'789}, cap::Direction::Sent, cap::EndMarker::EOP, 7, command.size(), false},
        {{1'700'000'001, 1}, cap::Direction::Received, cap::EndMarker::EEP, 255, 0, false},
        {{1'700'000'002, 999'999'999}, cap::Direction::Received, cap::EndMarker::None, 0, big.size(), true},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Points the record at the copy held in this test before it is parsed, since the reader
        // has moved on by now.
        records[i].bytes = bytes[i];
        const auto parsed = cap::parseSpaceWireRecord(records[i]);
        EXPECT_EQ(records[i].number, i + 1);
        EXPECT_EQ(records[i].time, expected[i].time);
        ASSERT_TRUE(parsed.hasInfo);
        EXPECT_EQ(parsed.info.direction, expected[i].direction);
        EXPECT_EQ(parsed.info.end, expected[i].end);
        EXPECT_EQ(parsed.info.link, expected[i].link);
        EXPECT_EQ(parsed.packetLength, expected[i].packetLength);
        EXPECT_EQ(parsed.truncated, expected[i].truncated);
        // Truncation is itself reported as a problem, so the cut packet has exactly one and the
        // others have none.
        EXPECT_EQ(parsed.problems.size(), expected[i].truncated ? 1u : 0u);
    }
    EXPECT_EQ(Bytes(bytes[0].begin() + 4, bytes[0].end()), command);
    EXPECT_EQ(bytes[2].size(), cap::kSnapshotLength);
    // The pseudo-header counts towards the record's length: the original is kSnapshotLength + 104
    // bytes, of which kSnapshotLength are captured.
    EXPECT_EQ(records[2].originalLength, big.size() + cap::kPseudoHeaderLength);
    std::remove(path.c_str());
}

// Records are built in memory, without a file. A short pseudo-header or an unknown version yields
// neither info nor packet bytes; the other faults are reported but still leave the 8 packet bytes
// to show.
TEST(PcapFile, DamagedRecordsAreMalformedAndShowWhatTheyCan) {
    const Bytes reply = {0x80, 0x01, 0x20, 0x00, 0xFE, 0x00, 0x01, 0x00};
    // Puts a 4-byte pseudo-header before the 8-byte reply, which gives the 12 captured bytes named
    // in the expected messages.
    const auto with = [&](Bytes header) {
        header.insert(header.end(), reply.begin(), reply.end());
        return header;
    };
    const struct Case {
        const char* name;
        Bytes bytes;
        std::uint32_t originalLength;  // 0: as many as captured
        bool hasInfo;
        std::size_t packetBytes;
        const char* problem;  // the first one, or null for none
    } cases[] = {
        {"empty", {}, 0, false, 0, "record of 0 bytes ends inside the 4-byte pseudo-header"},
        {"cut in header", {0x01, 0x00, 0x00}, 0, false, 0, "record of 3 bytes ends inside the 4-byte pseudo-header"},
        {"version 2", with({0x02, 0x00, 0x00, 0x00}), 0, false, 0, "pseudo-header version 2 is not 1"},
        {"reserved flags", with({0x01, 0x08, 0x00, 0x00}), 0, true, 8, "reserved flag bits are set"},
        {"end code 3", with({0x01, 0x06, 0x00, 0x00}), 0, true, 8, "end marker code 3 is reserved"},
        {"reserved byte", with({0x01, 0x00, 0x00, 0x01}), 0, true, 8, "reserved pseudo-header byte is not 0"},
        {"truncated", with({0x01, 0x00, 0x00, 0x00}), 100, true, 8, "truncated: 12 of 100 bytes captured"},
        {"caplen over len", with({0x01, 0x00, 0x00, 0x00}), 5, true, 8,
         "captured length 12 exceeds the original length 5"},
        {"whole", with({0x01, 0x00, 0x00, 0x00}), 0, true, 8, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cap::Record record;
        record.bytes = c.bytes;
        record.capturedLength = static_cast<std::uint32_t>(c.bytes.size());
        // With 12 bytes captured, an original length of 100 means truncated, while 5 is a
        // contradiction that gets its own message.
        record.originalLength = c.originalLength != 0 ? c.originalLength : record.capturedLength;
        const auto parsed = cap::parseSpaceWireRecord(record);
        EXPECT_EQ(parsed.hasInfo, c.hasInfo);
        EXPECT_EQ(parsed.packet.size(), c.packetBytes);
        if (c.problem == nullptr) {
            EXPECT_TRUE(parsed.problems.empty());
        } else {
            // Must stop the test here, because front() on an empty vector is undefined.
            ASSERT_FALSE(parsed.problems.empty());
            EXPECT_EQ(parsed.problems.front(), c.problem);
        }
    }
}

TEST(PcapFile, AFileCutInsideARecordEndsTheRecordsWithAnError) {
    const std::string path = scratch("cut.pcap");
    {
        cap::Writer writer(path);
        for (int i = 0; i < 3; ++i) writer.write({1, 0}, {}, Bytes(40, static_cast<std::uint8_t>(i)));
    }
    // Each record takes 60 bytes: a 16-byte record header, the 4-byte pseudo-header and 40 of
    // packet. Dropping 20 leaves the third with its header and 24 of its 44 data bytes, so two
    // whole records remain.
    std::filesystem::resize_file(path, std::filesystem::file_size(path) - 20);
    cap::Reader reader(path);
    EXPECT_EQ(recordsOf(reader).size(), 2u);
    EXPECT_NE(reader.error().find("after record 2"), std::string::npos) << reader.error();
    EXPECT_FALSE(reader.next());  // and stays ended
    std::remove(path.c_str());
}

// A file that cannot be opened or recognised throws from the constructor, unlike damage further
// on, which ends the records and is told by error().
TEST(PcapFile, WhatIsNotACaptureIsRefusedWithTheReason) {
    const std::string path = scratch("not.pcap");
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // reader looks.
    std::ofstream(path) << "not a capture file at all";
    EXPECT_THROW(cap::Reader{path}, cap::CaptureError);
    EXPECT_THROW(cap::Reader{scratch("missing.pcap")}, cap::CaptureError);
    EXPECT_THROW(cap::Writer{"/nonexistent-dir/x.pcap"}, cap::CaptureError);
    std::remove(path.c_str());
}

// A classic microsecond pcap file, little-endian, link type 147, with one record per fraction.
Bytes microsecondFile(const std::vector<std::uint32_t>& fractions) {
    Bytes f = {0xD4, 0xC3, 0xB2, 0xA1, 2, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 147, 0, 0, 0};
    // Appends the low byte first, to match the little-endian file header: 1'700'000'000
    // (0x6553F100) becomes 00 F1 53 65.
    const auto put32 = [&f](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) f.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    const Bytes record = {1, 0, 0, 0, 0xFE, 0x01, 0x4C};
    for (const std::uint32_t fraction : fractions) {
        put32(1'700'000'000);
        put32(fraction);
        // Captured and original length are equal, so no truncation problem can mix with the time
        // stamp one.
        put32(static_cast<std::uint32_t>(record.size()));
        put32(static_cast<std::uint32_t>(record.size()));
        f.insert(f.end(), record.begin(), record.end());
    }
    return f;
}

TEST(PcapFile, ATimeStampFractionOfASecondOrMoreIsMalformed) {
    const std::string path = scratch("fraction.pcap");
    // The largest valid fraction, the first invalid one, and one too big for a signed 32-bit
    // integer.
    const Bytes file = microsecondFile({999'999, 1'000'000, 4'000'000'000u});
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    cap::Reader reader(path);
    std::vector<cap::Record> records;
    recordsOf(reader, &records);
    ASSERT_EQ(records.size(), 3u);
    // Microseconds are scaled to nanoseconds on reading: 999'999 becomes 999'999'000.
    EXPECT_EQ(records[0].time, (cap::Time{1'700'000'000, 999'999'000}));
    EXPECT_TRUE(cap::parseSpaceWireRecord(records[0]).problems.empty());
    for (std::size_t i = 1; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        // The record is still delivered, with the flag set, and parsing turns the flag into its
        // single problem.
        EXPECT_TRUE(records[i].fractionTooLarge);
        const auto parsed = cap::parseSpaceWireRecord(records[i]);
        ASSERT_EQ(parsed.problems.size(), 1u);
        EXPECT_NE(parsed.problems[0].find("time stamp"), std::string::npos);
    }
}

}  // namespace
