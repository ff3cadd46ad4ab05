// SPDX-License-Identifier: MIT
// Runs the rmap program as a user would and checks what it prints and its exit status.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "rmap.h"
#include "tool_runner.hpp"

namespace {

using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;
using namespace tool_test;
using Outcome = Ran;

// Each test runs the built program and compares its exit status, output and messages with fixed
// expectations: 0 for success, 1 for a packet whose verdict is not success, 2 for input the
// program cannot use. Packets are built byte by byte with the library's own CRC function and
// spelled as hex for the command line; the encode tests feed the program's output back into
// decode. Standard input goes through a scratch file that the next run in the same test
// overwrites. Scratch names come from the running test, so the program can be started only inside
// a test body, not while globals are initialized.
Outcome rmap(const Args& args, const std::string& input = "") {
    const auto in = scratch("in");
    spill(in, input);
    return tool(args, in.string());
}

// Gives two uppercase digits a byte with the separator between bytes and none at either end:
// {0x0A, 0xFF} gives "0A FF", and an empty vector gives an empty string. An empty separator gives
// one unbroken run of digits, the form the JSON output uses.
std::string hex(const Bytes& bytes, const char* separator = " ") {
    std::string text;
    // Room for two digits and the terminating null; a byte cannot need more.
    char digits[3];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
        text += (i != 0 ? separator : "") + std::string(digits);
    }
    return text;
}

// A packet from its header bytes (header CRC still to come) and its data, if
// it has a data CRC: both CRCs appended.
Bytes packet(Bytes header, const Bytes* data = nullptr) {
    // The CRC is computed over the header as passed in, before push_back adds a byte, so the 19
    // header bytes of kWriteCommand become 20.
    header.push_back(RMAP_CalculateCRC(header.data(), static_cast<std::uint32_t>(header.size())));
    // The data CRC covers the data bytes alone, not the header. Null means a packet of header
    // only; a pointer to an empty vector would still add a data CRC byte.
    if (data != nullptr) {
        header.insert(header.end(), data->begin(), data->end());
        header.push_back(RMAP_CalculateCRC(data->data(), static_cast<std::uint32_t>(data->size())));
    }
    return header;
}

// Must stay above kWriteCommand: globals in one file are initialized in order, and packet reads
// these bytes through a pointer while kWriteCommand is being built.
const Bytes kData = {0xDE, 0xAD, 0xBE, 0xEF};
// Write command to 0xFE from 0x80 (reply path 05), verify 0, acknowledge 1, increment 1,
// key 0x20, transaction 0x0102, address 0x00000004, four data bytes.
const Bytes kWriteCommand = packet(
    {0xFE, 0x01, 0x6D, 0x20, 0x00, 0x00, 0x00, 0x05, 0x80, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x04},
    &kData);

// Works on its own copy, so the shared kWriteCommand stays intact. In a packet with data the last
// byte is the data CRC, so flipping one bit of it leaves the header and its CRC valid and spoils
// only the data check. An empty vector comes back unchanged, since back() needs an element.
Bytes withLastByteFlipped(Bytes bytes) {
    if (!bytes.empty()) bytes.back() ^= 1;
    return bytes;
}

