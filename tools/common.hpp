// SPDX-License-Identifier: MIT
// Shared by the tool's commands: input errors, hex and number parsing, hex output.
#pragma once

#include <cstdint>
#include <rmap/rmap.hpp>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace rmap_tool {

// Exit statuses: a packet that fails its check is a result, not a usage error.
inline constexpr int kExitOk = 0;
inline constexpr int kExitPacketFails = 1;
inline constexpr int kExitUsage = 2;

// Bad input from the user: the message names the input and the reason.
class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using Bytes = std::vector<std::uint8_t>;

// Hex bytes separated by any mix of spaces, tabs, colons and commas, each group
// optionally prefixed with 0x; a group may hold several bytes ("FE014C").
// `where` names the input in messages ("argument 2", "line 3", "--data").
// Throws InputError on a bad digit, an odd group, or no digits at all.
Bytes parseHex(std::string_view text, std::string_view where);

// As parseHex, but an input with no bytes at all is accepted (for --data "").
Bytes parseHexAllowEmpty(std::string_view text, std::string_view where);

// A decimal or 0x-prefixed hex number in [min, max]; `name` is the option.
std::uint32_t parseNumber(std::string_view name, std::string_view text, std::uint32_t min, std::uint32_t max);
// The same for numbers wider than 32 bits (a 40-bit address).
std::uint64_t parseWideNumber(std::string_view name, std::string_view text, std::uint64_t min, std::uint64_t max);

// A 40-bit hex address, 0x optional (the extended address in the top byte); `where` names the input.
std::uint64_t parseBase(std::string_view text, std::string_view where);

// A size in bytes, 1 to 2^32 - 1, with an optional K or M suffix; `where` names the input.
std::uint32_t parseSize(std::string_view text, std::string_view where);

// Bytes as "DE AD BE EF" (separator " ") or "DEADBEEF" (separator "").
std::string hex(std::span<const std::uint8_t> bytes, std::string_view separator = " ");

// The longest packet received from its logical address on: a command with 12 reply path bytes
// (a 28-byte header), 0xFFFFFF data bytes and the data CRC.
inline constexpr std::size_t kLongestPacket = 28 + rmap::kMaxDataLength + 1;
// What any input may hold beyond its longest content before it is refused: room for trailing
// bytes that a capture or a link left, never an unbounded read.
inline constexpr std::size_t kInputMargin = 4096;
// The stdio buffer of a file streamed in bulk (dump's output, load's raw image): large writes and reads
// instead of one system call per chunk, in memory that does not grow with the area.
inline constexpr std::size_t kStreamBuffer = 1 << 20;
// The longest line of hex text decode reads: "0xFE, " is six characters a byte.
inline constexpr std::size_t kLongestHexLine = 6 * (kLongestPacket + kInputMargin);

// The content of a file ("-" for standard input) as bytes, at most `most` of them: a longer one is
// refused as too long ("what" names it) after reading one byte past the limit, never more.
// Every input is read with kLongestPacket + kInputMargin as its limit.
Bytes readBinaryFile(const std::string& path, std::size_t most, std::string_view what);

// "1 byte", "2 bytes".
std::string bytesText(std::uint64_t count);

// "write command", "read-modify-write reply", ...; an empty view for no kind.
std::string_view kindName(rmap::PacketType type);

// Name of an RMAP status code the library defines, or an empty view.
std::string_view statusName(std::int32_t status);

// "4 invalid data CRC", or just the number for a code without a name.
std::string statusText(std::int32_t status);

// "rmap: message" on standard error.
void printError(std::string_view message);

// Whether everything printed to standard output has reached it; says so on standard error if not.
bool flushStandardOutput();

}  // namespace rmap_tool