// One packet is written in six ways, and each must decode to the same result. The values looked
// for come from different parts of the packet: the instruction byte, the transaction in the header
// and the data near the end.
TEST(Decode, AcceptsEveryHexSpelling) {
    Args separate;
    for (auto byte : kWriteCommand) separate.push_back(hex({byte}));
    const std::string spaced = hex(kWriteCommand);
    std::string prefixed;
    for (auto byte : kWriteCommand) prefixed += "0x" + hex({byte}) + " ";
    const std::string lower = [&] {
        std::string s = hex(kWriteCommand, ",");
        // tolower needs a value that fits an unsigned char, so a plain char, which may be
        // negative, is converted first.
        for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }();
    const std::string whole = hex(kWriteCommand, "");
    // The last spelling splits the 50 digits unevenly over three arguments: the 8 after 0x are
    // four bytes, the next 10 are five bytes with no prefix, and the 32 after 0X are sixteen, 25
    // bytes in all. The program has to join arguments into one packet and take either case of the
    // prefix.
    const std::vector<Args> spellings = {
        separate,
        {spaced},
        {hex(kWriteCommand, ":")},
        {lower},
        {prefixed},
        {"0x" + whole.substr(0, 8), whole.substr(8, 10), "0X" + whole.substr(18)},
    };
    for (const auto& args : spellings) {
        Args command = {"decode"};
        command.insert(command.end(), args.begin(), args.end());
        const Outcome run = rmap(command);
        SCOPED_TRACE(args.front());
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(contains(run.out, "verdict         0 success")) << run.out;
        EXPECT_TRUE(contains(run.out, "write command")) << run.out;
        EXPECT_TRUE(contains(run.out, "258 (0x0102)")) << run.out;
        EXPECT_TRUE(contains(run.out, "DE AD BE EF")) << run.out;
        EXPECT_TRUE(run.err.empty()) << run.err;
    }
}

// Addresses in byte form and data come out as hex strings, which keep leading zeros, while the
// key, transaction, memory address and CRCs are JSON numbers.
TEST(Decode, JsonGivesEveryField) {
    const Outcome run = rmap({"decode", "--json", hex(kWriteCommand)});
    ASSERT_EQ(run.status, 0) << run.err;
    const json j = json::parse(run.out);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(j["verdict"], (json{{"code", 0}, {"name", "success"}}));
    EXPECT_EQ(j["kind"], "write command");
    EXPECT_EQ(j["packetType"], RMAP_PACKET_TYPE_WRITE_COMMAND);
    EXPECT_EQ(j["targetAddress"], "FE");
    // The four-byte reply path field, 00 00 00 05, and the initiator's logical address 80 form one
    // string.
    EXPECT_EQ(j["replyAddress"], "0000000580");
    EXPECT_EQ(j["verifyBeforeWrite"], false);
    EXPECT_EQ(j["performAcknowledgement"], true);
    EXPECT_EQ(j["incrementAddress"], true);
    EXPECT_EQ(j["key"], 0x20);
    EXPECT_EQ(j["transactionID"], 0x0102);
    EXPECT_EQ(j["address"], 4);
    EXPECT_EQ(j["extendedAddress"], 0);
    EXPECT_EQ(j["dataLength"], 4);
    EXPECT_EQ(j["data"], "DEADBEEF");
    // The header bytes fill indexes 0 to 18, so its CRC is at 19; the data follows at 20 to 23 and
    // the data CRC at 24, which makes 25 bytes.
    EXPECT_EQ(j["headerCRC"], kWriteCommand[19]);
    EXPECT_EQ(j["dataCRC"], kWriteCommand.back());
    EXPECT_EQ(j["packetLength"], kWriteCommand.size());
}

// Extra bytes are only mentioned by default, but --check-length turns them into an error. The
// packet has 25 bytes, so one added zero gives the 26 in the message.
TEST(Decode, CheckLengthRejectsTrailingBytes) {
    const std::string padded = hex(kWriteCommand) + " 00";
    const Outcome lenient = rmap({"decode", padded});
    EXPECT_EQ(lenient.status, 0) << lenient.err;
    EXPECT_TRUE(contains(lenient.out, "26 bytes, the last 1 after the packet's end")) << lenient.out;

    const Outcome strict = rmap({"decode", "--check-length", padded});
    EXPECT_EQ(strict.status, 1);
    EXPECT_TRUE(contains(strict.out, "1 general error")) << strict.out;
    // The exact packet must still pass, which shows that the option rejects the extra byte and not
    // the packet itself.
    EXPECT_EQ(rmap({"decode", "--check-length", hex(kWriteCommand)}).status, 0);
}

TEST(Decode, FailingPacketExitsOneWithTheStatusName) {
    const Bytes badDataCrc = withLastByteFlipped(kWriteCommand);
    Bytes lowTarget = kWriteCommand;
    // 0x1F is 31, one below the lowest logical address allowed. The header CRC is not computed
    // again and no longer matches, so the expected verdict also fixes that the address is reported
    // ahead of the CRC.
    lowTarget[0] = 0x1F;
    const Bytes rmwData = {0xAA, 0xBB, 0xCC};  // a data length of 3 cannot split into data and mask
    const Bytes oddReadModifyWrite = packet(
        {0xFE, 0x01, 0x5C, 0x00, 0x80, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x03}, &rmwData);
    // The path byte pushes 0xFE to index 1, where the protocol identifier belongs. Byte 0 is then
    // 3, below 32 as well, yet the expected verdict is the one for the wrong protocol.
    Bytes withPath = {0x03};
    withPath.insert(withPath.end(), kWriteCommand.begin(), kWriteCommand.end());
    // Cutting two bytes leaves 23 of 25 with the header whole, so it is the data that ends early.
    // Keeping only seven bytes leaves the header itself incomplete, which has a different verdict.
    const struct {
        Bytes bytes;
        std::string verdict;
    } cases[] = {
        {badDataCrc, "4 invalid data CRC"},
        {Bytes(kWriteCommand.begin(), kWriteCommand.end() - 2), "5 early EOP"},
        {Bytes(kWriteCommand.begin(), kWriteCommand.begin() + 7), "2 unused packet type"},
        {lowTarget, "12 invalid target logical address"},
        {oddReadModifyWrite, "11 RMW data length error"},
        {withPath, "1 general error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.verdict);
        const Outcome run = rmap({"decode", hex(c.bytes)});
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(contains(run.out, "verdict         " + c.verdict)) << run.out;
        const Outcome jsonRun = rmap({"decode", "--json", hex(c.bytes)});
        EXPECT_EQ(jsonRun.status, 1);
        // Drops the number and the first space: "11 RMW data length error" leaves "RMW data length
        // error".
        EXPECT_EQ(json::parse(jsonRun.out)["verdict"]["name"], c.verdict.substr(c.verdict.find(' ') + 1));
    }
    // Pasting a packet as it was sent, path byte in front, gets a hint.
    EXPECT_TRUE(contains(rmap({"decode", hex(withPath)}).out, "byte 1 is 0xFE, not the protocol identifier 1"));
}

// A rejected packet shows every field its bytes still hold, under the names and in the forms
// an accepted one uses, with the verdict and the diagnosis beside them.
TEST(Decode, ARejectedPacketHasTheAcceptedLayout) {
    const json accepted = json::parse(rmap({"decode", "--json", hex(kWriteCommand)}).out);
    const json rejected = json::parse(rmap({"decode", "--json", hex(withLastByteFlipped(kWriteCommand))}).out);
    for (const auto& [key, value] : accepted.items()) {
        SCOPED_TRACE(key);
        // The flipped bit changes the verdict and the data CRC, so neither can match the accepted
        // packet; the CRC is compared separately after the loop.
        if (key == "verdict" || key == "dataCRC" || key == "trailingBytes") continue;
        // Ends the test on a missing key, because operator[] on a const json object needs the key
        // to exist.
        ASSERT_TRUE(rejected.contains(key));
        EXPECT_EQ(rejected[key], value);
    }
    // The CRC shown is the one received, with its bit flipped, not the one that fits the data.
    EXPECT_EQ(rejected["dataCRC"], kWriteCommand.back() ^ 1);
    EXPECT_TRUE(rejected.contains("reason") && rejected.contains("test"));
    const Outcome text = rmap({"decode", hex(withLastByteFlipped(kWriteCommand))});
    // The values start in a fixed column, so the runs of spaces in these strings must match the
    // output exactly.
    for (const char* line : {"flags           verify 0, acknowledge 1, increment 1", "key             0x20",
                             "reply address   00 00 00 05 80", "data            DE AD BE EF"}) {
        EXPECT_TRUE(contains(text.out, line)) << line << "\n" << text.out;
    }
    // Cut inside the data: the header's fields, not the data.
    const json cut = json::parse(rmap({"decode", "--json", hex(Bytes(kWriteCommand.begin(), kWriteCommand.end() - 2))}).out);
    // The cut takes the data CRC and the last data byte. dataLength still gives the 4 declared in
    // the header, while the three bytes left are not shown as data.
    EXPECT_EQ(cut["key"], 0x20);
    EXPECT_EQ(cut["dataLength"], 4);
    EXPECT_FALSE(cut.contains("data"));
}

TEST(Decode, ReadsOnePacketPerLineOfStandardInput) {
    const Bytes bad = withLastByteFlipped(kWriteCommand);
    const Outcome run = rmap({"decode"}, "# from the link\n\n" + hex(kWriteCommand) + "\n" + hex(bad) + "\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.out, "line            3\nverdict         0 success")) << run.out;
    EXPECT_TRUE(contains(run.out, "line            4\nverdict         4 invalid data CRC")) << run.out;

    // With --json each packet gives one line of output, so every line can be parsed by itself.
    const Outcome lines = rmap({"decode", "--json"}, hex(kWriteCommand) + "\n" + hex(kWriteCommand, ":") + "\n");
    EXPECT_EQ(lines.status, 0);
    std::istringstream stream(lines.out);
    std::string line;
    int objects = 0;
    while (std::getline(stream, line)) EXPECT_EQ(json::parse(line)["verdict"]["code"], 0) << ++objects;

    // A bad line is reported by number; the other lines are still decoded.
    const Outcome odd = rmap({"decode"}, hex(kWriteCommand) + "\nFE 0\n");
    EXPECT_EQ(odd.status, 2);
    EXPECT_TRUE(contains(odd.err, "odd number of hex digits in line 2")) << odd.err;
    EXPECT_TRUE(contains(odd.out, "0 success")) << odd.out;

    // Blank and comment lines alone leave nothing to decode, which counts as an error and not as
    // an empty success.
    const Outcome empty = rmap({"decode"}, "\n# nothing\n");
    EXPECT_EQ(empty.status, 2);
    EXPECT_TRUE(contains(empty.err, "no packets on standard input")) << empty.err;
}

TEST(Decode, ShortensLongDataUnlessFull) {
    Bytes data(100);
    // Each byte equals its index, so the expected text shows which ones were kept: the first 16,
    // 00 to 0F, and the last 8, 5C to 63, at indexes 92 to 99.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
    // Only the lowest of the three length bytes is filled in, here 0x64 for 100, so this header
    // suits data of at most 255 bytes.
    const Bytes readReply =
        packet({0x80, 0x01, 0x0C, 0x00, 0xFE, 0x00, 0x09, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(data.size())},
               &data);
    const Outcome shortened = rmap({"decode", hex(readReply)});
    EXPECT_EQ(shortened.status, 0);
    EXPECT_TRUE(contains(shortened.out, "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F ... 5C 5D 5E 5F 60 61 62 63 "
                                        "(100 bytes; --full shows all)"))
        << shortened.out;
    const Outcome full = rmap({"decode", "--full", hex(readReply)});
    // The last row starts at offset 0x60, which is 96, and holds the four bytes left of the 100.
    EXPECT_TRUE(contains(full.out, "0060  60 61 62 63\n")) << full.out;
    EXPECT_FALSE(contains(full.out, "--full")) << full.out;
    // JSON carries the data whole even without --full, so a program reading it loses nothing.
    EXPECT_EQ(json::parse(rmap({"decode", "--json", hex(readReply)}).out)["data"], hex(data, ""));
}

TEST(Decode, ReadsARawFile) {
    const auto file = scratch("packet.bin");
    // Built from iterators and not from a C string, so the packet's zero bytes are kept.
    spill(file, std::string(kWriteCommand.begin(), kWriteCommand.end()));
    const Outcome run = rmap({"decode", "--raw", file.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "0 success"));
    // The name - stands for standard input, which here carries raw packet bytes instead of lines
    // of hex.
    EXPECT_EQ(rmap({"decode", "--raw", "-"}, std::string(kWriteCommand.begin(), kWriteCommand.end())).status, 0);
}

// Each kind, encoded with path bytes and padding, decodes to the fields it was given.
TEST(Encode, EveryKindRoundTripsThroughDecode) {
    // A braced list of pairs that each start with a string becomes a JSON object, nested status
    // included. Path bytes in front of a packet do not come back: target 03:FE decodes to FE, and
    // a reply sent to 05:80 gives 80. In a command the reply path is a field of the header, so
    // 05:06:80 is filled up in front to four path bytes and gives 0000050680.
    const struct {
        Args encode;
        json expected;
    } cases[] = {
        {{"write-command", "--target", "03:FE", "--reply", "05:06:80", "--verify", "--ack", "--increment", "--key",
          "0x20", "--transaction", "513", "--extended-address", "5", "--address", "0x1000", "--data", "01020304"},
         {{"kind", "write command"},
          {"verifyBeforeWrite", true},
          {"performAcknowledgement", true},
          {"incrementAddress", true},
          {"targetAddress", "FE"},
          {"replyAddress", "0000050680"},
          {"key", 0x20},
          {"transactionID", 513},
          {"extendedAddress", 5},
          {"address", 0x1000},
          {"data", "01020304"}}},
        {{"write-reply", "--target", "FE", "--reply", "05:80", "--verify", "--increment", "--status", "2",
          "--transaction", "7"},
         {{"kind", "write reply"},
          {"verifyBeforeWrite", true},
          {"incrementAddress", true},
          {"targetAddress", "FE"},
          {"replyAddress", "80"},
          {"status", {{"code", 2}, {"name", "unused packet type"}}},
          {"transactionID", 7}}},
        {{"read-command", "--target", "01:02:FE", "--reply", "80", "--increment", "--key", "9", "--address",
          "0xFFFFFFFC", "--length", "16"},
         {{"kind", "read command"},
          {"incrementAddress", true},
          {"replyAddress", "80"},
          {"key", 9},
          {"address", 0xFFFFFFFCu},
          {"dataLength", 16}}},
        {{"read-reply", "--target", "FE", "--reply", "05:80", "--data", "AABBCC", "--transaction", "65535"},
         {{"kind", "read reply"}, {"data", "AABBCC"}, {"transactionID", 65535}, {"status", {{"code", 0}, {"name", "success"}}}}},
        {{"rmw-command", "--target", "FE", "--reply", "05:80", "--address", "8", "--data", "0102", "--mask", "0F0F"},
         {{"kind", "read-modify-write command"}, {"data", "0102"}, {"mask", "0F0F"}, {"dataLength", 2}, {"maskLength", 2}}},
        {{"rmw-reply", "--target", "FE", "--reply", "80", "--data", "11223344", "--status", "12"},
         {{"kind", "read-modify-write reply"},
          {"data", "11223344"},
          {"status", {{"code", 12}, {"name", "invalid target logical address"}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encode.front());
        // An alignment of 1 needs no padding while 4 may add some; the decoded fields must be the
        // same for both.
        for (const char* alignment : {"1", "4"}) {
            Args command = {"encode"};
            command.insert(command.end(), c.encode.begin(), c.encode.end());
            // --as-received has to put the logical address first, because decode expects the
            // protocol identifier at index 1. Path bytes or padding in front would make the round
            // trip fail.
            command.insert(command.end(), {"--align", alignment, "--as-received"});
            const Outcome encoded = rmap(command);
            ASSERT_EQ(encoded.status, 0) << encoded.err;
            const Outcome decoded = rmap({"decode", "--json", "--check-length", encoded.out});
            ASSERT_EQ(decoded.status, 0) << encoded.out << decoded.out;
            const json fields = json::parse(decoded.out);
            // Only the listed fields are compared, so a case names just the values it wants to pin
            // down.
            for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(fields[key], value) << key;
        }
    }
}

TEST(Encode, PrintsPathBytesAndPaddingFirst) {
    // 2 + 4 (reply field) + 16 + 4 data bytes = 26, padded to 28: two zeros after the path byte. By
    // default a write command acknowledges and increments (0x6D with reply address code 1).
    const Outcome run = rmap({"encode", "wc", "--target", "03:FE", "--reply", "05:06:80", "--address", "0", "--data",
                          "01020304", "--align", "4"});
    ASSERT_EQ(run.status, 0) << run.err;
    // A search with rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(run.out.rfind("03 00 00 FE 01 6D 00 00 00 05 06 80", 0), 0u) << run.out;
    // Each byte takes three characters, two digits and a space, with a newline in place of the
    // last space: 84 for 28 bytes.
    EXPECT_EQ(run.out.size(), 28u * 3);
}

TEST(Encode, RawOutputIsThePacketBytes) {
    const Outcome hexRun = rmap({"encode", "rmw-reply", "--target", "FE", "--reply", "80", "--data", "0102"});
    const Outcome raw = rmap({"encode", "rmw-reply", "--target", "FE", "--reply", "80", "--data", "0102", "--raw"});
    ASSERT_EQ(raw.status, 0) << raw.err;
    // The program ends its hex output with a newline that the helper does not add. Raw output must
    // have none, since one byte more would break this comparison.
    EXPECT_EQ(hex(Bytes(raw.out.begin(), raw.out.end())) + "\n", hexRun.out);
    const auto file = scratch("reply.bin");
    spill(file, raw.out);
    EXPECT_EQ(rmap({"decode", "--raw", file.string(), "--check-length"}).status, 0);
}

// The bytes of all arguments form one sequence: 31 to 39 are the ASCII digits 1 to 9, split after
// the fifth, and give a single CRC. 0x616263 is read as the three bytes of "abc", not as one
// number.
TEST(Crc, OfTheArgumentBytes) {
    EXPECT_EQ(rmap({"crc", "31 32 33 34 35", "36:37:38:39"}).out, "0x20\n");
    EXPECT_EQ(rmap({"crc", "0x616263"}).out, "0xF0\n");
}

TEST(BadInput, ExitsTwoWithAMessageNamingTheInput) {
    const auto tooLong = scratch("too_long.bin");
    // resize_file needs an existing file, so an empty one is made first. 0x1000000 is 16777216
    // bytes, one more than a 24-bit data length can express.
    std::ofstream(tooLong).close();
    std::filesystem::resize_file(tooLong, 0x1000000);
    const Args write = {"encode", "write-command", "--address", "0"};
    // Appends a case's options to a copy of the common start, so one case cannot affect another.
    auto writeWith = [&](Args more) {
        Args args = write;
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    // The message is a fragment to find in the error output, not its whole text. Arguments are
    // counted from 1 after the subcommand, so the lone 0 in FE 0 4C is argument 2. Several values
    // sit one step past a limit: 256 for the key, 0x1F for a logical address, 14 bytes for a reply
    // address. The empty --target reaches the program as a real empty argument, because the shell
    // command quotes each one.
    const struct {
        Args args;
        std::string message;
    } cases[] = {
        {{"decode", "FE", "0", "4C"}, "odd number of hex digits in argument 2"},
        {{"decode", "FE 01", "4G"}, "'G' is not a hex digit, in argument 2"},
        {{"decode", "0x"}, "no hex digits after 0x, in argument 1"},
        {{"decode", ":"}, "no hex bytes in argument 1"},
        {{"decode", "--raw", scratch("missing").string()}, "cannot open"},
        {{"decode", "--raw", "x.bin", "FE"}, "excludes"},
        {{"crc", "1"}, "odd number of hex digits in argument 1"},
        {writeWith({"--target", "03:1F", "--reply", "80"}), "target logical address 0x1F is below 32"},
        {writeWith({"--target", "FE", "--reply", "05:10"}), "initiator logical address 0x10 is below 32"},
        {writeWith({"--target", "FE", "--reply", "01:02:03:04:05:06:07:08:09:0A:0B:0C:0D:80"}),
         "--reply has 14 bytes; a reply address holds at most 13"},
        {writeWith({"--target", "FE", "--reply", "80", "--data-file", tooLong.string()}),
         "--data-file has 16777216 bytes; a write command carries at most 16777215"},
        {writeWith({"--target", "FE", "--reply", "80", "--key", "256"}), "--key 256 is out of range (0 to 255)"},
        {writeWith({"--target", "FE", "--reply", "80", "--transaction", "-1"}), "--transaction \"-1\" is not a number"},
        {writeWith({"--target", "FE", "--reply", "80", "--align", "0"}), "--align 0 is out of range (1 to 127)"},
        {writeWith({"--target", "FE", "--reply", "80", "--data", "ABC"}), "odd number of hex digits in --data"},
        {writeWith({"--target", "", "--reply", "80"}), "no hex bytes in --target"},
        {{"encode", "read-command", "--target", "FE", "--reply", "80", "--address", "0", "--length", "0x1000000"},
         "--length 0x1000000 is out of range (0 to 0xFFFFFF)"},
        {{"encode", "rmw-command", "--target", "FE", "--reply", "80", "--address", "0", "--data", "0102", "--mask",
          "01"},
         "--data has 2 bytes but --mask has 1"},
        {{"encode", "rmw-command", "--target", "FE", "--reply", "80", "--address", "0", "--data", "0102030405",
          "--mask", "0102030405"},
         "--data has 5 bytes; a read-modify-write command carries at most 4"},
        {{"encode", "rmw-reply", "--target", "FE", "--reply", "80", "--data", "0102030405"},
         "--data has 5 bytes; a read-modify-write reply carries at most 4"},
        {{"encode", "write-reply", "--target", "03:FE", "--reply", "80"},
         "--target of a write reply is the target logical address alone, one byte, not 2"},
        {{"encode", "read-command", "--target", "FE", "--reply", "80", "--address", "0", "--length", "4", "--verify"},
         "--verify"},
        {{"encode", "write-command", "--target", "FE", "--reply", "80"}, "--address is required"},
        {{"encode", "frame"}, "not expected: frame"},
        {{"encode"}, "encode needs a packet kind"},
        {{"frob"}, "not expected: frob"},
        {{}, "give a command"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const Outcome run = rmap(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(contains(run.err, c.message)) << run.err;
        // Nothing may reach standard output on bad input, so a reader of that stream never gets
        // half a result.
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
    // The checks in the loop do not end the test when they fail, so the 16 MiB file is removed
    // even then.
    std::filesystem::remove(tooLong);
}

TEST(Usage, HelpAndVersionExitZero) {
    // The required --address is missing here, yet asking for help must win over that error.
    const Outcome help = rmap({"encode", "write-command", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(contains(help.out, "--target")) << help.out;
    const Outcome version = rmap({"--version"});
    EXPECT_EQ(version.status, 0);
    // The library's version is written out, so this line has to change along with it.
    EXPECT_TRUE(contains(version.out, "library 2.0.0")) << version.out;
}

}  // namespace
